// The start-up benchmark's reference: a bare Qt Widgets program with one window.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(599, 471);
    window.show();
    return QApplication::exec();
}
