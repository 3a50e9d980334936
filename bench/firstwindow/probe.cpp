// Preloaded (LD_PRELOAD) into a Qt Widgets program that the first-window benchmark times: ends the
// program at once when its first window has been painted and the picture handed to the display.
// The program itself is not changed; the same probe goes into the program and its peer.
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdlib>

namespace {

class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && object->isWidgetType()
            && static_cast<QWidget *>(object)->isWindow() && !m_seen) {
            m_seen = true;
            // Queued: it runs when this paint is done and the back buffer flushed to the window.
            QMetaObject::invokeMethod(
                this, [] { std::_Exit(0); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool m_seen = false;
};

void install()
{
    QCoreApplication::instance()->installEventFilter(new FirstPaint);
}

// Runs as the application object is made, before the program's own code goes on.
[[maybe_unused]] const bool registered = (qAddPreRoutine(install), true);

} // namespace
