// CSV export of 10 days at 10 Hz (8.64 M samples) from a session opened from
// its files, with the project's writer (the samples file as the session view
// writes it), against a plain fprintf loop writing the same rows to the same
// folder. Printed: the throughput of both, the peak growth of the resident size
// during the project's export, and whether both wrote the same bytes.
// Targets: throughput at least 0.5 of the plain loop; growth under 100 MB.
// The plain loop is timed twice: as it is, and followed by fsync, since the
// export commits its file through QSaveFile, which syncs it (the ratio uses the
// synced loop; the other ratio is printed beside it).
//
// bench_export [samples] (the session is built by a child process, so that
// the export starts in a process that holds no samples.)

#include "arcDataSession.h"
#include "benchsettings.h"
#include "csvExportWriter.h"
#include "session/sessiontestutil.h"
#include "storeExportSource.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <unistd.h>

using namespace sessiontest;

namespace {

const QString serial = QStringLiteral("KX507-8640-X-1");

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// The child: a session of one sensor holding count samples, saved block by block.
int build(const QString &base, qint64 count)
{
    arcDataSession session;
    corvaneData *store = sessionWithSensor(session, base, serial);
    if (!store)
        return 1;
    const qint64 block = corvaneData::maxSamplesPerBlock;
    for (qint64 k = 0; k < count; k += block) {
        store->addData(samples(k, qMin(block, count - k)));
        if ((k / block) % 10 == 9 || k + block >= count) {
            if (!session.save())
                return 2;
            store->unloadOldData();
        }
    }
    return 0;
}

csvExportHeader headerOf(qint64 count)
{
    csvExportHeader h;
    h.chamber = QStringLiteral("CH");
    h.sensor = serial;
    h.session = QStringLiteral("session");
    h.exportDate = QDate(2026, 1, 2);
    h.sampleCount = unsigned(count);
    return h;
}

struct result
{
    double seconds = 0;
    qint64 bytes = 0;
    qint64 growth = 0;
};

// The project's writer, as the session view uses it.
result projectExport(const QString &base, const QString &path, qint64 count)
{
    result r;
    arcDataSession session;
    if (!session.loadSession(base, base + "/index.corvane_session") || session.sensorCount() != 1)
        return r;
    corvaneData *store = session.sensorAt(0);

    std::atomic<bool> done(false);
    const qint64 before = residentBytes();
    std::atomic<qint64> peak(before);
    std::thread watcher([&]() {
        while (!done.load()) {
            peak = qMax(peak.load(), residentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    QElapsedTimer timer;
    timer.start();
    {
        storeExportSource source(store, at(0), at(count - 1) + 1, store->getStartTime(),
                                 store->getEndTime(), {});
        QSaveFile file(path);
        file.open(QIODevice::WriteOnly);
        QTextStream stream(&file);
        stream.setCodec("UTF-8");
        csvExportHeader h = headerOf(qint64(source.sampleCount()));
        h.runCount = source.runCount();
        csvExportWriter(stream, QLatin1Char(',')).writeSamplesFile(h, source);
        stream.flush();
        file.commit();
    }
    r.seconds = timer.nsecsElapsed() / 1e9;
    done = true;
    watcher.join();
    r.growth = qMax<qint64>(0, peak.load() - before);
    r.bytes = QFileInfo(path).size();
    return r;
}

// The same rows with localtime_r, strftime and fprintf.
result plainLoop(const QString &path, qint64 count, int runs, bool sync)
{
    result r;
    QElapsedTimer timer;
    timer.start();
    FILE *f = std::fopen(QFile::encodeName(path).constData(), "w");
    if (!f)
        return r;
    std::fprintf(f, "Corvane RF Event Detector Data Export\nChamber,CH\nSensor,%s\nSession,session\n"
                    "Export Date,%s\nExported Data,Average Voltage Current measured over time\n"
                    "Start Date Time,\nEnd Date Time,\n\nNumber of RF-ONs,%d\nTotal Context Points,%lld\n"
                    "Total Events,0\n\nDate Time,Voltage (V),Current (A)\n",
                 qPrintable(serial), qPrintable(QDate(2026, 1, 2).toString(Qt::TextDate)), runs,
                 count);
    char when[64];
    for (qint64 i = 0; i < count; ++i) {
        const DataTransaction s = sample(i);
        const time_t second = time_t(s.time / 1000000);
        struct tm local;
        localtime_r(&second, &local);
        std::strftime(when, sizeof when, "%d-%b-%Y_%H:%M:%S", &local);
        const float current = std::hypot(float(s.currentReal), float(s.currentImaginary));
        std::fprintf(f, "%s.%03u%03u,%g,%g,\n", when, unsigned(s.time / 1000 % 1000),
                     unsigned(s.time % 1000), s.voltage, double(current));
    }
    std::fflush(f);
    if (sync)
        ::fsync(fileno(f));
    std::fclose(f);
    r.seconds = timer.nsecsElapsed() / 1e9;
    r.bytes = QFileInfo(path).size();
    return r;
}

QByteArray digest(const QString &path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (f.open(QIODevice::ReadOnly))
        hash.addData(&f);
    return hash.result();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("LC_ALL", "C.UTF-8"); // month names as the C library writes them
    benchSettings settings;
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("TalvorenBench");
    QCoreApplication::setApplicationName("bench_export");
    qInstallMessageHandler(quiet);
    if (argc >= 4 && qstrcmp(argv[1], "--build") == 0)
        return build(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong());

    const qint64 count = argc >= 2 ? QByteArray(argv[1]).toLongLong() : 8640000;
    QTemporaryDir tmp;
    const QString base = tmp.path() + "/session";
    QElapsedTimer timer;
    timer.start();
    if (QProcess::execute(QCoreApplication::applicationFilePath(),
                          {"--build", base, QString::number(count)}) != 0) {
        std::printf("could not build the session in %s\n", qPrintable(base));
        return 1;
    }
    std::printf("session of %lld samples built in %.1f s\n", count, timer.nsecsElapsed() / 1e9);

    const QString exports = base + "/Exports";
    QDir().mkpath(exports);
    const result project = projectExport(base, exports + "/project_samples.csv", count);
    int runs = 0;
    {
        arcDataSession session;
        session.loadSession(base, base + "/index.corvane_session");
        runs = session.sensorAt(0)->runCount();
    }
    const result synced = plainLoop(exports + "/plain_samples.csv", count, runs, true);
    const result plain = plainLoop(exports + "/plain_nosync_samples.csv", count, runs, false);
    const bool same = digest(exports + "/project_samples.csv") == digest(exports + "/plain_samples.csv");

    const double mb = 1024.0 * 1024.0;
    auto rate = [&](const result &r) { return r.seconds > 0 ? double(count) / r.seconds : 0.0; };
    std::printf("project writer:          %.2f s, %.2f M rows/s, %.0f MB/s, %.1f MB written\n",
                project.seconds, rate(project) / 1e6, project.bytes / mb / project.seconds,
                project.bytes / mb);
    std::printf("plain fprintf + fsync:   %.2f s, %.2f M rows/s, %.0f MB/s\n", synced.seconds,
                rate(synced) / 1e6, synced.bytes / mb / synced.seconds);
    std::printf("plain fprintf, no sync:  %.2f s, %.2f M rows/s (ratio to it %.2f)\n", plain.seconds,
                rate(plain) / 1e6, rate(project) / rate(plain));
    std::printf("same bytes: %s\n", same ? "yes" : "NO");
    std::printf("peak memory growth during the export: %.1f MB (target < 100 MB)\n",
                project.growth / mb);
    std::printf("target: throughput >= 0.5 of the plain loop\n");
    std::printf("ratio: %.2f\n", rate(project) / rate(synced));
    return 0;
}
