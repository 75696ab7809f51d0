// The time plot's tools and panels: tool switching, measurements, zooming to a rectangle or
// an event, the summary and overlay panels, the live meter panel with its run summary, and
// the overlay of runs and events.

#include "timeplottestutil.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTableWidget>

using namespace timeplot;

using Points = QVector<QPointF>;

namespace {

// A run of onCount samples at 50 V from sample `from`, then 4 s below the threshold (the
// default recipe confirms RF off after 3 s). Its record spans at(from) - 0.1 s to
// at(from + onCount).
void addRun(sessionFixture& f, int s, int from, int onCount)
{
    // The samples go in as one ascending batch of 100 ms steps. With from = 1 and onCount = 20,
    // samples 1 to 20 carry 50 V and samples 21 to 60 carry 0 V, so the record spans at(0), which
    // is t0, to at(21). A second run on the same sensor has to start after sample from + onCount +
    // 39.
    QVector<DataTransaction> batch;
    for (int i = from; i < from + onCount; ++i)
        batch.append(sample(at(i), 50.0));
    for (int i = from + onCount; i < from + onCount + 40; ++i)
        batch.append(sample(at(i), 0.0));
    // In a helper that is not a test slot, QVERIFY marks the test as failed but returns from the
    // helper alone, so the calling test runs on.
    QVERIFY(f.stores.at(s)->addData(batch));
}

// Gives the text the overlay table uses for an item's time. The division drops the microseconds
// below a millisecond, so two times within the same millisecond give the same text.
QString timeTextOf(quint64 us)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(us / 1000))
        .toString(QStringLiteral("dd-MM-yyyy HH:mm:ss.zzz"));
}

// The table widget shows the list of the current mode, so in the runs overlay row r belongs to
// itemAt(r, 0) and in the events overlay to itemAt(r, 1). The result is null if the cell holds no
// check box, and callers use it unchecked.
QCheckBox* rowBox(DataOverlayTableWidget* table, int row)
{
    return qobject_cast<QCheckBox*>(table->tableWidget->cellWidget(row, 0));
}

// Reads the first column from top to bottom, so a comparison with the result checks the order and
// the number of rows as well as their names.
QStringList rowNames(SummaryView* summary)
{
    QStringList out;
    for (int r = 0; r < summary->summaryTable->rowCount(); ++r)
        out.append(summary->summaryTable->item(r, 0)->text());
    return out;
}

// QDir lists nothing for a folder that does not exist, so the result is empty before the first
// export as well, and tests can use it to show that nothing was written.
QStringList summaryFiles(const QString& sessionFolder)
{
    return QDir(sessionFolder + "/summaries").entryList(QDir::Files);
}

// The lines of the summary file written last.
QStringList lastSummaryLines(SummaryView* summary)
{
    // An export path that cannot be opened gives an empty list. Callers that read it with value()
    // or mid() then get a failed comparison, where at() would stop the program on an assertion.
    QFile csv(summary->lastExportPath());
    if (!csv.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(csv.readAll()).split('\n');
}

// The summary file writes the year first and with slashes, unlike the table's time text, so the
// two helpers cannot stand in for each other.
QString summaryTime(quint64 us)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(us / 1000))
        .toString(QStringLiteral("yyyy/MM/dd HH:mm:ss.zzz"));
}

} // namespace

// Qt Test runs the private slots in the order they are declared here, and runs a test once for
// each row of the slot with the same name plus "_data". A new test has to be declared here to run
// at all, and a data slot whose name does not match its test is not used.
class tst_timeplotpanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateSettings("tst_timeplotpanel"); }
    // Runs before each test and before each data row, so a session path stored by one test cannot
    // send another test's export to a folder that is gone.
    void init() { QSettings().clear(); }

    // Tools and panels
    void selectTool_data();
    void selectTool();
    void measurementsFollowTheChosenTool();
    void timeMeasurementLabel_data();
    void timeMeasurementLabel();
    void valueMeasurementLabel_data();
    void valueMeasurementLabel();
    void zoomToRect_data();
    void zoomToRect();
    void zoomToEventEdges();
    void panels();

    // Live meter panel
    void liveRunSummary();
    void nothingConnected();
    void switchingSensorsMidRunExportsNothing();
    void meterChannelChoice();

    // Overlay
    void runItemsAndTheirCurve();
    void summaryExportNamesTheRunShown_data();
    void summaryExportNamesTheRunShown();
    void eventsViewKeepsRunsWithEvents_data();
    void eventsViewKeepsRunsWithEvents();
    void eventItems();
    void eventsOverlayDrawsEachTickedItemOrSaysWhy();
    void enteringOverlayDrawsEachItemOnce();
    void sessionHandOverEmptiesTheOverlay();
    void eventsAddedInRunsOverlayKeepTheirSensor();
    void leavingAnOverlayModeTakesItsCurvesAlong_data();
    void leavingAnOverlayModeTakesItsCurvesAlong();
};

// ---------------------------------------------------------------------------------------
// Tools and panels

void tst_timeplotpanel::selectTool_data()
{
    // The id is the tool number the checks in the test compare with, and the button is an object
    // name. The last two columns say whether a band that was on the plot may stay when the tool is
    // chosen.
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<bool>("timeZoneKept");
    QTest::addColumn<bool>("valueZoneKept");
    QTest::newRow("zoom") << 0 << "zoomControl" << int(Qt::ArrowCursor) << false << false;
    QTest::newRow("information") << 1 << "infoControl" << int(Qt::WhatsThisCursor) << false
                                 << false;
    QTest::newRow("pan") << 2 << "panControl" << int(Qt::OpenHandCursor) << false << false;
    // Each measuring tool keeps its own band and takes off the other's: time keeps the time band,
    // value keeps the value band. The three tools above keep neither.
    QTest::newRow("time") << 3 << "zoneControl" << int(Qt::CrossCursor) << true << false;
    QTest::newRow("value") << 4 << "yZoneControl" << int(Qt::CrossCursor) << false << true;
}

