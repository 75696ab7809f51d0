/*
 * Starts the Qt application and runs its one window until exit.
 */
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    auto *window = new MainWindow();
    window->show();
    return app.exec();
}
