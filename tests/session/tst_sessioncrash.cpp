// Crash test: a child process (this program, started with "--crash-child")
// records a synthetic 10 Hz sample and event stream of two sensors into a
// session while the saving thread saves it; the parent kills the child with
// SIGKILL at random moments, reopens the session after each kill and checks
// that everything the last completed save held is there exactly once and
// unchanged, and that nothing was written outside the session folder.
//
// CORVANE_CRASH_KILLS sets the number of kills (20 by default),
// CORVANE_CRASH_SEED the seed of the kill moments.

#include "arcDataSession.h"
#include "savingThread.h"
#include "sessiontestutil.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <limits>

using namespace sessiontest;

namespace {

// The count sizes the arrays below and is tied to allowedEntry, whose pattern accepts the folders
// KX507-7000-C-1 and KX507-7000-C-2 only. A third sensor needs a change there too.
const int sensors = 2;
const int saveIntervalMs = 40;
const int batch = 10;
const int eventEvery = 50; // samples
// Upper bound of the interval queries, so that a query from 0 to here asks for everything a store
// holds.
const quint64 endOfTime = std::numeric_limits<quint64>::max();

// Both processes call this: the parent in initTestCase, the child at the top of runChild, because
// the child never reaches the test class.
void setNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("TalvorenTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_sessioncrash"));
}

QString serialOf(int i)
{
    return QStringLiteral("KX507-7000-C-%1").arg(i + 1);
}

// RF on for 30 s, off for 20 s: the run tracker finds runs in the stream.
DataTransaction crashSample(qint64 k, int sensor)
{
    // The value depends on the number and the sensor alone, so the parent can compute the expected
    // sample again. Sample 299 still gets -1.0, sample 300 gets 0.5, and sample 500 starts the
    // cycle anew.
    return sample(k, sensor, (k % 500) < 300 ? -1.0 : 0.5);
}

// The start lies 50 past the time of sample 50 * n, plus the sensor's index, so the two sensors'
// events differ. Event 3 of sensor 1 starts at at(150) + 51.
quint64 eventStart(qint64 n, int sensor)
{
    return at(eventEvery * n) + 50 + quint64(sensor);
}

// Undoes eventStart: with the offsets and t0 removed, event 3 leaves 150 periods, and 150 / 50 is
// 3. The divisions round down, so a shifted start still gives some number; the caller compares
// with eventStart to notice the shift.
qint64 eventNumber(quint64 start, int sensor)
{
    return qint64((start - 50 - quint64(sensor) - t0) / period) / eventEvery;
}

// The type follows from the number, so no list of recorded types has to be passed to the parent.
QString eventTypeName(qint64 n)
{
    return n % 2 ? QStringLiteral("E12") : QStringLiteral("E31");
}

// What a completed save held, per sensor.
struct progress
{
    // Counts from the start of the recording over all rounds: 120 means that samples 0 to 119 were
    // held.
    qint64 samples[sensors] = {0, 0};
    qint64 events[sensors] = {0, 0};
    QStringList runs[sensors];
};

// Writes one line for each sensor, such as "0;120;3;start:end,start:end". QSaveFile puts the text
// into a temporary file and renames it in commit(), so a kill in the middle leaves the previous
// progress whole.
bool writeProgress(const QString &path, const progress &p)
{
    QByteArray text;
    for (int i = 0; i < sensors; ++i)
        text += QStringLiteral("%1;%2;%3;%4\n")
                    .arg(i)
                    .arg(p.samples[i])
                    .arg(p.events[i])
                    .arg(p.runs[i].join(QLatin1Char(',')))
                    .toUtf8();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    return file.commit();
}