void tst_timeplotpanel::selectTool()
{
    QFETCH(int, id);
    QFETCH(QString, button);
    QFETCH(int, cursor);
    QFETCH(bool, timeZoneKept);
    QFETCH(bool, valueZoneKept);

    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    extendedTrackingPlot* plot = plotOf(view);
    // Both bands and the label are put on the plot by hand first. Without this, the checks that a
    // tool takes them off would pass on items that were never attached.
    probe.timeZone()->attach(plot);
    probe.valueZone()->attach(plot);
    probe.measureLabel()->attach(plot);

    // An id outside the tools changes nothing.
    probe.selectTool(5);
    // Tool ids run from 0 to 4. With 5 refused, the zoom tool the view starts with stays enabled
    // and the label stays attached.
    QVERIFY(probe.zoomer()->isEnabled());
    QVERIFY(probe.measureLabel()->plot());

    view.findChild<QPushButton*>(button)->click();
    QVERIFY(view.findChild<QPushButton*>(button)->isChecked());
    QCOMPARE(int(plot->canvas()->cursor().shape()), cursor);
    QCOMPARE(probe.zoomer()->isEnabled(), id == 0);
    QCOMPARE(probe.infoPicker()->isEnabled(), id == 1);
    QCOMPARE(probe.secondPanner()->isEnabled(), id == 2);
    // The two measuring tools share one picker, so the tool that is chosen decides which band a
    // drag draws.
    QCOMPARE(probe.measurePicker()->isEnabled(), id == 3 || id == 4);
    // This panner works with all five tools. It is secondPanner that belongs to the pan tool and
    // is switched on and off with it.
    QVERIFY(probe.panner()->isEnabled());
    QCOMPARE(probe.infoToolActive(), id == 1);
    QCOMPARE(probe.timeZone()->plot() != nullptr, timeZoneKept);
    QCOMPARE(probe.valueZone()->plot() != nullptr, valueZoneKept);
    // The label goes at each tool change, even when the new tool is a measuring one and keeps its
    // band: the old reading would not belong to the next measurement.
    QVERIFY(!probe.measureLabel()->plot());
}

void tst_timeplotpanel::measurementsFollowTheChosenTool()
{
    sessionFixture f(1);
    f.addQuietSamples(0, 0, 60, 2.0);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    view.setWindow(t0(), t0() + 60000000);
    // The drags below are mouse events at canvas pixels, so the view has to be laid out and on
    // screen before they are sent.
    showView(view);
    QWidget* canvas = plotOf(view)->canvas();

    child<QPushButton>(view, "zoneControl")->click();
    drag(canvas, QPoint(100, 50), QPoint(300, 150));
    QVERIFY(probe.timeZone()->plot());
    QVERIFY(!probe.valueZone()->plot());
    QVERIFY(probe.measureLabel()->text().text().startsWith("\u0394t: "));

    child<QPushButton>(view, "yZoneControl")->click();
    // The same drag as before, so the change of band and label can come from the tool alone.
    drag(canvas, QPoint(100, 50), QPoint(300, 150));
    QVERIFY(probe.valueZone()->plot());
    QVERIFY(!probe.timeZone()->plot());
    QVERIFY(probe.measureLabel()->text().text().startsWith("\u0394V: "));
    QCOMPARE(probe.measureLabel()->text().renderFlags(), int(Qt::AlignRight | Qt::AlignBottom));
    // Index 0 is the zoomer's base. It shows that the drags measured and did not also zoom, which
    // would happen if the zoomer stayed enabled beside the measuring picker.
    QCOMPARE(probe.zoomer()->zoomRectIndex(), 0u);
}

void tst_timeplotpanel::timeMeasurementLabel_data()
{
    // The width is in milliseconds, the unit of the time axis, and the label counts down to
    // microseconds.
    QTest::addColumn<double>("width");
    QTest::addColumn<QString>("text");
    // 1234.5678 ms is 1 s, 234 ms and 567.8 us. The label shows 567, so the rest is cut off and
    // not rounded up to 568.
    QTest::newRow("microseconds on the time axis") << 1234.5678 << "\u0394t: 00:00:01:234:567";
    QTest::newRow("40 minutes and half a millisecond")
        << 2400000.5 << "\u0394t: 00:40:00:000:500";
    // 93600000.25 ms is 26 hours and 250 us. The day is split off in front, which leaves 02 in the
    // hours field.
    QTest::newRow("more than a day") << 93600000.25 << "\u0394t: 1d 02:00:00:000:250";
}

void tst_timeplotpanel::timeMeasurementLabel()
{
    QFETCH(double, width);
    QFETCH(QString, text);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    // t0() is in microseconds and the axis in milliseconds, hence the factor. A start this large
    // also shows that the label depends on the width alone and not on where the band lies.
    const double left = double(t0()) * 0.001;
    probe.measureTime(QRectF(left, 0.0, width, 1.0));
    QCOMPARE(probe.measureLabel()->text().text(), text);
    QVERIFY(probe.timeZone()->plot());
    QCOMPARE(probe.timeZone()->interval().minValue(), left);

    // A click without a drag takes the band off and leaves the label.
    probe.measureTime(QRectF(left, 0.0, 0.0, 1.0));
    QVERIFY(!probe.timeZone()->plot());
    QCOMPARE(probe.measureLabel()->text().text(), text);
}

void tst_timeplotpanel::valueMeasurementLabel_data()
{
    QTest::addColumn<int>("selectorIndex");
    QTest::addColumn<QRectF>("band");
    QTest::addColumn<QString>("text");
    // The band is measured by its height: from -3.5 to -1.25 it is 2.25. Its width and its sign on
    // the axis do not count.
    QTest::newRow("volts") << 0 << QRectF(0.0, -3.5, 1.0, 2.25) << "\u0394V: 2.25";
    // A selector entry without a unit drops the letter after the delta, so the label reads as a
    // bare difference.
    QTest::newRow("no unit") << 2 << QRectF(0.0, 1.0, 1.0, 3.0) << "\u0394: 3";
}

void tst_timeplotpanel::valueMeasurementLabel()
{
    QFETCH(int, selectorIndex);
    QFETCH(QRectF, band);
    QFETCH(QString, text);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    // The mode is switched before the selector is set, so the index chosen next applies to the
    // events view.
    QVERIFY(view.switchDisplayMode(eventsView));
    child<QComboBox>(view, "currentVal")->setCurrentIndex(selectorIndex);
    probe.measureValue(band);
    QCOMPARE(probe.measureLabel()->text().text(), text);
    QVERIFY(probe.valueZone()->plot());
    // A band of no height is a click without a drag, and takes the band off just as a zero width
    // does for time.
    probe.measureValue(QRectF(0.0, 2.0, 1.0, 0.0));
    QVERIFY(!probe.valueZone()->plot());
}

