#pragma once

#include "platform/ui.h"

namespace platform {

// The user-interface services on Qt Widgets: QMessageBox, the application's override cursor and
// QFileDialog. The program installs it once its QApplication exists.
class QtUi : public UserInterface
{
public:
    void showError(const QString &text) override;
    void beginWaitCursor() override;
    void endWaitCursor() override;
    std::optional<QString> selectDirectory(const QString &title, const QString &start) override;
};

} // namespace platform
