// Bar chart update on a session with 100,000 events spread over a year against the same
// with 10,000 events. Each update is timed twice: back to back (the small session then stays
// in the processor's caches, the large one cannot), and after other work has evicted the
// caches, as between two data updates in the program. Prints the figures and, last,
// "ratio: X": the months level (every event of the year counted), large / small, after
// other work.
#include "arcDataSession.h"
#include "arcGlobalView.h"
#include "benchsettings.h"
#include "corvaneData.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointF>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

const int repetitions = 15;

quint64 localUs(int year, int month, int day)
{
    return microsecondsFromDateTime(QDateTime(QDate(year, month, day), QTime(0, 0), Qt::LocalTime));
}

double medianMs(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

struct Level
{
    double hot = 0;
    double cold = 0;
};

struct Figures
{
    double fill = 0;
    Level years;
    Level months;
    Level days;
    Level hours;
};

// Other work between two updates: walks a buffer larger than the last-level cache.
void evictCaches()
{
    static QVector<quint64> scratch(16 * 1024 * 1024, 1); // 128 MB
    quint64 sum = 0;
    for (int i = 0; i < scratch.size(); i += 8)
        sum += scratch[i]++;
    if (sum == 42)
        std::printf(" ");
}

Level timeUpdates(arcGlobalView& view)
{
    QVector<double> hot;
    QVector<double> cold;
    for (int r = 0; r < repetitions; ++r) {
        QElapsedTimer t;
        t.start();
        view.updateGraph();
        hot << t.nsecsElapsed() / 1e6;
    }
    for (int r = 0; r < repetitions; ++r) {
        evictCaches();
        QElapsedTimer t;
        t.start();
        view.updateGraph();
        cold << t.nsecsElapsed() / 1e6;
    }
    return {medianMs(hot), medianMs(cold)};
}

void select(arcGlobalView& view, int bucket)
{
    QMetaObject::invokeMethod(&view, "onSelected", Qt::DirectConnection,
                              Q_ARG(QPointF, QPointF(bucket, 1.0)));
}

Figures measure(int eventCount)
{
    Figures f;
    QTemporaryDir dir;
    arcDataSession session;
    session.saveSession(dir.path(), dir.path() + "/index.corvane_session", QString());
    corvaneData* store = session.addSensor("KX507-9000-B", "CH1", "127.0.0.1", "80");

    const int year = QDate::currentDate().year() - 1;
    const quint64 start = localUs(year, 1, 1);
    const quint64 end = localUs(year + 1, 1, 1);
    DataTransaction first(start);
    DataTransaction last(end - 1);
    store->addData({first, last});

    const QVector<float> trace{1.0f, 2.0f, 3.0f};
    const QStringList types{"E11", "E12", "E13", "E21", "E22", "E23", "E31", "E32", "E33"};
    const quint64 step = (end - start) / quint64(eventCount);
    QElapsedTimer fill;
    fill.start();
    for (int i = 0; i < eventCount; ++i) {
        store->addEvent(start + quint64(i) * step + quint64(i % 7), 1, trace, trace, trace,
                        eventType(types.at(i % types.size())));
    }
    f.fill = fill.nsecsElapsed() / 1e6;

    arcGlobalView view;
    view.resize(800, 500);
    view.setDataSession(&session);
    view.currentLevel = yearsLevel;
    f.years = timeUpdates(view);
    select(view, 0); // the first year shown is the data's year
    f.months = timeUpdates(view);
    select(view, 5); // June
    f.days = timeUpdates(view);
    select(view, 14); // the 15th
    f.hours = timeUpdates(view);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchSettings settings; // settings written by the session stay apart
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("CorvaneBench");
    QCoreApplication::setApplicationName("bench_barchart");

    const Figures small = measure(10000);
    const Figures large = measure(100000);
    std::printf("bar chart update, median of %d (ms)      10,000 events        100,000 events\n",
                repetitions);
    std::printf("                                   back to back / after other work\n");
    const auto row = [&](const char* name, const Level& a, const Level& b) {
        std::printf("  %-28s %8.3f / %8.3f   %8.3f / %8.3f\n", name, a.hot, a.cold, b.hot, b.cold);
    };
    row("years level", small.years, large.years);
    row("months level (whole year)", small.months, large.months);
    row("days level (one month)", small.days, large.days);
    row("hours level (one day)", small.hours, large.hours);
    std::printf("  (filling the session took %.0f ms and %.0f ms)\n", small.fill, large.fill);
    std::printf("  months level, large / small: back to back %.2f, after other work %.2f\n",
                large.months.hot / small.months.hot, large.months.cold / small.months.cold);
    std::printf("ratio: %.2f\n", large.months.cold / small.months.cold);
    return 0;
}
