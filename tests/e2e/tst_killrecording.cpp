// Kill test of the whole recording path. A child process (this program,
// started with "--record-child") runs the sensor client, the session and the
// saving thread headless, recording from the fake sensor of the parent (50 Hz,
// with events, faults injected). The parent kills the child with SIGKILL at
// random moments after one of its saves completed, starts it again on the
// same session folder, and at the end compares the session's files with what
// the fake saw acknowledged: everything acknowledged before a completed save
// of the child that took it is in the store exactly once, in order, with its
// values. What was acknowledged after the child's last completed save is the
// loss a kill may cause: it is counted apart, and what of it is lost was
// acknowledged within one save period before the kill.
//
// CORVANE_KILL_KILLS sets the number of kills (20 by default),
// CORVANE_KILL_SEED the seed of the kill moments.

#include "arcDataSession.h"
#include "arcSensor.h"
#include "fakesensor.h"
#include "savingThread.h"
#include "sensor/sensortestutil.h"
#include "session/sessiontestutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QSettings>
#include <QtTest>

#include <cstdio>
#include <limits>
#include <numeric>

namespace {

const int samplePeriodMs = 20;   // 50 Hz
const int saveIntervalMs = 200;  // the child's periodic save
const char childFlag[] = "--record-child";

int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

void setNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("TalvorenTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_killrecording"));
}

// The client's download log passes when it is switched on (QT_LOGGING_RULES).
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if ((type == QtDebugMsg || type == QtInfoMsg) && qstrcmp(context.category, "corvane.download") != 0)
        return;
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

// The child: records until it is killed. Prints "ready", then "saving <begin>"
// when a save begins and "saved <begin> <end>" when it completed (steady
// clock, ns).
int runChild(const QString &root, const QString &host, int port, const QString &serial)
{
    setNames();
    qInstallMessageHandler(quietHandler);
    arcDataSession *session = sessiontest::openKilledChildSession(root, [&](arcDataSession &s) {
        s.addSensor(serial, QStringLiteral("Chamber"), host, QString::number(port));
    });
    if (!session)
        return 3;
    corvaneData *store = session->sensorBySerial(serial);
    if (!store)
        return 4;

    auto *saver = new savingThread(nullptr, nullptr, saveIntervalMs);
    qint64 begin = 0;
    saver->setSaveObserver(
        [&begin]() {
            begin = FakeSensor::steadyNs();
            std::printf("saving %lld\n", static_cast<long long>(begin));
            std::fflush(stdout);
        },
                           [&begin](bool ok) {
                               if (!ok)
                                   return;
                               std::printf("saved %lld %lld\n", static_cast<long long>(begin),
                                           static_cast<long long>(FakeSensor::steadyNs()));
                               std::fflush(stdout);
                           });
    saver->setCurrentSession(session);

    // As the session view does: the store is attached once the sensor answers.
    auto *sensor = new arcSensor(host, port);
    sensor->setReplyTimeoutMs(300);
    sensor->setReconnectDelayMs(50);
    sensor->setPollPeriodMs(10);
    sensor->setRememberStart(true);
    QObject::connect(sensor, &arcSensor::statusUpdate, sensor, [sensor, store, serial](const QString &s) {
        if (s == QLatin1String("Connected") && !sensor->getDataStore() && sensor->getSerialNumber() == serial)
            sensor->setDataStore(store);
    });
    sensor->connectToSensor();
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// One life of the child.
struct life
{
    qint64 startNs = 0;
    qint64 killNs = 0;
    qint64 lastSaveBeginNs = -1; // the last completed save
    qint64 lastSaveNs = 0;       // and how long it took
    qint64 cutSaveBeginNs = -1;  // a save begun after it (cut by the kill)
    int saves = 0;
};

void readSaves(QProcess &child, life &l)
{
    while (child.canReadLine()) {
        const QList<QByteArray> f = child.readLine().trimmed().split(' ');
        if (f.size() == 2 && f[0] == "saving") {
            l.cutSaveBeginNs = f[1].toLongLong();
        } else if (f.size() == 3 && f[0] == "saved") {
            l.lastSaveBeginNs = f[1].toLongLong();
            l.lastSaveNs = f[2].toLongLong() - l.lastSaveBeginNs;
            l.cutSaveBeginNs = -1;
            ++l.saves;
        }
    }
}

// Waits, serving the fake sensor, until done() or the time is up.
template <typename F>
bool serveUntil(F done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// The stored event with the fake's id, checked against what the fake made.
bool sameEvent(arcEvent *stored, const FakeSensor::Event &made)
{
    if (stored->getFileType().name() != made.typeName || stored->getSampleInterval() != made.spacingUs)
        return false;
    const QVector<DataTransaction> trace = stored->getFullSamples();
    if (trace.size() != made.rawV.size())
        return false;
    for (int i = 0; i < trace.size(); ++i) {
        if (float(trace[i].voltage) != float(made.rawV[i]) * made.voltageScale)
            return false;
    }
    return true;
}

} // namespace

class tst_killrecording : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void survivesKills();

private:
    QTemporaryDir settingsDir;
};

