#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The few user-interface services the core needs: the modal "FEIL" message box, the wait cursor
// and the folder browser. Core code reaches them only here, so it never depends on Qt Widgets and
// tests record them instead of blocking on a modal dialog.
namespace platform {

class UserInterface
{
public:
    virtual ~UserInterface() = default;
    // Modal message box captioned "FEIL" with an OK button; returns when the user closed it.
    virtual void showError(const QString &text) = 0;
    virtual void beginWaitCursor() = 0;
    virtual void endWaitCursor() = 0;
    // Modal folder browser; nothing when the user cancels. `start` is preselected when it exists.
    virtual std::optional<QString> selectDirectory(const QString &title, const QString &start) = 0;
};

// Writes an error text to standard error, led by the box's caption "FEIL: " unless the text
// begins with it already.
void printError(const QString &text);

// The interface in force. Until one is installed, errors go to standard error, there is no
// cursor, and the browser cancels.
UserInterface &ui();
void setUi(UserInterface *userInterface);

// Shows the wait cursor for its lifetime.
class WaitCursor
{
public:
    WaitCursor() { ui().beginWaitCursor(); }
    ~WaitCursor() { ui().endWaitCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// Records every call, for tests. The folder browser answers from `folderAnswers`, in order.
class RecordingUi : public UserInterface
{
public:
    void showError(const QString &text) override { errors.append(text); }
    void beginWaitCursor() override
    {
        ++waitCursorShown;
        ++waitDepth;
    }
    void endWaitCursor() override { --waitDepth; }
    std::optional<QString> selectDirectory(const QString &title, const QString &start) override
    {
        browserCalls.append({ title, start });
        if (folderAnswers.isEmpty())
            return std::nullopt;
        return folderAnswers.takeFirst();
    }

    struct BrowserCall
    {
        QString title;
        QString start;
    };
    QStringList errors;
    int waitCursorShown = 0;
    int waitDepth = 0;
    QList<BrowserCall> browserCalls;
    QList<std::optional<QString>> folderAnswers;
};

// Installs a RecordingUi for the lifetime of a scope and restores the previous interface.
class ScopedRecordingUi : public RecordingUi
{
public:
    ScopedRecordingUi()
        : m_previous(&ui())
    {
        setUi(this);
    }
    ~ScopedRecordingUi() override { setUi(m_previous); }

private:
    UserInterface *m_previous;
};

} // namespace platform
