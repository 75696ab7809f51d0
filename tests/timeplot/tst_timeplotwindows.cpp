// Windows of the time plot: setting a window, the live window, zoom, pan, live scrolling,
// the published window, display modes and the time axis of the overlay modes.

#include "timeplottestutil.h"

#include "extendedDateScaleDraw.h"

#include <QSignalSpy>
#include <qwt_scale_div.h>

using namespace timeplot;

namespace {

constexpr quint64 oneHour = 3600000000ULL;

quint64 publishedStart()
{
    return QSettings().value("exportDialog/startWindow").toULongLong();
}

quint64 publishedEnd()
{
    return QSettings().value("exportDialog/endWindow").toULongLong();
}

} // namespace

class tst_timeplotwindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateSettings("tst_timeplotwindows"); }
    void init() { QSettings().clear(); }

    void setWindowDetailThreshold_data();
    void setWindowDetailThreshold();
    void setWindowWithTheSameWindowDoesNothing();
    void liveWindow();
    void zoomIntoDetailAndBack();
    void zoomBackToBaseYieldsInRunsView();
    void autoScalingKeepsLiveScrolling();
    void panPublishesTheAxis();
    void modeSwitches();
    void sameHourAfterAModeSwitchIsDrawn();
    void redrawRefusedDuringASwitchFollowsIt();
    void overlayTimeAxis();
    void timeAxisTitleInEveryLocale_data();
    void timeAxisTitleInEveryLocale();
    void timeAxisBeforeAnyWindow_data();
    void timeAxisBeforeAnyWindow();
    void shortWindowTickLabels_data();
    void shortWindowTickLabels();
};

void tst_timeplotwindows::setWindowDetailThreshold_data()
{
    QTest::addColumn<quint64>("start");
    QTest::addColumn<quint64>("end");
    QTest::addColumn<bool>("detail");
    const quint64 s = t0();
    QTest::newRow("4999999 us") << s << s + 4999999 << true;
    QTest::newRow("5000000 us") << s << s + 5000000 << false;
    QTest::newRow("wider than 2^32 us") << s << s + (quint64(1) << 32) + 1000 << false;
    QTest::newRow("end before start") << s << s - 1000 << false;
}

void tst_timeplotwindows::setWindowDetailThreshold()
{
    QFETCH(quint64, start);
    QFETCH(quint64, end);
    QFETCH(bool, detail);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setWindow(start, end);
    QCOMPARE(probe.detailMode(), detail);
    QCOMPARE(probe.baseStart(), start);
    QCOMPARE(probe.baseEnd(), end);
    QCOMPARE(probe.currentStart(), start);
    QCOMPARE(probe.currentEnd(), end);
    // Setting a window publishes nothing.
    QCOMPARE(publishedStart(), quint64(0));
    QCOMPARE(publishedEnd(), quint64(0));
}

void tst_timeplotwindows::setWindowWithTheSameWindowDoesNothing()
{
    sessionFixture f(1);
    f.addQuietSamples(0, 0, 20, 2.0);
    arcPlotDisplay view;
    view.setDataSession(&f.session);
    view.setWindow(t0(), t0() + 60000000);
    const int drawn = points(curve(view, serial(0))).size();
    QCOMPARE(drawn, 19);

    f.addQuietSamples(0, 20, 10, 2.0);
    plotOf(view)->setAxisScale(QwtPlot::xBottom, 1.0, 2.0);
    view.setWindow(t0(), t0() + 60000000, true);
    plotOf(view)->replot();
    QCOMPARE(plotOf(view)->axisScaleDiv(QwtPlot::xBottom).lowerBound(), 1.0);
    QCOMPARE(points(curve(view, serial(0))).size(), drawn);
}

