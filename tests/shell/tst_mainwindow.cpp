/*
 * Drives the real main window through its menus, buttons and dialogs, and checks what it shows,
 * what it stores in the settings and what it leaves on disk. Each test begins with empty settings
 * and an empty folder; where it needs sessions, it writes them with the model's own code and
 * either stores one as the current session before building the window or loads it through the
 * menu. Answers to modal windows are armed before the action that opens them. What the window
 * saves on closing is checked after its scope has ended, by reading the settings or loading the
 * files into a second session.
 */
#include "shelltestutil.h"

#include "AboutDialog.h"
#include "DataOverlayTableWidget.h"
#include "LegendItem.h"
#include "MainWindow.h"
#include "RecipeForm.h"
#include "SessionForm.h"
#include "SummaryView.h"
#include "arcGlobalView.h"
#include "arcPlotDisplay.h"
#include "arcSensor.h"
#include "dataObjectWidget.h"
#include "eventType.h"
#include "extendedTrackingPlot.h"
#include "layouttestutil.h"
#include "legendtestutil.h"
#include "savingThread.h"

#include <QAction>
#include <QComboBox>
#include <QDate>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QUrl>
#include <cmath>
#include <qwt_plot_curve.h>
#include <qwt_plot_multi_barchart.h>
#include <qwt_scale_div.h>

// Holds the time plot's lock for the refused-switch case.
class arcPlotDisplayProbe
{
public:
    explicit arcPlotDisplayProbe(arcPlotDisplay &view) : v(view) {}
    // A reference to the display's own mutex, so a lock taken here is the one the display meets
    // when it switches views.
    QMutex &displayMutex() { return v.displayMutex; }

private:
    arcPlotDisplay &v;
};

class urlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this slot by its name with the address to open. Recording it keeps a
    // real viewer from starting and lets the test compare the address.
    bool open(const QUrl &url)
    {
        urls.append(url);
        return true;
    }
};

using namespace layouttest;
using namespace shelltest;

namespace {

// Compared as text with the buttons' style sheets, so even a changed space in the window's style
// strings fails the tests.
const QString selectedStyle = QStringLiteral("background-color: #CCFFCC; color: black;");
const QString unselectedStyle = QStringLiteral("background-color: #D4D4D4; color: black;");
const QString formStyle = QStringLiteral("color: #000000;\nbackground-color: #D4D4D4;\nText-align:center;");
// The order is that of the display modes 0 to 4, so a position in viewButtonStyles is also a mode.
const char *const viewButtonNames[] = {"b_liveView", "b_runsView", "b_eventsView", "b_runsOverlay",
                                       "b_eventsOverlay"};

// Leaves out hidden actions and gives "-" for a separator, so one comparison covers the entries,
// their order and their grouping as the user sees them.
QStringList menuTexts(QMenu *menu)
{
    QStringList out;
    const QList<QAction *> actions = menu->actions();
    for (QAction *a : actions) {
        if (!a->isVisible())
            continue;
        out.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    return out;
}

// One style for each name in viewButtonNames, in that order. Comparing the whole list shows that
// exactly one button is marked.
QStringList viewButtonStyles(MainWindow &w)
{
    QStringList out;
    for (const char *name : viewButtonNames)
        out.append(w.findChild<QPushButton *>(QLatin1String(name))->styleSheet());
    return out;
}

// The serials in the order of the tiles, so a comparison also covers how many there are.
QStringList tileSerials(MainWindow &w)
{
    QStringList out;
    for (dataObjectWidget *tile : w.getSessionView()->getSensorWidgets())
        out.append(tile->getSensorId());
    return out;
}

// A session of two sensors that recorded four RF-on runs of 10 s and four events each,
// from t0 on (the second sensor 3 s later). Returns the index file's path.
QString makeRecordedSession(const QString &folder, const QStringList &serials)
{
    QDir().mkpath(folder);
    const QString index = folder + QStringLiteral("/index.corvane_session");
    arcDataSession session;
    if (!session.saveSession(folder, index, QString()))
        return QString();
    for (int s = 0; s < serials.size(); ++s) {
        corvaneData *store = session.addSensor(serials.at(s), QStringLiteral("Chamber"),
                                               QStringLiteral("127.0.0.1"), QStringLiteral("80"));
        if (!store)
            return QString();
        // 30 samples at 10 Hz are the 3 s by which the second sensor lags.
        const qint64 first = 30 * s;
        QVector<DataTransaction> batch = samples(first, 640, s);
        // 640 samples are four blocks of 160: 100 with 50 to 54 V, then 60 with 0 V. The last
        // block also ends with zeros (samples 580 to 639), so the fourth run is finished like the
        // others.
        for (int i = 0; i < batch.size(); ++i)
            batch[i].voltage = i % 160 < 100 ? 50.0 + i % 5 : 0.0;
        if (!store->addData(batch))
            return QString();
        for (int e = 0; e < 4; ++e) {
            const QVector<float> v(40, 55.0f), re(40, 1.0f), im(40, 0.25f);
            // Each event lies 20 samples into its run and half a period after a sample. For the
            // first sensor and e = 1 that is 180.5 periods, or 18.05 s after t0.
            const quint64 start = t0 + quint64(first + 20 + 160 * e) * period + 50000;
            // The types go E21, E22, E23 and E21 again, so each sensor has several types and one
            // of them twice.
            if (!store->addEvent(start, 1, v, re, im, eventType(QStringLiteral("E2%1").arg(e % 3 + 1))))
                return QString();
        }
    }
    return session.save() ? index : QString();
}

// While it lives, windows open in an area of this size instead of the screen's.
class openingArea
{
public:
    // The area is a static setting of MainWindow that is read when a window opens, so this object
    // must be created before the window.
    explicit openingArea(const QSize &area) { MainWindow::setOpeningArea(area); }
    // An empty size returns to the screen's own area, so that later tests are not affected.
    ~openingArea() { MainWindow::setOpeningArea(QSize()); }
};

// A session of makeSession's samples whose stores also hold a finished run (the RF goes off
// after the 50 samples) and two events.
QString recordedSession(const QString &folder, const QStringList &serials)
{
    QDir().mkpath(folder);
    const QString index = folder + QStringLiteral("/index.corvane_session");
    arcDataSession session;
    if (!session.saveSession(folder, index, QString()))
        return QString();
    for (int i = 0; i < serials.size(); ++i) {
        corvaneData *store = session.addSensor(serials.at(i), QStringLiteral("Chamber%1").arg(i),
                                               QStringLiteral("127.0.0.1"), QStringLiteral("80"));
        if (!store)
            return QString();
        QVector<DataTransaction> recorded = samples(0, 50, i);
        // These two samples, 6 s and 10 s after t0, carry a time and otherwise the default values
        // of DataTransaction. They end the run that the 50 samples before them form.
        recorded << DataTransaction(t0 + 60 * period) << DataTransaction(t0 + 100 * period);
        if (!store->addData(recorded))
            return QString();
        // The events start 500 us after samples 10 and 20, so within the run and not on the time
        // of a sample.
        for (const quint64 at : {t0 + 10 * period + 500, t0 + 20 * period + 500}) {
            const QVector<float> trace{60.0f, 70.0f, 65.0f};
            if (!store->addEvent(at, 1, trace, {1.0f, 1.0f, 1.0f}, {0.5f, 0.5f, 0.5f},
                                 eventType(QStringLiteral("E11"))))
                return QString();
        }
    }
    return session.save() ? index : QString();
}

// The points of the shown curve of that title in the time plot; empty when none is shown.
QVector<QPointF> shownCurvePoints(arcPlotDisplay *plot, const QString &title)
{
    QVector<QPointF> out;
    // Found by its object name, since the display may hold more than one plot.
    auto *canvasPlot = plot->findChild<QwtPlot *>(QStringLiteral("plot"));
    for (QwtPlotItem *item : canvasPlot->itemList(QwtPlotItem::Rtti_PlotCurve)) {
        auto *c = static_cast<QwtPlotCurve *>(item);
        // A curve that is hidden counts as not drawn. The test of the recovered sensor relies on
        // this when it expects an empty result in the runs view.
        if (c->title().text() != title || !c->isVisible())
            continue;
        for (size_t i = 0; i < c->dataSize(); ++i)
            out.append(c->sample(int(i)));
    }
    return out;
}

// The point that the sample j of sensor k of makeSession's data gives its curve: its
// value at the time of the sample after it. Compared exactly: QPointF compares fuzzily.
bool drawsSample(const QVector<QPointF> &points, int j, int sensor)
{
    // The axis is in milliseconds, the sample times in microseconds. For j = 35 this is the time
    // of sample 36, 3600 ms after t0. As the comparison below is exact, the factor 0.001 matters:
    // a division by 1000 can differ in the last digit.
    const double x = double(t0 + quint64(j + 1) * period) * 0.001;
    const double y = samples(j, 1, sensor).first().voltage;
    for (const QPointF &p : points) {
        if (p.x() == x && p.y() == y)
            return true;
    }
    return false;
}

// The sum of every bar of the bar chart.
double barTotal(arcGlobalView *chart)
{
    double total = 0.0;
    auto *plot = chart->findChild<QwtPlot *>();
    for (QwtPlotItem *item : plot->itemList(QwtPlotItem::Rtti_PlotMultiBarChart)) {
        auto *bars = static_cast<QwtPlotMultiBarChart *>(item);
        for (size_t i = 0; i < bars->dataSize(); ++i) {
            for (double v : bars->sample(int(i)).set)
                total += v;
        }
    }
    return total;
}

} // namespace

class tst_mainwindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<settingsScope> settings;
    std::unique_ptr<QTemporaryDir> dir;

