// Memory of a store that holds 2,000,000 samples (10 Hz, about 55 hours) while
// only a one-hour window is loaded: full blocks are written to their files and
// unloaded as the store fills, then a one-hour window is queried. The peak
// resident size (VmHWM) above the empty store is compared with the same samples
// held in a plain std::vector. Target: under 50 MB above the empty store.

#include "corvaneData.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

const int totalSamples = 2000000;
const int batchSize = 20;
const quint64 t0 = 1700000000000000ULL;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// kB of a /proc/self/status field.
qint64 status(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

DataTransaction sampleAt(int i)
{
    const int k = i % 850;
    const double v = k < 650 ? 200.0 + (k % 7) : 0.5;
    return DataTransaction(t0 + quint64(i) * 100000ULL, 13560000.0, v, v / 50.0, -v / 80.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    QTemporaryDir dir;

    corvaneData store(dir.path(), QStringLiteral("KX507-MEM"), QStringLiteral("CH-1"),
                      QStringLiteral("127.0.0.1"), QStringLiteral("80"));
    const qint64 emptyRss = status("VmRSS:");

    int written = 0;
    for (int i = 0; i < totalSamples; i += batchSize) {
        QVector<DataTransaction> batch;
        batch.reserve(batchSize);
        for (int k = 0; k < batchSize; ++k)
            batch.append(sampleAt(i + k));
        store.addData(batch);
        // Write each block once it is full, as the periodic save does, and let
        // the store drop what no view needs.
        if (store.blockCount() - 1 > written) {
            for (; written < store.blockCount() - 1; ++written)
                store.blockAt(written).toFile(dir.path(),
                                              QStringLiteral("block_%1.corvanedata").arg(written + 1));
            store.unloadOldData();
        }
    }
    const qint64 filledRss = status("VmRSS:");
    const qint64 filledPeak = status("VmHWM:");

    const quint64 hour = 3600ULL * 1000000ULL;
    const quint64 from = t0 + 20 * hour;
    QVector<DataTransaction> window;
    store.getDataInInterval(from, from + hour, window);
    const qint64 queryRss = status("VmRSS:");
    const qint64 storePeak = status("VmHWM:");
    int loaded = 0;
    for (int b = 0; b < store.blockCount(); ++b)
        loaded += store.blockAt(b).isLoaded() ? 1 : 0;

    // Baseline: the same samples in a plain vector.
    const qint64 beforePlain = status("VmRSS:");
    qint64 plainRss = 0;
    {
        std::vector<DataTransaction> plain;
        for (int i = 0; i < totalSamples; ++i)
            plain.push_back(sampleAt(i));
        plainRss = status("VmRSS:") - beforePlain;
    }

    const double mb = 1024.0;
    const double storeDelta = (storePeak - emptyRss) / mb;
    std::printf("samples: %d in %d blocks, %d loaded after a one-hour query (%d samples)\n",
                totalSamples, store.blockCount(), loaded, window.size());
    std::printf("empty store RSS: %.1f MB\n", emptyRss / mb);
    std::printf("after filling: %.1f MB above empty; after the query: %.1f MB above empty\n",
                (filledRss - emptyRss) / mb, (queryRss - emptyRss) / mb);
    std::printf("peak while filling: %.1f MB above empty\n", (filledPeak - emptyRss) / mb);
    std::printf("peak (VmHWM) above the empty store: %.1f MB (target < 50 MB)\n", storeDelta);
    std::printf("plain std::vector of the same samples: %.1f MB\n", plainRss / mb);
    std::printf("ratio: %.3f\n", storeDelta / (plainRss / mb));
    return 0;
}