void tst_timeplotwindows::liveWindow()
{
    sessionFixture f(2);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    qint64 now = qint64(at(0) / 1000);
    view.setClock([&now] { return now; });
    view.setDataSession(&f.session);
    view.fillSensorComboBox(liveView);
    auto* selector = child<QComboBox>(view, "cb_sensorSelector");
    selector->setCurrentIndex(1);

    // Before any run: from 10 ms before the first computation to a second after the clock.
    const quint64 first = quint64(now) * 1000;
    view.computeLiveWindow();
    QCOMPARE(probe.baseStart(), first - 10000);
    QCOMPARE(probe.baseEnd(), first + 1000000);
    now += 2000;
    view.computeLiveWindow();
    QCOMPARE(probe.baseStart(), first - 10000);
    QCOMPARE(probe.baseEnd(), quint64(now) * 1000 + 1000000);

    // Never wider than one hour.
    now += 2 * 3600 * 1000;
    view.computeLiveWindow();
    QCOMPARE(probe.baseEnd(), quint64(now) * 1000 + 1000000);
    QCOMPARE(probe.baseEnd() - probe.baseStart(), oneHour);

    // RF on: from 0.1 s before the run's start, also after the run has ended.
    QVector<DataTransaction> run;
    for (int i = 0; i < 10; ++i)
        run.append(sample(at(100 + i), 50.0));
    QVERIFY(f.stores[0]->addData(run));
    QVERIFY(f.stores[0]->getRfOnTracker()->isRfOn());
    now = qint64(at(110) / 1000);
    view.computeLiveWindow();
    QCOMPARE(probe.baseStart(), at(100) - 100000);
    QVector<DataTransaction> off;
    for (int i = 110; i < 160; ++i)
        off.append(sample(at(i), 0.0));
    QVERIFY(f.stores[0]->addData(off));
    QVERIFY(!f.stores[0]->getRfOnTracker()->isRfOn());
    now = qint64(at(200) / 1000);
    view.computeLiveWindow();
    QCOMPARE(probe.baseStart(), at(100) - 100000);
    QCOMPARE(probe.baseEnd(), at(200) + 1000000);

    // A sensor that never saw a run keeps the start found last instead of the epoch.
    selector->setCurrentIndex(2);
    view.computeLiveWindow();
    QCOMPARE(probe.baseStart(), at(100) - 100000);

    QCOMPARE(publishedStart(), quint64(0));
    QCOMPARE(publishedEnd(), quint64(0));
}

