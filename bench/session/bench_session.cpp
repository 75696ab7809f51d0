// Opening a session reads its index files, not its samples: a session of
// 4 sensors x 500,000 samples opens about as fast as one of 4 x 5,000 (target:
// ratio of the open times under 2). Then one hour in the middle of each is
// read back, the large session's blocks coming from their files.

#include "arcDataSession.h"
#include "session/sessiontestutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace sessiontest;

namespace {

const int sensors = 4;
const int eventsPerSensor = 50;
const int opens = 7;
const quint64 hourUs = 3600ULL * 1000000ULL;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

QString serialOf(int i)
{
    return QStringLiteral("KX507-8000-B-%1").arg(i + 1);
}

// A session folder with the given number of samples per sensor; the events are
// the same in both sessions, so only the samples differ.
bool build(const QString &base, qint64 samplesEach)
{
    QDir().mkpath(base);
    arcDataSession session;
    if (!session.saveSession(base, base + "/index.corvane_session", QString()))
        return false;
    for (int i = 0; i < sensors; ++i) {
        corvaneData *store = session.addSensor(serialOf(i), "CH", "192.168.0.1", "80");
        const qint64 step = qMax<qint64>(1, samplesEach / eventsPerSensor);
        for (int e = 0; e < eventsPerSensor; ++e)
            store->addEvent(at(step * e) + 5, 10, eventTrace(e), eventTrace(e), eventTrace(e),
                            eventType(0));
        for (qint64 k = 0; k < samplesEach; k += 20000) {
            store->addData(samples(k, qMin<qint64>(20000, samplesEach - k), i));
            if ((k / 20000) % 5 == 4) {
                if (!session.save())
                    return false;
                store->unloadOldData();
            }
        }
    }
    return session.save();
}

double openMs(const QString &base)
{
    QElapsedTimer timer;
    timer.start();
    arcDataSession session;
    if (!session.loadSession(base, base + "/index.corvane_session") || session.sensorCount() != sensors)
        return -1.0;
    return timer.nsecsElapsed() / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("TalvorenBench");
    QCoreApplication::setApplicationName("bench_session");
    qInstallMessageHandler(quiet);

    QTemporaryDir tmp;
    const QString large = tmp.path() + "/large";
    const QString small = tmp.path() + "/small";
    const qint64 largeSamples = 500000;
    const qint64 smallSamples = 5000;
    QElapsedTimer timer;
    timer.start();
    if (!build(large, largeSamples) || !build(small, smallSamples)) {
        std::printf("could not build the sessions in %s\n", qPrintable(tmp.path()));
        return 1;
    }
    std::printf("sessions built in %.1f s\n", timer.nsecsElapsed() / 1e9);

    std::vector<double> largeOpen;
    std::vector<double> smallOpen;
    for (int r = 0; r < opens; ++r) {
        largeOpen.push_back(openMs(large));
        smallOpen.push_back(openMs(small));
    }
    const double l = median(largeOpen);
    const double s = median(smallOpen);
    if (l < 0 || s < 0) {
        std::printf("a session did not open\n");
        return 1;
    }
    std::printf("open, %d sensors x %lld samples: %.2f ms (median of %d)\n", sensors,
                largeSamples, l, opens);
    std::printf("open, %d sensors x %lld samples: %.2f ms (median of %d)\n", sensors,
                smallSamples, s, opens);

    qint64 largeCount = 0;
    qint64 smallCount = 0;
    const double lq = queryMs(large, largeSamples, &largeCount);
    const double sq = queryMs(small, smallSamples, &smallCount);
    std::printf("one hour in the middle, %d sensors: large %.2f ms (%lld samples), small %.2f ms "
                "(%lld samples)\n",
                sensors, lq, largeCount, sq, smallCount);
    std::printf("ratio: %.2f\n", l / s);
    return 0;
}