void tst_timeplotpanel::zoomToRect_data()
{
    QTest::addColumn<QRectF>("request"); // x1, y1, x2, y2 as left, top, right, bottom
    QTest::addColumn<QRectF>("zoomed");
    // A side without length is widened by half of its own distance from zero: 5 becomes 5 - 2.5 to
    // 5 + 2.5, and -2 becomes -2 - 1 to -2 + 1.
    QTest::newRow("a point") << QRectF(QPointF(5, -2), QPointF(5, -2))
                             << QRectF(QPointF(2.5, -3), QPointF(7.5, -1));
    // Half of zero would still leave no length, so a coordinate of 0 is widened by a fixed 1 on
    // each side instead.
    QTest::newRow("all zero") << QRectF() << QRectF(QPointF(-1, -1), QPointF(1, 1));
    QTest::newRow("a plain rectangle") << QRectF(QPointF(10, 1), QPointF(20, 4))
                                       << QRectF(QPointF(10, 1), QPointF(20, 4));
    // The left edge of 20 lies beyond the right edge of 10. The empty rectangle in the second
    // column stands for a refused request, since no accepted row ends with an empty one.
    QTest::newRow("reversed: refused") << QRectF(QPointF(20, 1), QPointF(10, 4)) << QRectF();
}

void tst_timeplotpanel::zoomToRect()
{
    QFETCH(QRectF, request);
    QFETCH(QRectF, zoomed);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    // The text has to match the message to the letter, its spelling included. Qt Test also fails
    // the test if an announced message does not come, so this checks that the refusal is logged.
    if (zoomed.isNull())
        QTest::ignoreMessage(QtDebugMsg, " === Exception Occured in Zooming ====");
    probe.zoomToRect(request.left(), request.top(), request.right(), request.bottom());
    if (zoomed.isNull()) {
        QCOMPARE(probe.zoomer()->zoomRectIndex(), 0u);
    } else {
        // An accepted request adds one entry to the zoom stack above the base, so a single step
        // back returns to the full view.
        QCOMPARE(probe.zoomer()->zoomRectIndex(), 1u);
        QCOMPARE(probe.zoomer()->zoomRect(), zoomed);
    }
}

void tst_timeplotpanel::zoomToEventEdges()
{
    sessionFixture f(1);
    f.addQuietSamples(0, 0, 60, 2.0);
    // The extra 50000 us put the event halfway between two 100 ms samples, so its start time
    // matches no sample's.
    f.addEvent(0, at(20) + 50000, "E11");
    f.addEvent(0, at(40) + 50000, "E12", 1);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    extendedTrackingPlot* plot = plotOf(view);

    // A short base window (detail mode): a click on an event changes nothing.
    view.setWindow(t0(), t0() + 4000000);
    probe.zoomToEvent(f.event(0, at(20) + 50000));
    QCOMPARE(probe.zoomer()->zoomRectIndex(), 0u);

    // No event: the axis goes back to the base window and the plot stays unzoomed.
    view.setWindow(t0(), t0() + 60000000);
    // A scale that is plainly wrong is set first, so that finding t0 on the axis afterwards proves
    // that the call put it back.
    plot->setAxisScale(QwtPlot::xBottom, 1.0, 2.0);
    QTest::ignoreMessage(QtDebugMsg, "Null / empty sample");
    probe.zoomToEvent(nullptr);
    plot->replot();
    QCOMPARE(plot->axisScaleDiv(QwtPlot::xBottom).lowerBound(), double(t0()) * 0.001);
    QCOMPARE(probe.zoomer()->zoomRectIndex(), 0u);

    // An event of one sample has no length: a millisecond each side, not years.
    probe.zoomToEvent(f.event(0, at(40) + 50000));
    QCOMPARE(probe.zoomer()->zoomRectIndex(), 1u);
    // The axis is in milliseconds, so 1 ms before and 1 ms after the single sample make a width of
    // 2.
    QCOMPARE(probe.zoomer()->zoomRect().width(), 2.0);
}

void tst_timeplotpanel::panels()
{
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    QWidget* plotWidget = child<QWidget>(view, "plotWidget");

    view.enableSummaryView(true);
    // The view is not shown in this test. isVisible() would be false for all its children, while
    // isHidden() tells whether a child itself was hidden.
    QVERIFY(!probe.summary()->isHidden());
    QVERIFY(plotWidget->isHidden());
    // Changing the mode closes the summary and brings the plot back, so the new mode does not
    // start behind a panel that was left open.
    QVERIFY(view.switchDisplayMode(runsOverlay));
    QVERIFY(probe.summary()->isHidden());
    QVERIFY(!plotWidget->isHidden());

    // The overlay counts are relayed.
    QSignalSpy counts(&view, SIGNAL(overlayTableUpdated(int, int)));
    // The type -1 marks a run, and list 0 holds the runs. An event item carries the index of its
    // type name instead and goes to list 1.
    DataOverlayTableItem item(-1, t0(), t0() + 1000000, "R", serial(0));
    QVERIFY(probe.overlayTable()->addItem(item, 0));
    QCOMPARE(counts.size(), 1);
    // The signal carries the number of runs and then the number of events, here 1 and 0.
    QCOMPARE(counts.last().at(0).toInt(), 1);
    QCOMPARE(counts.last().at(1).toInt(), 0);
}

// ---------------------------------------------------------------------------------------
// Live meter panel