    // Everything the tests write goes below the temporary folder, so no test can meet the files of
    // another one.
    QString folder(const QString &name) const { return dir->path() + QLatin1Char('/') + name; }
    QString indexOf(const QString &name) const
    {
        return folder(name) + QStringLiteral("/index.corvane_session");
    }
    // Looks an action up by its object name, so a test can trigger it without opening the menu.
    static QAction *action(MainWindow &w, const char *name)
    {
        return w.findChild<QAction *>(QLatin1String(name));
    }

private slots:
    void init()
    {
        settings = std::make_unique<settingsScope>();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }
    // The order matters: answers still waiting are cancelled first, then the deleteLater() calls
    // run, including those of the cancelled timers, and only then do the folder and the settings
    // go.
    void cleanup()
    {
        cancelPendingAnswers();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dir.reset();
        settings.reset();
    }

    // The window lives in an inner block, so that the checks at the end see the settings as they
    // are after it closed.
    void firstStartShowsNoSession()
    {
        logCapture log;
        {
            MainWindow w;
            QCOMPARE(w.windowTitle(), QStringLiteral("Corvane - RF Event Detector"));
            QVERIFY(!w.windowIcon().isNull());
            QVERIFY(!w.getSessionView()->isEnabled());
            QCOMPARE(w.getSessionView()->findChild<QGroupBox *>(QStringLiteral("dataObjectBox"))->title(),
                     QStringLiteral("<Create a session to start>"));

            QStringList titles;
            for (QAction *a : w.menuBar()->actions())
                titles.append(a->text());
            QCOMPARE(titles, (QStringList{"File&", "Recipe", "Help"}));
            auto *file = w.findChild<QMenu *>(QStringLiteral("menuFile"));
            QCOMPARE(menuTexts(file), (QStringList{"Create Session ...", "Load Session ...", "-",
                                                   "Recover Session ...", "-", "Recent Sessions",
                                                   "-", "Exit"}));
            QCOMPARE(menuTexts(w.findChild<QMenu *>(QStringLiteral("menuRecipe"))),
                     QStringList{"Open Recipe Configuration ..."});
            QCOMPARE(menuTexts(w.findChild<QMenu *>(QStringLiteral("menuHelp"))),
                     (QStringList{"User Guide", "About", "Troubleshooting"}));
            QCOMPARE(action(w, "actionCreateSession")->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
            QCOMPARE(action(w, "actionLoad_Session")->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));

            const QList<QAction *> recent = w.getRecentSessionsMenu()->actions();
            QCOMPARE(recent.size(), 1);
            // The text is the path followed by the mark. With no session the path is empty, which
            // leaves the leading space.
            QCOMPARE(recent.at(0)->text(), QStringLiteral(" (current session)"));
            QVERIFY(!recent.at(0)->isEnabled());

            QCOMPARE(viewButtonStyles(w), (QStringList{selectedStyle, unselectedStyle, unselectedStyle,
                                                       unselectedStyle, unselectedStyle}));
            QCOMPARE(w.findChild<QPushButton *>(QStringLiteral("b_runsOverlay"))->text(),
                     QStringLiteral("Runs Overlay"));
            // The window was not shown, so isVisible() would be false for every child. isHidden()
            // tells that the panel itself was hidden.
            QVERIFY(w.findChild<QWidget *>(QStringLiteral("tracePanelLayout"))->isHidden());
        }
        // Qt's warnings about failed connections contain this text, so a signal or slot name that
        // no longer matches is found here.
        QCOMPARE(log.count("QObject::connect"), 0);
        // The fallback "unset" tells a stored empty path from a key that was not written: the
        // window has to store the empty one.
        QCOMPARE(settingsScope::value("Corvane/currentSessionPath", "unset").toString(), QString());
        QCOMPARE(settingsScope::lastSessions(), QStringList{QString()});
    }

    // Of the five stored entries, the folder (not an index file) and the missing file are dropped,
    // and the current session moves from fourth to first place. The others keep their order, which
    // gives current, a, b.
    void storedRecentListIsCleanedAtStart()
    {
        const QString a = makeSession(folder("A"), {"KX507-1"});
        const QString b = makeSession(folder("B"), {"KX507-2"});
        const QString current = makeSession(folder("C"), {"KX507-3"});
        QVERIFY(!a.isEmpty() && !b.isEmpty() && !current.isEmpty());
        settingsScope::setValue("Corvane/currentSessionPath", current);
        settingsScope::setLastSessions({a, folder("A"), folder("missing/index.corvane_session"),
                                        current, b});
        {
            MainWindow w;
            QCOMPARE(w.getLastSessions(), (QStringList{current, a, b}));
            const QList<QAction *> recent = w.getRecentSessionsMenu()->actions();
            QCOMPARE(recent.size(), 3);
            QCOMPARE(recent.at(0)->text(), current + " (current session)");
        }
        // Read after the window closed: the cleaned list replaced the stored one.
        QCOMPARE(settingsScope::lastSessions(), (QStringList{current, a, b}));
    }

    // Reopening must not start connections to the sensors: the tiles are there, but each sensor
    // reports that it is not connected.
    void storedSessionIsReopenedUnconnected()
    {
        const QString index = makeSession(folder("S1"), {"KX507-1", "KX507-2"});
        settingsScope::setValue("Corvane/currentSessionPath", index);
        logCapture log;
        MainWindow w;
        QCOMPARE(log.count("QObject::connect"), 0);
        QVERIFY(w.getSessionView()->isEnabled());
        QCOMPARE(w.getCurrentSessionPath(), index);
        QCOMPARE(tileSerials(w), (QStringList{"KX507-1", "KX507-2"}));
        for (dataObjectWidget *tile : w.getSessionView()->getSensorWidgets()) {
            QCOMPARE(tile->getConnectionState(), 3);
            QVERIFY(!tile->getSensor()->isConnected());
        }
        QCOMPARE(w.getSessionView()->findChild<QGroupBox *>(QStringLiteral("dataObjectBox"))->title(),
                 QStringLiteral("S1"));
        // The same object, not just the same folder: the saving thread has to save what the view
        // records into.
        QCOMPARE(w.getSessionView()->getSavingThread()->getCurrentSession(),
                 w.getSessionView()->getDataSession());
    }

