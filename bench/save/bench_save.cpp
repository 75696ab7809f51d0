// The periodic save on a store with a long history against the same on a short
// one: 10 days at 10 Hz with 23,000 runs and 50,000 events, and one day with
// 2,300 runs and 5,000 events. Each session is built by a child process and
// opened from its files (the open ends with a save). Then, five times, 100 new
// samples arrive and one periodic save runs on a thread of its own while this
// thread keeps adding a sample every 0.2 ms and times each addData. Printed per store: the longest addData wait during a save
// and the bytes the save wrote (median of the five), and the time of a save.
// Target: the wait on the large store at most 2 times the small store's, and
// under 20 ms. The last line is that ratio.

#include "arcDataSession.h"
#include "benchsettings.h"
#include "session/sessiontestutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace sessiontest;

namespace {

const QString serial = QStringLiteral("KX507-2300-S-1");
const int saves = 5;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// Bytes this process has handed to write() so far.
qint64 bytesWritten()
{
    QFile f(QStringLiteral("/proc/self/io"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// The child: a session of one sensor recording count samples.
int build(const QString &base, qint64 count)
{
    arcDataSession session;
    corvaneData *store = sessionWithSensor(session, base, serial);
    return store && record(session, store, count) ? 0 : 1;
}

struct figures
{
    double waitMs = 0;  // longest addData during a save
    double saveMs = 0;
    qint64 bytes = 0;
    double idleMs = 0;  // longest addData with no save running
    int runs = 0;
    int events = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

figures measure(const QString &base, qint64 count)
{
    figures f;
    arcDataSession session;
    if (!session.loadSession(base, base + "/index.corvane_session"))
        return f;
    corvaneData *store = session.sensorAt(0);
    f.runs = store->runCount();
    f.events = store->eventCount();
    qint64 next = count;
    auto addOne = [&]() {
        QElapsedTimer t;
        t.start();
        store->addData({recordingSample(next++)});
        return t.nsecsElapsed() / 1e6;
    };

    std::vector<double> waits, times, bytes;
    for (int round = 0; round < saves; ++round) {
        QVector<DataTransaction> hundred;
        for (int k = 0; k < 100; ++k)
            hundred.append(recordingSample(next++));
        store->addData(hundred);
        for (int k = 0; k < 200; ++k) { // a while without a save
            f.idleMs = qMax(f.idleMs, addOne());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }

        std::atomic<bool> done(false);
        double saveMs = 0;
        qint64 written = 0;
        std::thread saver([&]() {
            const qint64 before = bytesWritten();
            QElapsedTimer t;
            t.start();
            if (session.hasUnsavedData())
                session.save();
            saveMs = t.nsecsElapsed() / 1e6;
            written = bytesWritten() - before;
            done = true;
        });
        double longest = 0;
        while (!done.load()) {
            longest = qMax(longest, addOne());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        saver.join();
        waits.push_back(longest);
        times.push_back(saveMs);
        bytes.push_back(double(written));
    }
    f.waitMs = median(waits);
    f.saveMs = median(times);
    f.bytes = qint64(median(bytes));
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    benchSettings settings;
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("TalvorenBench");
    QCoreApplication::setApplicationName("bench_save");
    qInstallMessageHandler(quiet);
    if (argc >= 4 && qstrcmp(argv[1], "--build") == 0)
        return build(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong());

    QTemporaryDir tmp;
    struct kind
    {
        const char *name;
        qint64 samples;
    };
    const kind kinds[] = {{"large", 8640000}, {"small", 864000}};
    figures result[2];
    for (int k = 0; k < 2; ++k) {
        const QString base = tmp.path() + "/" + kinds[k].name;
        QElapsedTimer timer;
        timer.start();
        if (QProcess::execute(QCoreApplication::applicationFilePath(),
                              {"--build", base, QString::number(kinds[k].samples)}) != 0) {
            std::printf("could not build the %s session\n", kinds[k].name);
            return 1;
        }
        std::printf("%s session built in %.1f s\n", kinds[k].name, timer.nsecsElapsed() / 1e9);
        result[k] = measure(base, kinds[k].samples);
        const figures &f = result[k];
        std::printf("%s: %lld samples, %d runs, %d events: addData waits up to %.2f ms during a "
                    "save (%.2f ms without one), save %.1f ms, %.2f MB written (median of %d)\n",
                    kinds[k].name, kinds[k].samples, f.runs, f.events, f.waitMs, f.idleMs, f.saveMs,
                    f.bytes / 1048576.0, saves);
    }
    std::printf("target: large wait <= 2 x small wait, and < 20 ms\n");
    std::printf("ratio: %.2f\n", result[0].waitMs / qMax(1e-6, result[1].waitMs));
    return 0;
}