void tst_timeplotpanel::liveRunSummary()
{
    sessionFixture f(1);
    f.stores[0]->setConnected(true);
    // Two steps of one second each, so ten samples of 100 ms fill a step. The recipe is given to
    // the store before any sample, so the whole run is recorded under it.
    Recipe recipe;
    recipe.setDefault(2);
    recipe.setName("TwoSteps");
    recipe.setDuration(0, 1);
    recipe.setDuration(1, 1);
    recipe.setRfOnOffSwitchTime(0, 500);
    f.stores[0]->setRecipe(recipe, false);
    // The export goes to a "summaries" folder beside the session file named here, which is where
    // summaryFiles() looks.
    QSettings().setValue("Corvane/currentSessionPath", f.dir.path() + "/index.corvane_session");

    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    SummaryView* summary = probe.summary();
    int stamp = 0;
    // Each reading is a second later than the one before, so two exports do not get the same time.
    // The seconds are valid up to 59, which limits the test to 60 readings.
    summary->setClock([&stamp] { return QDateTime(QDate(2024, 1, 1), QTime(0, 0, stamp++)); });
    view.setDataSession(&f.session);
    view.fillSensorComboBox(liveView);
    // Entry 0 is "Show All" and the sensors follow, so entry 1 is the sensor of stores[0].
    child<QComboBox>(view, "cb_sensorSelector")->setCurrentIndex(1);
    // Feeds samples from `from` up to but without `to`. The calls below join without a gap (0-5,
    // 5-6, 6-16, 16-27, 27-40), so the run has no break that could end it early.
    auto feed = [&](int from, int to, double volts) {
        QVector<DataTransaction> batch;
        for (int i = from; i < to; ++i)
            batch.append(sample(at(i), volts));
        QVERIFY(f.stores[0]->addData(batch));
    };

    // Five samples without RF: the meters already follow the newest sample, while the summary
    // stays empty as no run has begun.
    feed(0, 5, 0.0);
    probe.tick();
    QCOMPARE(child<QLabel>(view, "lb_voltage")->text(), QString("0"));
    QCOMPARE(child<QLabel>(view, "lb_current")->text(), QString("1.11803"));
    QCOMPARE(child<QLabel>(view, "lb_pulseNumber")->text(), QString("4"));
    QCOMPARE(child<QLabel>(view, "lb_pulseLowCurrentMin")->text(), QString("25"));
    QCOMPARE(summary->summaryTable->rowCount(), 0);

    // The run starts: only the live row; each step adds its row once it has finished.
    feed(5, 6, 50.0);
    probe.tick();
    QCOMPARE(rowNames(summary), QStringList({"Live Data"}));
    QCOMPARE(child<QLabel>(view, "lb_voltage")->text(), QString("50"));
    // The last sample of this batch, at(15), lies 1 s after the first powered one, at(5), so the
    // first step is complete and gets its row above the live one.
    feed(6, 16, 50.0);
    probe.tick();
    QCOMPARE(rowNames(summary), QStringList({"Step 1", "Live Data"}));
    // Now the newest sample is at(26), 2.1 s after at(5), so the second step of one second is over
    // as well.
    feed(16, 27, 50.0);
    probe.tick();
    QCOMPARE(rowNames(summary), QStringList({"Step 1", "Step 2", "Live Data"}));
    // A tick without new samples has to leave the table as it is. A finished step that was added
    // again would show up here as a repeated row.
    probe.tick();
    QCOMPARE(rowNames(summary), QStringList({"Step 1", "Step 2", "Live Data"}));
    QVERIFY(summaryFiles(f.dir.path()).isEmpty());

    // The run ends: the summary loses its live row and is written once.
    feed(27, 40, 0.0);
    QVERIFY(!f.stores[0]->getRfOnTracker()->isRfOn());
    probe.tick();
    QCOMPARE(rowNames(summary), QStringList({"Step 1", "Step 2"}));
    QCOMPARE(summaryFiles(f.dir.path()).size(), 1);
    QFile csv(summary->lastExportPath());
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split('\n');
    QCOMPARE(lines.at(0), "Sensor," + serial(0));
    QCOMPARE(lines.at(3), QString("Recipe name,TwoSteps"));
    // The run's end is one event, not a state: later ticks still find RF off and must not write a
    // second file.
    probe.tick();
    QCOMPARE(summaryFiles(f.dir.path()).size(), 1);
}

void tst_timeplotpanel::nothingConnected()
{
    sessionFixture f(2);
    f.addQuietSamples(0, 0, 10, 2.0);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    view.fillSensorComboBox(liveView);
    // The label, the summary row and the status text are filled by hand first, so the checks below
    // can tell what the tick clears from what was empty anyway.
    child<QLabel>(view, "lb_voltage")->setText("12");
    probe.summary()->addStepRow("Step", 1, 1, DataTransaction());
    probe.summary()->lb_summaryStatus->setText("Summary successfully saved in x.csv");

    // The first sensor has samples in its store, so the dashes show that the meters go by the
    // connection and not by whether there is data.
    probe.tick(); // "Show All", no sensor connected
    for (QLabel* label : child<QGroupBox>(view, "sensorData")->findChildren<QLabel*>()) {
        if (label->objectName().startsWith("lb_"))
            QCOMPARE(label->text(), QString("---"));
    }
    QCOMPARE(probe.summary()->summaryTable->rowCount(), 0);
    // The summary's own status line is not a meter label.
    QCOMPARE(probe.summary()->lb_summaryStatus->text(),
             QString("Summary successfully saved in x.csv"));
}

void tst_timeplotpanel::switchingSensorsMidRunExportsNothing()
{
    sessionFixture f(2);
    f.stores[0]->setConnected(true);
    f.stores[1]->setConnected(true);
    // Sensor 1 gets samples without RF while sensor 0 is left in the middle of a run: its ten
    // samples all carry 50 V and nothing ends them.
    f.addQuietSamples(1, 0, 10, 2.0);
    QVector<DataTransaction> on;
    for (int i = 0; i < 10; ++i)
        on.append(sample(at(i), 50.0));
    QVERIFY(f.stores[0]->addData(on));
    QSettings().setValue("Corvane/currentSessionPath", f.dir.path() + "/index.corvane_session");

    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    view.fillSensorComboBox(liveView);
    auto* selector = child<QComboBox>(view, "cb_sensorSelector");
    selector->setCurrentIndex(1);
    // This tick makes the view take note of sensor 0's run. Without it there would be no run in
    // progress to mistake for an ended one after the switch.
    probe.tick();
    QCOMPARE(rowNames(probe.summary()), QStringList({"Live Data"}));

    // The other sensor is off: that is no end of the first sensor's run.
    selector->setCurrentIndex(2);
    // Two ticks, so that an export which came one tick late would be caught too.
    probe.tick();
    probe.tick();
    QVERIFY(summaryFiles(f.dir.path()).isEmpty());
    // The newest quiet sample is number 9, so the expected voltage is 2 + 9 % 5 = 6. It proves
    // that the meters have moved on to the second sensor.
    QCOMPARE(child<QLabel>(view, "lb_voltage")->text(), QString::number(2.0 + 9 % 5));
}

void tst_timeplotpanel::meterChannelChoice()
{
    sessionFixture f(1);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    // This clock counts in milliseconds, so the microseconds of at() are divided. Fixed at sample
    // 0, it keeps the live view off the real time.
    view.setClock([] { return qint64(at(0) / 1000); });
    view.setDataSession(&f.session);
    QVERIFY(view.switchDisplayMode(liveView));

    auto* pulses = child<QRadioButton>(view, "rb_pulseNumber");
    pulses->click();
    QCOMPARE(probe.valueType(), NumberOfPulses);
    QCOMPARE(probe.meterButtonId(), probe.meterButtons()->id(pulses));
    QCOMPARE(plotOf(view)->axisTitle(QwtPlot::yLeft).text(), QString("Number of Pulses"));

    // The chosen channel comes back with the live view.
    QVERIFY(view.switchDisplayMode(runsView));
    // The choice made on the meter panel belongs to the live view. The runs view shows voltage
    // again, and the choice has to survive that change to come back below.
    QCOMPARE(probe.valueType(), Voltage);
    QVERIFY(view.switchDisplayMode(liveView));
    QCOMPARE(probe.valueType(), NumberOfPulses);
    QVERIFY(pulses->isChecked());
}

// ---------------------------------------------------------------------------------------
// Overlay