    // A session that does not load is neither shown nor written; the next
    // start tries it again.
    void failedReopenTouchesNothing_data()
    {
        // Each row breaks another stage of loading: the version in the first line, a sensor's
        // line, or the choice of file, where the stored path leads to an undamaged index of
        // another kind.
        QTest::addColumn<QString>("damage");
        QTest::newRow("unknown version") << "version";
        QTest::newRow("sensor line without .dat") << "line";
        QTest::newRow("a sensor's index file") << "sensorindex";
    }
    void failedReopenTouchesNothing()
    {
        QFETCH(QString, damage);
        QString index = makeSession(folder("S1"), {"KX507-1", "KX507-2"});
        QVERIFY(!index.isEmpty());
        if (damage == QLatin1String("version")) {
            QStringList lines = readLines(index);
            lines[0] = QStringLiteral("Corvane data sessionV2.0.0;");
            QVERIFY(writeAll(index, (lines.join('\n') + '\n').toUtf8()));
        } else if (damage == QLatin1String("line")) {
            QStringList lines = readLines(index);
            lines.last().replace(QStringLiteral("index.dat"), QStringLiteral("index.txt"));
            QVERIFY(writeAll(index, (lines.join('\n') + '\n').toUtf8()));
        } else {
            index = folder("S1/KX507-1/index.dat");
        }
        // Taken after the damage and before the window is built, so any write by the window shows
        // up as a difference.
        const QByteArray indexBytes = readAll(index);
        const QByteArray firstSensorBytes = readAll(folder("S1/KX507-1/index.dat"));
        settingsScope::setValue("Corvane/currentSessionPath", index);

        // Armed although no box may come: a box at start would otherwise block the test. cleanup()
        // cancels the unused answer.
        auto box = answerMessageBox();
        {
            MainWindow w;
            QVERIFY(!w.getSessionView()->isEnabled());
            QCOMPARE(w.getSessionView()->getSensorWidgets().size(), 0);
            // The view still has a session object, but it must not hold the sensors read before
            // the failure.
            QCOMPARE(w.getSessionView()->getDataSession()->sensorCount(), 0);
            QCOMPARE(w.getCurrentSessionPath(), index);
            // Several ticks of the 20 ms answer timer, so a box that opens late is noticed as
            // well.
            QTest::qWait(100);
        }
        QVERIFY(!box->shown);
        QCOMPARE(readAll(index), indexBytes);
        QCOMPARE(readAll(folder("S1/KX507-1/index.dat")), firstSensorBytes);
        // The path stays stored even though the session did not load, and so does its first place
        // in the recent list.
        QCOMPARE(settingsScope::value("Corvane/currentSessionPath").toString(), index);
        QCOMPARE(settingsScope::lastSessions().value(0), index);
    }

    void closingSavesTheSessionAndStopsTheSavingThread()
    {
        const QString index = makeSession(folder("S1"), {"KX507-1"});
        settingsScope::setValue("Corvane/currentSessionPath", index);
        // QPointer turns null when its object is deleted, so the deletion can be checked without
        // touching the object.
        QPointer<arcDataSession> shown;
        QPointer<savingThread> thread;
        {
            MainWindow w;
            shown = w.getSessionView()->getDataSession();
            thread = w.getSessionView()->getSavingThread();
            // Samples 50 to 89 are added and not saved here, so only the save on closing can bring
            // them to disk.
            shown->sensorAt(0)->addData(samples(50, 40));
        }
        QVERIFY(!thread);
        QVERIFY(!shown); // the window deletes the session it shows
        arcDataSession reread;
        QVERIFY(reread.loadSession(folder("S1"), index));
        // Sample 89 is the last one added. An end at sample 49 would mean that closing wrote
        // nothing new.
        QCOMPARE(reread.sensorAt(0)->getEndTime(), t0 + 89 * period);
        QCOMPARE(settingsScope::value("Corvane/currentSessionPath").toString(), index);
    }

    void createSession_data()
    {
        // The rows tell a silent refusal from a warning: a name that exists is refused without a
        // message, and only a folder that cannot be created gives one. "afile/inside" cannot be
        // created because afile is a file.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("created");
        QTest::addColumn<bool>("warned");
        QTest::newRow("new folder") << "New" << true << false;
        QTest::newRow("existing folder") << "Existing" << false << false;
        QTest::newRow("existing file") << "afile" << false << false;
        QTest::newRow("folder cannot be made") << "afile/inside" << false << true;
    }
    void createSession()
    {
        QFETCH(QString, name);
        QFETCH(bool, created);
        QFETCH(bool, warned);
        QVERIFY(QDir().mkpath(folder("Existing")));
        QVERIFY(writeAll(folder("afile"), "x"));
        const QString previous = makeSession(folder("Old"), {"KX507-1"});
        settingsScope::setValue("Corvane/currentSessionPath", previous);
        settingsScope::setValue("connectionSettings/Current_Session", "Old");

        MainWindow w;
        arcDataSession *before = w.getSessionView()->getDataSession();
        QStringList asked;
        // Takes the place of the folder dialog and records each question, so the comparison below
        // also shows that it was asked exactly once.
        w.setPathChooser([&](MainWindow::ePathQuestion q, const QString &caption,
                             const QString &start) {
            asked << QString::number(q) << caption << start;
            return folder(name);
        });
        auto box = answerMessageBox();
        action(w, "actionCreateSession")->trigger();
        // The start folder is the one that holds the current session's folder, so a new session is
        // offered next to the old one.
        QCOMPARE(asked, (QStringList{QString::number(MainWindow::newSessionFolder),
                                     "Create Session", dir->path()}));
        QTest::qWait(50);
        QCOMPARE(box->shown, warned);
        if (warned)
            QCOMPARE(box->title, QStringLiteral("Create Session"));
        // Holds for each row: either the new session or the untouched previous one is shown.
        QVERIFY(w.getSessionView()->isEnabled());

        const QString index = folder(name) + "/index.corvane_session";
        if (created) {
            // The index is written at once, with the version line and a count of 0, and not only
            // when the first sensor is added.
            QCOMPARE(readLines(index), (QStringList{"Corvane data sessionV1.0.0;", "Data file counts ; 0"}));
            QCOMPARE(w.getCurrentSessionPath(), index);
            QCOMPARE(w.getLastSessions().value(0), index);
            QVERIFY(w.getSessionView()->getDataSession() != before);
            QCOMPARE(w.getSessionView()->getDataSession()->getBaseFolder(), folder(name));
            QCOMPARE(settingsScope::value("Corvane/currentSessionPath").toString(), index);
            QCOMPARE(settingsScope::lastSessions().value(0), index);
            // This key holds the name of the session folder, not its path.
            QCOMPARE(settingsScope::value("connectionSettings/Current_Session").toString(), name);
        } else {
            // After a refusal nothing may have changed: no index file, the same session object,
            // and the same path and name in the settings.
            QVERIFY(!QFileInfo::exists(index));
            QCOMPARE(w.getSessionView()->getDataSession(), before);
            QCOMPARE(w.getCurrentSessionPath(), previous);
            QCOMPARE(settingsScope::value("Corvane/currentSessionPath").toString(), previous);
            QCOMPARE(settingsScope::value("connectionSettings/Current_Session").toString(),
                     QStringLiteral("Old"));
        }
    }

