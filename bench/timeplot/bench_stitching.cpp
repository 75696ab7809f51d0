// Time plot redraw of 800,000 samples (10 Hz, 22 hours) with 3,000 events that start exactly
// on a sample's time, against the same with the events between two samples. Times the whole
// redraw and the joining of the event curves into the sensor's curve alone. Prints the figures
// and, last, "ratio: X": the redraw with the events on the samples / between them.
#include "timeplotbench.h"

#include <QElapsedTimer>
#include <cstdio>

using namespace timeplot;

namespace {

const int sampleCount = 800000;
const int eventCount = 3000;
const int repetitions = 7;

struct Figures
{
    double redraw = 0;
    double stitch = 0;
    int points = 0;
};

Figures measure(bool onSamples)
{
    sessionFixture f(1);
    for (int from = 0; from < sampleCount; from += 20000)
        f.addQuietSamples(0, from, 20000, 2.0);
    const int every = sampleCount / eventCount;
    for (int k = 0; k < eventCount; ++k)
        f.addEvent(0, at(k * every + 7) + (onSamples ? 0 : 50000), "E12", 20, 30.0f);

    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    view.setWindow(t0(), at(sampleCount));

    Figures out;
    QVector<double> redraws;
    for (int r = 0; r < repetitions; ++r) {
        QElapsedTimer clock;
        clock.start();
        view.refreshDisplay(0);
        redraws.append(double(clock.nsecsElapsed()) / 1e6);
    }
    out.redraw = medianMs(redraws);

    const QVector<DataTransaction> samples =
        f.session.getSampleDataForSensorAndInterval(0, t0(), at(sampleCount) + 1);
    QVector<double> stitches;
    QVector<double> x;
    QVector<double> y;
    for (int r = 0; r < repetitions; ++r) {
        QElapsedTimer clock;
        clock.start();
        out.points = probe.stitch(samples, &x, &y, false, 0);
        stitches.append(double(clock.nsecsElapsed()) / 1e6);
    }
    out.stitch = medianMs(stitches);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    benchApplication app(argc, argv, "bench_stitching");

    const Figures between = measure(false);
    const Figures on = measure(true);
    std::printf("time plot, %d samples and %d events, median of %d (ms)\n", sampleCount,
                eventCount, repetitions);
    std::printf("                       events between samples   events on samples\n");
    std::printf("  whole redraw         %12.1f             %12.1f\n", between.redraw, on.redraw);
    std::printf("  joining the curves   %12.1f             %12.1f\n", between.stitch, on.stitch);
    std::printf("  points drawn         %12d             %12d\n", between.points, on.points);
    std::printf("ratio: %.2f\n", on.redraw / between.redraw);
    return 0;
}
