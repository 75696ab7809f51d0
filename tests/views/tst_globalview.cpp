/*
 * Drives arcGlobalView as a user does, with mouse clicks on the plot canvas, and reads the bars
 * back from the Qwt chart. A typical test fills a session with samples and events at known local
 * times, hands it to the view, sets the level to years and redraws, then clicks down through
 * months, days and hours. Bucket numbers serve as x coordinates, so the tests that click first
 * show the view and wait for its window. The main fixture builds its dates round the current year;
 * the clock change test uses 2024 and is skipped without Berlin's clock rules.
 */
#include <QtTest>

#include "arcDataSession.h"
#include "arcGlobalView.h"
#include "barChartPicker.h"
#include "corvaneData.h"
#include "eventFilterControl.h"

#include <QCheckBox>
#include <QImage>
#include <QTemporaryDir>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_multi_barchart.h>
#include <qwt_scale_map.h>

using Rows = QVector<QVector<double>>;
Q_DECLARE_METATYPE(Rows)

namespace {

// The view opens on the current year, so fixed dates would drift out of the buckets checked here.
const int Y = QDate::currentDate().year();

// Local wall-clock time to microseconds since 1970, the unit of the stores and of the view's
// signals. The plain Qt values in the clock change test are milliseconds and are multiplied or
// divided by 1000.
quint64 at(int year, int month, int day, int h = 0, int m = 0, int s = 0, int ms = 0)
{
    return microsecondsFromDateTime(
        QDateTime(QDate(year, month, day), QTime(h, m, s, ms), Qt::LocalTime));
}

DataTransaction sample(quint64 t, double voltage)
{
    DataTransaction d(t);
    d.voltage = voltage;
    return d;
}

// Samples of one RF-on run whose record starts exactly at t (the tracker opens it 0.1 s
// before its first on-sample and closes it 3 s after the voltage dropped).
QVector<DataTransaction> runAt(quint64 t)
{
    // The voltage drops at t + 1 s, so the record ends at t + 4 s. The last sample, at t + 5 s,
    // lies past that point and lets the run close.
    return {sample(t + 100000, 50.0), sample(t + 1000000, 0.0), sample(t + 5000000, 0.0)};
}

// QVERIFY leaves a function with a plain return, so this helper has to be void. A failed insert
// marks the test as failed, but the caller goes on.
void addEvent(corvaneData* store, quint64 t, const char* type)
{
    const QVector<float> trace{1.0f, 2.0f, 3.0f};
    QVERIFY(store->addEvent(t, 1, trace, trace, trace, eventType(QString(type))));
}

// Two sensors: A with events on the borders of years, months, days and hours, B with a
// snapshot; a run each.
struct Fixture
{
    // Declared before the session and therefore destroyed after it, so the directory outlives the
    // session saved in it.
    QTemporaryDir dir;
    arcDataSession session;
    corvaneData* a = nullptr;
    corvaneData* b = nullptr;