    void loadSession_data()
    {
        // The three refusals differ: a file with other content, the index of a sensor instead of a
        // session, and a session index with an unknown version.
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("loads");
        QTest::newRow("session index") << "good" << true;
        QTest::newRow("not a session") << "garbage" << false;
        QTest::newRow("a sensor's index file") << "sensorindex" << false;
        QTest::newRow("index that fails to parse") << "broken" << false;
    }
    void loadSession()
    {
        QFETCH(QString, choice);
        QFETCH(bool, loads);
        const QString open = makeSession(folder("Open"), {"KX507-1"});
        const QString other = makeSession(folder("Other"), {"KX507-2", "KX507-3"});
        QVERIFY(!open.isEmpty() && !other.isEmpty());
        QString chosen = other;
        if (choice == QLatin1String("garbage")) {
            chosen = folder("garbage.corvane_session");
            QVERIFY(writeAll(chosen, "hello\nworld\n"));
        } else if (choice == QLatin1String("sensorindex")) {
            chosen = folder("Other/KX507-2/index.dat");
        } else if (choice == QLatin1String("broken")) {
            QStringList lines = readLines(other);
            lines[0] = QStringLiteral("Corvane data sessionV9.0.0;");
            QVERIFY(writeAll(other, (lines.join('\n') + '\n').toUtf8()));
        }
        // Read after the damage above, so the comparison at the end is with the file as the window
        // found it.
        const QByteArray chosenBytes = readAll(chosen);
        settingsScope::setValue("Corvane/currentSessionPath", open);

        MainWindow w;
        arcDataSession *before = w.getSessionView()->getDataSession();
        auto caption = std::make_shared<QString>();
        // Both answers wait at the same time without disturbing each other, since each reacts to
        // its own type of window. The message box opens only after the file dialog was answered.
        auto dialog = answerFileDialog(chosen, caption);
        auto box = answerMessageBox();
        action(w, "actionLoad_Session")->trigger();
        QVERIFY(*dialog);
        QCOMPARE(*caption, QStringLiteral("Load a session file"));
        QTest::qWait(50);
        if (loads) {
            QVERIFY(!box->shown);
            QCOMPARE(w.getCurrentSessionPath(), chosen);
            QCOMPARE(tileSerials(w), (QStringList{"KX507-2", "KX507-3"}));
            // The loaded session goes to the front and the one it replaced stays in the list.
            QCOMPARE(w.getLastSessions(), (QStringList{chosen, open}));
            QCOMPARE(settingsScope::value("Corvane/currentSessionPath").toString(), chosen);
            QCOMPARE(settingsScope::value("connectionSettings/Current_Session").toString(),
                     QStringLiteral("Other"));
        } else {
            QVERIFY(box->shown);
            QCOMPARE(box->title, QStringLiteral("FAILED TO LOAD SESSION"));
            QCOMPARE(box->text, QStringLiteral("FAILED TO LOAD SESSION"));
            // A failed load must leave the open session in place: the same object with its tile,
            // its path and its settings.
            QCOMPARE(w.getSessionView()->getDataSession(), before);
            QCOMPARE(tileSerials(w), QStringList{"KX507-1"});
            QCOMPARE(w.getCurrentSessionPath(), open);
            QCOMPARE(settingsScope::value("Corvane/currentSessionPath").toString(), open);
            QCOMPARE(settingsScope::value("connectionSettings/Current_Session").toString(),
                     QStringLiteral("Open"));
            QCOMPARE(readAll(chosen), chosenBytes);
        }
    }

    // What the open session recorded since its last save is on disk after
    // another session took its place.
    void loadKeepsWhatTheOldSessionRecorded()
    {
        const QString open = makeSession(folder("Open"), {"KX507-1"});
        const QString other = makeSession(folder("Other"), {"KX507-2"});
        settingsScope::setValue("Corvane/currentSessionPath", open);
        MainWindow w;
        // Samples 50 to 69 are recorded after the window opened the session. Nothing in the test
        // saves them, so the switch itself has to.
        w.getSessionView()->getDataSession()->sensorAt(0)->addData(samples(50, 20));
        answerFileDialog(other);
        action(w, "actionLoad_Session")->trigger();
        QCOMPARE(w.getCurrentSessionPath(), other);

        arcDataSession reread;
        QVERIFY(reread.loadSession(folder("Open"), open));
        // The end of sample 69 proves that the old session was saved before it was given up.
        // Without that save it would be sample 49.
        QCOMPARE(reread.sensorAt(0)->getEndTime(), t0 + 69 * period);
    }

    void recentMenuReloadsSessions()
    {
        QStringList paths;
        for (int i = 0; i < 7; ++i) {
            // Each new path goes to the front, so the list runs from S6 down to S0 and paths.at(2)
            // is S4.
            paths.prepend(makeSession(folder(QStringLiteral("S%1").arg(i)), {"KX507-1"}));
            QVERIFY(!paths.first().isEmpty());
        }
        settingsScope::setValue("Corvane/currentSessionPath", paths.first());
        settingsScope::setLastSessions(paths);

        MainWindow w;
        QCOMPARE(w.getLastSessions(), paths);
        QList<QAction *> recent = w.getRecentSessionsMenu()->actions();
        // All seven paths are kept in the list, but the menu shows the first six.
        QCOMPARE(recent.size(), 6);
        QCOMPARE(recent.at(0)->text(), paths.at(0) + " (current session)");
        QVERIFY(!recent.at(0)->isEnabled());
        QCOMPARE(recent.at(5)->text(), paths.at(5));

        // The third entry becomes the current one.
        recent.at(2)->trigger();
        QCOMPARE(w.getCurrentSessionPath(), paths.at(2));
        // The chosen entry moves to the front and the others keep their order. paths.at(3)
        // therefore stays at position 3, which the removal below relies on.
        const QStringList reordered{paths.at(2), paths.at(0), paths.at(1), paths.at(3),
                                    paths.at(4), paths.at(5), paths.at(6)};
        QCOMPARE(w.getLastSessions(), reordered);
        QCOMPARE(settingsScope::lastSessions(), reordered);
        QCOMPARE(settingsScope::value("Corvane/currentSessionPath").toString(), paths.at(2));
        QCOMPARE(w.getSessionView()->getDataSession()->getBaseFolder(), folder("S4"));
        // Fetched again, since the switch changes the entries of the menu.
        recent = w.getRecentSessionsMenu()->actions();
        QCOMPARE(recent.at(0)->text(), paths.at(2) + " (current session)");

        // An entry whose file is gone: the message, the entry goes, the session stays.
        arcDataSession *shown = w.getSessionView()->getDataSession();
        QVERIFY(QFile::remove(paths.at(3)));
        auto box = answerMessageBox();
        recent.at(3)->trigger();
        QVERIFY(box->shown);
        QCOMPARE(box->title, QStringLiteral("FAILED TO LOAD SESSION"));
        QCOMPARE(box->text, "Could not locate file at directory: " + paths.at(3));
        QVERIFY(!w.getLastSessions().contains(paths.at(3)));
        // Only the pointer is compared, as the action behind it may already be deleted.
        QVERIFY(!w.getRecentSessionsMenu()->actions().contains(recent.at(3)));
        QCOMPARE(w.getSessionView()->getDataSession(), shown);
        QCOMPARE(w.getCurrentSessionPath(), paths.at(2));
        QVERIFY(w.getSessionView()->isEnabled());
    }

    void recoverShowsASensorFolder()
    {
        const QString open = makeSession(folder("Open"), {"KX507-1"});
        makeSession(folder("Old"), {"KX507-9"});
        settingsScope::setValue("Corvane/currentSessionPath", open);
        MainWindow w;

        auto caption = std::make_shared<QString>();
        // Recovery takes the folder of a single sensor, not a session's index file.
        answerFileDialog(folder("Old/KX507-9"), caption);
        action(w, "actionRecover_Session")->trigger();
        QCOMPARE(*caption, QStringLiteral("Select folder with the sensor data to recover"));
        QCOMPARE(tileSerials(w), QStringList{"KX507-9"});
        // The interval covers 10 s from t0, and the 50 samples that makeSession writes by default
        // fill the first 5 s, so all of them must be there.
        QCOMPARE(w.getSessionView()->getDataSession()->getSampleDataForSensorAndInterval(
                     0, t0, t0 + 100 * period).size(),
                 50);
        // A recovered session is only shown: the current path and the stored one still name the
        // session that was open before.
        QCOMPARE(w.getCurrentSessionPath(), open);
        QCOMPARE(settingsScope::value("Corvane/currentSessionPath").toString(), open);

        arcDataSession *shown = w.getSessionView()->getDataSession();
        // A folder without sensor data makes the recovery fail, and the session shown before, here
        // the recovered one, must stay.
        QVERIFY(QDir().mkpath(folder("Empty/KX1")));
        answerFileDialog(folder("Empty/KX1"));
        auto box = answerMessageBox();
        action(w, "actionRecover_Session")->trigger();
        QVERIFY(box->shown);
        QCOMPARE(box->title, QStringLiteral("Failure"));
        QCOMPARE(box->text, QStringLiteral("Failed to recover session"));
        QCOMPARE(w.getSessionView()->getDataSession(), shown);
    }