void tst_timeplotpanel::runItemsAndTheirCurve()
{
    // A run of 10:00:00.000 to 10:05:00.000.
    sessionFixture f(1);
    // Samples 1 to 2999 are powered, so the record spans at(0) to at(3000), which is 300 s.
    addRun(f, 0, 1, 2999);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    view.setWindow(t0(), t0() + 3600000000ULL);
    DataOverlayTableWidget* table = probe.overlayTable();
    SummaryView* summary = probe.summary();

    view.addVisibleRunsToOverlayTable();
    QCOMPARE(table->itemCount(0), 1);
    // A copy, since the item's text and colour are still needed after the table has been emptied
    // at the end of the test.
    const DataOverlayTableItem item = table->itemAt(0, 0);
    QCOMPARE(item.type, -1);
    // The item is a second wider than the run on either side. Its time text is that of the widened
    // start, so it reads 09:59:59 for a run that began at 10:00:00.
    QCOMPARE(item.start, t0() - 1000000);
    QCOMPARE(item.end, at(3000) + 1000000);
    QCOMPARE(item.timeText, QString("14-11-2023 09:59:59.000"));
    QCOMPARE(item.recipe, QString("DefaultRecipe"));
    QCOMPARE(item.sensor, serial(0));
    // The summary keeps its runs under the same time text as the table and the curve, which ties
    // the three together for ticking and removing.
    QVERIFY(summary->hasRun(item.timeText));

    // The same window again adds nothing.
    view.addVisibleRunsToOverlayTable();
    QCOMPARE(table->itemCount(0), 1);

    // In the runs overlay the item is drawn from a second before the run to a second after.
    QVERIFY(view.switchDisplayMode(runsOverlay));
    QwtPlotCurve* c = curve(view, item.timeText);
    QVERIFY(c);
    QCOMPARE(curveCount(view, item.timeText), 1);
    const Points drawn = points(c);
    // Samples at(1) to at(3009) lie in [start, end): x in ms from the first of them.
    QCOMPARE(drawn.size(), 3009 - 1);
    // The first of the 3009 samples sets the zero of the axis but is not drawn itself, which
    // leaves 3008 points starting at 100 ms. The comparison uses == because QCOMPARE allows a
    // small difference between doubles.
    QVERIFY(drawn.first().x() == 100.0);
    // From at(1) to at(3009) there are 3008 steps of 100 ms, so the last point lies at 300800 ms.
    QVERIFY(drawn.last().x() == double(at(3009) - at(1)) * 0.001);
    QCOMPARE(c->pen().color(), item.color);
    QCOMPARE(rowNames(summary), QStringList({"Step 1"}));

    // Unticked: curve gone, summary cleared; removed: its run leaves the summary.
    QCheckBox* box = rowBox(table, 0);
    QVERIFY(box->isChecked());
    // Unticking hides the item but leaves it in the table, so the second click can draw it again
    // from the same row.
    box->click();
    QVERIFY(!curve(view, item.timeText));
    QCOMPARE(summary->summaryTable->rowCount(), 0);
    box->click();
    QVERIFY(curve(view, item.timeText));
    table->removeAllItemsFromTable(true);
    QVERIFY(!curve(view, item.timeText));
    // Removing the item goes further than unticking it: the summary forgets the run too, so its
    // steps cannot be shown again for an item that is gone.
    QVERIFY(!summary->hasRun(item.timeText));
    QVERIFY(probe.overlayItemTexts().isEmpty());
}

void tst_timeplotpanel::summaryExportNamesTheRunShown_data()
{
    QTest::addColumn<bool>("liveRunFirst");
    QTest::newRow("after the other sensor's live run") << true;
    QTest::newRow("after a restart") << false;
}

// The summary of a stored run shown in the overlay is written with that run's sensor, times
// and recipe, whatever live run ended before; a table that shows nothing names nothing.
void tst_timeplotpanel::summaryExportNamesTheRunShown()
{
    QFETCH(bool, liveRunFirst);
    sessionFixture f(2);
    // Sensor B's stored run, 10 s after sensor A's live run, under a recipe of its own.
    Recipe etch;
    etch.setDefault(1);
    etch.setName("EtchB");
    f.stores[1]->setRecipe(etch, false);
    addRun(f, 1, 100, 30);
    // The record itself is kept for the comparison with the file, because the table item's times
    // are a second wider on each side.
    const QVector<runRecord> runsOfB = f.stores[1]->getRunsInInterval(at(90), at(300));
    QCOMPARE(runsOfB.size(), 1);
    QSettings().setValue("Corvane/currentSessionPath", f.dir.path() + "/index.corvane_session");

    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    SummaryView* summary = probe.summary();
    int stamp = 0;
    summary->setClock([&stamp] { return QDateTime(QDate(2024, 1, 1), QTime(0, 0, stamp++)); });
    view.setDataSession(&f.session);

    // A live run of sensor A from start to end, so the summary has already written one file under
    // A's name. In the other data row the summary has had no run before B's.
    if (liveRunFirst) {
        f.stores[0]->setConnected(true);
        Recipe live;
        live.setDefault(2);
        live.setName("LiveA");
        live.setDuration(0, 1);
        live.setDuration(1, 1);
        live.setRfOnOffSwitchTime(0, 500);
        f.stores[0]->setRecipe(live, false);
        view.fillSensorComboBox(liveView);
        child<QComboBox>(view, "cb_sensorSelector")->setCurrentIndex(1);
        auto feed = [&](int from, int to, double volts) {
            QVector<DataTransaction> batch;
            for (int i = from; i < to; ++i)
                batch.append(sample(at(i), volts));
            QVERIFY(f.stores[0]->addData(batch));
        };
        // The ticks between the batches are needed: the view has to see RF off, then on, then off
        // again to notice the run and write it at its end.
        feed(0, 5, 0.0);
        probe.tick();
        feed(5, 16, 50.0);
        probe.tick();
        feed(16, 27, 50.0);
        probe.tick();
        feed(27, 40, 0.0);
        probe.tick();
        QCOMPARE(summaryFiles(f.dir.path()).size(), 1);
        QCOMPARE(lastSummaryLines(summary).value(0), "Sensor," + serial(0));
    }

    // The window starts at at(90), well after A's live run, which ends by at(27), so B's run is
    // the one item added.
    view.setWindow(at(90), at(300));
    view.addVisibleRunsToOverlayTable();
    DataOverlayTableWidget* table = probe.overlayTable();
    QCOMPARE(table->itemCount(0), 1);
    QCOMPARE(table->itemAt(0, 0).sensor, serial(1));
    // Entering the overlay draws the item and fills the summary with its steps. The summary panel
    // is opened after that because a mode change hides it again.
    QVERIFY(view.switchDisplayMode(runsOverlay));
    view.enableSummaryView(true);
    showView(view);
    QCOMPARE(rowNames(summary), QStringList({"Step 1"}));

    QTest::mouseClick(summary->exportButton, Qt::LeftButton);
    QVERIFY(summary->lastExportPath().endsWith("_EtchB.csv"));
    QStringList lines = lastSummaryLines(summary);
    // The file gives the run's own start and end, not the wider times of the table item.
    QCOMPARE(lines.mid(0, 4), QStringList({"Sensor," + serial(1),
                                           "Run start," + summaryTime(runsOfB.first().getStart()),
                                           "Run end," + summaryTime(runsOfB.first().getEnd()),
                                           "Recipe name,EtchB"}));
    QVERIFY2(lines.value(6).startsWith("Step 1,"), qPrintable(lines.value(6)));
    // A step row is one line, so eight pieces with one row become seven once the table is empty,
    // as checked below.
    QCOMPARE(lines.size(), 8);

    // Unticked: the table is empty, and so is what its file names.
    rowBox(table, 0)->click();
    QCOMPARE(summary->summaryTable->rowCount(), 0);
    QTest::mouseClick(summary->exportButton, Qt::LeftButton);
    QVERIFY(summary->lastExportPath().endsWith("_.csv"));
    lines = lastSummaryLines(summary);
    // The heading lines stay in place with dots or nothing as their values, so a file written from
    // an empty table cannot be taken for B's run or for the live one.
    QCOMPARE(lines.mid(0, 4),
             QStringList({"Sensor,...", "Run start,...", "Run end,...", "Recipe name,"}));
    QCOMPARE(lines.size(), 7);
    // Two exports by button, and one more from the end of the live run where there was one.
    QCOMPARE(summaryFiles(f.dir.path()).size(), liveRunFirst ? 3 : 2);
}

