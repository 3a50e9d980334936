// The peer of the first-window benchmark: the least a Qt Widgets program does to show a window.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(400, 300);
    window.setWindowTitle(QStringLiteral("Vindu"));
    window.show();
    return app.exec();
}
