/*
 * Runs a SessionForm through hand-overs, display modes, sensor connections and its own
 * destruction, and checks the tiles, plot, settings, log lines and files that result. The session
 * tests write a small session into a temporary folder, load it and pass it to the view with
 * setDataSession. They then act through buttons, named slots or emitted signals. Saving goes on in
 * the view's own thread, so a session must outlive the view or be handed over before it is
 * deleted. That is why sessions are declared ahead of the view holder: locals are destroyed in
 * reverse order. Saved results are checked by loading the folder into a second session.
 */
#include "shelltestutil.h"

#include "ColorManager.h"
#include "SensorDialog.h"
#include "SessionForm.h"
#include "arcGlobalView.h"
#include "arcPlotDisplay.h"
#include "arcSensor.h"
#include "dataObjectWidget.h"
#include "fakesensor.h"
#include "savingThread.h"
#include "timeplot/timeplottestutil.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <atomic>


// Takes the place of the desktop's URL opener and keeps the URLs it is given in order of arrival,
// so that a test can compare them without a file manager coming up.
class urlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
    bool answer = true;
public slots:
    // QDesktopServices finds its handler by method name through the meta-object, so this has to
    // stay a slot that takes a QUrl, and its name must match the "open" passed to setUrlHandler.
    bool open(const QUrl &url)
    {
        urls.append(url);
        return answer;
    }
};

using namespace shelltest;
using timeplot::curve;
using timeplot::hasPoint;
using timeplot::points;

// A session view with its placeholder session; the view goes first.
struct viewUnderTest
{
    // Has to stay declared ahead of the placeholder: members are initialised in declaration order,
    // and the placeholder's initialiser already calls into the view.
    std::unique_ptr<SessionForm> view = std::make_unique<SessionForm>();
    // Takes ownership of the session the view starts with. A later setDataSession replaces it in
    // the view but does not end its life; it lasts until this holder goes.
    std::unique_ptr<arcDataSession> placeholder{view->getDataSession()};
    // Members are destroyed in reverse order, which would delete the placeholder while the view
    // still refers to it. Resetting the view here turns that order round.
    ~viewUnderTest() { view.reset(); }
};

// Qt Test runs init and cleanup around each test function, and around each data row of a function
// that has rows, so no settings or files carry over from one row to the next.
class tst_sessionform : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<settingsScope> settings;
    std::unique_ptr<QTemporaryDir> dir;

    // Gives a path inside the temporary directory without creating anything. The name may hold a
    // slash, as in "S1/" plus a serial for a sensor's folder.
    QString folder(const QString &name) const { return dir->path() + QLatin1Char('/') + name; }

    // A loaded session of the given serials, owned by the caller.
    arcDataSession *loadedSession(const QString &name, const QStringList &serials)
    {
        // An empty index path means the session files could not be written. That and a failed load
        // both end in a null result, which the callers check before they use the session.
        const QString index = makeSession(folder(name), serials);
        auto *s = new arcDataSession();
        if (index.isEmpty() || !s->loadSession(folder(name), index)) {
            delete s;
            return nullptr;
        }
        return s;
    }

    // Looks a button up by its object name, so renaming it in the form breaks the tests at run
    // time and not at compile time. The result is null when there is no such button, and most
    // callers use it unchecked.
    static QPushButton *button(SessionForm &form, const char *name)
    {
        return form.findChild<QPushButton *>(QLatin1String(name));
    }
    static QStackedWidget *stack(SessionForm &form)
    {
        return form.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    }