// Lines with fewer than four fields or an index outside the array are passed over. The counts of
// such a sensor stay 0, which claims nothing as saved.
progress readProgress(const QString &path)
{
    progress p;
    for (const QString &line : readLines(path)) {
        const QStringList f = line.split(QLatin1Char(';'));
        const int i = f.value(0).toInt();
        if (f.size() < 4 || i < 0 || i >= sensors)
            continue;
        p.samples[i] = f.at(1).toLongLong();
        p.events[i] = f.at(2).toLongLong();
        // A sensor without runs has an empty last field. Without SkipEmptyParts it would become
        // one run with an empty text, which the parent would count as lost.
        p.runs[i] = f.at(3).split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    return p;
}

QString runText(const runRecord &r)
{
    return QStringLiteral("%1:%2").arg(r.getStart()).arg(r.getEnd());
}

// The child: records until it is killed.
int runChild(const QString &root)
{
    setNames();
    arcDataSession *session = openKilledChildSession(root, [](arcDataSession &s) {
        for (int i = 0; i < sensors; ++i)
            s.addSensor(serialOf(i), QStringLiteral("CH-%1").arg(i), QStringLiteral("127.0.0.1"),
                        QStringLiteral("80"));
    });
    // The two exit codes tell a session that did not open (3) from one with the wrong number of
    // sensors (4).
    if (!session)
        return 3;
    if (session->sensorCount() != sensors)
        return 4;

    // Go on after the last sample and event found.
    std::atomic<qint64> nextSample[sensors];
    // Atomic like nextSample, since the save observer reads both while the recording loop moves
    // them on.
    std::atomic<qint64> nextEvent[sensors];
    for (int i = 0; i < sensors; ++i) {
        const QVector<DataTransaction> all =
            session->getSampleDataForSensorAndInterval(i, 0, endOfTime);
        // With sample 119 as the last one found, recording goes on at 120. An empty store starts
        // at 0.
        nextSample[i] = all.isEmpty() ? 0 : qint64((all.last().time - t0) / period) + 1;
        const QVector<arcEvent *> events =
            session->getEventPointersForSensorAndInterval(i, 0, endOfTime);
        nextEvent[i] = events.isEmpty() ? 0 : eventNumber(events.last()->getStart(), i) + 1;
    }

    const QString progressPath = root + QStringLiteral("/control/progress");
    savingThread saver(nullptr, nullptr, saveIntervalMs);
    // Filled before a save and written to disk only after that save reports success, so the
    // progress file does not claim data of a save that failed or was cut off.
    progress pending;
    saver.setSaveObserver(
        [&]() {
            // Everything added before this point is in the save that follows.
            for (int i = 0; i < sensors; ++i) {
                pending.samples[i] = nextSample[i].load();
                pending.events[i] = nextEvent[i].load();
                pending.runs[i].clear();
                for (const runRecord &r : session->sensorAt(i)->getRunsInInterval(0, endOfTime))
                    pending.runs[i].append(runText(r));
            }
        },
        [&](bool ok) {
            // A kill between the save and this write leaves the older progress. That claims less
            // than the session holds, which the parent accepts.
            if (ok)
                writeProgress(progressPath, pending);
        });
    saver.setCurrentSession(session);
    // The parent starts its kill delay at this line. Standard output to a pipe is buffered and the
    // loop below never ends, so the flush is needed for the line to arrive.
    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        for (int i = 0; i < sensors; ++i) {
            corvaneData *store = session->sensorAt(i);
            const qint64 k = nextSample[i].load();
            QVector<DataTransaction> data;
            for (int j = 0; j < batch; ++j)
                data.append(crashSample(k + j, i));
            store->addData(data);
            // Moved on only after addData, so an observer running in between counts too few
            // samples, not too many.
            nextSample[i] = k + batch;
            // Catches up on events whose sample is already stored. If a kill left 120 samples but
            // only events 0 and 1, event 2 (sample 100) is added here in the first pass.
            while (eventEvery * nextEvent[i].load() < nextSample[i].load()) {
                const qint64 n = nextEvent[i].load();
                store->addEvent(eventStart(n, i), 10, eventTrace(int(n)), eventTrace(int(n) + 1),
                                eventTrace(int(n) + 2), eventType(eventTypeName(n)));
                nextEvent[i] = n + 1;
            }
        }
        // Recorded time runs much faster than the clock: each pass adds one second of samples per
        // sensor and then pauses for 2 ms.
        QThread::msleep(2);
    }
}

// A variable that is unset, not a number, zero or negative gives the fallback.
int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// Only the session's own files (and what a killed rename may leave behind).
bool allowedEntry(const QString &path)
{
    static const QRegularExpression rx(QStringLiteral(
        "^(control|control/progress(\\.\\w{6})?|session|session/index\\.corvane_session(\\.\\w{6})?"
        "|session/KX507-7000-C-[12]"
        "|session/KX507-7000-C-[12]/(index\\.dat|index\\.dat\\.bakup|config_last\\.corvaneconfig"
        "|block_\\d+\\.corvanedata|Event_\\d+\\.corvaneevent)(\\.\\w{6})?)$"));
    return rx.match(path).hasMatch();
}

// A message handler is a plain function without a context argument, so the handler to pass on to
// is kept here.
QtMessageHandler previousHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    previousHandler(type, context, text);
}

} // namespace

class tst_sessioncrash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { setNames(); }
    void survivesKills();
};

