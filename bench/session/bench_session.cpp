// Opening a session reads its index files, not its samples. Two sessions of 4
// sensors with the history of a recording in proportion to their length (an
// RF-on run every 376 samples and an event every 173, as 10 days at 10 Hz hold
// 23,000 runs and 50,000 events): one day per sensor (864,000 samples) against
// 15 minutes (8,640). Printed: the open without its closing save and with it
// (min and median of 7 each), the block files opened during an open (must be
// none), and one hour in the middle read back afterwards, the large session's
// blocks coming from their files.
//
// Baseline, in the same run: the least an open of the large session must do.
// Each sensor's "index.dat" is read whole and every line split into its fields
// (where each field starts and ends), and each sensor folder is listed once
// (names and entry types). The last line is the large open without the closing
// save over that baseline, min of 7 against min of 7.

#include "arcDataSession.h"
#include "benchsettings.h"
#include "session/sessiontestutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

using namespace sessiontest;

namespace {

const int sensors = 4;
const int opens = 7;
const quint64 hourUs = 3600ULL * 1000000ULL;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

QString serialOf(int i)
{
    return QStringLiteral("KX507-8000-B-%1").arg(i + 1);
}

bool build(const QString &base, qint64 samplesEach)
{
    QDir().mkpath(base);
    arcDataSession session;
    if (!session.saveSession(base, base + "/index.corvane_session", QString()))
        return false;
    for (int i = 0; i < sensors; ++i) {
        corvaneData *store = session.addSensor(serialOf(i), "CH", "192.168.0.1", "80");
        if (!record(session, store, samplesEach, i))
            return false;
        store->unloadOldData();
    }
    return true;
}

// Block files opened in the sensor folders while f runs.
template <class F>
int blockFilesOpened(const QString &base, F f)
{
    const int fd = inotify_init1(IN_NONBLOCK);
    for (int i = 0; i < sensors; ++i)
        inotify_add_watch(fd, QFile::encodeName(base + "/" + serialOf(i)).constData(), IN_OPEN);
    f();
    int opened = 0;
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
            if (e->len > 0 && QByteArray(e->name).endsWith(".corvanedata"))
                ++opened;
            at += ssize_t(sizeof(inotify_event)) + e->len;
        }
    }
    close(fd);
    return opened;
}

double openMs(const QString &base, bool closingSave, int *blocksOpened)
{
    double ms = -1.0;
    const int opened = blockFilesOpened(base, [&]() {
        QElapsedTimer timer;
        timer.start();
        arcDataSession session;
        if (session.loadSession(base, base + "/index.corvane_session", closingSave)
            && session.sensorCount() == sensors)
            ms = timer.nsecsElapsed() / 1e6;
    });
    *blocksOpened = qMax(*blocksOpened, opened);
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double minimum(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}

// The baseline: every sensor's index read and split into lines and fields, and
// every sensor folder listed. fields and entries say what was found.
double baselineMs(const QString &base, qint64 *fields, qint64 *entries)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<std::pair<int, int>> spans; // start and length of each field of a line
    *fields = 0;
    *entries = 0;
    for (int i = 0; i < sensors; ++i) {
        const QString folder = base + "/" + serialOf(i);
        QFile file(folder + "/index.dat");
        if (!file.open(QIODevice::ReadOnly))
            return -1.0;
        const QByteArray bytes = file.readAll();
        const char *const begin = bytes.constData();
        const char *const end = begin + bytes.size();
        for (const char *p = begin; p < end;) {
            const char *feed = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            const char *stop = feed ? feed : end;
            spans.clear();
            for (const char *f = p;;) {
                const char *sep = static_cast<const char *>(std::memchr(f, ';', size_t(stop - f)));
                const char *fieldEnd = sep ? sep : stop;
                spans.emplace_back(int(f - begin), int(fieldEnd - f));
                if (!sep)
                    break;
                f = sep + 1;
            }
            *fields += qint64(spans.size());
            p = stop + 1;
        }

        QStringList names;
        std::vector<unsigned char> types;
        DIR *dir = opendir(QFile::encodeName(folder).constData());
        if (!dir)
            return -1.0;
        while (const dirent *d = readdir(dir)) {
            names.append(QFile::decodeName(d->d_name));
            types.push_back(d->d_type);
        }
        closedir(dir);
        *entries += names.size();
    }
    return timer.nsecsElapsed() / 1e6;
}