void tst_timeplotpanel::eventsViewKeepsRunsWithEvents_data()
{
    // The run spans t0 to at(21).
    QTest::addColumn<qint64>("eventOffset"); // from the run's start, or its end when positive
    QTest::addColumn<bool>("fromEnd");
    QTest::addColumn<bool>("kept");
    // The two limits differ: an event exactly 1 s before the start is too early, while one exactly
    // 0.2 s after the end still counts. The pairs of rows lie 1 ms apart to pin both down.
    QTest::newRow("1 s before the start") << qint64(-1000000) << false << false;
    QTest::newRow("just under 1 s before the start") << qint64(-999000) << false << true;
    QTest::newRow("0.2 s after the end") << qint64(200000) << true << true;
    QTest::newRow("just over 0.2 s after the end") << qint64(201000) << true << false;
}

void tst_timeplotpanel::eventsViewKeepsRunsWithEvents()
{
    QFETCH(qint64, eventOffset);
    QFETCH(bool, fromEnd);
    QFETCH(bool, kept);
    sessionFixture f(1);
    addRun(f, 0, 1, 20);
    // The sum is made with signed numbers because the offset can be negative, and is turned back
    // into an unsigned time afterwards.
    const quint64 base = fromEnd ? at(21) : t0();
    f.addEvent(0, quint64(qint64(base) + eventOffset), "E11");

    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    QVERIFY(view.switchDisplayMode(eventsView));
    // The window opens 10 s before the run, so the event of the first row lies inside it. The run
    // is left out because of its distance to the event, not because the window cut the event off.
    view.setWindow(t0() - 10000000, t0() + 3600000000ULL);
    view.addVisibleRunsToOverlayTable();
    QCOMPARE(probe.overlayTable()->itemCount(0), kept ? 1 : 0);
}

void tst_timeplotpanel::eventItems()
{
    sessionFixture f(2);
    addRun(f, 0, 1, 20);
    // Halfway between samples 5 and 6, and so within the run, which spans t0 to at(21). The item
    // takes its recipe from that run.
    f.addEvent(0, at(5) + 50000, "E21", 60);  // inside the run
    f.addEvent(0, at(100) + 50000, "E22", 1); // after it, one sample
    f.addEvent(1, at(7) + 50000, "E23", 60);  // the second sensor's

    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setClock([] { return qint64(at(50) / 1000); });
    view.setDataSession(&f.session);
    DataOverlayTableWidget* table = probe.overlayTable();

    // In the live view only the chosen sensor's events ("Show All": the first).
    QVERIFY(view.switchDisplayMode(liveView));
    view.setWindow(t0(), t0() + 3600000000ULL, false);
    view.addVisibleEventsToOverlayTable();
    QCOMPARE(table->itemCount(1), 2);
    const DataOverlayTableItem inRun = table->itemAt(0, 1);
    // The number is looked up by name, so the test does not depend on the order in which the type
    // names are registered.
    QCOMPARE(inRun.type, eventTypeNames::instance()->indexOf("E21"));
    QCOMPARE(inRun.start, at(5) + 50000);
    QCOMPARE(inRun.timeText, timeTextOf(at(5) + 50000));
    QCOMPARE(inRun.recipe, QString("DefaultRecipe"));
    // No run covers at(100), so there is no recipe to name and the item shows a dash.
    QCOMPARE(table->itemAt(1, 1).recipe, QString("-"));
    // Entry 2 is the second sensor. Its event joins the two already listed, so changing the sensor
    // does not empty the list.
    child<QComboBox>(view, "cb_sensorSelector")->setCurrentIndex(2);
    view.addVisibleEventsToOverlayTable();
    QCOMPARE(table->itemCount(1), 3);
    QCOMPARE(table->itemAt(2, 1).sensor, serial(1));

    // Drawn in the events overlay: a curve of one point less than the event has samples,
    // from 0 ms; the one-sample event has none.
    QTest::ignoreMessage(QtDebugMsg, "Failed to get data");
    QVERIFY(view.switchDisplayMode(eventsOverlay));
    const QVector<DataTransaction> trace = f.event(0, at(5) + 50000)->getSamples();
    const Points drawn = points(curve(view, inRun.timeText));
    QCOMPARE(drawn.size(), trace.size() - 1);
    QVERIFY(drawn.first() == QPointF(0.0, trace.first().voltage));
    QVERIFY(!curve(view, table->itemAt(1, 1).timeText));
    QVERIFY(curve(view, table->itemAt(2, 1).timeText));
}

