/*
 * Implements the user-interface services with Qt Widgets, together with helpers that place
 * windows. Every error is printed first and then shown in a modal box, unless stopAsking has been
 * called; the folder picker is likewise skipped while stopping. Dialogs are parented to
 * ownerWindow(). ErrorBox centres itself with centreOver only after the base show handler has set
 * its size.
 */
#include "platform/qtui.h"

#include "platform/folderpicker.h"

#include <QApplication>
#include <QFont>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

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

namespace {

// The box takes its final size in its own show handler; it is centred after that.
class ErrorBox : public QMessageBox
{
public:
    ErrorBox(const QString &text, QWidget *owner)
        : QMessageBox(QMessageBox::Critical, QStringLiteral("FEIL"), text, QMessageBox::Ok, owner)
    { }

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        // Centres only on shows the program itself triggers, not on ones that come from the window
        // system.
        if (!event->spontaneous())
            centreOver(this, parentWidget());
    }
};

} // namespace

void QtUi::showError(const QString &text)
{
    // Printed before the stop check, so the text is kept even when no box opens.
    printError(text);
    if (m_stopping)
        return;
    ErrorBox box(text, ownerWindow());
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
    FolderPicker picker(title, start, ownerWindow());
    // An accepted dialog with an empty folder also counts as cancelled.
    if (picker.exec() != QDialog::Accepted || picker.folder().isEmpty())
        return std::nullopt;
    return picker.folder();
}

QWidget *ownerWindow()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget *active = QApplication::activeWindow())
        return active;
    // The last fallback takes the first visible plain window or dialog in Qt's top-level list, so
    // tool windows and popups are never chosen.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible()
            && (window->windowType() == Qt::Window || window->windowType() == Qt::Dialog))
            return window;
    }
    return nullptr;
}

void centreOver(QWidget *window, const QWidget *owner)
{
    if (!owner)
        return;
    const QWidget *ownerWindow = owner->window();
    QRect placed(QPoint(), window->size());
    placed.moveCenter(ownerWindow->geometry().center());
    if (const QScreen *screen = ownerWindow->screen()) {
        const QRect room = screen->availableGeometry();
        // Clamps into the available area. With room 0..1920 and a 400-wide window centred at left
        // 1700, min(1700, 1520) gives 1520. When the window is wider than the room, max pins it to
        // room.left.
        placed.moveLeft(std::max(
            room.left(), std::min(placed.left(), room.x() + room.width() - placed.width())));
        placed.moveTop(std::max(
            room.top(), std::min(placed.top(), room.y() + room.height() - placed.height())));
    }
    window->setGeometry(placed);
}

void widenToText(QWidget *control)
{
    // Never narrows: the current width is kept when it already exceeds the size hint.
    control->resize(std::max(control->width(), control->sizeHint().width()), control->height());
}

} // namespace platform