private slots:
    void init()
    {
        settings = std::make_unique<settingsScope>();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }
    void cleanup()
    {
        // Drops answers still armed for a dialog that never came up, so that they cannot reply to
        // a dialog of the next test.
        cancelPendingAnswers();
        // Carries out outstanding deleteLater calls now, while the temporary folder and the
        // settings scope still exist. The two resets below have to stay after it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dir.reset();
        settings.reset();
    }

    void handOverBuildsTilesForSensorsNotRemoved_data()
    {
        QTest::addColumn<QStringList>("serials");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QStringList>("tiles");
        QTest::addColumn<QList<int>>("progress");
        // Progress counts the stores gone through, not the tiles built. With three sensors the
        // first gives 100 / 3 = 33 and the third 100; the removed second one reports no 66.
        QTest::newRow("second of three removed")
            << QStringList{"KX507-1", "KX507-2", "KX507-3"} << QStringList{"KX507-2"}
            << QStringList{"KX507-1", "KX507-3"} << QList<int>{33, 100};
        QTest::newRow("all shown") << QStringList{"KX507-1", "KX507-2"} << QStringList{}
                                   << QStringList{"KX507-1", "KX507-2"} << QList<int>{50, 100};
        // With no stores the bar never changes its value, so the expected list is empty and does
        // not hold a 100.
        QTest::newRow("no sensor") << QStringList{} << QStringList{} << QStringList{}
                                   << QList<int>{};
    }
    void handOverBuildsTilesForSensorsNotRemoved()
    {
        QFETCH(QStringList, serials);
        QFETCH(QStringList, removed);
        QFETCH(QStringList, tiles);
        QFETCH(QList<int>, progress);

        std::unique_ptr<arcDataSession> session(loadedSession("S1", serials));
        QVERIFY(session);
        for (const QString &serial : removed)
            settingsScope::setValue("connectionSettings/Sensor: " + serial, "0.0.0.0");

        viewUnderTest v;
        SessionForm &form = *v.view;
        auto *bar = form.findChild<QProgressBar *>(QStringLiteral("progressBar"));
        // The spy is attached before the hand-over because the steps are reported while
        // setDataSession runs. valueChanged fires only when the value differs from the one before.
        QSignalSpy values(bar, &QProgressBar::valueChanged);
        form.setDataSession(session.get());

        QStringList shown;
        for (dataObjectWidget *tile : form.getSensorWidgets()) {
            shown.append(tile->getSensorId());
            // A tile built from stored data starts out unconnected, yet it already has a sensor
            // object with the stored host, so that it can be connected later.
            QCOMPARE(tile->getConnectionState(), 3);
            QVERIFY(tile->getSensor());
            QVERIFY(!tile->getSensor()->isConnected());
            QCOMPARE(tile->getSensor()->getHost(), QStringLiteral("127.0.0.1"));
        }
        QCOMPARE(shown, tiles);
        // The order of the registered serials is not part of the check, so they are sorted first.
        // The expected tiles are listed in sorted order, which makes the two lists comparable.
        QStringList registered = form.getSensorDialog()->registeredSerials();
        registered.sort();
        QCOMPARE(registered, tiles);
        QList<int> seen;
        for (const QList<QVariant> &v : values)
            seen.append(v.at(0).toInt());
        QCOMPARE(seen, progress);
        QCOMPARE(form.getSavingThread()->getCurrentSession(), session.get());
        QCOMPARE(form.findChild<QGroupBox *>(QStringLiteral("dataObjectBox"))->title(),
                 QStringLiteral("S1"));
        QCOMPARE(form.getGlobalView()->currentLevel, int(yearsLevel));
    }

    void handOverSavesWhatTheOldSessionRecorded()
    {
        std::unique_ptr<arcDataSession> first(loadedSession("A", {"KX507-1"}));
        std::unique_ptr<arcDataSession> second(loadedSession("B", {"KX507-2"}));
        QVERIFY(first && second);
        viewUnderTest v;
        SessionForm &form = *v.view;
        form.setDataSession(first.get());
        // These samples carry the numbers 50 to 79 and are in memory only, so the hand-over below
        // has something to save.
        first->sensorAt(0)->addData(samples(50, 30));
        form.setDataSession(second.get());
        QVERIFY(!first->hasUnsavedData());

        // Reading the folder into a new session proves that the data reached the disk, where
        // hasUnsavedData alone would only show a flag. The last sample is number 50 + 30 - 1 = 79,
        // hence the end time.
        arcDataSession reread;
        QVERIFY(reread.loadSession(folder("A"), folder("A") + "/index.corvane_session"));
        QCOMPARE(reread.sensorAt(0)->getEndTime(), t0 + 79 * period);
    }

    // The hand-over returns only once no save of the old session runs, so the
    // caller may delete it.
    void handOverWaitsForTheRunningSave()
    {
        // A plain pointer, because the test deletes this session halfway through, while the view
        // is still alive.
        arcDataSession *first = loadedSession("A", {"KX507-1"});
        std::unique_ptr<arcDataSession> second(loadedSession("B", {"KX507-2"}));
        QVERIFY(first && second);
        viewUnderTest v;
        SessionForm &form = *v.view;
        form.setDataSession(first);

        savingThread *thread = form.getSavingThread();
        // The observer callbacks run in the saving thread while the test reads these values in its
        // own, so they have to be atomic.
        std::atomic<bool> inSaveOfFirst(false);
        std::atomic<int> savesOfFirst(0);
        std::atomic<bool> firstDeleted(false);
        std::atomic<bool> savedAfterDelete(false);
        thread->setSaveObserver(
            [&]() {
                // Compares the address only and never looks into the session, so the check still
                // works after first has been deleted. A match from then on means the thread kept
                // the old pointer.
                if (thread->getCurrentSession() == first) {
                    if (firstDeleted)
                        savedAfterDelete = true;
                    inSaveOfFirst = true;
                    ++savesOfFirst;
                    // Holds the save open long enough for the test to call setDataSession in the
                    // middle of it. Without the pause the save could be over before the hand-over
                    // starts, and nothing would be waited for.
                    QThread::msleep(300);
                }
            },
            [&](bool) { inSaveOfFirst = false; });
        // The thread is already saving for the view, so it is stopped while the interval is
        // changed and then started again with the short one.
        thread->stopSaving();
        thread->setSaveInterval(10);
        thread->startSaving();
        first->sensorAt(0)->addData(samples(50, 30));
        // Only go on once a save of the first session is really under way, since that is the case
        // under test.
        QTRY_VERIFY_WITH_TIMEOUT(inSaveOfFirst.load(), 5000);

        form.setDataSession(second.get());
        // The flag is cleared by the callback at the end of a save. If it is still set here, the
        // hand-over returned too early and the delete below would pull the session from under the
        // saving thread.
        QVERIFY(!inSaveOfFirst.load());
        QCOMPARE(thread->getCurrentSession(), second.get());
        const int saves = savesOfFirst.load();
        delete first;
        firstDeleted = true;
        // Leaves the thread time for further rounds, so that a late save of the first session
        // would show up in the count or in savedAfterDelete.
        QTest::qWait(100);
        QCOMPARE(savesOfFirst.load(), saves);
        QVERIFY(!savedAfterDelete.load());
        // The callbacks refer to the locals above, which are destroyed before the view because
        // they were declared after it. The view saves once more when it goes, so the observer has
        // to be taken off first.
        thread->setSaveObserver(nullptr, nullptr);
    }

    void removingATileMarksItAndSaves()
    {
        std::unique_ptr<arcDataSession> session(loadedSession("S1", {"KX507-1", "KX507-2"}));
        QVERIFY(session);
        viewUnderTest v;
        SessionForm &form = *v.view;
        form.setDataSession(session.get());
        // A QPointer turns null when the widget is deleted, which lets the test tell a tile taken
        // out of the list from one that is really gone.
        QPointer<dataObjectWidget> tile = form.getSensorWidgets().at(0);
        session->sensorAt(0)->addData(samples(50, 10));

        // Calls the slot by name through the meta-object. invokeMethod returns false when no slot
        // matches, so a renamed slot or a changed argument type fails here.
        QVERIFY(QMetaObject::invokeMethod(&form, "removeSensorWidget", Q_ARG(QString, "KX507-1")));
        QCOMPARE(settingsScope::value("connectionSettings/Sensor: KX507-1").toString(),
                 QStringLiteral("0.0.0.0"));
        QCOMPARE(form.getSensorWidgets().size(), 1);
        QCOMPARE(form.getSensorWidgets().at(0)->getSensorId(), QStringLiteral("KX507-2"));
        QVERIFY(!session->hasUnsavedData());
        // The tile has left the list but still exists, because it is deleted through the event
        // loop. Code that runs during the removal may still touch it; sending the deferred deletes
        // then ends it.
        QVERIFY(tile);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!tile);

        // An unknown serial: marked all the same, nothing else happens.
        logCapture log;
        // Leaves unsaved data behind on purpose: if the unknown serial triggered a save,
        // hasUnsavedData would be false below.
        session->sensorAt(1)->addData(samples(60, 10));
        QVERIFY(QMetaObject::invokeMethod(&form, "removeSensorWidget", Q_ARG(QString, "KX9")));
        QCOMPARE(settingsScope::value("connectionSettings/Sensor: KX9").toString(),
                 QStringLiteral("0.0.0.0"));
        QCOMPARE(form.getSensorWidgets().size(), 1);
        QVERIFY(session->hasUnsavedData());
        QCOMPARE(log.count("Sessionform::removeSensor Error = Serial: KX9 not found."), 1);

        // The next hand-over of a session with that serial shows no tile for it.
        viewUnderTest other;
        // The session still holds both stores, as removal only marks the serial in the settings.
        // The new view reads that mark and builds one tile for two stores.
        other.view->setDataSession(session.get());
        QCOMPARE(other.view->getSensorWidgets().size(), 1);
    }

    // A tile's display button and colour act on its own sensor's curve, also
    // when a store before it has no tile.
    void tileActsOnItsOwnStore()
    {
        std::unique_ptr<arcDataSession> session(loadedSession("S1", {"KX507-1", "KX507-2"}));
        QVERIFY(session);
        // Removing the first sensor shifts the numbering: the only tile has index 0 while its
        // store has index 1. Code that uses one index for the other would pass with all tiles
        // shown and fail here.
        settingsScope::setValue("connectionSettings/Sensor: KX507-1", "0.0.0.0");
        viewUnderTest v;
        SessionForm &form = *v.view;
        form.setDataSession(session.get());
        QCOMPARE(form.getSensorWidgets().size(), 1);
        dataObjectWidget *tile = form.getSensorWidgets().at(0);
        QCOMPARE(form.datasetIndexOf(0), 1);
        // The colour follows the store's index and not the tile's position, so a sensor keeps its
        // colour when one before it has no tile.
        QCOMPARE(tile->getColor(), ColorManager().primaryColor(1));

        form.getPlotDisplay()->refreshDisplay(0);
        auto *display = tile->findChild<QPushButton *>(QStringLiteral("enableDisplay"));
        QVERIFY(display);
        display->click();
        QVERIFY(!tile->isDisplayButtonChecked());
        arcPlotDisplayProbe probe(*form.getPlotDisplay());
        // The entries are in store order. The curve of the store without a tile stays enabled, and
        // only the clicked tile's own curve is switched off.
        QCOMPARE(probe.curveEnabled(), (QVector<bool>{true, false}));
    }

    // New data relayed by a tile redraw its own sensor's curve in the live view, also
    // when a store before it has no tile.
    void tileNewDataRedrawItsOwnCurve()
    {
        std::unique_ptr<arcDataSession> session(
            loadedSession("S1", {"KX507-1", "KX507-2", "KX507-3"}));
        QVERIFY(session);
        settingsScope::setValue("connectionSettings/Sensor: KX507-2", "0.0.0.0");
        viewUnderTest v;
        SessionForm &form = *v.view;
        // Session times are in microseconds and the plot's clock in milliseconds, hence the
        // division by 1000.
        qint64 now = qint64(t0 / 1000);
        form.getPlotDisplay()->setClock([&now] { return now; });
        form.setDataSession(session.get());
        form.show();
        QVERIFY(form.setDisplayMode(0));
        // Moves the clock on by ten seconds before the redraw, so that the times of the samples
        // added below lie in the window already drawn.
        now += 10000;
        form.refreshDisplays(0);
        QCOMPARE(form.getSensorWidgets().size(), 2);
        QCOMPARE(form.datasetIndexOf(1), 2);

        // Within the window drawn already: only the notice tells that they came.
        const QVector<DataTransaction> fresh = samples(50, 10, 2);
        QVERIFY(session->sensorAt(2)->addData(fresh));
        // The point looked for joins the last sample's time, turned into milliseconds, with the
        // voltage of the sample before it: of ten samples, the time of the last and the voltage of
        // the ninth.
        const QPointF newest(double(fresh.last().time) * 0.001, fresh.at(fresh.size() - 2).voltage);
        // Adding to the store alone draws nothing. This makes sure that the point found afterwards
        // comes from the tile's signal.
        QVERIFY(!hasPoint(points(curve(*form.getPlotDisplay(), "KX507-3")), newest));
        // Tile 1 belongs to store 2, as checked above. The signal carries the time of the first
        // new sample, not of the last.
        emit form.getSensorWidgets().at(1)->updateDisplay(fresh.first().time);
        QVERIFY(hasPoint(points(curve(*form.getPlotDisplay(), "KX507-3")), newest));
    }

    // The bar chart's window is the plot's only in the views the chart serves: in the live
    // view with its scrolling stopped, a redraw of both views (a tile's display switched)
    // draws the window shown, not the chart's range.
    void chartRedrawLeavesTheLiveWindow()
    {
        std::unique_ptr<arcDataSession> session(loadedSession("S1", {"KX507-1"}));
        QVERIFY(session);
        viewUnderTest v;
        SessionForm &form = *v.view;
        arcPlotDisplay *plot = form.getPlotDisplay();
        // Sets the clock at sample 30, inside the stored data. The live window then leaves out the
        // later samples, so a redraw over the chart's full range would give a different set of
        // points.
        plot->setClock([] { return qint64((t0 + 30 * period) / 1000); });
        form.setDataSession(session.get());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(form.setDisplayMode(0));
        // Disconnecting also stops the scrolling, which leaves the window where it is. A scrolling
        // plot would work out its window afresh and hide a mix-up with the chart's range.
        button(form, "disconnectAll")->click();
        QVERIFY(!plot->isAutoScrolling());
        const QVector<QPointF> shown = points(curve(*plot, "KX507-1"));
        QVERIFY(!shown.isEmpty());
        // Shows that the window really cuts the stored data. If all the points were drawn, the
        // comparison at the end could not tell the two ranges apart.
        QVERIFY(shown.size() < 50);

        emit form.getSensorWidgets().at(0)->enableDisplay(true);
        QCOMPARE(points(curve(*plot, "KX507-1")), shown);
    }

    void displayModeSetsButtonsAndPage_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<bool>>("enabled"); // snapshot, summary, runs, events
        QTest::addColumn<int>("page");
        QTest::newRow("live") << 0 << QList<bool>{true, true, true, true} << 1;
        QTest::newRow("runs") << 1 << QList<bool>{false, false, true, false} << 0;
        QTest::newRow("events") << 2 << QList<bool>{false, false, false, true} << 0;
        QTest::newRow("runs overlay") << 3 << QList<bool>{false, true, false, true} << 1;
        QTest::newRow("events overlay") << 4 << QList<bool>{false, false, false, false} << 1;
        // The page -1 is this table's own mark for "page unchanged". An unknown mode is still
        // accepted, as setDisplayMode returns true, but it disables all four buttons.
        QTest::newRow("unknown") << 7 << QList<bool>{false, false, false, false} << -1;
    }
    void displayModeSetsButtonsAndPage()
    {
        QFETCH(int, mode);
        QFETCH(QList<bool>, enabled);
        QFETCH(int, page);
        viewUnderTest v;
        SessionForm &form = *v.view;
        QVERIFY(form.setDisplayMode(0));
        // Opens the summary first, so that each row also checks that a mode switch closes it and
        // clears the button's highlight.
        button(form, "b_viewSummary")->click();
        QVERIFY(form.isSummaryShown());
        const int pageBefore = stack(form)->currentIndex();

        QVERIFY(form.setDisplayMode(mode));
        const QList<bool> now{button(form, "b_snapshot")->isEnabled(),
                              button(form, "b_viewSummary")->isEnabled(),
                              button(form, "b_addRunsToOverlay")->isEnabled(),
                              button(form, "b_addEventsToOverlay")->isEnabled()};
        QCOMPARE(now, enabled);
        QCOMPARE(stack(form)->currentIndex(), page < 0 ? pageBefore : page);
        QVERIFY(!form.isSummaryShown());
        QCOMPARE(button(form, "b_viewSummary")->styleSheet(), QString());
        if (mode >= 0 && mode <= 4)
            QCOMPARE(form.getPlotDisplay()->getDisplayMode(), mode);
    }

    void refusedDisplayModeChangesNothing()
    {
        viewUnderTest v;
        SessionForm &form = *v.view;
        QVERIFY(form.setDisplayMode(0));
        arcPlotDisplayProbe probe(*form.getPlotDisplay());
        // With the plot's mutex held, the plot cannot change its mode and the form has to report
        // that. The attempt must not block: the same thread holds the lock, so waiting for it
        // would never end.
        probe.displayMutex().lock();
        const bool switched = form.setDisplayMode(4);
        // Unlocked before the first check, because a failing QVERIFY returns at once and would
        // leave the mutex locked while the view is destroyed.
        probe.displayMutex().unlock();
        QVERIFY(!switched);
        // Mode 4 disables the snapshot button, so finding it enabled shows that the refused switch
        // had not already changed the buttons.
        QVERIFY(button(form, "b_snapshot")->isEnabled());
        QCOMPARE(form.getPlotDisplay()->getDisplayMode(), 0);
    }

    void summaryButtonToggles()
    {
        viewUnderTest v;
        SessionForm &form = *v.view;
        QVERIFY(form.setDisplayMode(0));
        QPushButton *summary = button(form, "b_viewSummary");
        summary->click();
        QVERIFY(form.isSummaryShown());
        QCOMPARE(summary->styleSheet(), QStringLiteral("background-color: #848AE2; color: black;"));
        // Setting the mode that is already active still closes the summary; the form does not skip
        // the call as a repeat.
        QVERIFY(form.setDisplayMode(0));
        QVERIFY(!form.isSummaryShown());
        summary->click();
        QVERIFY(form.isSummaryShown());
        summary->click();
        QVERIFY(!form.isSummaryShown());
        QCOMPARE(summary->styleSheet(), QString());
    }

    void yieldedPlotTogglesPage()
    {
        viewUnderTest v;
        SessionForm &form = *v.view;
        QVERIFY(form.setDisplayMode(0));
        QCOMPARE(stack(form)->currentIndex(), 1);
        emit form.getPlotDisplay()->yieldView();
        QCOMPARE(stack(form)->currentIndex(), 0);
        QCOMPARE(form.getCurrentPage(), 0);
        emit form.getPlotDisplay()->yieldView();
        QCOMPARE(stack(form)->currentIndex(), 1);
        QCOMPARE(form.getCurrentPage(), 1);
        // Without a yield before it, a switch from live to events ends on page 0, as in the mode
        // table. Here the second yield left page 1 as the current one, and the events view keeps
        // to it.
        QVERIFY(form.setDisplayMode(2));
        QCOMPARE(stack(form)->currentIndex(), 1);
    }

    void refreshRedrawsOnlyTheVisibleView()
    {
        std::unique_ptr<arcDataSession> session(loadedSession("S1", {"KX507-1"}));
        QVERIFY(session);
        viewUnderTest v;
        SessionForm &form = *v.view;
        form.setDataSession(session.get());
        // The form has to be on screen, since the refresh depends on which view is visible and a
        // child of a hidden form never is.
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QVERIFY(form.setDisplayMode(0));
        {
            logCapture log;
            form.refreshDisplays(0);
            QCOMPARE(log.count("Refreshdisplays refresh"), 1);
        }
        QVERIFY(form.setDisplayMode(1));
        QCOMPARE(stack(form)->currentIndex(), 0);
        {
            // A capture of its own per block keeps the counts apart, so the redraw logged in the
            // live view is not counted here.
            logCapture log;
            form.refreshDisplays(0);
            QCOMPARE(log.count("Refreshdisplays refresh"), 0);
        }
    }

    void disconnectAllIsCheckedUntilEveryTileIsDown()
    {
        std::unique_ptr<arcDataSession> session(loadedSession("S1", {"KX507-1"}));
        QVERIFY(session);
        viewUnderTest v;
        SessionForm &form = *v.view;
        form.setDataSession(session.get());
        dataObjectWidget *tile = form.getSensorWidgets().at(0);

        logCapture log;
        // The tile is already down, so this first check has to end by itself without telling any
        // sensor to disconnect again.
        QVERIFY(QMetaObject::invokeMethod(&form, "on_disconnectAll_clicked"));
        QVERIFY(form.isDisconnectCheckPending());
        QTRY_VERIFY_WITH_TIMEOUT(!form.isDisconnectCheckPending(), 3000);
        QCOMPARE(log.count("not disconnected disconnecting"), 0);

        // The sensor reports itself connected after being told to disconnect.
        QVERIFY(QMetaObject::invokeMethod(&form, "on_disconnectAll_clicked"));
        // Emitting the signal by hand puts the tile into the connected state while the check is
        // pending. The check then finds it, disconnects it again and keeps running until a later
        // round sees it down.
        emit tile->getSensor()->stateChange(1);
        QCOMPARE(tile->getConnectionState(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(log.count("Sensor [127.0.0.1] not disconnected disconnecting"), 1,
                                  3000);
        QCOMPARE(tile->getConnectionState(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(!form.isDisconnectCheckPending(), 3000);
        // The same log capture covers both clicks, so a total of one also rules out a repeated
        // disconnect in the last round.
        QCOMPARE(log.count("not disconnected disconnecting"), 1);
    }

    void connectAllStopsAPendingCheck()
    {
        viewUnderTest v;
        SessionForm &form = *v.view;
        QVERIFY(QMetaObject::invokeMethod(&form, "on_disconnectAll_clicked"));
        QVERIFY(form.isDisconnectCheckPending());
        // A check left running would disconnect the very sensors that are being connected again,
        // since it acts on each tile it finds connected.
        QVERIFY(QMetaObject::invokeMethod(&form, "on_connectAll_clicked"));
        QVERIFY(!form.isDisconnectCheckPending());
        QVERIFY(form.getPlotDisplay()->isAutoScrolling());
    }

    void reconnectionAttachesOnlyTheSensorsOwnStore()
    {
        std::unique_ptr<arcDataSession> session(loadedSession("S1", {"KX507-1", "KX507-2"}));
        QVERIFY(session);
        viewUnderTest v;
        SessionForm &form = *v.view;
        form.setDataSession(session.get());
        arcSensor *current = form.getSensorDialog()->currentSensor();
        QVERIFY(current);

        // A serial that matches no store must leave the sensor without one. Falling back to some
        // other store would record one sensor's data under another's name.
        emit form.getSensorDialog()->sensorReconnectSuccessful(QStringLiteral("KX-unknown"));
        QCOMPARE(current->getDataStore(), nullptr);
        emit form.getSensorDialog()->sensorReconnectSuccessful(QStringLiteral("KX507-2"));
        QCOMPARE(current->getDataStore(), session->sensorAt(1));
        current->closeConnection();
    }

    void addingASensorNeedsASessionFolder()
    {
        viewUnderTest v;
        SessionForm &form = *v.view;
        // Armed before the click, because the message box is modal and click() does not return
        // until it has been answered.
        auto box = answerMessageBox();
        button(form, "addSensor")->click();
        QVERIFY(box->shown);
        QCOMPARE(box->title, QStringLiteral("Connect To Sensor"));
        QCOMPARE(form.getSensorWidgets().size(), 0);
        QCOMPARE(v.placeholder->sensorCount(), 0);
    }

    // "Connect To Sensor" with a sensor on loopback: a tile that records into a
    // new store of the session, which is on disk when the view goes.
    void connectToSensorRecordsIntoTheSession()
    {
        FakeSensor fake;
        fake.setBacklog(60);
        QVERIFY(fake.start());
        const QString serial = fake.serial();
        std::unique_ptr<arcDataSession> session(loadedSession("S1", {}));
        QVERIFY(session);
        {
            // The inner block ends the view's life before the session's, so the checks after it
            // see what the view's destructor wrote.
            viewUnderTest v;
            SessionForm &form = *v.view;
            form.setDataSession(session.get());
            // Short timeouts and a fast poll keep the test quick. They are set before the dialog
            // opens, so that they apply to the sensor it connects.
            form.getSensorDialog()->setSensorSetup([](arcSensor *s) {
                s->setReplyTimeoutMs(300);
                s->setReconnectDelayMs(40);
                s->setPollPeriodMs(10);
            });
            // Shared with the dialog callback by value, so the flag stays valid for as long as the
            // callback exists, even if the test returns early.
            auto accepted = std::make_shared<bool>(false);
            // Has to be armed before the click on addSensor, which runs the modal dialog and
            // blocks until the callback closes it.
            auto seen = onNextModal<SensorDialog>([&fake, accepted](SensorDialog *d) {
                d->findChild<QLineEdit *>(QStringLiteral("sensorAddress"))->setText(fake.host());
                d->findChild<QLineEdit *>(QStringLiteral("sensorPort"))->setText(QString::number(fake.port()));
                d->findChild<QPushButton *>(QStringLiteral("connectSensor"))->click();
                auto *ok = d->findChild<QPushButton *>(QStringLiteral("accept"));
                *accepted = QTest::qWaitFor([ok] { return ok->isEnabled(); }, 5000);
                // If the connection does not come up in time, the dialog is rejected so that
                // click() returns; the test then fails on the flag and does not hang.
                if (*accepted)
                    ok->click();
                else
                    d->reject();
            });
            button(form, "addSensor")->click();
            QVERIFY(*seen);
            QVERIFY(*accepted);

            QCOMPARE(form.getSensorWidgets().size(), 1);
            dataObjectWidget *tile = form.getSensorWidgets().at(0);
            QCOMPARE(tile->getSensorId(), serial);
            QCOMPARE(session->sensorCount(), 1);
            QCOMPARE(tile->getData(), session->sensorAt(0));
            QVERIFY(QFileInfo(folder("S1/" + serial)).isDir());
            // The third line is the first data file entry, after the header and the count.
            // value(2) gives an empty string for a shorter file, so the comparison fails without
            // reading past the end.
            QCOMPARE(readLines(folder("S1/index.corvane_session")).value(2),
                     QStringLiteral("data file;%1;Default;%2:%3;index.dat")
                         .arg(serial, fake.host())
                         .arg(fake.port()));
            QCOMPARE(settingsScope::value("connectionSettings/Sensor: " + serial).toString(),
                     fake.host());
            QCOMPARE(settingsScope::value("connectionSettings/S1/Sensor: " + serial).toString(),
                     fake.host());

            // Waits until the sensor has seen its whole backlog of 60 samples acknowledged, so the
            // count read back from disk can be checked against the same number.
            QTRY_VERIFY_WITH_TIMEOUT(fake.acknowledgedSamples().size() >= 60, 10000);
            QVERIFY(tile->isSensorConnected());
            QVERIFY(form.setDisplayMode(0));
            button(form, "b_snapshot")->click();
            QTRY_VERIFY_WITH_TIMEOUT(!fake.lastTriggerBody().isEmpty(), 5000);
        }
        arcDataSession reread;
        QVERIFY(reread.loadSession(folder("S1"), folder("S1") + "/index.corvane_session"));
        QCOMPARE(reread.sensorCount(), 1);
        QCOMPARE(reread.sensorSerial(0), serial);
        // The interval from 0 to the largest 64-bit value takes in every sample. More than 60 are
        // allowed, as the sensor may have sent new ones while the test ran.
        QVERIFY(reread.getSampleDataForSensorAndInterval(0, 0, ~0ULL).size() >= 60);
    }

    // In a "0.1.0" session the chamber names the sensor's folder: a chamber that
    // cannot be a folder name records nothing, and the sensor may be connected
    // again with another chamber.
    void refusedSensorCanBeConnectedAgain()
    {
        FakeSensor fake;
        QVERIFY(fake.start());
        const QString serial = fake.serial();
        QVERIFY(QDir().mkpath(folder("S0")));
        const QString index = folder("S0/index.corvane_session");
        // Written by hand to get the "0.1.0" format with a data file count of zero, so that both
        // connections below start from an empty session.
        QVERIFY(writeAll(index, "Corvane data sessionV0.1.0;\nData file counts ; 0\n"));
        arcDataSession session;
        QVERIFY(session.loadSession(folder("S0"), index));

        viewUnderTest v;
        SessionForm &form = *v.view;
        form.setDataSession(&session);
        form.getSensorDialog()->setSensorSetup([](arcSensor *s) { s->setReplyTimeoutMs(300); });
        // Goes through the whole dialog once and reports whether it came up and was accepted. It
        // says nothing about whether the session took the sensor, which the callers check for
        // themselves.
        const auto connectWithChamber = [&](const QString &chamber) {
            auto accepted = std::make_shared<bool>(false);
            auto seen = onNextModal<SensorDialog>([&fake, accepted, chamber](SensorDialog *d) {
                d->findChild<QLineEdit *>(QStringLiteral("chamber"))->setText(chamber);
                d->findChild<QLineEdit *>(QStringLiteral("sensorAddress"))->setText(fake.host());
                d->findChild<QLineEdit *>(QStringLiteral("sensorPort"))->setText(QString::number(fake.port()));
                d->findChild<QPushButton *>(QStringLiteral("connectSensor"))->click();
                auto *ok = d->findChild<QPushButton *>(QStringLiteral("accept"));
                *accepted = QTest::qWaitFor([ok] { return ok->isEnabled(); }, 5000);
                if (*accepted)
                    ok->click();
                else
                    d->reject();
            });
            button(form, "addSensor")->click();
            return *seen && *accepted;
        };

        // The slash would make "bay/2" a path of two parts and not one folder name. The dialog
        // itself is still accepted; the refusal comes afterwards, when the session is to add the
        // store.
        QVERIFY(connectWithChamber(QStringLiteral("bay/2")));
        QCOMPARE(form.getSensorWidgets().size(), 0);
        QCOMPARE(session.sensorCount(), 0);
        // A serial left registered after the refusal would stand in the way of the second attempt.
        QVERIFY(form.getSensorDialog()->registeredSerials().isEmpty());
        // The refused sensor must not be marked as removed either, or later hand-overs would build
        // no tile for it.
        QVERIFY(settingsScope::value("connectionSettings/Sensor: " + serial).toString()
                != QStringLiteral("0.0.0.0"));

        QVERIFY(connectWithChamber(QStringLiteral("bay2")));
        QCOMPARE(form.getSensorWidgets().size(), 1);
        QCOMPARE(session.sensorCount(), 1);
        QVERIFY(QFileInfo(folder("S0/" + serial + "-bay2")).isDir());
        form.getSensorWidgets().at(0)->disconnectSensor();
    }

    // A sensor added while a view is shown leaves that view's drawing, and the time plot's
    // tool bar holds the controls of that view only.
    void addedSensorKeepsTheViewShown_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("hourPicked");
        QTest::newRow("live view") << int(liveView) << false;
        QTest::newRow("runs view") << int(runsView) << false;
        QTest::newRow("events view") << int(eventsView) << false;
        QTest::newRow("events view, an hour picked") << int(eventsView) << true;
        QTest::newRow("runs overlay") << int(runsOverlay) << false;
        QTest::newRow("events overlay") << int(eventsOverlay) << false;
    }
    void addedSensorKeepsTheViewShown()
    {
        QFETCH(int, mode);
        QFETCH(bool, hourPicked);
        FakeSensor fake;
        QVERIFY(fake.start());
        const QString index = makeSession(folder("S1"), {"KX507-1"}, 50, QStringLiteral("127.0.0.9"));
        arcDataSession session;
        QVERIFY(!index.isEmpty() && session.loadSession(folder("S1"), index));
        viewUnderTest v;
        SessionForm &form = *v.view;
        arcPlotDisplay *plot = form.getPlotDisplay();
        form.setDataSession(&session);
        form.getSensorDialog()->setSensorSetup([](arcSensor *s) { s->setReplyTimeoutMs(300); });
        form.resize(1100, 700);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(form.setDisplayMode(mode));
        if (hourPicked) {
            // The hour starts 800 seconds, or 13 minutes 20 seconds, before t0 and ends 2800
            // seconds after it, so the stored samples that begin at t0 fall inside.
            const quint64 hour = t0 - 800000000ULL; // 23:00 local time
            emit form.getGlobalView()->timeFrameSelected(hour, hour + 3600000000ULL);
            QVERIFY(curve(*plot, "KX507-1"));
        }
        // Taken before the sensor is added, as the reference for the last checks: the new sensor
        // must not cause the picked hour to be drawn over another range.
        const QVector<QPointF> drawnBefore = points(curve(*plot, "KX507-1"));

        auto accepted = std::make_shared<bool>(false);
        auto seen = onNextModal<SensorDialog>([&fake, accepted](SensorDialog *d) {
            d->findChild<QLineEdit *>(QStringLiteral("sensorAddress"))->setText(fake.host());
            d->findChild<QLineEdit *>(QStringLiteral("sensorPort"))->setText(QString::number(fake.port()));
            d->findChild<QPushButton *>(QStringLiteral("connectSensor"))->click();
            auto *ok = d->findChild<QPushButton *>(QStringLiteral("accept"));
            *accepted = QTest::qWaitFor([ok] { return ok->isEnabled(); }, 5000);
            if (*accepted)
                ok->click();
            else
                d->reject();
        });
        button(form, "addSensor")->click();
        QVERIFY(*seen);
        QVERIFY(*accepted);
        QCOMPARE(form.getSensorWidgets().size(), 2);

        const bool live = mode == liveView;
        // isVisibleTo asks whether the control would show if the plot did. isVisible would be
        // false for every control while the stack shows its other page, as in the runs and events
        // views.
        QCOMPARE(plot->findChild<QComboBox *>(QStringLiteral("cb_sensorSelector"))->isVisibleTo(plot), live);
        QCOMPARE(plot->findChild<QPushButton *>(QStringLiteral("b_enableAutoScrolling"))->isVisibleTo(plot),
                 live);
        QCOMPARE(plot->findChild<QComboBox *>(QStringLiteral("currentVal"))->isVisibleTo(plot), !live);
        if (live) {
            auto *sensors = plot->findChild<QComboBox *>(QStringLiteral("cb_sensorSelector"));
            // One general entry comes ahead of the two sensors, which makes three in all and puts
            // the added sensor last, at index 2.
            QCOMPARE(sensors->count(), 3);
            QCOMPARE(sensors->itemText(2), fake.serial());
        }
        if (hourPicked) {
            // Picking the hour brought up the plot in the events view. Adding a sensor must
            // neither switch back to the chart nor hide the curve.
            QVERIFY(plot->isVisible());
            QCOMPARE(points(curve(*plot, "KX507-1")), drawnBefore);
            QVERIFY(curve(*plot, "KX507-1")->isVisible());
        }
        form.getSensorWidgets().at(1)->disconnectSensor();
    }

    void exportFolderButtonOpensExports_data()
    {
        QTest::addColumn<QString>("sessionPath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("session index") << "/data/S1/index.corvane_session" << "/data/S1/Exports";
        // The part after the last slash is cut off before "/Exports" is added. A path without a
        // slash has nothing to cut and is used whole.
        QTest::newRow("no slash") << "sessions" << "sessions/Exports";
    }
    void exportFolderButtonOpensExports()
    {
        QFETCH(QString, sessionPath);
        QFETCH(QString, expected);
        settingsScope::setValue("Corvane/currentSessionPath", sessionPath);
        urlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        viewUnderTest v;
        SessionForm &form = *v.view;
        QVERIFY(QMetaObject::invokeMethod(&form, "on_exportFolderButton_released"));
        // The handler is global to the application and refers to a local object, so it is taken
        // off before the recorder goes out of scope.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(expected)});
    }

    void destructionSavesAndStopsTheSavingThread()
    {
        arcDataSession *session = loadedSession("S1", {"KX507-1"});
        QVERIFY(session);
        // Declared outside the block so that it can be read after the view is gone; it turns null
        // when the thread object is deleted.
        QPointer<savingThread> thread;
        {
            viewUnderTest v;
            SessionForm &form = *v.view;
            form.setDataSession(session);
            thread = form.getSavingThread();
            session->sensorAt(0)->addData(samples(50, 25));
            // Makes sure there is a running thread to stop, otherwise the check after the block
            // would show little.
            QVERIFY(thread->isRunning());
        }
        QVERIFY(!thread);
        QVERIFY(!session->hasUnsavedData());
        // Deleted before the folder is read again, so the result can come from the files only. The
        // samples run from 50 to 74, hence the end time.
        delete session;
        arcDataSession reread;
        QVERIFY(reread.loadSession(folder("S1"), folder("S1") + "/index.corvane_session"));
        QCOMPARE(reread.sensorAt(0)->getEndTime(), t0 + 74 * period);
    }
};

// Widgets need a QApplication, which this macro creates before it runs the tests. The moc output
// is included below because the classes with Q_OBJECT are defined in a source file and not in a
// header.
QTEST_MAIN(tst_sessionform)
#include "tst_sessionform.moc"