// All rounds work on the same folder, so the data grows and later rounds also recheck what earlier
// kills left behind. A duplicate or changed item ends the test at once, while losses are added up
// and compared after the last round.
void tst_sessioncrash::survivesKills()
{
    const int kills = environmentNumber("CORVANE_CRASH_KILLS", 20);
    QRandomGenerator random(quint32(environmentNumber("CORVANE_CRASH_SEED", 20231114)));
    QTemporaryDir tmp;
    const QString root = tmp.path();
    const QString base = root + "/session";
    const QString index = base + "/index.corvane_session";
    // QSaveFile does not create folders, so the child's progress file needs this one to be there
    // first.
    QVERIFY(QDir().mkpath(root + "/control"));
    previousHandler = qInstallMessageHandler(quietHandler);

    int killed = 0;
    int reopened = 0;
    qint64 samplesLost = 0;
    qint64 eventsLost = 0;
    qint64 runsLost = 0;
    qint64 samplesChecked = 0;
    for (int round = 0; round < kills; ++round) {
        QProcess child;
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(), {"--crash-child", root});
        QVERIFY(child.waitForStarted(10000));
        // waitForReadyRead may return on part of a line, hence the loop until a whole line can be
        // read.
        while (!child.canReadLine())
            QVERIFY2(child.waitForReadyRead(20000), "the child did not start recording");
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
        // Gives 20 to 399 ms, that is from half a save interval of 40 ms to almost ten, so kills
        // can fall before the first save as well as between later ones.
        QThread::msleep(random.bounded(20, 400));
        QVERIFY2(child.state() == QProcess::Running,
                 qPrintable(QStringLiteral("child ended by itself, code %1").arg(child.exitCode())));
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(10000));
        ++killed;

        const progress saved = readProgress(root + "/control/progress");
        // Lives for one round, so it is gone before the next child opens the folder.
        arcDataSession session;
        QVERIFY(session.loadSession(base, index));
        QCOMPARE(session.sensorCount(), sensors);
        ++reopened;
        for (int i = 0; i < sensors; ++i) {
            QCOMPARE(session.sensorSerial(i), serialOf(i));
            // Samples: each time once, each value as recorded.
            const QVector<DataTransaction> all =
                session.getSampleDataForSensorAndInterval(i, 0, endOfTime);
            qint64 present = 0;
            for (int j = 0; j < all.size(); ++j) {
                const DataTransaction &s = all.at(j);
                const qint64 k = qint64((s.time - t0) / period);
                QVERIFY2(j == 0 || s.time > all.at(j - 1).time, "a sample is there twice");
                // k was rounded down, so the comparison with at(k) is what finds a time that moved
                // within its period.
                QVERIFY2(s.time == at(k) && s == crashSample(k, i), "a sample changed");
                // Samples recorded after the last completed save may be there or not, but they
                // have passed the checks above. With 120 saved and 150 found, present is 120 and
                // nothing is lost.
                if (k < saved.samples[i])
                    ++present;
            }
            samplesLost += saved.samples[i] - present;
            samplesChecked += saved.samples[i];

            // Events: each once, each with its type and trace.
            const QVector<arcEvent *> events =
                session.getEventPointersForSensorAndInterval(i, 0, endOfTime);
            qint64 eventsPresent = 0;
            for (int j = 0; j < events.size(); ++j) {
                arcEvent *e = events.at(j);
                const qint64 n = eventNumber(e->getStart(), i);
                QVERIFY2(e->getStart() == eventStart(n, i), "an event moved");
                QVERIFY2(j == 0 || e->getStart() > events.at(j - 1)->getStart(),
                         "an event is there twice");
                if (n >= saved.events[i])
                    continue;
                ++eventsPresent;
                QCOMPARE(e->getType().name(), eventTypeName(n));
                const QVector<DataTransaction> trace = e->getFullSamples();
                const QVector<float> expected = eventTrace(int(n));
                QCOMPARE(trace.size(), expected.size());
                for (int k = 0; k < trace.size(); ++k)
                    QCOMPARE(float(trace.at(k).voltage), expected.at(k));
            }
            eventsLost += saved.events[i] - eventsPresent;

            // Runs: each saved run once.
            QStringList runs;
            for (const runRecord &r : session.getRunDataForSensorAndInterval(i, 0, endOfTime))
                runs.append(runText(r));
            for (const QString &r : saved.runs[i]) {
                // A run that is there twice counts as an error just as one that is gone.
                if (runs.count(r) != 1)
                    ++runsLost;
            }
        }
        for (const QString &p : tree(root))
            QVERIFY2(allowedEntry(p), qPrintable("written outside the session: " + p));
    }
    qInstallMessageHandler(previousHandler);

    std::printf("kills: %d, sessions reopened: %d, samples lost: %lld\n", killed, reopened,
                samplesLost);
    std::printf("samples checked: %lld, events lost: %lld, runs lost: %lld\n", samplesChecked,
                eventsLost, runsLost);
    std::fflush(stdout);
    QCOMPARE(samplesLost, qint64(0));
    QCOMPARE(eventsLost, qint64(0));
    QCOMPARE(runsLost, qint64(0));
    // If no save had ever completed, every loss would be 0 too. This makes sure that something was
    // compared.
    QVERIFY(samplesChecked > 0);
}

int main(int argc, char **argv)
{
    // Checked before QTest sees the arguments, which would not know this option.
    if (argc >= 3 && qstrcmp(argv[1], "--crash-child") == 0) {
        QCoreApplication app(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    tst_sessioncrash test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessioncrash.moc"