    Fixture()
    {
        session.saveSession(dir.path(), dir.path() + "/index.corvane_session", QString());
        a = session.addSensor("KX507-0001-A", "CH1", "127.0.0.1", "80");
        b = session.addSensor("KX507-0002-B", "CH2", "127.0.0.1", "80");

        QVector<DataTransaction> samplesA{sample(at(Y - 1, 3, 15, 10), 0.0)};
        samplesA += runAt(at(Y, 2, 1, 5));
        samplesA += runAt(at(Y, 3, 1));
        a->addData(samplesA);
        // The 2014 sample and the 2015 event of this sensor lie before 2016, the first year the
        // view shows for this fixture. They must add neither buckets nor counts.
        QVector<DataTransaction> samplesB{sample(at(2014, 6, 1, 12), 0.0)};
        samplesB += runAt(at(Y, 2, 1, 5, 30));
        b->addData(samplesB);

        // One millisecond before the new year, while the next event falls exactly on it. A bucket
        // includes its start and excludes its end, so the first counts for Y - 1 and the second
        // for Y.
        addEvent(a, at(Y - 1, 12, 31, 23, 59, 59, 999), "E11");
        addEvent(a, at(Y, 1, 1), "E12");
        addEvent(a, at(Y, 2, 1), "E11");
        addEvent(a, at(Y, 2, 1, 5), "E11");
        addEvent(a, at(Y, 2, 1, 5, 59, 59, 999), "E22");
        addEvent(a, at(Y, 2, 2), "E11");
        // Starts exactly where the last year bucket ends, so no bucket may count it: the total for
        // Y stays at 5 for this sensor.
        addEvent(a, at(Y + 1, 1, 1), "E11");
        addEvent(b, at(2015, 5, 5), "E11");
        addEvent(b, at(Y, 2, 1, 5, 30), "SNAP");
    }
};

QwtPlot* plotOf(arcGlobalView& view)
{
    return view.findChild<QwtPlot*>();
}

// Returns one row per bucket with one value per sensor shown. The cast relies on itemList()
// filtering by item type, and first() on the view having a chart attached, which it has even
// before a session is set.
Rows bars(arcGlobalView& view)
{
    const QwtPlotItemList items =
        plotOf(view)->itemList(QwtPlotItem::Rtti_PlotMultiBarChart);
    auto* chart = static_cast<QwtPlotMultiBarChart*>(items.first());
    Rows rows;
    for (size_t i = 0; i < chart->dataSize(); ++i)
        rows << chart->sample(int(i)).set;
    return rows;
}

// The canvas carries pickers of other kinds too, so the type decides. The result is null if there
// is no barChartPicker.
barChartPicker* hoverPicker(arcGlobalView& view)
{
    for (QwtPlotPicker* p : plotOf(view)->canvas()->findChildren<QwtPlotPicker*>()) {
        if (auto* bp = dynamic_cast<barChartPicker*>(p))
            return bp;
    }
    return nullptr;
}

// Bucket k is centred on x = k and reaches from k - 0.5 to k + 0.5, so transforming k hits its
// middle. The map is that of the last drawn chart, whatever level the view has moved to since.
void click(arcGlobalView& view, int bucket)
{
    QwtPlot* plot = plotOf(view);
    const int x = qRound(plot->canvasMap(QwtPlot::xBottom).transform(bucket));
    QTest::mouseClick(plot->canvas(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(x, plot->canvas()->height() / 2));
}

void rightClick(arcGlobalView& view)
{
    QWidget* canvas = plotOf(view)->canvas();
    QTest::mouseClick(canvas, Qt::RightButton, Qt::NoModifier, canvas->rect().center());
}

// Rows of n buckets of two sensors, zero but for the listed ones.
Rows expected(int n, const QMap<int, QVector<double>>& nonZero, int sensors = 2)
{
    // The keys of nonZero must be below n, and each value needs one entry per sensor. An empty map
    // gives zeros only.
    Rows rows(n, QVector<double>(sensors, 0.0));
    for (auto it = nonZero.cbegin(); it != nonZero.cend(); ++it)
        rows[it.key()] = it.value();
    return rows;
}

// 28 or 29, depending on the year the test runs in.
int daysInFebruary()
{
    return QDate(Y, 2, 1).daysInMonth();
}

} // namespace

class tst_globalview : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("CorvaneTest");
        QCoreApplication::setApplicationName("tst_globalview");
        qRegisterMetaType<QVector<eventType>>("QVector<eventType>");
    }

    void construction()
    {
        arcGlobalView view;
        QCOMPARE(view.objectName(), QString("arcGlobalView"));
        QCOMPARE(view.size(), QSize(546, 427));
        QCOMPARE(view.windowTitle(), QString("Form"));
        // The view starts at the deepest level, so tests that want to click down have to set
        // yearsLevel first.
        QCOMPARE(view.currentLevel, int(hoursLevel));
        QwtPlot* plot = plotOf(view);
        QCOMPARE(plot->title().text(), QString("Events"));
        QCOMPARE(plot->axisTitle(QwtPlot::yLeft).text(), QString("Event Count"));
        QCOMPARE(plot->axisTitle(QwtPlot::xBottom).text(), QString("%1-%1").arg(Y));
        // Without a session the chart holds a single bucket with a single zero bar.
        QCOMPARE(bars(view), Rows{{0.0}});
        view.switchToEventsView(false);
        QCOMPARE(plot->title().text(), QString("Runs"));
        QCOMPARE(plot->axisTitle(QwtPlot::yLeft).text(), QString("RF - ON Count"));
    }

    // Counts per bucket at each level, reached by clicks from the years level.
    void bucketCounts_data()
    {
        QTest::addColumn<bool>("events");
        QTest::addColumn<QVector<int>>("clicks");
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QString>("axisTitle");
        const int years = Y - 2016 + 1;
        // Buckets count from 0, with 2016 first: in 2025 there would be 10 of them and the current
        // year would be bucket 9.
        const int thisYear = Y - 2016;
        QTest::newRow("years") << true << QVector<int>{}
                               << expected(years, {{thisYear - 1, {1, 0}}, {thisYear, {5, 1}}})
                               << QString("2016-%1").arg(Y);
        QTest::newRow("months") << true << QVector<int>{thisYear}
                                << expected(12, {{0, {1, 0}}, {1, {4, 1}}}) << QString::number(Y);
        QTest::newRow("days") << true << QVector<int>{thisYear, 1}
                              << expected(daysInFebruary(), {{0, {3, 1}}, {1, {1, 0}}})
                              << QString("%1 %2").arg(QLocale::system().monthName(2)).arg(Y);
        QTest::newRow("hours") << true << QVector<int>{thisYear, 1, 0}
                               << expected(24, {{0, {1, 0}}, {5, {2, 1}}})
                               << QLocale::system().toString(QDate(Y, 2, 1), QLocale::ShortFormat);
        // A run counts in the bucket of its start. The run of 1 March at 00:00 falls in bucket 2,
        // and the two of 1 February in bucket 1, one per sensor.
        QTest::newRow("runs by month") << false << QVector<int>{thisYear}
                                       << expected(12, {{1, {1, 1}}, {2, {1, 0}}})
                                       << QString::number(Y);
        QTest::newRow("runs by hour") << false << QVector<int>{thisYear, 1, 0}
                                      << expected(24, {{5, {1, 1}}})
                                      << QLocale::system().toString(QDate(Y, 2, 1),
                                                                    QLocale::ShortFormat);
    }
    void bucketCounts()
    {
        QFETCH(bool, events);
        QFETCH(QVector<int>, clicks);
        Fixture f;
        arcGlobalView view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setDataSession(&f.session);
        view.currentLevel = yearsLevel; // as the session view does after a hand-over
        // Writing currentLevel draws nothing by itself. This call redraws at the years level, so
        // that the first click meets year buckets.
        view.switchToEventsView(events);
        for (int k : clicks)
            click(view, k);
        // The levels number from years as 0 to hours as 3, so the level equals the count of
        // clicks.
        QCOMPARE(view.currentLevel, clicks.size());
        QTEST(bars(view), "rows");
        QTEST(plotOf(view)->axisTitle(QwtPlot::xBottom).text(), "axisTitle");
    }

    void drillDownAndBack()
    {
        Fixture f;
        arcGlobalView view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy window(&view, SIGNAL(setCurrentDisplayWindow(qulonglong, qulonglong)));

        view.setDataSession(&f.session);
        // Handing over a session draws it at once, at the hours level of 1 January, and announces
        // that day as the window. The window ends at 23:59:59, not at the next midnight.
        QCOMPARE(window.count(), 1);
        QCOMPARE(window.last().at(0).toULongLong(), at(Y, 1, 1));
        QCOMPARE(window.last().at(1).toULongLong(), at(Y, 1, 1, 23, 59, 59));
        QCOMPARE(bars(view), expected(24, {{0, {1, 0}}}));

        view.currentLevel = yearsLevel;
        view.updateGraph();
        click(view, Y - 2016);
        // Months and days are zero-based buckets as well: 4 is May and 16 is the 17th.
        click(view, 4); // May
        click(view, 16); // the 17th
        QCOMPARE(view.currentLevel, int(hoursLevel));
        QCOMPARE(window.last().at(0).toULongLong(), at(Y, 5, 17));

        // The hour's window goes out as display window first, then as the chosen frame.
        QStringList order;
        QList<QPair<qulonglong, qulonglong>> frames;
        connect(&view, &arcGlobalView::setCurrentDisplayWindow, this,
                [&](qulonglong s, qulonglong e) { order << "window"; frames << qMakePair(s, e); });
        connect(&view, &arcGlobalView::timeFrameSelected, this,
                [&](qulonglong s, qulonglong e) { order << "frame"; frames << qMakePair(s, e); });
        click(view, 23);
        QCOMPARE(order, QStringList({"window", "frame"}));
        // The last hour of the day ends at midnight of the 18th. The end is worked out as a moment
        // in time, not as hour 24 of the 17th.
        QCOMPARE(frames.at(1), qMakePair(qulonglong(at(Y, 5, 17, 23)), qulonglong(at(Y, 5, 18))));
        // Hours are the deepest level: a click there picks a frame and does not go further down.
        QCOMPARE(view.currentLevel, int(hoursLevel));

        // Going up keeps the chosen date, so the days of May come back, with a window from 1 May
        // to 1 June.
        rightClick(view);
        QCOMPARE(view.currentLevel, int(daysLevel));
        QCOMPARE(bars(view).size(), 31);
        QCOMPARE(window.last().at(0).toULongLong(), at(Y, 5, 1));
        QCOMPARE(window.last().at(1).toULongLong(), at(Y, 6, 1));
        rightClick(view);
        QCOMPARE(view.currentLevel, int(monthsLevel));
        QCOMPARE(bars(view), expected(12, {{0, {1, 0}}, {1, {4, 1}}}));
        rightClick(view);
        QCOMPARE(view.currentLevel, int(yearsLevel));
        // At the top level a further right click has nowhere to go and leaves the level as it is.
        rightClick(view);
        QCOMPARE(view.currentLevel, int(yearsLevel));
        QCOMPARE(bars(view).size(), Y - 2016 + 1);

        // A right click left of the plot changes nothing.
        const int before = window.count();
        QTest::mouseClick(&view, Qt::RightButton, Qt::NoModifier, QPoint(1, 1));
        QCOMPARE(window.count(), before);
    }

    void filterAndSensors()
    {
        Fixture f;
        arcGlobalView view;
        eventFilterControl filter;
        connect(&filter, SIGNAL(newFilter(QVector<eventType>)), &view,
                SLOT(setCurrentFilter(QVector<eventType>)));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setDataSession(&f.session);
        view.currentLevel = yearsLevel;
        view.updateGraph();
        click(view, Y - 2016);
        click(view, 1);
        click(view, 0);
        QCOMPARE(bars(view), expected(24, {{0, {1, 0}}, {5, {2, 1}}}));

        barChartPicker* picker = hoverPicker(view);
        QVERIFY(picker);
        // Two sensors share bucket 5, which spans 4.5 to 5.5: the left half belongs to sensor 0
        // and the right half to sensor 1. So 4.75 lists the types of the first and 5.25 those of
        // the second.
        QCOMPARE(picker->trackerTextF(QPointF(4.75, 1)).text(), QString(" E11 - 1 \n E22 - 1 \n"));
        QCOMPARE(picker->trackerTextF(QPointF(5.25, 1)).text(), QString(" SNAP - 1 \n"));

        for (QCheckBox* box : qAsConst(filter.typeBoxes)) {
            if (box->text() == "E22" || box->text() == "SNAP")
                box->click();
        }
        // Without E22 and SNAP, hour 5 keeps only the E11 of sensor 0. Sensor 1 still has its
        // column, now zero.
        QCOMPARE(bars(view), expected(24, {{0, {1, 0}}, {5, {1, 0}}}));
        QCOMPARE(picker->trackerTextF(QPointF(4.75, 1)).text(), QString(" E11 - 1 \n"));

        // Switching a sensor off removes its column instead of zeroing it, so the rows shrink to
        // one value. What is left is sensor 1, whose SNAP is still filtered out.
        view.enableDataset(0, false);
        QCOMPARE(bars(view), expected(24, {}, 1));
        QCOMPARE(picker->trackerTextF(QPointF(5, 1)).text(), QString());
        filter.checkAll->click(); // partial -> all
        QCOMPARE(bars(view), expected(24, {{5, {1}}}, 1));

        // The view announces its window when it redraws, so a count of 0 means that nothing was
        // drawn. The old bars stay on the canvas.
        QSignalSpy window(&view, SIGNAL(setCurrentDisplayWindow(qulonglong, qulonglong)));
        view.enableDataset(7, false); // no such sensor: nothing
        view.enableDataset(1, false); // nothing left to draw: no redraw
        QCOMPARE(window.count(), 0);
        QCOMPARE(bars(view), expected(24, {{5, {1}}}, 1));

        // Levels change while nothing is drawn, so a click still meets the 24 hour buckets:
        // at the months level bucket 20 is taken as the last month.
        rightClick(view);
        rightClick(view);
        QCOMPARE(view.currentLevel, int(monthsLevel));
        click(view, 20);
        QCOMPARE(view.currentLevel, int(daysLevel));
        // Switching a sensor on draws again, at the level reached in the meantime: December with
        // its 31 days.
        view.enableDataset(1, true);
        QCOMPARE(bars(view).size(), 31);
        QCOMPARE(plotOf(view)->axisTitle(QwtPlot::xBottom).text(),
                 QString("%1 %2").arg(QLocale::system().monthName(12)).arg(Y));
    }

    void yearRange()
    {
        Fixture first;
        arcGlobalView view;
        view.setDataSession(&first.session);
        view.currentLevel = yearsLevel;
        view.updateGraph();
        QCOMPARE(bars(view).size(), Y - 2016 + 1);

        // A later session does not narrow the range.
        QTemporaryDir dir;
        arcDataSession later;
        later.saveSession(dir.path(), dir.path() + "/index.corvane_session", QString());
        // Samples in Y and Y + 3 move neither end of the range: it does not begin at Y, nor does
        // it stretch to Y + 3.
        later.addSensor("KX507-0003-C", "CH3", "127.0.0.1", "80")
            ->addData({sample(at(Y, 1, 2), 0.0), sample(at(Y + 3, 1, 2), 0.0)});
        view.setDataSession(&later);
        view.currentLevel = yearsLevel;
        view.updateGraph();
        QCOMPARE(bars(view).size(), Y - 2016 + 1);
        QCOMPARE(plotOf(view)->axisTitle(QwtPlot::xBottom).text(), QString("2016-%1").arg(Y));

        // A session without sensors: the current year alone, also once a sensor is added.
        QTemporaryDir emptyDir;
        arcDataSession empty;
        empty.saveSession(emptyDir.path(), emptyDir.path() + "/index.corvane_session", QString());
        view.setDataSession(&empty);
        // Added after the hand-over. The view finds the new store at its next redraw without a
        // second setDataSession(), but keeps the year range it took from the empty session.
        empty.addSensor("KX507-0004-D", "CH4", "127.0.0.1", "80");
        view.currentLevel = yearsLevel;
        view.updateGraph();
        // One column per store of this session: the first session's flags do not carry over.
        QCOMPARE(bars(view), expected(1, {}, 1));
        QCOMPARE(plotOf(view)->axisTitle(QwtPlot::xBottom).text(), QString("%1-%1").arg(Y));
    }

    // Hours of the days the clock moves (Berlin 2024): the skipped hour is empty, the
    // repeated one holds both of its events, and no event is lost or counted twice.
    void clockChangeDays_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QVector<qint64>>("eventsUtcMs");
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<int>("hour");
        QTest::addColumn<qint64>("frameStartUtcMs");
        QTest::addColumn<qint64>("frameEndUtcMs");
        // The events are given in UTC, because 02:30 local time occurs twice on the October day
        // and would not name one moment.
        const auto utc = [](int month, int day, int h, int m) {
            return QDateTime(QDate(2024, month, day), QTime(h, m), Qt::UTC).toMSecsSinceEpoch();
        };
        // 01:30 CET and 03:30 CEST; 02:00 to 03:00 does not exist.
        QTest::newRow("forward") << QDate(2024, 3, 31)
                                 << QVector<qint64>{utc(3, 31, 0, 30), utc(3, 31, 1, 30)}
                                 << expected(24, {{1, {1}}, {3, {1}}}, 1) << 1
                                 << utc(3, 31, 0, 0) << utc(3, 31, 1, 0);
        // 02:30 CEST and 02:30 CET.
        QTest::newRow("back") << QDate(2024, 10, 27)
                              << QVector<qint64>{utc(10, 27, 0, 30), utc(10, 27, 1, 30)}
                              << expected(24, {{2, {2}}}, 1) << 3 << utc(10, 27, 2, 0)
                              << utc(10, 27, 3, 0);
    }
    void clockChangeDays()
    {
        QFETCH(QDate, day);
        QFETCH(QVector<qint64>, eventsUtcMs);
        QFETCH(int, hour);
        // Tests the clock rules themselves, one hour ahead of UTC before the change and two after
        // it, so a zone with the same rules passes under another name.
        if (QDateTime(QDate(2024, 3, 31), QTime(1, 0), Qt::LocalTime).offsetFromUtc() != 3600
            || QDateTime(QDate(2024, 3, 31), QTime(3, 0), Qt::LocalTime).offsetFromUtc() != 7200)
            QSKIP("needs TZ=Europe/Berlin");

        QTemporaryDir dir;
        arcDataSession session;
        session.saveSession(dir.path(), dir.path() + "/index.corvane_session", QString());
        corvaneData* store = session.addSensor("KX507-0005-E", "CH5", "127.0.0.1", "80");
        // The first sample sets the first year of the range, which makes 2024 bucket 0 for the
        // click below. Its voltage is zero, so it starts no run.
        store->addData({sample(at(2024, 1, 2), 0.0)});
        for (qint64 ms : eventsUtcMs)
            addEvent(store, quint64(ms) * 1000, "E11");

        arcGlobalView view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setDataSession(&session);
        view.currentLevel = yearsLevel;
        view.updateGraph();
        click(view, 0); // 2024
        click(view, day.month() - 1);
        click(view, day.day() - 1);
        QCOMPARE(view.currentLevel, int(hoursLevel));
        QTEST(bars(view), "rows");

        QSignalSpy frame(&view, SIGNAL(timeFrameSelected(qulonglong, qulonglong)));
        click(view, hour);
        QCOMPARE(frame.count(), 1);
        QTEST(qint64(frame.at(0).at(0).toULongLong() / 1000), "frameStartUtcMs");
        QTEST(qint64(frame.at(0).at(1).toULongLong() / 1000), "frameEndUtcMs");
    }

    // The buckets fill the canvas, and a bar its bucket, however the chart was laid out
    // since it was drawn.
    void barsFillTheirBuckets_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("buckets");
        // The session's samples lie in the current year alone, so the years level has just one
        // bucket, and its bar has to fill the whole canvas.
        QTest::newRow("years, one bucket") << int(yearsLevel) << 1;
        QTest::newRow("months") << int(monthsLevel) << 12;
    }
    void barsFillTheirBuckets()
    {
        QFETCH(int, level);
        QFETCH(int, buckets);
        QTemporaryDir dir;
        arcDataSession session;
        session.saveSession(dir.path(), dir.path() + "/index.corvane_session", QString());
        corvaneData* a = session.addSensor("KX507-0001-A", "CH1", "127.0.0.1", "80");
        // Both runs fall in February, so only one month has a bar. The check below counts coloured
        // pixels across the whole image, and a bar in a second month would add to the sum.
        QVector<DataTransaction> samples = runAt(at(Y, 2, 1, 5));
        samples += runAt(at(Y, 2, 3));
        a->addData(samples);

        arcGlobalView view;
        view.resize(600, 450);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QwtPlot* plot = plotOf(view);
        // A failed QVERIFY2 leaves only this lambda, and its line number is the same for each
        // call, so the message carries the stage in when.
        const auto check = [&](const QString& when) {
            const QwtScaleMap map = plot->canvasMap(QwtPlot::xBottom);
            const double width = plot->canvas()->contentsRect().width();
            QVERIFY2(qAbs(map.transform(-0.5)) <= 2.0
                         && qAbs(map.transform(buckets - 0.5) - width) <= 2.0,
                     qPrintable(QString("%1: the buckets span %2 .. %3 px of %4")
                                    .arg(when)
                                    .arg(map.transform(-0.5))
                                    .arg(map.transform(buckets - 0.5))
                                    .arg(width)));
            // Sensor 0's bar of February as drawn.
            const QImage image =
                view.exportBarchartAsImage().toImage().convertToFormat(QImage::Format_RGB32);
            // Close to the bottom of the canvas, where even a low bar standing on the axis is cut.
            // The canvas position is used as an image row, so the exported picture has to have the
            // plot's own scale.
            const int y = plot->canvas()->geometry().bottom() - 5;
            int bar = 0;
            for (int x = 0; x < image.width(); ++x) {
                const QColor c(image.pixel(x, y));
                // Matches the blues of sensor 0, such as #039BE5 with blue 229 and red 3. Grid,
                // background and text do not count.
                bar += (c.blue() > 150 && c.red() < 80) ? 1 : 0;
            }
            // With a canvas of 480 px and 12 buckets, a bucket is 40 px wide and a bar of 32 to 41
            // px passes. The lower margin leaves room for a small gap and the border.
            const double bucket = width / buckets;
            QVERIFY2(bar >= bucket - 8 && bar <= bucket + 1,
                     qPrintable(QString("%1: a bar of %2 px in a bucket of %3 px")
                                    .arg(when)
                                    .arg(bar)
                                    .arg(bucket)));
        };
        view.setDataSession(&session);
        view.currentLevel = level;
        view.switchToEventsView(false);
        // The axis ends half a step past the last bucket's centre, 11.5 for twelve buckets, so
        // that the last bar is not cut.
        QCOMPARE(plot->axisScaleDiv(QwtPlot::xBottom).upperBound(), buckets - 0.5);
        check("drawn");
        // The main window gives the chart its room after drawing it.
        for (const QSize size : {QSize(900, 600), QSize(700, 500)}) {
            view.resize(size);
            // Retries while the event loop runs, since the layout may pass the new size on later.
            // Axis and margins take less than 100 px: a view of 900 px needs a canvas wider than
            // 800.
            QTRY_COMPARE(plot->canvas()->width() + 100 > size.width(), true);
            check(QString("resized to %1 px").arg(size.width()));
        }
    }

    void rendered()
    {
        Fixture f;
        arcGlobalView view;
        view.resize(600, 450);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setDataSession(&f.session);
        view.currentLevel = yearsLevel;
        view.updateGraph();
        click(view, Y - 2016);
        click(view, 1);
        // Leads to the hours of 1 February, where both sensors have a bar at hour 5, so both
        // colours must turn up in the picture.
        click(view, 0);

        const QImage image = view.exportBarchartAsImage().toImage().convertToFormat(
            QImage::Format_RGB32);
        QVERIFY(!image.isNull());
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); ++y) {
            // The conversion to RGB32 above makes each pixel one QRgb, which this cast depends on.
            // The mask drops the top byte here and in has(), so that only red, green and blue are
            // compared.
            const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                colours.insert(line[x] & 0xffffff);
        }
        // A blank or single-coloured picture would pass the null check but not this one.
        QVERIFY(colours.size() > 10);
        const auto has = [&](const char* name) { return colours.contains(QColor(name).rgb() & 0xffffff); };
        // Either of two shades per sensor will do.
        QVERIFY(has("#039BE5") || has("#048ACB")); // sensor 0
        QVERIFY(has("#BF0603") || has("#AC0300")); // sensor 1
    }
};

QTEST_MAIN(tst_globalview)
#include "tst_globalview.moc"
