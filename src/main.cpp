#include "bookwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    int result;
    {
        BookWindow window;
        window.show();
        result = QApplication::exec();
    } // the window goes before the application object
    return result;
}