void tst_timeplotpanel::eventsOverlayDrawsEachTickedItemOrSaysWhy()
{
    sessionFixture f(1);
    f.addQuietSamples(0, 0, 100, 2.0);
    // The recipe's noise filter averages bins of 32 us.
    Recipe recipe;
    recipe.setDefault(1);
    recipe.setName("Etch");
    // Samples lie 2 us apart, so a bin holds 16 of them. Ten samples last 20 us and fall into one
    // bin. 200 samples last 400 us, and 400 / 32 = 12.5 gives 13 bins.
    recipe.setNoiseFilterLength(0, 32);
    f.stores[0]->setRecipe(recipe, false);
    // Stores an event with its own number of samples, 2 us apart, with voltages that repeat from
    // 40 to 44.
    const auto addEvent = [&](quint64 start, const char* type, int samples) {
        QVector<float> v;
        QVector<float> r;
        QVector<float> im;
        for (int k = 0; k < samples; ++k) {
            v.append(40.0f + float(k % 5));
            r.append(1.0f);
            im.append(0.5f);
        }
        QVERIFY(f.stores[0]->addEvent(start, 2, v, r, im, eventType(QString(type))));
    };
    // An empty note goes with a drawn item: either there are points or the row says why there are
    // none.
    struct expected
    {
        quint64 start;
        int points; // drawn points; 0: not drawn
        QString note;
    };
    // Kept in order of start time, because the rows of the table are compared with these cases by
    // index. A curve has one point less than its samples or bins: 10 raw samples give 9 points, 13
    // bins give 12.
    const QVector<expected> cases = {
        {at(10) + 5000, 9, QString()},       // ten samples, all in one filter bin: drawn raw
        {at(20) + 5000, 12, QString()},      // 200 samples: 13 bins
        {at(30) + 5000, 0, "single sample"}, // nothing to join
        {at(40) + 5000, 0, "trace unreadable"},
    };
    addEvent(cases[0].start, "E21", 10);
    addEvent(cases[1].start, "E22", 200);
    addEvent(cases[2].start, "E23", 1);
    addEvent(cases[3].start, "E21", 30);
    // A failed QVERIFY leaves the lambda alone, so the test has to stop here itself. Going on
    // would use events that were never stored.
    if (QTest::currentTestFailed())
        return;
    // The filter leaves one averaged sample of the ten, which could not make a curve. That the
    // item is drawn with nine points below shows that it falls back to the raw samples.
    QCOMPARE(f.event(0, cases[0].start)->getSamples().size(), 1);
    // The trace file goes while the event's entry stays in the store, so the event is still
    // offered to the table and fails only when it is to be drawn.
    QVERIFY(QFile::remove(f.event(0, cases[3].start)->getPath()));

    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    QVERIFY(view.switchDisplayMode(eventsView));
    view.setWindow(t0(), t0() + 3600000000ULL);
    view.addVisibleEventsToOverlayTable();
    DataOverlayTableWidget* table = probe.overlayTable();
    QCOMPARE(table->itemCount(1), cases.size());

    QVERIFY(view.switchDisplayMode(eventsOverlay));
    showView(view);
    for (int row = 0; row < cases.size(); ++row) {
        const DataOverlayTableItem& item = table->itemAt(row, 1);
        QCOMPARE(item.start, cases[row].start);
        // An item that cannot be drawn stays ticked. The note beside the box is what tells the
        // user that the curve is missing, so item and box have to carry the same text.
        QVERIFY(rowBox(table, row)->isChecked());
        QCOMPARE(item.note, cases[row].note);
        QCOMPARE(rowBox(table, row)->text(), cases[row].note);
        QCOMPARE(points(curve(view, item.timeText)).size(), cases[row].points);
    }
    QCOMPARE(pointOutsideAxes(view), QString());

    // A filter without the first type: its items say so, the others stay drawn.
    QVector<eventType> filter = probe.currentFilter();
    // Two of the four items are of this type, the first and the last. The filter changes what is
    // drawn but leaves the items in the table.
    filter.removeAll(eventType(QString("E21")));
    view.setCurrentFilter(filter);
    QCOMPARE(table->itemAt(0, 1).note, QString("type filtered out"));
    QCOMPARE(rowBox(table, 0)->text(), QString("type filtered out"));
    QCOMPARE(points(curve(view, table->itemAt(1, 1).timeText)).size(), 12);
    QCOMPARE(table->itemAt(1, 1).note, QString());
    QCOMPARE(pointOutsideAxes(view), QString());

    // The whole filter again: drawn, and the row's note goes.
    filter.append(eventType(QString("E21")));
    view.setCurrentFilter(filter);
    QCOMPARE(points(curve(view, table->itemAt(0, 1).timeText)).size(), 9);
    QCOMPARE(rowBox(table, 0)->text(), QString());
}

void tst_timeplotpanel::enteringOverlayDrawsEachItemOnce()
{
    sessionFixture f(1);
    addRun(f, 0, 1, 20);
    // The first run and the zero samples after it take up samples 1 to 60, so starting at 200
    // keeps the two runs apart and the times ascending.
    addRun(f, 0, 200, 20);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    view.setWindow(t0(), t0() + 3600000000ULL);
    view.addVisibleRunsToOverlayTable();
    DataOverlayTableWidget* table = probe.overlayTable();
    QCOMPARE(table->itemCount(0), 2);
    const QString first = table->itemAt(0, 0).timeText;
    const QString second = table->itemAt(1, 0).timeText;

    // Checks the curves, the plot's list of items and the boxes together, because a redraw that
    // forgot to clear one of them would leave a double curve or a box that does not match.
    auto drawnOnceBehindTickedBoxes = [&] {
        QCOMPARE(curveCount(view, first), 1);
        QCOMPARE(curveCount(view, second), 1);
        QCOMPARE(probe.overlayItemTexts().size(), 2);
        QVERIFY(rowBox(table, 0)->isChecked());
        QVERIFY(rowBox(table, 1)->isChecked());
    };

    QVERIFY(view.switchDisplayMode(runsOverlay));
    drawnOnceBehindTickedBoxes();
    // The checks sit in a lambda and their failure does not end the test, hence this test after
    // each call that has more steps after it.
    if (QTest::currentTestFailed())
        return;

    // The user ticks the first again (stored as shown) and unticks the second, then leaves
    // the mode and comes back.
    rowBox(table, 0)->click();
    rowBox(table, 0)->click();
    // An item stored as shown could be drawn twice on return, once for its stored state and once
    // when its box is ticked. The two clicks bring that state about.
    QVERIFY(table->itemAt(0, 0).shown);
    rowBox(table, 1)->click();
    QCOMPARE(curveCount(view, second), 0);
    QCOMPARE(curveCount(view, first), 1);
    QVERIFY(view.switchDisplayMode(runsView));
    // Coming back ticks all the items again: the second run, unticked before leaving, is drawn as
    // well.
    QVERIFY(view.switchDisplayMode(runsOverlay));
    drawnOnceBehindTickedBoxes();
    if (QTest::currentTestFailed())
        return;

    // A new filter or value type redraws the list the same way.
    view.setCurrentFilter(probe.currentFilter());
    // The filter is the same as before, so a second curve for a run could come only from redrawing
    // without clearing.
    drawnOnceBehindTickedBoxes();
    if (QTest::currentTestFailed())
        return;
    child<QComboBox>(view, "currentVal")->setCurrentIndex(1);
    drawnOnceBehindTickedBoxes();
}

