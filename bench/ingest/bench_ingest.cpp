// Sample ingest: 2,000,000 samples at 10 Hz with RF on/off runs following a
// recipe, fed to corvaneData::addData in batches of 20 (as the sensor client
// does), against a plain std::vector<DataTransaction> append of the same samples.
// Target: the store takes at least a quarter of the plain append's rate.

#include "corvaneData.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// Must stay a multiple of batchSize: the batch loops in plainRun and storeRun take a full batch
// from each start index without clamping, so a remainder would read past the end of the source.
// 2,000,000 / 20 gives 100,000 whole batches.
const int totalSamples = 2000000;
const int batchSize = 20;
const quint64 t0 = 1700000000000000ULL;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// 65 s on (3 steps of 20, 30 and 10 s), 20 s off, at 10 Hz.
std::vector<DataTransaction> makeSamples()
{
    std::vector<DataTransaction> out;
    out.reserve(totalSamples);
    for (int i = 0; i < totalSamples; ++i) {
        // Position in an 850-sample (85 s) cycle: k 0 to 649 is on, 650 to 849 is off. The last
        // cycle is cut short after 800 samples, so its on part is still complete.
        const int k = i % 850;
        const double v = k < 650 ? 200.0 + (k % 7) : 0.5;
        // Times are in microseconds, 100,000 apart for 10 Hz. The index is widened first because
        // the product reaches about 2e11, too large for an int. At 200 V the current is 4.0 and
        // -2.5.
        DataTransaction s(t0 + quint64(i) * 100000ULL, 13560000.0, v, v / 50.0, -v / 80.0);
        s.numberOfPulses = k % 3;
        s.eventCounts[0] = k % 2;
        out.push_back(s);
    }
    return out;
}

Recipe benchRecipe()
{
    Recipe r;
    r.setName(QStringLiteral("BenchRecipe"));
    const int durations[] = {20, 30, 10};
    for (int i = 0; i < 3; ++i) {
        r.addStep();
        r.setStepName(i, QStringLiteral("Step %1").arg(i + 1));
        r.setDuration(i, durations[i]);
        r.setRfOnOffSwitchTime(i, 3000);
        r.setNoiseFilterLength(i, 32);
    }
    return r;
}

// Returns samples per second. The reserve falls inside the timed stretch, so its allocation
// counts; the size check comes after the clock is read.
double plainRun(const std::vector<DataTransaction> &source, bool reserved)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<DataTransaction> plain;
    if (reserved)
        plain.reserve(source.size());
    for (size_t i = 0; i < source.size(); i += batchSize)
        plain.insert(plain.end(), source.begin() + i, source.begin() + i + batchSize);
    const qint64 ns = timer.nsecsElapsed();
    if (plain.size() != source.size())
        std::printf("plain append lost samples\n");
    return double(source.size()) / (double(ns) / 1e9);
}

// Every call starts with an empty store in its own temporary folder, so rounds don't build on each
// other. The folder is declared first and therefore outlives the store.
double storeRun(const std::vector<DataTransaction> &source, int *runsFound)
{
    QTemporaryDir dir;
    corvaneData store(dir.path(), QStringLiteral("KX507-BENCH"), QStringLiteral("CH-1"),
                      QStringLiteral("127.0.0.1"), QStringLiteral("80"));
    store.setRecipe(benchRecipe(), false);
    QElapsedTimer timer;
    timer.start();
    bool ok = true;
    for (size_t i = 0; i < source.size(); i += batchSize) {
        // Building and filling the batch is timed too, and so counts against the store.
        QVector<DataTransaction> batch(batchSize);
        std::copy(source.begin() + i, source.begin() + i + batchSize, batch.begin());
        // addData stands on the left of && so that it still runs after an earlier batch was
        // refused.
        ok = store.addData(batch) && ok;
    }
    const qint64 ns = timer.nsecsElapsed();
    if (!ok)
        std::printf("store refused a batch\n");
    *runsFound = store.runCount();
    return double(source.size()) / (double(ns) / 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet); // the tracker logs every run
    const std::vector<DataTransaction> source = makeSamples();

    double bestPlain = 0;
    double bestReserved = 0;
    double bestStore = 0;
    int runs = 0;
    // The best of three rounds is kept for each figure, which damps disturbance from other load.
    for (int round = 0; round < 3; ++round) {
        bestPlain = qMax(bestPlain, plainRun(source, false));
        bestReserved = qMax(bestReserved, plainRun(source, true));
        bestStore = qMax(bestStore, storeRun(source, &runs));
    }
    std::printf("samples: %d in batches of %d\n", totalSamples, batchSize);
    std::printf("plain std::vector append: %.2f Msamples/s\n", bestPlain / 1e6);
    std::printf("plain std::vector append, room reserved: %.2f Msamples/s\n", bestReserved / 1e6);
    std::printf("corvaneData::addData:     %.2f Msamples/s (%d runs found)\n", bestStore / 1e6,
                runs);
    std::printf("target: store >= 0.25 of plain; the ratio uses the faster plain figure\n");
    std::printf("ratio: %.3f\n", bestStore / qMax(bestPlain, bestReserved));
    return 0;
}
