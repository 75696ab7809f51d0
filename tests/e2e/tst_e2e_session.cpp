// The whole program against a fake sensor on loopback: a session is created
// through the main window, a sensor connected by typed address records a
// backlog and the live stream, the views show it, the session is saved and
// exported, and a new main window reopens exactly what the sensor handed over.
#include "FilenameDialog.h"
#include "MainWindow.h"
#include "SensorDialog.h"
#include "SessionForm.h"
#include "arcDataSession.h"
#include "arcEvent.h"
#include "arcGlobalView.h"
#include "arcPlotDisplay.h"
#include "arcSensor.h"
#include "corvaneData.h"
#include "dataObjectWidget.h"
#include "exportDialog.h"
#include "fakesensor.h"
#include "savingThread.h"
#include "timeplot/timeplottestutil.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHash>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_multi_barchart.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>

namespace {

// The largest time there is. As the end of an interval that starts at 0 it selects the whole
// recording.
constexpr quint64 allTime = std::numeric_limits<quint64>::max();

// Debug and warning lines of every thread while it lives.
class logCapture
{
public:
    // Captured lines are not passed on to the previous handler, so they do not reach the test's
    // output. The destructor puts that handler back.
    logCapture() : previous(qInstallMessageHandler(&logCapture::handler)) {}
    ~logCapture() { qInstallMessageHandler(previous); }
    // Returns the lines that contain the text, matched with case. The lock is needed because other
    // threads may be logging during the search.
    static QStringList matching(const QString &text)
    {
        QMutexLocker locker(&mutex());
        return all().filter(text);
    }

private:
    // A message handler is a plain function without an object, so the lock and the lines have to
    // be static. Being created on first use, they are ready whenever the first message arrives.
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList &all()
    {
        static QStringList lines;
        return lines;
    }
    // Runs on whichever thread logs. The mutex is not recursive, so nothing done under it may log
    // a message itself.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker locker(&mutex());
        all().append(message);
    }
    QtMessageHandler previous;
};

// Runs `act` on the next modal window of type T once it shows.
template <typename T>
std::shared_ptr<bool> onNextModal(std::function<void(T *)> act, int timeoutMs = 15000)
{
    // The result is shared with the timer's handler because it is set long after this function has
    // returned. Callers arm the helper before the click that opens the window, since that click
    // blocks until the window closes, and read the flag afterwards.
    auto seen = std::make_shared<bool>(false);
    // The timer has no parent; it deletes itself, either once the window was found or when the
    // time is up.
    auto *timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, act, seen, clock, timeoutMs]() {
        T *w = qobject_cast<T *>(QApplication::activeModalWidget());
        if (w && w->isVisible()) {
            // Stopped before act runs. act may wait in an event loop of its own, and a running
            // timer would then call it again on the same window.
            timer->stop();
            timer->deleteLater();
            *seen = true;
            act(w);
        } else if (clock->elapsed() > timeoutMs) {
            // Giving up leaves the flag false and reports nothing here; it is the caller's check
            // of the flag that fails the test.
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
    return seen;
}

// Closes and records every modal message box: the scenario shows none.
class boxGuard
{
public:
    // Looks for a box every 50 ms. Rejecting it frees the code blocked behind it, so an unexpected
    // box shows up as a failed comparison of seen at the end and not as a test that hangs.
    boxGuard()
    {
        QObject::connect(&timer, &QTimer::timeout, [this]() {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                seen << box->windowTitle() + QStringLiteral(": ") + box->text();
                box->reject();
            }
        });
        timer.start(50);
    }
    QStringList seen;

private:
    QTimer timer;
};

// Tests the condition first, so a state already reached costs no wait. Between tries qWait() keeps
// the event loop running, which the window and the fake sensor need to make progress.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// A file that cannot be opened gives an empty list. A text ending in a line break gives an empty
// last entry, which callers counting rows must remove.
QStringList readLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
}