void tst_killrecording::initTestCase()
{
    setNames();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
}

void tst_killrecording::survivesKills()
{
    const int kills = environmentNumber("CORVANE_KILL_KILLS", 20);
    QRandomGenerator random(quint32(environmentNumber("CORVANE_KILL_SEED", 20240611)));
    QTemporaryDir tmp;
    const QString root = tmp.path();
    QVERIFY(QDir().mkpath(root + QStringLiteral("/config")));

    FakeSensor fake;
    fake.setSamplePeriodMs(samplePeriodMs);
    // Two events a second: with a fault every seventh request, each event a
    // request of its own and slices of 20 samples, the child keeps up with
    // the 10 to 15 requests a second that a loaded machine serves it.
    fake.setEventPattern(25, 4);
    fake.setBacklog(0);
    fake.setSlowDelayMs(450);
    fake.setPeriodicFaults(7, {FakeSensor::Slow, FakeSensor::Truncated, FakeSensor::Malformed,
                               FakeSensor::HttpError500, FakeSensor::Reset, FakeSensor::NotFoundPage,
                               FakeSensor::HttpError404});
    QVERIFY(fake.start());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    QVector<life> lives;
    for (int k = 0; k < kills; ++k) {
        life l;
        QProcess child;
        child.setProcessEnvironment(env);
        child.setStandardErrorFile(root + QStringLiteral("/child-stderr.log"), QIODevice::Append);
        l.startNs = FakeSensor::steadyNs();
        child.start(QCoreApplication::applicationFilePath(),
                    {QLatin1String(childFlag), root, fake.host(), QString::number(fake.port()), fake.serial()});
        QVERIFY(child.waitForStarted(10000));
        QVERIFY2(serveUntil([&]() { return child.canReadLine() || child.state() != QProcess::Running; }, 30000),
                 "the child did not start recording");
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
        // A random moment after a save of this life completed that began after
        // the child took samples, however slowly it gets going.
        const int ackFrom = fake.ackLog().size();
        const int ackedBefore = fake.acknowledgedSamples().size();
        qint64 firstAckNs = -1;
        const bool savedAck = serveUntil([&]() {
                     readSaves(child, l);
                     for (int i = ackFrom; firstAckNs < 0 && i < fake.ackLog().size(); ++i) {
                         if (fake.ackLog()[i].samples > ackedBefore)
                             firstAckNs = fake.ackLog()[i].steadyNs;
                     }
                     return (firstAckNs >= 0 && l.lastSaveBeginNs > firstAckNs)
                            || child.state() != QProcess::Running;
                 }, 30000);
        if (!savedAck) {
            QFile log(root + QStringLiteral("/child-stderr.log"));
            if (log.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> lines = log.readAll().split('\n');
                for (int i = qMax(0, lines.size() - 80); i < lines.size(); ++i)
                    std::fprintf(stderr, "child: %s\n", lines[i].constData());
            }
        }
        QVERIFY2(savedAck, qPrintable(QStringLiteral("life %1: the child saved nothing it recorded (%2 acknowledgements "
                                                     "in this life)")
                                          .arg(k)
                                          .arg(fake.ackLog().size() - ackFrom)));
        const int extra = random.bounded(0, 3 * saveIntervalMs);
        serveUntil([&]() { return false; }, extra);
        QVERIFY2(child.state() == QProcess::Running,
                 qPrintable(QStringLiteral("the child ended by itself, code %1").arg(child.exitCode())));
        l.killNs = FakeSensor::steadyNs();
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(10000));
        readSaves(child, l);
        lives.append(l);
        // What the killed child had sent is served before the next one starts,
        // so that each acknowledgement is told to the life that asked for it.
        QVERIFY(serveUntil([&]() { return fake.openConnections() == 0; }, 10000));
    }
    fake.clearFaults();

    // What each acknowledgement took, by the life of the child that sent it.
    const QVector<FakeSensor::Sample> &acked = fake.acknowledgedSamples();
    const QVector<FakeSensor::Event> &ackedEvents = fake.acknowledgedEvents();
    QVector<FakeSensor::Sample> mustSamples;
    QVector<FakeSensor::Event> mustEvents;
    QVector<int> window(lives.size(), 0);
    QVector<QVector<QPair<qint64, qint64>>> windowAcks(lives.size()); // when, which sample
    int fromSample = 0;
    int fromEvent = 0;
    for (const FakeSensor::Ack &a : fake.ackLog()) {
        int owner = -1;
        for (int i = 0; i < lives.size() && lives[i].startNs <= a.steadyNs; ++i)
            owner = i;
        QVERIFY(owner >= 0);
        const bool saved = a.steadyNs < lives[owner].lastSaveBeginNs;
        for (int i = fromSample; i < a.samples; ++i) {
            if (saved) {
                mustSamples.append(acked[i]);
            } else {
                ++window[owner];
                windowAcks[owner].append(qMakePair(a.steadyNs, acked[i].globalId));
            }
        }
        for (int i = fromEvent; i < a.events; ++i) {
            if (saved)
                mustEvents.append(ackedEvents[i]);
        }
        fromSample = a.samples;
        fromEvent = a.events;
    }

    // The session as the next start of the program finds it.
    arcDataSession session;
    QVERIFY(session.loadSession(root + QStringLiteral("/session"),
                                root + QStringLiteral("/session/index.corvane_session")));
    corvaneData *store = session.sensorBySerial(fake.serial());
    QVERIFY(store);
    const QVector<DataTransaction> stored = storedSamples(*store);
    const storeCheck samples = checkSamples(mustSamples, stored);
    QSet<qint64> storedIds;
    bool ordered = true;
    for (int i = 0; i < stored.size(); ++i) {
        storedIds.insert(stored[i].numberOfPulses);
        ordered = ordered && (i == 0 || stored[i].numberOfPulses > stored[i - 1].numberOfPulses);
    }
    // The loss window of a life: what was acknowledged from the begin of its
    // last completed save to the kill. A sample of it that is lost was stored
    // after that begin, and the next save would have taken it: it was
    // acknowledged at most one save period before the kill (the save before,
    // the pause, the save the kill cut, and as much again for a saving thread
    // that wakes late under load).
    int windowLost = 0;
    int windowMost = 0;
    qint64 oldestLostMs = 0;
    QString windowOverrun;
    for (int i = 0; i < lives.size(); ++i) {
        const life &l = lives[i];
        windowMost = qMax(windowMost, window[i]);
        const qint64 periodNs = l.lastSaveNs + 2 * qint64(saveIntervalMs) * 1000000
                                + (l.cutSaveBeginNs >= 0 ? l.killNs - l.cutSaveBeginNs : 0);
        for (const auto &ack : qAsConst(windowAcks[i])) {
            if (storedIds.contains(ack.second))
                continue;
            ++windowLost;
            oldestLostMs = qMax(oldestLostMs, (l.killNs - ack.first) / 1000000);
            if (l.killNs - ack.first > periodNs)
                windowOverrun = QStringLiteral("life %1: a sample acknowledged %2 ms before the kill is lost, "
                                               "more than one save period")
                                    .arg(i)
                                    .arg((l.killNs - ack.first) / 1000000);
        }
    }

    const QVector<storedEvent> events = storedEvents(*store);
    const storeCheck eventCheck = checkEvents(mustEvents, events);
    QVector<arcEvent *> eventPointers;
    store->getEventPointersInInterval(0, std::numeric_limits<quint64>::max(), eventPointers);
    int eventValueErrors = 0;
    for (const FakeSensor::Event &e : qAsConst(mustEvents)) {
        for (int i = 0; i < events.size(); ++i) {
            if (events[i].id == e.globalId % 2000 && !sameEvent(eventPointers[i], e))
                ++eventValueErrors;
        }
    }

    int faulted = 0;
    for (const auto &r : fake.requests())
        faulted += r.fault != FakeSensor::NoFault;
    std::printf("kills: %d, acknowledged: %d, stored: %d, lost: %d, duplicated: %d\n", lives.size(),
                acked.size(), stored.size(), samples.lost, samples.duplicated);
    std::printf("must be stored: %d samples, %d events; events lost: %d, duplicated: %d\n", mustSamples.size(),
                mustEvents.size(), eventCheck.lost, eventCheck.duplicated);
    std::printf("loss window: %d samples acknowledged after the last completed save of their life, at most %d in "
                "one life; %d of them lost, acknowledged at most %lld ms before the kill; %d requests with a fault\n",
                std::accumulate(window.cbegin(), window.cend(), 0), windowMost, windowLost,
                static_cast<long long>(oldestLostMs), faulted);
    std::fflush(stdout);

    if (!samples.clean() || !eventCheck.clean()) {
        // What the children's clients said of restarts, time bases and clears.
        QFile log(root + QStringLiteral("/child-stderr.log"));
        if (log.open(QIODevice::ReadOnly)) {
            const QRegularExpression telling(QStringLiteral("restart|base|elsewhere|taken|went on|reset"));
            for (const QByteArray &line : log.readAll().split('\n')) {
                if (telling.match(QString::fromUtf8(line)).hasMatch())
                    std::fprintf(stderr, "child: %s\n", line.constData());
            }
        }
    }
    // Enough of each to have crossed the kills: about one event in 25 samples.
    QVERIFY(mustSamples.size() > 10 * kills);
    QVERIFY(mustEvents.size() > kills / 2);
    QVERIFY(faulted > kills);
    QVERIFY2(samples.clean(), qPrintable(QStringLiteral("%1, misplaced %2, wrong values %3")
                                             .arg(samples.summary())
                                             .arg(samples.misplaced)
                                             .arg(samples.valueErrors)));
    QVERIFY2(ordered, "the store does not hold the samples in the sensor's order");
    QVERIFY2(eventCheck.clean(), qPrintable(eventCheck.summary()));
    QCOMPARE(eventValueErrors, 0);
    QVERIFY2(windowOverrun.isEmpty(), qPrintable(windowOverrun));
}

int main(int argc, char **argv)
{
    if (argc >= 6 && qstrcmp(argv[1], childFlag) == 0) {
        QCoreApplication app(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                        QString::fromLocal8Bit(argv[4]).toInt(), QString::fromLocal8Bit(argv[5]));
    }
    QCoreApplication app(argc, argv);
    tst_killrecording test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_killrecording.moc"