void tst_timeplotwindows::zoomIntoDetailAndBack()
{
    sessionFixture f(1);
    f.addQuietSamples(0, 0, 600, 2.0);
    const quint64 eventStart = at(300) + 50000;
    f.addEvent(0, eventStart, "E13", 200, 60.0f);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    view.setWindow(t0(), t0() + oneHour);
    showView(view);

    arcEvent* event = f.event(0, eventStart);
    const QVector<DataTransaction> trace = event->getSamples();
    QVERIFY(trace.size() >= 3);
    const QPointF tracePoint(double(trace.at(1).time) * 0.001, trace.at(1).voltage);
    const QPointF summaryPoint(double(eventStart + 10) * 0.001, event->maxSummary().voltage);
    QVERIFY(hasPoint(curve(view, serial(0)), summaryPoint));

    // Zoom to a minute around the event, then drag 80 pixels (under 5 s): the detail mode
    // draws the event's whole trace.
    const double mid = double(eventStart) * 0.001;
    probe.zoomToRect(mid - 30000.0, 0.0, mid + 30000.0, 100.0);
    QVERIFY(!probe.detailMode());
    QWidget* canvas = plotOf(view)->canvas();
    const QPoint from = pixelOf(view, QPointF(mid - 2000.0, 80.0));
    drag(canvas, from, from + QPoint(80, 200));
    QCOMPARE(probe.zoomer()->zoomRectIndex(), 2u);
    QVERIFY(probe.detailMode());
    QVERIFY(hasPoint(curve(view, serial(0)), tracePoint));
    QVERIFY(!hasPoint(curve(view, serial(0)), summaryPoint));
    QCOMPARE(publishedStart(), probe.currentStart());
    QVERIFY(probe.currentEnd() - probe.currentStart() < 5000000);

    // One step back: the detail mode ends and the summaries are drawn again.
    QTest::mouseClick(canvas, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    QCOMPARE(probe.zoomer()->zoomRectIndex(), 1u);
    QVERIFY(!probe.detailMode());
    QVERIFY(hasPoint(curve(view, serial(0)), summaryPoint));
}

void tst_timeplotwindows::zoomBackToBaseYieldsInRunsView()
{
    sessionFixture f(1);
    f.addQuietSamples(0, 0, 600, 2.0);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    view.setWindow(t0(), t0() + oneHour);
    showView(view);
    QSignalSpy yield(&view, SIGNAL(yieldView()));
    QSignalSpy window(&view, SIGNAL(setCurrentDisplayWindow(qulonglong, qulonglong)));

    QWidget* canvas = plotOf(view)->canvas();
    drag(canvas, QPoint(100, 50), QPoint(300, 150));
    QCOMPARE(probe.zoomer()->zoomRectIndex(), 1u);
    QVERIFY(!window.isEmpty());
    // The published start keeps its microseconds; the current window whole milliseconds.
    QCOMPARE(window.last().at(0).toULongLong() / 1000, probe.currentStart() / 1000);
    QVERIFY(yield.isEmpty());

    // Back at the base, fitted to the drawn values: the session view goes back to the chart.
    QTest::mouseClick(canvas, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    QCOMPARE(yield.size(), 1);
    QCOMPARE(probe.currentStart(), t0());
}

void tst_timeplotwindows::autoScalingKeepsLiveScrolling()
{
    sessionFixture f(1);
    f.addQuietSamples(0, 0, 600, 2.0);
    f.stores[0]->setConnected(true);
    arcPlotDisplay view;
    qint64 now = qint64(at(590) / 1000);
    view.setClock([&now] { return now; });
    view.setDataSession(&f.session);
    QVERIFY(view.switchDisplayMode(liveView));
    QVERIFY(view.switchDisplayMode(runsView));
    QVERIFY(view.switchDisplayMode(liveView)); // not the first time: it scales itself
    showView(view);
    auto* scrolling = child<QPushButton>(view, "b_enableAutoScrolling");
    QVERIFY(view.isAutoScrolling());
    QCOMPARE(scrolling->styleSheet(), QString("background-color: #848AE2; color: black;"));

    // The plot's own scaling: the Auto Scale button, another meter channel, a redraw.
    child<QPushButton>(view, "setOptZoom")->click();
    QVERIFY(view.isAutoScrolling());
    child<QRadioButton>(view, "rb_pulseNumber")->click();
    QVERIFY(view.isAutoScrolling());
    child<QRadioButton>(view, "rb_voltage")->click();
    now += 1000;
    QVERIFY(view.refreshDisplay(0));
    QVERIFY(view.isAutoScrolling());

    // A zoom by the user stops it; so does a pan; the button starts it again.
    drag(plotOf(view)->canvas(), QPoint(100, 50), QPoint(300, 150));
    QVERIFY(!view.isAutoScrolling());
    QCOMPARE(scrolling->styleSheet(), QString());
    QTest::mouseClick(scrolling, Qt::LeftButton);
    QVERIFY(view.isAutoScrolling());
    drag(plotOf(view)->canvas(), QPoint(300, 100), QPoint(200, 100), Qt::MiddleButton);
    QVERIFY(!view.isAutoScrolling());

    // "Connect All" outside the live view leaves the shown window alone.
    QVERIFY(view.switchDisplayMode(runsView));
    view.setWindow(t0(), t0() + oneHour);
    arcPlotDisplayProbe probe(view);
    view.setAutoScrolling(true);
    QCOMPARE(probe.baseStart(), t0());
    QCOMPARE(probe.baseEnd(), t0() + oneHour);
}

void tst_timeplotwindows::panPublishesTheAxis()
{
    sessionFixture f(1);
    f.addQuietSamples(0, 0, 600, 2.0);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    view.setWindow(t0(), t0() + oneHour);
    showView(view);
    QSignalSpy window(&view, SIGNAL(setCurrentDisplayWindow(qulonglong, qulonglong)));

    child<QPushButton>(view, "panControl")->click();
    QVERIFY(probe.secondPanner()->isEnabled());
    QVERIFY(!probe.zoomer()->isEnabled());
    drag(plotOf(view)->canvas(), QPoint(400, 100), QPoint(300, 100));

    extendedTrackingPlot* plot = plotOf(view);
    QVERIFY(plot->xStartUs() > t0());
    QCOMPARE(publishedStart(), plot->xStartUs());
    QCOMPARE(publishedEnd(), plot->xEndUs());
    QCOMPARE(probe.currentStart(), plot->xStartUs());
    QCOMPARE(window.size(), 1);
    QCOMPARE(window.last().at(1).toULongLong(), plot->xEndUs());
}

void tst_timeplotwindows::modeSwitches()
{
    sessionFixture f(1);
    f.addQuietSamples(0, 0, 60, 2.0);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setClock([] { return qint64(at(50) / 1000); });
    view.setDataSession(&f.session);
    auto* panel = child<QGroupBox>(view, "sensorData");
    auto* values = child<QComboBox>(view, "currentVal");
    QSignalSpy normal(&view, SIGNAL(returnToNormalMode()));

    QVERIFY(view.switchDisplayMode(liveView));
    QCOMPARE(probe.displayMode(), int(liveView));
    QVERIFY(!panel->isHidden());
    QVERIFY(probe.meterTimer()->isActive());
    QCOMPARE(probe.meterTimer()->interval(), 300);
    QVERIFY(values->isHidden());
    QVERIFY(!child<QComboBox>(view, "cb_sensorSelector")->isHidden());
    QVERIFY(!child<QPushButton>(view, "b_enableAutoScrolling")->isHidden());
    QVERIFY(view.refreshDisplay(0));
    QVERIFY(curve(view, serial(0)));

    // The mode in force again: only the panel part; the plot keeps its drawing.
    view.enableSummaryView(true);
    QVERIFY(view.switchDisplayMode(liveView));
    QVERIFY(probe.summary()->isHidden());
    QVERIFY(!child<QWidget>(view, "plotWidget")->isHidden());
    QVERIFY(curve(view, serial(0)));

    // An unknown mode: everything hidden and stopped, the mode stays.
    QVERIFY(view.switchDisplayMode(7));
    QVERIFY(panel->isHidden());
    QVERIFY(!probe.meterTimer()->isActive());
    QVERIFY(probe.overlayTable()->isHidden());
    QCOMPARE(probe.displayMode(), int(liveView));

    // Refused while a redraw holds the display lock.
    probe.displayMutex().lock();
    QTest::ignoreMessage(QtDebugMsg,
                         "WARNING: mutex lock failed! Buttons not updated xxxxxxxxxxxxxxxx");
    QVERIFY(!view.switchDisplayMode(runsView));
    probe.displayMutex().unlock();
    QCOMPARE(probe.displayMode(), int(liveView));

    QVERIFY(view.switchDisplayMode(runsView));
    QCOMPARE(normal.size(), 1);
    QCOMPARE(values->count(), 20);
    QVERIFY(!values->isHidden());
    QVERIFY(child<QComboBox>(view, "cb_sensorSelector")->isHidden());
    QVERIFY(curves(view).isEmpty());

    QVERIFY(view.switchDisplayMode(runsOverlay));
    QVERIFY(!probe.overlayTable()->isHidden());
    QCOMPARE(probe.overlayTable()->listType(), 0);
    QCOMPARE(probe.baseStart(), quint64(0));
    QCOMPARE(probe.baseEnd(), oneHour);
    QCOMPARE(values->count(), 20);
    QVERIFY(plotOf(view)->axisTitle(QwtPlot::xBottom).text().isEmpty());

    QVERIFY(view.switchDisplayMode(eventsOverlay));
    QCOMPARE(probe.overlayTable()->listType(), 1);
    QCOMPARE(probe.baseEnd(), quint64(100000));
    QCOMPARE(values->count(), 2);
    QCOMPARE(values->itemText(1), QString("Avg. Current [A]"));

    QVERIFY(view.switchDisplayMode(eventsView));
    QCOMPARE(normal.size(), 2);
    QVERIFY(probe.overlayTable()->isHidden());
    QCOMPARE(values->count(), 20);
}

void tst_timeplotwindows::sameHourAfterAModeSwitchIsDrawn()
{
    sessionFixture f(1);
    f.addQuietSamples(0, 0, 60, 2.0);
    arcPlotDisplay view;
    view.setDataSession(&f.session);
    QVERIFY(view.switchDisplayMode(runsView));
    view.setWindow(t0(), t0() + oneHour);
    QVERIFY(curve(view, serial(0)));

    QVERIFY(view.switchDisplayMode(eventsView));
    QVERIFY(curves(view).isEmpty());
    view.setWindow(t0(), t0() + oneHour);
    QVERIFY(curve(view, serial(0)));
    QCOMPARE(points(curve(view, serial(0))).size(), 59);
}

// The redraws that entering the live view asks for while the switch holds the display lock
// are done once it lets go: the live window is drawn without waiting for new data.
void tst_timeplotwindows::redrawRefusedDuringASwitchFollowsIt()
{
    sessionFixture f(1);
    f.addQuietSamples(0, 0, 60, 2.0);
    arcPlotDisplay view;
    view.setClock([] { return qint64(at(50) / 1000); });
    view.setDataSession(&f.session);
    QVERIFY(view.switchDisplayMode(liveView));
    QVERIFY(hasPoint(curve(view, serial(0)), QPointF(double(at(56)) * 0.001, 2.0 + 55 % 5)));
    QVERIFY(curve(view, serial(0))->isVisible());

    // The runs view stays empty until a window is picked; the live view after it is drawn.
    QVERIFY(view.switchDisplayMode(runsView));
    QVERIFY(curves(view).isEmpty());
    QVERIFY(view.switchDisplayMode(liveView));
    QVERIFY(hasPoint(curve(view, serial(0)), QPointF(double(at(56)) * 0.001, 2.0 + 55 % 5)));
    QVERIFY(curve(view, serial(0))->isVisible());
}

void tst_timeplotwindows::overlayTimeAxis()
{
    arcPlotDisplay view;
    showView(view);
    extendedTrackingPlot* plot = plotOf(view);
    auto* draw = dynamic_cast<extendedDateScaleDraw*>(plot->axisScaleDraw(QwtPlot::xBottom));
    QVERIFY(draw);

    // Events overlay: milliseconds since the event's start, large values as whole numbers.
    QVERIFY(view.switchDisplayMode(eventsOverlay));
    QCOMPARE(int(draw->mode), int(eventsOverlay));
    plot->setAxisScale(QwtPlot::xBottom, 0.0, 5000000.0);
    plot->replot();
    const QList<double> ticks = plot->axisScaleDiv(QwtPlot::xBottom).ticks(QwtScaleDiv::MajorTick);
    QVERIFY(ticks.size() >= 3);
    for (double v : ticks) {
        const QString text = draw->label(v).text();
        QCOMPARE(text, QString::number(v, 'f', 0) + " ms");
    }
    QCOMPARE(draw->label(20.0).text(), QString("20 ms"));
    QCOMPARE(draw->label(0.00001).text(), QString("0 ms"));

    // Runs overlay at millisecond steps: the milliseconds since the run's start.
    QVERIFY(view.switchDisplayMode(runsOverlay));
    QCOMPARE(int(draw->mode), int(runsOverlay));
    plot->setAxisScale(QwtPlot::xBottom, 1999990.0, 2000010.0);
    plot->replot();
    QCOMPARE(draw->label(2000000.0).text(), QString("2000000 ms"));
    QCOMPARE(draw->label(1500.0).text(), QString("1500 ms"));

    // Recorded data: dates again, and the window's start to the second under the axis.
    QVERIFY(view.switchDisplayMode(runsView));
    QCOMPARE(int(draw->mode), int(runsView));
    view.setWindow(t0() + 7000000, t0() + oneHour);
    const QString title = plot->axisTitle(QwtPlot::xBottom).text();
    QVERIFY2(title.endsWith(":07") && title.size() > 3, qPrintable(title));
}

void tst_timeplotwindows::timeAxisTitleInEveryLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("title");
    // 14 Nov 2023, 09:06:10 local time.
    QTest::newRow("C") << "C" << "14 Nov 2023 09:06:10";
    QTest::newRow("en_US (AM/PM)") << "en_US" << "11/14/23 9:06:10 AM";
    QTest::newRow("de_DE") << "de_DE" << "14.11.23 09:06:10";
    QTest::newRow("fi_FI (dots)") << "fi_FI" << "14.11.2023 9.06.10";
    QTest::newRow("zh_CN (AM/PM first)") << "zh_CN" << QString::fromUtf8("2023/11/14 上午9:06:10");
}

void tst_timeplotwindows::timeAxisTitleInEveryLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, title);
    QLocale::setDefault(QLocale(locale));
    arcPlotDisplay view;
    const quint64 start =
        microsecondsFromDateTime(QDateTime(QDate(2023, 11, 14), QTime(9, 6, 10, 250)));
    view.setWindow(start, start + oneHour, false);
    const QString shown = plotOf(view)->axisTitle(QwtPlot::xBottom).text();
    QLocale::setDefault(QLocale::system());
    QCOMPARE(shown, title);
}

