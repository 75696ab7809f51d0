/*
 * Starts the application: sets the names that QSettings stores values under, installs the message
 * box and file dialog hooks, runs the main window and removes the hooks afterwards.
 */
#include "MainWindow.h"
#include "Recipe.h"
#include "corvaneResources.h"
#include "guiPrompt.h"
#include "userprompt.h"

#include <QApplication>
#include <QFileDialog>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Talvoren"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    corvaneResources::init();

    // Questions of the data model and the sensor client become message boxes.
    guiPrompt prompt;
    userPrompt::setInstance(&prompt);
    Recipe::setOpenFileDialog([](const QString &caption, const QString &directory,
                                 const QString &filter) {
        return QFileDialog::getOpenFileName(nullptr, caption, directory, filter);
    });

    int result = 0;
    {
        // The inner block destroys the window, which saves its settings, while the prompt and the
        // application still exist.
        MainWindow window;
        window.show();
        result = app.exec();
    }
    userPrompt::setInstance(nullptr);
    Recipe::setOpenFileDialog(nullptr);
    return result;
}
