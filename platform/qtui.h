#pragma once

#include "platform/ui.h"

class QFont;
class QWidget;

namespace platform {

// The font of the system's windows.
QFont formFont();

// The user-interface services on Qt Widgets: QMessageBox, the application's override cursor and
// our folder picker, each opened over the window the user works in. The program installs it
// once its QApplication exists.
// Every error text also goes to standard error, so a box that nobody answers (a start without a
// desktop session, a stop under way) still leaves its text where the session keeps its output.
class QtUi : public UserInterface
{
public:
    void showError(const QString &text) override;
    void beginWaitCursor() override;
    void endWaitCursor() override;
    std::optional<QString> selectDirectory(const QString &title, const QString &start) override;

    // The program is asked to stop: from now on no modal dialog opens. Errors go to standard
    // error only and the folder browser cancels.
    void stopAsking() { m_stopping = true; }
    bool stopping() const { return m_stopping; }

private:
    bool m_stopping = false;
};

// The window the user works in: the modal dialog, else the active window, else a window that
// is shown. Null when none is shown.
QWidget *ownerWindow();

// Moves `window` so that its centre lies on the centre of `owner`'s window, within the screen.
// The client areas are centred, which needs no knowledge of the frame: that is unknown before
// a window's first showing. Does nothing without an owner.
void centreOver(QWidget *window, const QWidget *owner);

// Widens a control as far as its text needs, keeping its position and height: with a substitute
// font a caption can be wider than the box it was given.
void widenToText(QWidget *control);

} // namespace platform
