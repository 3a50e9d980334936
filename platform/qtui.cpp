#include "platform/qtui.h"

#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QGuiApplication>
#include <QMessageBox>

namespace platform {

QFont formFont()
{
    QFont font;
    font.setFamilies({ QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                       QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                       QStringLiteral("Nimbus Sans") });
    font.setPixelSize(11);
    return font;
}

void QtUi::showError(const QString &text)
{
    printError(text);
    if (m_stopping)
        return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("FEIL"), text, QMessageBox::Ok);
    box.exec();
}

// The override cursor is a stack, so nested waits restore the cursor only at the outermost end.
void QtUi::beginWaitCursor()
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtUi::endWaitCursor()
{
    QGuiApplication::restoreOverrideCursor();
}

std::optional<QString> QtUi::selectDirectory(const QString &title, const QString &start)
{
    if (m_stopping)
        return std::nullopt;
    const QString preselected = !start.isEmpty() && QDir(start).exists() ? start : QString();
    // Read-only: the browser's button for making a new folder is disabled.
    const QString chosen = QFileDialog::getExistingDirectory(
        nullptr, title, preselected, QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

} // namespace platform
