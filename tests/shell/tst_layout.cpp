// The windows on a desktop of 1280 x 800: every button, label and check box has the
// room its text needs, and no view switch changes the main window's size.
#include "shelltestutil.h"

#include "MainWindow.h"
#include "RecipeForm.h"
#include "SessionForm.h"
#include "dataObjectWidget.h"
#include "layouttestutil.h"

#include <QHeaderView>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTest>

using namespace shelltest;
using namespace layouttest;

// Each test gets fresh settings and a fresh folder, while the font is set up once with the test
// object and so before any window is built.
class tst_layout : public QObject
{
    Q_OBJECT

private:
    desktopFont font;
    std::unique_ptr<settingsScope> settings;
    std::unique_ptr<QTemporaryDir> dir;

private slots:
    void init()
    {
        settings = std::make_unique<settingsScope>();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }
    void cleanup()
    {
        // Runs the pending deleteLater() calls while the folder and the settings that those
        // objects may use still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dir.reset();
        settings.reset();
    }

    // The session view with two tiles, through every view in turn and back.
    void mainWindowThroughEveryView()
    {
        const QString index = makeSession(dir->path() + QStringLiteral("/Session"),
                                          {"KX507-1325-E-105", "KX507-1325-E-106"});
        QVERIFY(!index.isEmpty());
        // Has to be stored before the window is built, since the window opens the stored session
        // in its constructor.
        settingsScope::setValue("Corvane/currentSessionPath", index);
        MainWindow w;
        w.resize(desktopWidth, desktopHeight);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QVector<dataObjectWidget *> tiles = w.getSessionView()->getSensorWidgets();
        QCOMPARE(tiles.size(), 2);
        auto *tileColumn = w.getSessionView()->findChild<QScrollArea *>(QStringLiteral("scrollArea"));
        QVERIFY(tileColumn);

        // The empty first step measures the window as it opened. b_viewSummary comes twice in a
        // row so that the layout after a second press is measured too, and the live and runs views
        // return at the end to show that going back changes nothing.
        const char *const steps[] = {"", "b_runsView", "b_eventsView", "b_runsOverlay", "b_eventsOverlay",
                                     "b_liveView", "b_viewSummary", "b_viewSummary", "b_runsView",
                                     "b_liveView"};
        for (const char *step : steps) {
            if (*step)
                w.findChild<QPushButton *>(QLatin1String(step))->click();
            // A resize caused by the switch comes through the event loop, so the loop gets 50 ms
            // before the size is read.
            QTest::qWait(50);
            const QString where = QStringLiteral("after %1: ").arg(*step ? step : "start");
            QVERIFY2(w.size() == QSize(desktopWidth, desktopHeight),
                     qPrintable(where + QStringLiteral("%1 x %2").arg(w.width()).arg(w.height())));
            const QStringList narrow = narrowerThanTheirText(&w);
            QVERIFY2(narrow.isEmpty(), qPrintable(where + narrow.join(QStringLiteral("; "))));
            // The tile column shows its tiles whole.
            for (dataObjectWidget *tile : tiles) {
                // A viewport narrower than the tile's size hint would cut the tile or make the
                // column scroll sideways.
                QVERIFY2(tileColumn->viewport()->width() >= tile->sizeHint().width(),
                         qPrintable(where + QString::number(tileColumn->viewport()->width())));
            }
        }
    }

    void recipeEditor()
    {
        RecipeForm editor;
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        // The editor is shown without a resize, so this checks the size it chooses for itself
        // against the 1280 x 800 desktop.
        QVERIFY(editor.width() <= desktopWidth && editor.height() <= desktopHeight);
        const QStringList narrow = narrowerThanTheirText(&editor);
        QVERIFY2(narrow.isEmpty(), qPrintable(narrow.join(QStringLiteral("; "))));
        // The step table shows five steps.
        auto *steps = editor.findChild<QTableWidget *>(QStringLiteral("tw_stepTable"));
        QVERIFY(steps);
        // Measured in default row heights: the visible part of the table, without its header, must
        // hold five of them.
        QVERIFY(steps->viewport()->height() >= 5 * steps->verticalHeader()->defaultSectionSize());
    }
};

QTEST_MAIN(tst_layout)
#include "tst_layout.moc"
