// Hover information over the time plot, per mouse move, for an hour (36,000 samples at 10 Hz)
// and for 22 hours (800,000 samples), both with an event every 266 samples. The plot's own
// hover (binary search, marker painted above the canvas) against, side by side, what each move
// cost before: a look at every drawn point and a redraw of the whole plot. Prints the figures
// and, last, "ratio: X": 22 hours, the plot's hover / the look at every point and redraw.
#include "timeplotbench.h"

#include <QElapsedTimer>
#include <cmath>
#include <cstdio>

using namespace timeplot;

namespace {

const int moves = 200;

struct Figures
{
    double hover = 0;
    double scan = 0;
    double scanAndRedraw = 0;
};

Figures measure(int sampleCount)
{
    sessionFixture f(1);
    for (int from = 0; from < sampleCount; from += 20000)
        f.addQuietSamples(0, from, qMin(20000, sampleCount - from), 2.0);
    for (int i = 7; i < sampleCount; i += 266)
        f.addEvent(0, at(i) + 50000, "E12", 20, 30.0f);

    arcPlotDisplay view;
    view.setDataSession(&f.session);
    view.setWindow(t0(), at(sampleCount));
    showView(view);
    child<QPushButton>(view, "infoControl")->click();
    QCoreApplication::processEvents();
    extendedTrackingPlot* plot = plotOf(view);
    const int width = plot->canvas()->width();

    Figures out;
    QVector<double> times;
    for (int m = 0; m < moves; ++m) {
        const QPointF mouse(double((m * 37) % width), 20.0);
        QElapsedTimer clock;
        clock.start();
        emit plot->mouseMoved(mouse);
        QCoreApplication::processEvents();
        times.append(double(clock.nsecsElapsed()) / 1e6);
    }
    out.hover = medianMs(times);

    // Before: every point of every curve, then the marker moved by redrawing the plot.
    QVector<double> xs;
    QVector<double> ys;
    for (QwtPlotCurve* c : curves(view)) {
        for (const QPointF& p : points(c)) {
            xs.append(p.x());
            ys.append(p.y());
        }
    }
    QVector<double> scans;
    times.clear();
    QwtPlotMarker* marker = nullptr;
    for (int m = 0; m < moves; ++m) {
        const QPointF mouse(double((m * 37) % width), 20.0);
        QElapsedTimer clock;
        clock.start();
        const double x = plot->invTransform(QwtPlot::xBottom, qRound(mouse.x()));
        double y = 0.0;
        double best = 100000.0;
        for (int p = 0; p < xs.size(); ++p) {
            if (ys.at(p) == 0.0)
                continue;
            const double d = std::fabs(x + 1.0 - xs.at(p));
            if (d < best) {
                best = d;
                if (std::fabs(x - xs.at(p)) < 100.0)
                    y = ys.at(p);
            }
        }
        scans.append(double(clock.nsecsElapsed()) / 1e6);
        delete marker;
        marker = plot->addMarker(x, y == 0.0 ? 1.0 : y, Qt::red, "before", QwtSymbol::Cross);
        plot->replot();
        QCoreApplication::processEvents();
        times.append(double(clock.nsecsElapsed()) / 1e6);
    }
    out.scan = medianMs(scans);
    out.scanAndRedraw = medianMs(times);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    benchApplication app(argc, argv, "bench_hover");

    const Figures hour = measure(36000);
    const Figures day = measure(800000);
    std::printf("hover information per mouse move, median of %d moves (ms)\n", moves);
    std::printf("                                           an hour     22 hours\n");
    std::printf("  the plot's hover (search and paint)   %9.3f    %9.3f\n", hour.hover, day.hover);
    std::printf("  before: look at every point           %9.3f    %9.3f\n", hour.scan, day.scan);
    std::printf("  before: look and redraw the plot      %9.3f    %9.3f\n", hour.scanAndRedraw,
                day.scanAndRedraw);
    std::printf("ratio: %.4f\n", day.hover / day.scanAndRedraw);
    return 0;
}