void tst_timeplotpanel::sessionHandOverEmptiesTheOverlay()
{
    sessionFixture f(1);
    addRun(f, 0, 1, 20);
    f.addEvent(0, at(5) + 50000, "E21", 60);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setClock([] { return qint64(at(50) / 1000); });
    view.setDataSession(&f.session);
    view.setWindow(t0(), t0() + 3600000000ULL);
    // Runs are added from the runs view and events from the events view, so that both lists hold
    // something for the new session to clear.
    view.addVisibleRunsToOverlayTable();
    QVERIFY(view.switchDisplayMode(eventsView));
    view.setWindow(t0(), t0() + 3600000000ULL);
    view.addVisibleEventsToOverlayTable();
    QVERIFY(view.switchDisplayMode(runsOverlay));
    const QString runText = probe.overlayTable()->itemAt(0, 0).timeText;
    QVERIFY(curve(view, runText));
    // The overlay has drawn its curve and is left for the live view, where the next session is
    // handed over and the plot is checked.
    QVERIFY(view.switchDisplayMode(liveView));

    sessionFixture other(1);
    other.addQuietSamples(0, 0, 60, 2.0);
    view.setDataSession(&other.session);
    QCOMPARE(probe.overlayTable()->itemCount(0), 0);
    QCOMPARE(probe.overlayTable()->itemCount(1), 0);
    // The summary keeps runs of its own, so emptying the two lists is not enough; a run left there
    // would belong to a session no longer on view.
    QVERIFY(!probe.summary()->hasRun(runText));
    QVERIFY(view.refreshDisplay(0));
    // The one curve left is the live one, named after the sensor's serial.
    QCOMPARE(curves(view).size(), 1);
    QVERIFY(curve(view, serial(0)));
}

void tst_timeplotpanel::eventsAddedInRunsOverlayKeepTheirSensor()
{
    sessionFixture f(2);
    f.addQuietSamples(0, 0, 60, 2.0);
    // The run and its events belong to the second sensor. Had they been the first's, an item that
    // took the first sensor by default would pass unnoticed.
    addRun(f, 1, 1, 20);
    f.addEvent(1, at(5) + 50000, "E31", 60);
    f.addEvent(1, at(9) + 50000, "E32", 60);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    view.setWindow(t0(), t0() + 3600000000ULL);
    view.addVisibleRunsToOverlayTable();
    DataOverlayTableWidget* table = probe.overlayTable();
    QCOMPARE(table->itemCount(0), 1);

    // The run drawn last gives the events; each is offered once, with its own sensor.
    QVERIFY(view.switchDisplayMode(runsOverlay));
    // Both events lie within the run, which spans t0 to at(21), and are marked on its curve. The
    // next call takes its items from these marks.
    QCOMPARE(probe.markedEvents().size(), 2);
    view.addVisibleEventsToOverlayTable();
    QCOMPARE(table->itemCount(1), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(table->itemAt(i, 1).sensor, serial(1));
        QCOMPARE(table->itemAt(i, 1).recipe, QString("---"));
    }
    QVERIFY(view.switchDisplayMode(eventsOverlay));
    // Drawing an event needs its sensor to find the trace, so a curve with points confirms that
    // the sensor stored in the item is the right one.
    QVERIFY(points(curve(view, table->itemAt(0, 1).timeText)).size() > 1);
    QVERIFY(points(curve(view, table->itemAt(1, 1).timeText)).size() > 1);
}

void tst_timeplotpanel::leavingAnOverlayModeTakesItsCurvesAlong_data()
{
    // The modes travel as int, which QFETCH can read without the enum being registered as a type.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("runs overlay to events overlay") << int(runsOverlay) << int(eventsOverlay);
    QTest::newRow("events overlay to runs overlay") << int(eventsOverlay) << int(runsOverlay);
    QTest::newRow("runs overlay to runs view") << int(runsOverlay) << int(runsView);
    QTest::newRow("events overlay to events view") << int(eventsOverlay) << int(eventsView);
}

void tst_timeplotpanel::leavingAnOverlayModeTakesItsCurvesAlong()
{
    QFETCH(int, from);
    QFETCH(int, to);
    sessionFixture f(1);
    addRun(f, 0, 1, 20);
    f.addEvent(0, at(5) + 50000, "E21", 60);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    // The events view is used because it offers both kinds. It keeps a run only if an event
    // belongs to it, which holds here: the event at at(5) + 50 ms lies inside the run.
    QVERIFY(view.switchDisplayMode(eventsView));
    view.setWindow(t0(), t0() + 3600000000ULL);
    view.addVisibleRunsToOverlayTable();
    view.addVisibleEventsToOverlayTable();
    DataOverlayTableWidget* table = probe.overlayTable();
    QCOMPARE(table->itemCount(0), 1);
    QCOMPARE(table->itemCount(1), 1);
    const QString runText = table->itemAt(0, 0).timeText;
    const QString eventText = table->itemAt(0, 1).timeText;
    const QString fromText = from == runsOverlay ? runText : eventText;

    QVERIFY(view.switchDisplayMode(from));
    QVERIFY(curve(view, fromText));
    // Ticked by the user, so stored as shown.
    rowBox(table, 0)->click();
    rowBox(table, 0)->click();
    QVERIFY(curve(view, fromText));
    QVERIFY(view.switchDisplayMode(to));
    QCOMPARE(probe.displayMode(), to);
    // Only the new mode's items are on the plot: the list just left is gone.
    QCOMPARE(curveCount(view, fromText), 0);
    QVERIFY(markers(view, fromText).isEmpty());
    QVERIFY(!probe.overlayItemTexts().contains(fromText));
    if (to == runsOverlay || to == eventsOverlay) {
        const QString toText = to == runsOverlay ? runText : eventText;
        QCOMPARE(curveCount(view, toText), 1);
        QCOMPARE(probe.overlayItemTexts(), QVector<QString>({toText}));
    } else {
        // The plain views draw no overlay items, and with nothing else loaded the plot must be
        // left without a curve.
        QVERIFY(curves(view).isEmpty());
    }
}

// Makes the main function with the application object that the widgets need. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_timeplotpanel)
#include "tst_timeplotpanel.moc"