// Adds up the values of all bars in the view's first plot: a sample with the set 2, 0, 3
// contributes 5. A view without a plot gives -1, which differs from a plot with nothing in it.
int barTotal(arcGlobalView *view)
{
    auto *plot = view->findChild<QwtPlot *>();
    if (!plot)
        return -1;
    int total = 0;
    // The filter by item type is what makes the static_cast below valid.
    for (QwtPlotItem *item : plot->itemList(QwtPlotItem::Rtti_PlotMultiBarChart)) {
        auto *chart = static_cast<QwtPlotMultiBarChart *>(item);
        for (size_t i = 0; i < chart->dataSize(); ++i) {
            for (double v : chart->sample(int(i)).set)
                total += int(v);
        }
    }
    return total;
}

// Cuts a time in microseconds down to its second: 1700000123456789 becomes 1700000123 s, passed on
// as 1700000123000 ms. The export times are later compared exactly, so they must not carry a
// fraction.
QDateTime wholeSecond(quint64 us)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(us / 1000000) * 1000);
}

} // namespace

class tst_e2e_session : public QObject
{
    Q_OBJECT

private slots:
    void recordExportCloseAndReopen();
};

void tst_e2e_session::recordExportCloseAndReopen()
{
    // Settings of this run only, in the program's own scope.
    QTemporaryDir settingsDir;
    // Both folders are declared before the window and so outlive it; closing the window still
    // writes into them.
    QTemporaryDir dataDir;
    QVERIFY(settingsDir.isValid() && dataDir.isValid());
    // Names and paths are set before the first window is built, so the settings it reads and
    // writes land in the temporary folder. Both formats are redirected, whichever one the program
    // uses.
    QCoreApplication::setOrganizationName(QStringLiteral("Talvoren"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    logCapture log;
    boxGuard boxes;

    // A sensor that ran 30 s (fifteen slices, runs of 5 s every 10 s, an
    // event every 37 samples) before anyone asked, and goes on live.
    FakeSensor fake;
    fake.setEventPattern(37, 20);
    fake.setBacklog(300);
    fake.setLive(true);
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The number is
    // typed into the dialog later from fake.port().
    QVERIFY(fake.start(0, QHostAddress::LocalHost));
    const QString serial = fake.serial();

    const QString sessionFolder = dataDir.path() + QStringLiteral("/Etch Line 1");
    const QString sessionIndex = sessionFolder + QStringLiteral("/index.corvane_session");
    const QString sensorIndex = sessionFolder + QLatin1Char('/') + serial + QStringLiteral("/index.dat");

    auto window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    SessionForm *view = window->getSessionView();
    // The view stays disabled until a session exists; creating one below enables it.
    QVERIFY(!view->isEnabled());

    // Periodic saves every 300 ms instead of 10 s.
    savingThread *saver = view->getSavingThread();
    // Atomic, so that the observer can count on the saving thread while the test reads here.
    std::atomic<int> periodicSaves(0);
    std::atomic<int> failedSaves(0);
    // The thread is stopped while its interval and observer are replaced, and started again with
    // both in place.
    saver->stopSaving();
    saver->setSaveInterval(300);
    saver->setSaveObserver(nullptr, [&](bool ok) { ++(ok ? periodicSaves : failedSaves); });
    saver->startSaving();

    // File > Create Session.
    window->setPathChooser([&](MainWindow::ePathQuestion q, const QString &, const QString &) {
        // Answers the question for a new session's folder. Other questions get an empty path, so
        // an unexpected one cannot pick up this folder by mistake.
        return q == MainWindow::newSessionFolder ? sessionFolder : QString();
    });
    window->findChild<QAction *>(QStringLiteral("actionCreateSession"))->trigger();
    QVERIFY(view->isEnabled());
    QCOMPARE(window->getCurrentSessionPath(), sessionIndex);
    QVERIFY(QFileInfo(sessionIndex).isFile());
    arcDataSession *session = view->getDataSession();
    QCOMPARE(session->getBaseFolder(), sessionFolder);

    // Connect To Sensor, by typed address.
    SensorDialog *registry = view->getSensorDialog();
    QStringList registryBoxes;
    // Boxes of the sensor dialog go through this hook: they are recorded and answered with OK
    // without being shown. The list must still be empty at the end.
    registry->setMessageBoxRunner([&](QMessageBox &box) {
        registryBoxes << box.windowTitle() + QStringLiteral(": ") + box.text();
        return int(QMessageBox::Ok);
    });
    // Shorter reconnect and poll times keep the run quick. The hook has to be in place before the
    // dialog creates the sensor.
    registry->setSensorSetup([](arcSensor *s) {
        s->setReconnectDelayMs(100);
        s->setPollPeriodMs(10);
    });
    auto accepted = std::make_shared<bool>(false);
    // Armed before the button that opens the dialog is clicked, because that click returns only
    // when the dialog is closed.
    auto dialogSeen = onNextModal<SensorDialog>([&fake, accepted](SensorDialog *d) {
        d->findChild<QLineEdit *>(QStringLiteral("sensorAddress"))->setText(QStringLiteral("127.0.0.1"));
        d->findChild<QLineEdit *>(QStringLiteral("sensorPort"))->setText(QString::number(fake.port()));
        d->findChild<QPushButton *>(QStringLiteral("connectSensor"))->click();
        auto *ok = d->findChild<QPushButton *>(QStringLiteral("accept"));
        *accepted = waitFor([ok]() { return ok->isEnabled(); }, 10000);
        // OK becomes available once the connection stands. If it does not within 10 s, rejecting
        // the dialog lets the blocked click return, and the test fails on the accepted flag.
        if (*accepted)
            ok->click();
        else
            d->reject();
    });
    view->findChild<QPushButton *>(QStringLiteral("addSensor"))->click();
    QVERIFY(*dialogSeen);
    QVERIFY(*accepted);
    QCOMPARE(view->getSensorWidgets().size(), 1);
    dataObjectWidget *tile = view->getSensorWidgets().at(0);
    QCOMPARE(tile->getSensorId(), serial);
    QCOMPARE(session->sensorCount(), 1);
    corvaneData *store = session->sensorAt(0);
    QCOMPARE(tile->getData(), store);

    // The backlog comes down in slices, then the live stream is followed.
    QVERIFY2(waitFor([&]() { return fake.acknowledgedSamples().size() >= 300; }, 20000),
             qPrintable(QString::number(fake.acknowledgedSamples().size())));
    QVERIFY(fake.clearIndexRequests() >= 1);
    // The count may already be past 300 here, so it is read again and the next wait asks for 30
    // samples beyond it. These must have come after the backlog check.
    const int afterBacklog = fake.acknowledgedSamples().size();
    QVERIFY2(waitFor([&]() { return fake.acknowledgedSamples().size() >= afterBacklog + 30; }, 15000),
             qPrintable(QString::number(fake.acknowledgedSamples().size())));
    QVERIFY(fake.clearIndexRequests() >= 2);
    QVERIFY(tile->isSensorConnected());
    QVERIFY(waitFor([&]() {
        return tile->findChild<QWidget *>(QStringLiteral("status"))->styleSheet().contains(
            QStringLiteral("light_on.png"));
    }, 3000));
    // The client must not send a request while another is still being served; one at a time is the
    // most the fake has seen.
    QCOMPARE(fake.maxConcurrentRequests(), 1);

    // The live view draws the sensor's curve.
    QCOMPARE(view->getPlotDisplay()->getDisplayMode(), int(liveView));
    QVERIFY(view->getPlotDisplay()->isVisible());
    QVERIFY(waitFor([&]() { return timeplot::shownCurveSize(*view->getPlotDisplay(), serial) > 0; }, 5000));

    // The events view's bar chart counts the recorded events.
    window->findChild<QPushButton *>(QStringLiteral("b_eventsView"))->click();
    QCOMPARE(view->getPlotDisplay()->getDisplayMode(), int(eventsView));
    QVERIFY(view->getGlobalView()->isVisible());
    QVERIFY2(waitFor([&]() { return barTotal(view->getGlobalView()) > 0; }, 5000),
             qPrintable(QString::number(barTotal(view->getGlobalView()))));
    window->findChild<QPushButton *>(QStringLiteral("b_liveView"))->click();
    QCOMPARE(view->getPlotDisplay()->getDisplayMode(), int(liveView));

    // The periodic save wrote the session while the sensor recorded.
    QVERIFY(waitFor([&]() { return periodicSaves.load() >= 2; }, 5000));
    // Two good saves have been counted by now, so the timer repeats; none may have failed while
    // data was coming in.
    QCOMPARE(failedSaves.load(), 0);
    QVERIFY(QFileInfo(sensorIndex).isFile());
    QVERIFY(!QDir(sessionFolder + QLatin1Char('/') + serial)
                 .entryList({QStringLiteral("*.corvanedata")}, QDir::Files)
                 .isEmpty());

    // From here on only the save at close writes the session.
    saver->stopSaving();
    // An hour is far longer than the test, so no periodic save comes any more. The thread is
    // started again all the same, so that closing the window has a running thread to stop.
    saver->setSaveInterval(3600000);
    saver->startSaving();
    // Ten more samples after the last periodic save make sure there is something unsaved, which
    // the save at close then has to write.
    const int savedUpTo = fake.acknowledgedSamples().size();
    QVERIFY(waitFor([&]() { return fake.acknowledgedSamples().size() >= savedUpTo + 10; }, 10000));
    QVERIFY(session->hasUnsavedData());

    // The sensor stops producing; the client takes what waits until no more
    // than six samples are left (fewer are not worth a download).
    fake.setLive(false);
    QVERIFY(waitFor([&]() { return fake.waitingSamples() <= 6; }, 10000));
    QVERIFY(!store->getRunsInInterval(0, allTime).isEmpty());

    // CSV export of a window inside the recording, through both dialogs.
    QVector<DataTransaction> recorded;
    QVERIFY(store->getDataInInterval(0, allTime, recorded));
    // The 300 samples of the backlog and at least 30 live ones.
    QVERIFY(recorded.size() >= 330);
    // The window starts about 3 s after the first sample and ends about 2 s before the last, so
    // samples are left out at both ends. At ten samples a second, 330 of them span some 33 s,
    // which leaves plenty in between.
    const QDateTime cropStart = wholeSecond(recorded.first().time).addSecs(3);
    const QDateTime cropEnd = wholeSecond(recorded.last().time).addSecs(-2);
    // Held by shared pointers because the handler captures by value: its copies point to the same
    // results the test reads afterwards.
    auto exportWindow = std::make_shared<QPair<quint64, quint64>>(0, 0);
    auto namesSeen = std::make_shared<bool>(false);
    auto exportSeen = onNextModal<exportDialog>([=](exportDialog *d) {
        d->startTimeEdit()->setDateTime(cropStart);
        d->endTimeEdit()->setDateTime(cropEnd);
        // Armed inside the first handler, before OK is pressed, so the name dialog is caught
        // whether it opens during that click or after the export dialog has closed.
        onNextModal<FilenameDialog>([namesSeen](FilenameDialog *names) {
            *namesSeen = true;
            // The placeholder is replaced by the sensor's serial, as the file names checked below
            // show.
            names->findChild<QLineEdit *>(QStringLiteral("inputBox"))->setText(QStringLiteral("<serial>"));
            names->accept();
        });
        d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        *exportWindow = {d->selectionStart(), d->selectionEnd()};
    });
    view->findChild<QPushButton *>(QStringLiteral("CSV_export"))->click();
    QVERIFY(*exportSeen);
    QVERIFY(waitFor([namesSeen]() { return *namesSeen; }, 5000));
    // The dialog's selection is in microseconds, the edits' times in milliseconds, hence the
    // factor 1000.
    QCOMPARE(exportWindow->first, quint64(cropStart.toMSecsSinceEpoch()) * 1000);
    QCOMPARE(exportWindow->second, quint64(cropEnd.toMSecsSinceEpoch()) * 1000);

    QVector<DataTransaction> inWindow;
    QVERIFY(store->getDataInInterval(exportWindow->first, exportWindow->second, inWindow));
    // Fewer samples than were recorded proves that the window really cuts, so the counts compared
    // with the file below mean something.
    QVERIFY(inWindow.size() > 0 && inWindow.size() < recorded.size());
    const QString exports = sessionFolder + QStringLiteral("/Exports/");
    for (const char *suffix : {"_samples", "_events", "_RFON"}) {
        const QString path = exports + serial + QLatin1String(suffix) + QStringLiteral(".csv");
        QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
        QCOMPARE(readLines(path).value(0), QStringLiteral("Corvane RF Event Detector Data Export"));
    }
    const QStringList samplesFile = readLines(exports + serial + QStringLiteral("_samples.csv"));
    QVERIFY(samplesFile.contains(QStringLiteral("Sensor,") + serial));
    QVERIFY2(samplesFile.contains(QStringLiteral("Total Context Points,%1").arg(inWindow.size())),
             qPrintable(samplesFile.mid(0, 14).join(QLatin1Char('\n'))));
    // The sample rows start right after this heading line. Its position must be above 0 because
    // the export title comes first.
    const int columns = samplesFile.indexOf(QStringLiteral("Date Time,Voltage (V),Current (A)"));
    QVERIFY(columns > 0);
    QStringList rows = samplesFile.mid(columns + 1);
    // Drops the empty entry left by the final line break, so that the number of rows equals the
    // number of samples.
    rows.removeAll(QString());
    QCOMPARE(rows.size(), inWindow.size());
    const QStringList runsFile = readLines(exports + serial + QStringLiteral("_RFON.csv"));
    const QStringList runCount = runsFile.filter(QStringLiteral("Number of RF-ONs,"));
    QCOMPARE(runCount.size(), 1);
    QVERIFY2(runCount.first().section(QLatin1Char(','), 1).toInt() > 0, qPrintable(runCount.first()));

    // File closed: settings written, session saved, saving thread stopped.
    QPointer<savingThread> saverAlive(saver);
    QPointer<arcDataSession> sessionAlive(session);
    // close() lets the window run its closing steps, the save among them; reset() then destroys it
    // together with its session.
    window->close();
    window.reset();
    QVERIFY(saverAlive.isNull());
    QVERIFY(sessionAlive.isNull()); // saved and deleted with the window
    // A request already on its way still reaches the sensor: its connection is
    // taken and served until it closes.
    QCoreApplication::processEvents();
    // The fake's lists are copied once its connections are closed. Earlier, a late request could
    // still add acknowledged samples that the copies below would lack.
    QVERIFY(waitFor([&]() { return fake.openConnections() == 0; }, 10000));
    const QVector<FakeSensor::Sample> ackedSamples = fake.acknowledgedSamples();
    const QVector<FakeSensor::Event> ackedEvents = fake.acknowledgedEvents();
    QVERIFY(ackedSamples.size() >= 330);
    // With an event every 37 samples, eight events need 296 samples, which the backlog of 300
    // already covers.
    QVERIFY(ackedEvents.size() >= 8);
    const int requestsBefore = fake.requests().size();

    QVERIFY(QFileInfo(sessionIndex).isFile());
    QVERIFY(QFileInfo(sensorIndex).isFile());

    // The program starts again and reopens the session, not connected.
    window = std::make_unique<MainWindow>();
    // No path chooser is set on this window. It finds the session through the settings that the
    // first one wrote when it closed.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    view = window->getSessionView();
    QVERIFY(view->isEnabled());
    QCOMPARE(window->getCurrentSessionPath(), sessionIndex);
    QCOMPARE(view->findChild<QGroupBox *>(QStringLiteral("dataObjectBox"))->title(),
             QStringLiteral("Etch Line 1"));
    QCOMPARE(view->getSensorWidgets().size(), 1);
    tile = view->getSensorWidgets().at(0);
    QCOMPARE(tile->getSensorId(), serial);
    QCOMPARE(tile->getConnectionState(), 3);
    QVERIFY(tile->getSensor() && !tile->getSensor()->isConnected());
    QCOMPARE(tile->getSensor()->getPort(), int(fake.port()));
    // Half a second gives an unwanted connection time to happen; the number of requests must still
    // be the one noted after the close.
    QTest::qWait(500);
    QCOMPARE(fake.requests().size(), requestsBefore);
    QVERIFY(!tile->isSensorConnected());

    session = view->getDataSession();
    QCOMPARE(session->sensorCount(), 1);
    store = session->sensorAt(0);

    // Every sample the sensor handed over is there once, in time order, at
    // one offset from the sensor's clock, with the values it served.
    QVector<DataTransaction> reopened;
    QVERIFY(store->getDataInInterval(0, allTime, reopened));
    // The sensor's id of a sample is found in numberOfPulses, so that field is the key for
    // matching stored data with what was served.
    QHash<qint64, int> copies;
    QHash<qint64, const DataTransaction *> byId;
    for (int i = 0; i < reopened.size(); ++i) {
        // Strictly rising times rule out two samples with the same time as well as a wrong order.
        if (i > 0)
            QVERIFY2(reopened.at(i).time > reopened.at(i - 1).time, qPrintable(QString::number(i)));
        ++copies[reopened.at(i).numberOfPulses];
        // The table points into reopened, so that vector must not change while the table is in
        // use.
        byId.insert(reopened.at(i).numberOfPulses, &reopened.at(i));
    }
    const DataTransaction *first = byId.value(ackedSamples.first().globalId, nullptr);
    QVERIFY(first);
    // Stored times are microseconds, the sensor's are milliseconds of its own clock. A sample at
    // 2000 ms stored as 1700000002000000 gives an offset of 1700000000000000. The first sample
    // sets it and the others must agree, so a jump between slices would show.
    const qint64 offset = qint64(first->time) - ackedSamples.first().timeMs * 1000;
    for (const FakeSensor::Sample &s : ackedSamples) {
        const DataTransaction *d = byId.value(s.globalId, nullptr);
        QVERIFY2(d, qPrintable(QStringLiteral("sample %1 lost").arg(s.index)));
        // Exactly one copy: a slice downloaded twice must not be stored twice.
        QCOMPARE(copies.value(s.globalId), 1);
        QCOMPARE(qint64(d->time) - s.timeMs * 1000, offset);
        QCOMPARE(d->voltage, s.voltage);
        QCOMPARE(d->currentReal, s.currentIr);
        QCOMPARE(d->currentImaginary, s.currentIi);
    }

    // Every event too, at the same offset.
    QVector<arcEvent *> events;
    store->getEventPointersInInterval(0, allTime, events);
    // Events are identified by their start time. The rising order checked in the loop also means
    // that no two share one.
    QHash<quint64, int> eventCopies;
    for (int i = 0; i < events.size(); ++i) {
        if (i > 0)
            QVERIFY(events.at(i)->getStart() > events.at(i - 1)->getStart());
        ++eventCopies[events.at(i)->getStart()];
    }
    for (const FakeSensor::Event &e : ackedEvents) {
        // Event times are already in microseconds, so the offset is added without the factor used
        // for samples.
        const quint64 start = quint64(e.timeUs + offset);
        QVERIFY2(eventCopies.value(start) == 1,
                 qPrintable(QStringLiteral("event %1 (%2) stored %3 times")
                                .arg(e.globalId)
                                .arg(e.typeName)
                                .arg(eventCopies.value(start))));
    }
    QVERIFY(!store->getRunsInInterval(0, allTime).isEmpty());

    // The reopened session's bar chart counts every event.
    window->findChild<QPushButton *>(QStringLiteral("b_eventsView"))->click();
    QVERIFY(view->getGlobalView()->isVisible());
    // Here the chart's total must equal the number of stored events, where the live check above
    // asked merely for more than none.
    QVERIFY2(waitFor([&]() { return barTotal(view->getGlobalView()) == events.size(); }, 5000),
             qPrintable(QStringLiteral("%1 of %2").arg(barTotal(view->getGlobalView())).arg(events.size())));

    window->close();
    window.reset();

    // These checks come after the second window is gone, so boxes and log lines from its shutdown
    // count too.
    QCOMPARE(registryBoxes, QStringList());
    QCOMPARE(boxes.seen, QStringList());
    QCOMPARE(logCapture::matching(QStringLiteral("QObject::connect")), QStringList());
    QCOMPARE(logCapture::matching(QStringLiteral("try lock timed out")), QStringList());
    QCOMPARE(logCapture::matching(QStringLiteral("Failed to save session")), QStringList());
}

QTEST_MAIN(tst_e2e_session)
#include "tst_e2e_session.moc"