// One hour around the middle of the session, every sensor, on a freshly opened session.
double queryMs(const QString &base, qint64 samplesEach, qint64 *count)
{
    arcDataSession session;
    session.loadSession(base, base + "/index.corvane_session");
    const quint64 middle = at(samplesEach / 2);
    const quint64 from = middle - hourUs / 2;
    QElapsedTimer timer;
    timer.start();
    *count = 0;
    for (int i = 0; i < sensors; ++i)
        *count += session.getSampleDataForSensorAndInterval(i, from, from + hourUs).size();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    benchSettings settings;
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("TalvorenBench");
    QCoreApplication::setApplicationName("bench_session");
    qInstallMessageHandler(quiet);

    QTemporaryDir tmp;
    const QString large = tmp.path() + "/large";
    const QString small = tmp.path() + "/small";
    const qint64 largeSamples = 864000;
    const qint64 smallSamples = 8640;
    QElapsedTimer timer;
    timer.start();
    if (!build(large, largeSamples) || !build(small, smallSamples)) {
        std::printf("could not build the sessions in %s\n", qPrintable(tmp.path()));
        return 1;
    }
    std::printf("sessions built in %.1f s\n", timer.nsecsElapsed() / 1e9);

    struct kind
    {
        const char *name;
        QString base;
        qint64 samples;
        double open = 0;
        int blocksOpened = 0;
    } kinds[] = {{"large", large, largeSamples}, {"small", small, smallSamples}};
    for (kind &k : kinds) {
        std::vector<double> bare;
        std::vector<double> saved;
        for (int r = 0; r < opens; ++r) {
            bare.push_back(openMs(k.base, false, &k.blocksOpened));
            saved.push_back(openMs(k.base, true, &k.blocksOpened));
        }
        if (minimum(bare) < 0 || minimum(saved) < 0) {
            std::printf("the %s session did not open\n", k.name);
            return 1;
        }
        k.open = minimum(bare);
        arcDataSession session;
        session.loadSession(k.base, k.base + "/index.corvane_session", false);
        std::printf("%s: %d sensors x %lld samples, %d runs and %d events each: open %.2f ms "
                    "(median %.2f), with the closing save %.2f ms (median %.2f), min of %d; "
                    "block files opened: %d\n",
                    k.name, sensors, k.samples, session.sensorAt(0)->runCount(),
                    session.sensorAt(0)->eventCount(), k.open, median(bare), minimum(saved),
                    median(saved), opens, k.blocksOpened);
    }

    std::vector<double> baseline;
    qint64 fields = 0;
    qint64 entries = 0;
    for (int r = 0; r < opens; ++r)
        baseline.push_back(baselineMs(large, &fields, &entries));
    if (minimum(baseline) <= 0) {
        std::printf("the baseline could not read the large session\n");
        return 1;
    }
    std::printf("baseline, large: %lld index fields split, %lld folder entries listed: %.2f ms "
                "(median %.2f), min of %d\n",
                fields, entries, minimum(baseline), median(baseline), opens);

    qint64 largeCount = 0;
    qint64 smallCount = 0;
    const double lq = queryMs(large, largeSamples, &largeCount);
    const double sq = queryMs(small, smallSamples, &smallCount);
    std::printf("one hour in the middle, %d sensors: large %.2f ms (%lld samples), small %.2f ms "
                "(%lld samples)\n",
                sensors, lq, largeCount, sq, smallCount);
    std::printf("history: large %.0f times the small; open: large %.1f times the small\n",
                double(largeSamples) / double(smallSamples), kinds[0].open / kinds[1].open);
    std::printf("ratio: %.2f\n", kinds[0].open / minimum(baseline));
    return 0;
}