    // The folder dialog starts in the open session's folder with its name field empty,
    // so that Choose takes the folder the user opens.
    void recoverDialogStartsWithoutAName()
    {
        const QString open = makeSession(folder("Open"), {"KX507-1"});
        settingsScope::setValue("Corvane/currentSessionPath", open);
        MainWindow w;
        struct dialogSeen
        {
            QString name, folder;
            bool choose = false;
        };
        auto seen = std::make_shared<dialogSeen>();
        // Reads the dialog's state and then cancels it, so no recovery takes place.
        auto shown = onNextModal<QFileDialog>([seen](QFileDialog *d) {
            seen->name = fileNameText(d);
            seen->folder = d->directory().absolutePath();
            QPushButton *choose = acceptButton(d);
            seen->choose = choose && choose->isEnabled();
            d->reject();
        });
        action(w, "actionRecover_Session")->trigger();
        QVERIFY(*shown);
        QCOMPARE(seen->name, QString());
        // With an empty name field the accept button must still be enabled, or the opened folder
        // could not be chosen.
        QVERIFY(seen->choose);
        QCOMPARE(seen->folder, folder("Open"));
    }

    // A recovered sensor is drawn at once in the live view, in the live window of its own
    // and with the value axis fitted, also after "Disconnect All" stopped the scrolling;
    // and again when the live view is chosen after another view, where Auto Scale keeps
    // to that window.
    void recoveredSensorIsDrawn()
    {
        QVERIFY(!makeSession(folder("Old"), {"KX507-9"}).isEmpty());
        MainWindow w;
        arcPlotDisplay *plot = w.getSessionView()->getPlotDisplay();
        // The display takes its present time from this function, in milliseconds. It is set 3 s
        // after t0, so the live window lies on the recorded samples instead of on today.
        plot->setClock([] { return qint64((t0 + 30 * period) / 1000); });
        auto *canvasPlot = plot->findChild<QwtPlot *>(QStringLiteral("plot"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.setPathChooser([this](MainWindow::ePathQuestion, const QString &, const QString &) {
            return folder("New");
        });
        action(w, "actionCreateSession")->trigger();
        // Without a chooser the window uses the file dialog again, which the answer armed below
        // waits for.
        w.setPathChooser(nullptr);
        w.getSessionView()->findChild<QPushButton *>(QStringLiteral("disconnectAll"))->click();
        // Makes sure that the scrolling has really stopped, since a scrolling view would draw the
        // data anyway and prove nothing.
        QVERIFY(!plot->isAutoScrolling());

        answerFileDialog(folder("Old/KX507-9"));
        action(w, "actionRecover_Session")->trigger();
        QCOMPARE(tileSerials(w), QStringList{"KX507-9"});
        QVector<QPointF> drawn = shownCurvePoints(plot, "KX507-9");
        // Sample 35 is drawn at the time of sample 36, 3.6 s after t0 and so close to the clock's
        // 3 s.
        QVERIFY2(drawsSample(drawn, 35, 0), qPrintable(QString::number(drawn.size())));
        // The redraw reads half a second on each side of the window shown.
        const QwtScaleDiv time = canvasPlot->axisScaleDiv(QwtPlot::xBottom);
        // Start values beyond any number, so the first point sets both limits.
        double lo = HUGE_VAL;
        double hi = -HUGE_VAL;
        for (const QPointF &p : qAsConst(drawn)) {
            QVERIFY2(p.x() >= time.lowerBound() - 500.0 && p.x() <= time.upperBound() + 500.0,
                     qPrintable(QString::number(p.x(), 'f', 0)));
            lo = qMin(lo, p.y());
            hi = qMax(hi, p.y());
        }
        const QwtScaleDiv values = canvasPlot->axisScaleDiv(QwtPlot::yLeft);
        // The value axis has to end exactly at the smallest and largest drawn values, without a
        // margin.
        QCOMPARE(values.lowerBound(), lo);
        QCOMPARE(values.upperBound(), hi);

        w.findChild<QPushButton *>(QStringLiteral("b_runsView"))->click();
        // Checks that the curve went away, so the one found after the return to the live view was
        // drawn anew.
        QVERIFY(shownCurvePoints(plot, "KX507-9").isEmpty());
        w.findChild<QPushButton *>(QStringLiteral("b_liveView"))->click();
        drawn = shownCurvePoints(plot, "KX507-9");
        QVERIFY2(drawsSample(drawn, 35, 0), qPrintable(QString::number(drawn.size())));
        const QwtScaleDiv live = canvasPlot->axisScaleDiv(QwtPlot::xBottom);
        plot->findChild<QPushButton *>(QStringLiteral("setOptZoom"))->click();
        // The button may fit the value axis, but the time axis has to keep the bounds it had
        // before the click.
        QCOMPARE(canvasPlot->axisScaleDiv(QwtPlot::xBottom).lowerBound(), live.lowerBound());
        QCOMPARE(canvasPlot->axisScaleDiv(QwtPlot::xBottom).upperBound(), live.upperBound());
    }

    // A session loaded while a view is shown: that view draws the loaded data, and the
    // time plot's tool bar holds the controls of that view only.
    void loadedSessionIsDrawnInTheViewShown_data()
    {
        QTest::addColumn<QString>("viewButton");
        // With an hour picked, the runs and events views show the time plot instead of the bar
        // chart, so both pages are covered.
        QTest::addColumn<bool>("hourPicked");
        QTest::newRow("live view") << "b_liveView" << false;
        QTest::newRow("runs view") << "b_runsView" << false;
        QTest::newRow("runs view, an hour picked") << "b_runsView" << true;
        QTest::newRow("events view") << "b_eventsView" << false;
        QTest::newRow("events view, an hour picked") << "b_eventsView" << true;
        QTest::newRow("runs overlay") << "b_runsOverlay" << false;
        QTest::newRow("events overlay") << "b_eventsOverlay" << false;
    }
    void loadedSessionIsDrawnInTheViewShown()
    {
        QFETCH(QString, viewButton);
        QFETCH(bool, hourPicked);
        // Written by recordedSession because the bar chart of the runs and events views needs
        // finished runs and events, which makeSession does not add itself.
        const QString open = recordedSession(folder("Open"), {"KX507-1"});
        const QString other = recordedSession(folder("Other"), {"KX507-2", "KX507-3"});
        QVERIFY(!open.isEmpty() && !other.isEmpty());
        MainWindow w;
        SessionForm *view = w.getSessionView();
        arcPlotDisplay *plot = view->getPlotDisplay();
        plot->setClock([] { return qint64((t0 + 30 * period) / 1000); });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        answerFileDialog(open);
        action(w, "actionLoad_Session")->trigger();
        QCOMPARE(w.getCurrentSessionPath(), open);

        // The position in the list is the number of the display mode, from 0 for the live view to
        // 4 for the events overlay.
        const int mode = QStringList{"b_liveView", "b_runsView", "b_eventsView", "b_runsOverlay",
                                     "b_eventsOverlay"}.indexOf(viewButton);
        w.findChild<QPushButton *>(viewButton)->click();
        QCOMPARE(plot->getDisplayMode(), mode);
        if (hourPicked) {
            // The hour of the recordings, 23:00 local time.
            const quint64 hour = t0 - 800000000ULL;
            // Sent as if the user had picked the hour in the chart. The frame is 3600 s long and
            // begins 800 s before t0, so the recordings lie inside it.
            emit view->getGlobalView()->timeFrameSelected(hour, hour + 3600000000ULL);
        }
        auto *stack = view->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
        // Remembered before the load, which must not turn the user to another page.
        const int page = stack->currentIndex();

        answerFileDialog(other);
        action(w, "actionLoad_Session")->trigger();
        QCOMPARE(w.getCurrentSessionPath(), other);
        QCOMPARE(stack->currentIndex(), page);
        // Page 0 holds the bar chart. The next branch covers the modes 0 to 2 on the time plot;
        // for the two overlays only the page and the tool bar are checked.
        if (page == 0) {
            QVERIFY(view->getGlobalView()->isVisible());
            QVERIFY2(barTotal(view->getGlobalView()) > 0.0, "the bar chart is empty");
        } else if (mode <= 2) {
            QVERIFY(plot->isVisible());
            for (int k = 0; k < 2; ++k) {
                const QString serial = k == 0 ? QStringLiteral("KX507-2") : QStringLiteral("KX507-3");
                const QVector<QPointF> drawn = shownCurvePoints(plot, serial);
                // k is the sensor's position and shifts the expected voltage: 135 for KX507-2 and
                // 136 for KX507-3. A curve drawn under the wrong serial is found this way.
                QVERIFY2(drawsSample(drawn, 35, k), qPrintable(serial));
            }
        }

        const bool live = mode == 0;
        // isVisibleTo() tells whether the control would show if the plot did, so the check also
        // works while the bar chart's page hides the plot.
        QCOMPARE(plot->findChild<QComboBox *>(QStringLiteral("cb_sensorSelector"))->isVisibleTo(plot), live);
        QCOMPARE(plot->findChild<QPushButton *>(QStringLiteral("b_enableAutoScrolling"))->isVisibleTo(plot),
                 live);
        QCOMPARE(plot->findChild<QComboBox *>(QStringLiteral("currentVal"))->isVisibleTo(plot), !live);
        QCOMPARE(plot->findChild<QGroupBox *>(QStringLiteral("sensorData"))->isVisibleTo(plot), live);
        if (live) {
            auto *sensors = plot->findChild<QComboBox *>(QStringLiteral("cb_sensorSelector"));
            QStringList items;
            for (int i = 0; i < sensors->count(); ++i)
                items << sensors->itemText(i);
            // The serial of the session opened first must be gone from the list.
            QCOMPARE(items, (QStringList{"Show All", "KX507-2", "KX507-3"}));
        }
    }

    void recipeEditorOpensOnTheSessionFolder()
    {
        const QString open = makeSession(folder("Open"), {"KX507-1"});
        settingsScope::setValue("Corvane/currentSessionPath", open);
        MainWindow w;
        auto base = std::make_shared<QString>();
        // The folder is read while the editor is open. Rejecting it then lets trigger() return.
        auto seen = onNextModal<RecipeForm>([base](RecipeForm *f) {
            *base = f->getBaseFolder();
            f->reject();
        });
        action(w, "actionOpenRecipeWindow")->trigger();
        QVERIFY(*seen);
        QCOMPARE(*base, folder("Open"));
    }

    void viewButtonsSwitchTheView()
    {
        MainWindow w;
        SessionForm *view = w.getSessionView();
        auto *stack = view->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
        // The window starts in the live view, which uses page 1 with the time plot. The runs view
        // below starts on page 0 with the bar chart.
        QCOMPARE(stack->currentIndex(), 1);

        w.findChild<QPushButton *>(QStringLiteral("b_runsView"))->click();
        QCOMPARE(view->getPlotDisplay()->getDisplayMode(), 1);
        QCOMPARE(stack->currentIndex(), 0);
        QCOMPARE(viewButtonStyles(w), (QStringList{unselectedStyle, selectedStyle, unselectedStyle,
                                                   unselectedStyle, unselectedStyle}));

        w.findChild<QPushButton *>(QStringLiteral("b_eventsOverlay"))->click();
        QCOMPARE(view->getPlotDisplay()->getDisplayMode(), 4);
        QCOMPARE(stack->currentIndex(), 1);
        QCOMPARE(viewButtonStyles(w).at(4), selectedStyle);

        // A switch the time plot refuses leaves every button as it was.
        const QStringList before = viewButtonStyles(w);
        arcPlotDisplayProbe probe(*view->getPlotDisplay());
        // The test's own thread holds the lock during the click, so a switch that waited for it
        // would hang here. It has to give up instead and leave the mode and the buttons alone.
        probe.displayMutex().lock();
        w.findChild<QPushButton *>(QStringLiteral("b_liveView"))->click();
        probe.displayMutex().unlock();
        QCOMPARE(viewButtonStyles(w), before);
        QCOMPARE(view->getPlotDisplay()->getDisplayMode(), 4);
    }

    void overlayButtonsShowCounts_data()
    {
        QTest::addColumn<int>("runs");
        QTest::addColumn<int>("events");
        QTest::addColumn<QString>("runsText");
        QTest::addColumn<QString>("eventsText");
        // A count of zero or less shows the plain text without brackets.
        QTest::newRow("events only") << 0 << 12 << "Runs Overlay" << "Events Overlay (12)";
        QTest::newRow("runs only") << 3 << 0 << "Runs Overlay (3)" << "Events Overlay";
        QTest::newRow("negative") << -1 << -1 << "Runs Overlay" << "Events Overlay";
        QTest::newRow("five digits") << 12345 << 1 << "Runs Overlay (12345)" << "Events Overlay (1)";
    }
    void overlayButtonsShowCounts()
    {
        QFETCH(int, runs);
        QFETCH(int, events);
        QFETCH(QString, runsText);
        QFETCH(QString, eventsText);
        MainWindow w;
        // Sends the display's signal directly, so the texts are tested for counts that would be
        // laborious to reach with real runs and events.
        emit w.getSessionView()->getPlotDisplay()->overlayTableUpdated(runs, events);
        auto *runsButton = w.findChild<QPushButton *>(QStringLiteral("b_runsOverlay"));
        QCOMPARE(runsButton->text(), runsText);
        QCOMPARE(w.findChild<QPushButton *>(QStringLiteral("b_eventsOverlay"))->text(), eventsText);
        // Room for four digits: a count up to 9999 does not move the buttons.
        for (QPushButton *b : {runsButton, w.findChild<QPushButton *>(QStringLiteral("b_eventsOverlay"))}) {
            // Cuts the count off and puts four digits in its place: "Runs Overlay (12345)" becomes
            // "Runs Overlay (0000)".
            const QString fourDigits = b->text().section(QLatin1String(" ("), 0, 0) + QStringLiteral(" (0000)");
            QVERIFY2(b->minimumWidth() >= b->fontMetrics().horizontalAdvance(fourDigits), qPrintable(fourDigits));
        }
    }

    // On a desktop of 1280 x 800 every button, label, check box, combo box and group box
    // has the room its text needs: the session view with two tiles, through every view in
    // turn and back; no view switch changes the window's size.
    void layoutThroughEveryView()
    {
        // Lives until the end of the test, so it is in force before the window is built and until
        // it is gone.
        const desktopFont font;
        const QString index = makeSession(folder("Session"), {"KX507-1325-E-105", "KX507-1325-E-106"});
        QVERIFY(!index.isEmpty());
        settingsScope::setValue("Corvane/currentSessionPath", index);
        MainWindow w;
        w.resize(desktopWidth, desktopHeight);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QVector<dataObjectWidget *> tiles = w.getSessionView()->getSensorWidgets();
        QCOMPARE(tiles.size(), 2);
        auto *tileColumn = w.getSessionView()->findChild<QScrollArea *>(QStringLiteral("scrollArea"));
        QVERIFY(tileColumn);

        const char *const steps[] = {"", "b_runsView", "b_eventsView", "b_runsOverlay", "b_eventsOverlay",
                                     "b_liveView", "b_viewSummary", "b_viewSummary", "b_runsView",
                                     "b_liveView"};
        for (const char *step : steps) {
            if (*step)
                w.findChild<QPushButton *>(QLatin1String(step))->click();
            // Handles only what is waiting now; the QTRY checks below give the layouts more time
            // where they need it.
            QCoreApplication::processEvents();
            const QString where = QStringLiteral("after %1: ").arg(*step ? step : "start");
            // Once the layouts have settled.
            QTRY_VERIFY2(w.size() == QSize(desktopWidth, desktopHeight),
                         qPrintable(where + QStringLiteral("%1 x %2").arg(w.width()).arg(w.height())));
            QTRY_VERIFY2(cutTexts(&w).isEmpty(),
                         qPrintable(where + cutTexts(&w).join(QStringLiteral("; "))));
            // The tile column shows its tiles whole.
            for (dataObjectWidget *tile : tiles) {
                // Repeated until it holds, since the scroll area may get its final width later
                // than the window.
                QTRY_VERIFY2(tileColumn->viewport()->width() >= tile->sizeHint().width(),
                             qPrintable(where + QString::number(tileColumn->viewport()->width())));
            }
        }
    }

    // The window opens at a size that shows every button, label, status text and overlay
    // table cell of every view whole, whatever the font, when the desktop has room for it;
    // on a desktop narrower than the controls want, the rows of buttons break instead of
    // cutting them. The time plot's legend shows every entry inside the plot. No view
    // switch changes the window's size.
    void openingSizeShowsEverything_data()
    {
        // A size of 0 stands for the platform's own font.
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<bool>("firstStart"); // no session at the first show, one loaded later
        QTest::addColumn<QSize>("desktop");
        // A desktop with room for the controls at 12 pt.
        const QSize wide(1920, 1080);
        QTest::newRow("platform font") << 0 << false << wide;
        QTest::newRow("9 pt") << 9 << false << wide;
        QTest::newRow("12 pt") << 12 << false << wide;
        QTest::newRow("platform font, first start") << 0 << true << wide;
        QTest::newRow("9 pt, first start") << 9 << true << wide;
        // One narrower than the controls want at 12 pt.
        const QSize small(desktopWidth, desktopHeight);
        QTest::newRow("1280 x 800, platform font") << 0 << false << small;
        QTest::newRow("1280 x 800, 9 pt") << 9 << false << small;
        QTest::newRow("1280 x 800, 12 pt") << 12 << false << small;
    }
    void openingSizeShowsEverything()
    {
        QFETCH(int, pointSize);
        QFETCH(bool, firstStart);
        QFETCH(QSize, desktop);
        const fontOfSize font(pointSize);
        const QString index =
            makeRecordedSession(folder("Session"), {"KX507-1325-E-105", "KX507-1325-E-106"});
        QVERIFY(!index.isEmpty());
        // On a first start the window opens without a session, so its first size cannot account
        // for tiles or serials.
        if (!firstStart)
            settingsScope::setValue("Corvane/currentSessionPath", index);
        const openingArea area(desktop);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSize opened = w.size();
        if (firstStart) {
            // The window opened for no sensor grows for the tiles and serials of the loaded
            // session, no further than the desktop.
            answerFileDialog(index);
            action(w, "actionLoad_Session")->trigger();
            QCOMPARE(w.getCurrentSessionPath(), index);
            QTRY_VERIFY2(cutTexts(&w).isEmpty(), qPrintable(cutTexts(&w).join(QStringLiteral("; "))));
            // The window may grow for the loaded session but must not shrink in either direction.
            QVERIFY(w.width() >= opened.width() && w.height() >= opened.height());
            // The size after the load is the one that the view switches below must keep.
            opened = w.size();
        }
        // The form's size at least, the desktop's at most.
        QVERIFY2(opened.width() >= 1000 && opened.height() >= 779 && opened.width() <= desktop.width()
                     && opened.height() <= desktop.height(),
                 qPrintable(QStringLiteral("%1 x %2").arg(opened.width()).arg(opened.height())));

        // Runs and events of the recorded minute go into the overlay lists.
        SessionForm *view = w.getSessionView();
        const auto pickWindow = [view]() {
            // From 1 s before t0 to 80 s after it. The later sensor's samples end at 67 s, so the
            // frame holds every run and event of both.
            emit view->getGlobalView()->timeFrameSelected(t0 - 1000000, t0 + 80000000);
        };
        w.findChild<QPushButton *>(QStringLiteral("b_runsView"))->click();
        // The frame is picked after the view was chosen and before the add button is pressed, and
        // again for the events.
        pickWindow();
        w.findChild<QPushButton *>(QStringLiteral("b_addRunsToOverlay"))->click();
        w.findChild<QPushButton *>(QStringLiteral("b_eventsView"))->click();
        pickWindow();
        w.findChild<QPushButton *>(QStringLiteral("b_addEventsToOverlay"))->click();
        auto *overlay = w.findChild<DataOverlayTableWidget *>();
        QVERIFY(overlay);
        // Two sensors with four runs each, and as many events below.
        QCOMPARE(overlay->itemCount(overlayRunsList), 8);
        QCOMPARE(overlay->itemCount(overlayEventsList), 8);
        auto *summary = w.findChild<SummaryView *>();
        QVERIFY(summary);

        // "window": a time window picked in the bar chart, shown on the time plot; "sensor":
        // the second sensor chosen in the live view.
        const char *const steps[] = {"b_liveView", "b_viewSummary", "export",        "b_runsView",
                                     "window",     "b_eventsView",  "window",        "b_runsOverlay",
                                     "b_viewSummary", "b_eventsOverlay", "b_liveView", "sensor"};
        for (const char *step : steps) {
            // Three of the steps are not button names and have their own actions; each other one
            // is the object name of a button to click.
            if (qstrcmp(step, "export") == 0)
                summary->exportButton->click();
            else if (qstrcmp(step, "sensor") == 0)
                w.findChild<QComboBox *>(QStringLiteral("cb_sensorSelector"))->setCurrentIndex(2);
            else if (qstrcmp(step, "window") == 0) {
                pickWindow();
                QVERIFY(view->getPlotDisplay()->isVisible());
            } else
                w.findChild<QPushButton *>(QLatin1String(step))->click();
            // Time for a resize that must not come.
            QTest::qWait(50);
            const QString where = QStringLiteral("after %1: ").arg(step);
            // Checked once after the wait and not repeated, because a size that changes and comes
            // back would be an error as well.
            QVERIFY2(w.size() == opened,
                     qPrintable(where + QStringLiteral("%1 x %2").arg(w.width()).arg(w.height())));
            QTRY_VERIFY2(cutTexts(&w).isEmpty(),
                         qPrintable(where + cutTexts(&w).join(QStringLiteral("; "))));
            QTRY_VERIFY2(overlappingControls(&w).isEmpty(),
                         qPrintable(where + overlappingControls(&w).join(QStringLiteral("; "))));
            // Every legend entry can be seen: the event types and the curves drawn.
            arcPlotDisplay *plot = view->getPlotDisplay();
            // The legend can be judged only while the plot is shown; on the bar chart's page the
            // block is passed over.
            if (plot->findChild<QwtPlot *>(QStringLiteral("plot"))->isVisible()) {
                extendedTrackingPlot &legendPlot = *plot->findChild<extendedTrackingPlot *>(QStringLiteral("plot"));
                int entries = 0;
                // The call also sets the number of entries, which the check below needs: an empty
                // legend has nothing out of sight and would pass here.
                QTRY_VERIFY2(legendEntriesOutOfSight(legendPlot, &entries).isEmpty(),
                             qPrintable(where + legendEntriesOutOfSight(legendPlot, &entries)
                                                    .join(QStringLiteral("; "))));
                // An entry for each event type at least, and for each curve drawn.
                QVERIFY2(entries >= eventTypeNames::instance()->size(),
                         qPrintable(where + QString::number(entries)));
            }
            if (overlay->isVisible()) {
                QTableWidget *table = overlay->tableWidget;
                // Both lists hold 8 items, so the count fits either overlay.
                QCOMPARE(table->rowCount(), 8);
                QTRY_VERIFY2(cutCells(table).isEmpty(),
                             qPrintable(where + cutCells(table).join(QStringLiteral("; "))));
                // Columns wider than the table together: it scrolls sideways.
                int columns = 0;
                // The widths are added up to decide whether the table is too narrow. Only then is
                // the scroll bar required.
                for (int c = 0; c < table->columnCount(); ++c)
                    columns += table->columnWidth(c);
                if (columns > table->viewport()->width())
                    QVERIFY(table->horizontalScrollBar()->isVisible());
            }
        }
        // Proves that the "export" step really wrote a summary and did not just press a button.
        QVERIFY(summary->lb_summaryStatus->text().startsWith(
            QStringLiteral("Summary successfully saved in ")));
    }

    // Where the controls need more room than the screen offers, the window opens at the
    // screen's available area, no larger.
    void openingSizeOnASmallScreen_data()
    {
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QSize>("expected");
        // An empty area means the platform's screen, so the expected size is what that screen has
        // available.
        const QSize offscreen = QGuiApplication::primaryScreen()->availableGeometry().size();
        QTest::newRow("the platform's screen") << 0 << QSize() << offscreen;
        // The width is limited to 1280, but the height stays at the form's 779, which fits into
        // 800. In the last row the 700 of the area limit the height.
        QTest::newRow("1280 x 800, 12 pt") << 12 << QSize(1280, 800) << QSize(1280, 779);
        QTest::newRow("1280 x 700, 12 pt") << 12 << QSize(1280, 700) << QSize(1280, 700);
    }
    void openingSizeOnASmallScreen()
    {
        QFETCH(int, pointSize);
        QFETCH(QSize, area);
        QFETCH(QSize, expected);
        const fontOfSize font(pointSize);
        const QString index =
            makeRecordedSession(folder("Session"), {"KX507-1325-E-105", "KX507-1325-E-106"});
        QVERIFY(!index.isEmpty());
        settingsScope::setValue("Corvane/currentSessionPath", index);
        const openingArea opening(area);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.size(), expected);
        // The controls would want more: the session view's row of buttons breaks.
        QTRY_VERIFY(w.findChild<QPushButton *>(QStringLiteral("b_addEventsToOverlay"))->y()
                    > w.findChild<QPushButton *>(QStringLiteral("exportFolderButton"))->y());
    }

    void layoutOfTheRecipeEditor()
    {
        const desktopFont font;
        RecipeForm editor;
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        // The editor chooses its own size here, and that size has to fit the desktop.
        QVERIFY(editor.width() <= desktopWidth && editor.height() <= desktopHeight);
        const QStringList narrow = narrowerThanTheirText(&editor);
        QVERIFY2(narrow.isEmpty(), qPrintable(narrow.join(QStringLiteral("; "))));
        // The step table shows five steps.
        auto *steps = editor.findChild<QTableWidget *>(QStringLiteral("tw_stepTable"));
        QVERIFY(steps);
        QVERIFY(steps->viewport()->height() >= 5 * steps->verticalHeader()->defaultSectionSize());
    }

    void aboutBox()
    {
        const QString expected = QStringLiteral("Version 1.10.0 (Build fb38441)\n\n");
        QVERIFY(AboutDialog::versionText().startsWith(expected));
        // The year is taken at run time, so the expected text does not go out of date.
        QVERIFY(AboutDialog::versionText().endsWith(QString::number(QDate::currentDate().year())));
        QVERIFY(AboutDialog::versionText().contains(QStringLiteral("2016-")));

        MainWindow w;
        struct seenBox
        {
            QString text, title;
            QSize minimum, maximum;
            bool helpHint = true;
            bool logo = false;
        };
        auto box = std::make_shared<seenBox>();
        // The values are copied out while the dialog is open, since it may be gone once trigger()
        // returns.
        auto seen = onNextModal<AboutDialog>([box](AboutDialog *d) {
            box->text = d->findChild<QLabel *>(QStringLiteral("lbVersion"))->text();
            box->title = d->windowTitle();
            box->minimum = d->minimumSize();
            box->maximum = d->maximumSize();
            box->helpHint = d->windowFlags() & Qt::WindowContextHelpButtonHint;
            box->logo = !d->findChild<QLabel *>(QStringLiteral("label_2"))->pixmap(Qt::ReturnByValue).isNull();
            // Pressed like a user would, which also shows that the Close button ends the dialog.
            d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
        });
        action(w, "actionAbout")->trigger();
        QVERIFY(*seen);
        QCOMPARE(box->title, QStringLiteral("About"));
        // The same minimum and maximum give the dialog a fixed size.
        QCOMPARE(box->minimum, QSize(400, 300));
        QCOMPARE(box->maximum, QSize(400, 300));
        QVERIFY(!box->helpHint);
        QVERIFY(box->logo);
        QCOMPARE(box->text, AboutDialog::versionText());
    }

    void troubleshootingBox()
    {
        MainWindow w;
        auto box = answerMessageBox();
        action(w, "actionTroubleshooting")->trigger();
        QVERIFY(box->shown);
        QCOMPARE(box->title, QStringLiteral("Troubleshooting"));
        // The spaces belong to the button's text.
        QCOMPARE(box->buttons, QStringList{"  Okay  "});
        const QStringList lines = box->text.split('\n');
        // Counts entries that consist of exactly 88 dashes, one line for each of the three
        // sections.
        QCOMPARE(lines.count(QString(88, '-')), 3);
        // The headings are four lines apart, at 0, 4 and 8, each after an empty line except the
        // first.
        QCOMPARE(lines.value(0), QStringLiteral("Sensor not Creating Datapoints"));
        QCOMPARE(lines.value(4), QStringLiteral("Sensor Address 0.0.0.0"));
        QCOMPARE(lines.value(8), QStringLiteral("Software Slow / Large Session Files"));
        QVERIFY(lines.value(3).isEmpty() && lines.value(7).isEmpty());
        QVERIFY(box->text.endsWith(QStringLiteral("less sensitive to events.\n")));
    }

    void userGuide()
    {
        const QString guide = QCoreApplication::applicationDirPath() + "/CorvaneGuide.pdf";
        // Removes a guide left by an earlier run, so that the first attempt meets no file.
        QFile::remove(guide);
        MainWindow w;
        auto box = answerMessageBox();
        action(w, "actionHelp")->trigger();
        QVERIFY(box->shown);
        QCOMPARE(box->title, QStringLiteral("Open User Guide"));
        QCOMPARE(box->text, QStringLiteral("Unable to find User Guide\nPlease check Install Folder."));

        QVERIFY(writeAll(guide, "%PDF-1.4\n"));
        urlRecorder recorder;
        // While this handler is set, file addresses go to the recorder. It is removed right after
        // the click, because the recorder is local to the test.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        action(w, "actionHelp")->trigger();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QFile::remove(guide);
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(guide)});

        logCapture log;
        // The window handles the "help" scheme itself, so the address must arrive in its
        // showHelp(), whose log line is counted. The window has to be alive for this.
        QDesktopServices::openUrl(QUrl(QStringLiteral("help:topic")));
        QCOMPARE(log.count("URL passed to MainWindow::showHelp(): QUrl(\"help:topic\")"), 1);
    }
};

QTEST_MAIN(tst_mainwindow)
#include "tst_mainwindow.moc"
