// Bar chart update on a session with 100,000 events spread over a year against the same
// with 10,000 events. Prints the figures and, last, "ratio: X" (months level, large / small).
#include "arcDataSession.h"
#include "arcGlobalView.h"
#include "corvaneData.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointF>
#include <QStandardPaths>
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

struct Figures
{
    double fill = 0;
    double years = 0;
    double months = 0;
    double days = 0;
    double hours = 0;
};

double timeUpdates(arcGlobalView& view)
{
    QVector<double> times;
    for (int r = 0; r < repetitions; ++r) {
        QElapsedTimer t;
        t.start();
        view.updateGraph();
        times << t.nsecsElapsed() / 1e6;
    }
    return medianMs(times);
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
    QStandardPaths::setTestModeEnabled(true); // settings written by the session stay apart
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("CorvaneBench");
    QCoreApplication::setApplicationName("bench_barchart");

    const Figures small = measure(10000);
    const Figures large = measure(100000);
    std::printf("bar chart update, median of %d (ms)   10,000 events   100,000 events\n",
                repetitions);
    std::printf("  years level                         %10.3f       %10.3f\n", small.years,
                large.years);
    std::printf("  months level (whole year)           %10.3f       %10.3f\n", small.months,
                large.months);
    std::printf("  days level (one month)              %10.3f       %10.3f\n", small.days,
                large.days);
    std::printf("  hours level (one day)               %10.3f       %10.3f\n", small.hours,
                large.hours);
    std::printf("  (filling the session took %.0f ms and %.0f ms)\n", small.fill, large.fill);
    std::printf("ratio: %.2f\n", large.months / small.months);
    return 0;
}
