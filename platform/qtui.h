#pragma once

#include "platform/ui.h"

class QFont;

namespace platform {

// The font of the system's windows.
QFont formFont();

// The user-interface services on Qt Widgets: QMessageBox, the application's override cursor and
// QFileDialog. The program installs it once its QApplication exists.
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

} // namespace platform