namespace {

// The labels of the x axis's major ticks as drawn.
QStringList majorTickLabels(arcPlotDisplay& view)
{
    extendedTrackingPlot* plot = plotOf(view);
    plot->replot();
    QStringList out;
    const QwtScaleDraw* draw = plot->axisScaleDraw(QwtPlot::xBottom);
    for (double v : plot->axisScaleDiv(QwtPlot::xBottom).ticks(QwtScaleDiv::MajorTick))
        out << draw->label(v).text();
    return out;
}

} // namespace

void tst_timeplotwindows::timeAxisBeforeAnyWindow_data()
{
    QTest::addColumn<int>("sensors"); // -1: no session
    QTest::addColumn<bool>("pressAutoScale");
    QTest::newRow("first start") << -1 << false;
    QTest::newRow("first start, Auto Scale") << -1 << true;
    QTest::newRow("session without sensors") << 0 << false;
    QTest::newRow("session without sensors, Auto Scale") << 0 << true;
}

void tst_timeplotwindows::timeAxisBeforeAnyWindow()
{
    QFETCH(int, sensors);
    QFETCH(bool, pressAutoScale);
    std::unique_ptr<sessionFixture> f(sensors >= 0 ? new sessionFixture(sensors) : nullptr);
    arcPlotDisplay view;
    showView(view);
    // As the main window does at its start: the live view first.
    QVERIFY(view.switchDisplayMode(liveView));
    if (f)
        view.setDataSession(&f->session);
    if (pressAutoScale)
        child<QPushButton>(view, "setOptZoom")->click();

    // Nothing to show a time of: no date of the epoch under the axis, no ticks of it.
    extendedTrackingPlot* plot = plotOf(view);
    const QString title = plot->axisTitle(QwtPlot::xBottom).text();
    QVERIFY2(!title.contains("1970"), qPrintable(title));
    const QStringList labels = majorTickLabels(view);
    QVERIFY2(labels.isEmpty(), qPrintable(labels.join(" | ")));

    // A window later gives the axis its times.
    const quint64 start = t0();
    view.setWindow(start, start + 10000000, false);
    QVERIFY(!majorTickLabels(view).isEmpty());
    QVERIFY(plot->axisTitle(QwtPlot::xBottom).text().contains("2023"));
}

void tst_timeplotwindows::shortWindowTickLabels_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<qint64>("startMs"); // after t0
    QTest::addColumn<qint64>("lengthMs");
    // The live window before any run: 10 ms before the clock to a second after it.
    QTest::newRow("live, first window") << int(liveView) << qint64(-10) << qint64(1010);
    QTest::newRow("live, 2 s") << int(liveView) << qint64(250) << qint64(2000);
    QTest::newRow("events view, 3 s") << int(eventsView) << qint64(0) << qint64(3000);
    QTest::newRow("runs view, 1.5 s") << int(runsView) << qint64(900) << qint64(1500);
}

void tst_timeplotwindows::shortWindowTickLabels()
{
    QFETCH(int, mode);
    QFETCH(qint64, startMs);
    QFETCH(qint64, lengthMs);
    arcPlotDisplay view;
    showView(view);
    QVERIFY(view.switchDisplayMode(mode));
    const quint64 start = quint64(qint64(t0()) + startMs * 1000);
    view.setWindow(start, start + quint64(lengthMs) * 1000, false);

    const QStringList labels = majorTickLabels(view);
    QVERIFY(labels.size() >= 3);
    // A tick on a whole second tells which second it is; no two neighbours read the same.
    const QString all = labels.join(" | ");
    const QDateTime first = QDateTime::fromMSecsSinceEpoch(qint64(t0() / 1000));
    QVERIFY2(labels.contains(first.addMSecs(1000).toString("hh:mm:ss")), qPrintable(all));
    QVERIFY2(!labels.contains("0 ms"), qPrintable(all));
    for (int i = 1; i < labels.size(); ++i)
        QVERIFY2(labels.at(i) != labels.at(i - 1), qPrintable(all));
}

QTEST_MAIN(tst_timeplotwindows)
#include "tst_timeplotwindows.moc"
