// The time plot's structure and drawing: construction, session hand-over, sensor selector,
// curves, event markers, legend, value types, event selection and hover information.

#include "timeplottestutil.h"

#include "ColorManager.h"
#include "savingThread.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <atomic>

using namespace timeplot;

using Curves = QVector<QVector<double>>;
using Points = QVector<QPointF>;

// Each test builds its own view, most of them with a sessionFixture that supplies stores, samples
// and events. It drives the view through its public methods and widgets, then reads the result
// from the plot's items or through arcPlotDisplayProbe, which exposes the view's internal state. A
// slot ending in _data fills the rows of the test it is named after, and Qt Test runs that test
// once for each row. Times passed to the view are microseconds, while the plot's x axis is in
// milliseconds, hence the factor 0.001 in many expectations.
class tst_timeplot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateSettings("tst_timeplot"); }
    void init() { QSettings().clear(); }

    void constructionState();
    void meterButtonStyles_data();
    void meterButtonStyles();
    void sensorSelector();
    void longSerialInSelector_data();
    void longSerialInSelector();
    void enableDataObjectOutlivesClearing();
    void resizeEventCurveLists_data();
    void resizeEventCurveLists();
    void redrawDrawsCurvesMarkersAndLegend();
    void stitching_data();
    void stitching();
    void eventsOnAndOffTheSampleGridAreDrawn_data();
    void eventsOnAndOffTheSampleGridAreDrawn();
    void redrawSkipsAndForces();
    void liveViewDrawsTheSelectedSensor_data();
    void liveViewDrawsTheSelectedSensor();
    void valueTypeTexts_data();
    void valueTypeTexts();
    void clickOnMarkerZoomsToEvent();
    void hoverInformation();
    void hoverFindsTheNearestPoint_data();
    void hoverFindsTheNearestPoint();
    void hoverRepaintsOnlyTheMarker();
    void legendIsNotDuplicated();
    void legendEntryNamedLikeOtherMarkers_data();
    void legendEntryNamedLikeOtherMarkers();
    void capturePlot();
    void redrawWhileTheSavingThreadWritesEvents_data();
    void redrawWhileTheSavingThreadWritesEvents();
};

void tst_timeplot::constructionState()
{
    // Both values start out nonzero and are stored before the view exists. The 0 read back below
    // therefore comes from the construction of the view, not from an untouched store.
    QSettings().setValue("exportDialog/startWindow", 5);
    QSettings().setValue("exportDialog/endWindow", 7);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);

    QCOMPARE(view.objectName(), QString("arcPlotDisplay"));
    QCOMPARE(probe.displayMode(), int(runsView));
    QCOMPARE(QSettings().value("exportDialog/startWindow").toInt(), 0);
    QCOMPARE(QSettings().value("exportDialog/endWindow").toInt(), 0);

    // Tools: ids in button order, zoom chosen, only the zoomer and the middle panner live.
    const char* tools[] = {"zoomControl", "infoControl", "panControl", "zoneControl",
                           "yZoneControl"};
    // The id of a tool is its position in the array: zoom 0, information 1, pan 2 and so on. Other
    // tests rely on this when they call selectTool(1) for the information tool.
    for (int id = 0; id < 5; ++id)
        QCOMPARE(probe.toolButtons()->id(child<QPushButton>(view, tools[id])), id);
    QVERIFY(child<QPushButton>(view, "zoomControl")->isChecked());
    QVERIFY(probe.zoomer()->isEnabled());
    QVERIFY(!probe.infoPicker()->isEnabled());
    QVERIFY(!probe.measurePicker()->isEnabled());
    QVERIFY(probe.clickPicker()->isEnabled());
    QVERIFY(probe.panner()->isEnabled());
    QVERIFY(!probe.secondPanner()->isEnabled());
    Qt::MouseButton button = Qt::NoButton;
    Qt::KeyboardModifiers modifiers;
    probe.panner()->getMouseButton(button, modifiers);
    QCOMPARE(button, Qt::MiddleButton);
    probe.secondPanner()->getMouseButton(button, modifiers);
    QCOMPARE(button, Qt::LeftButton);

    // In Qwt a maximum stack depth of -1 means that the zoom stack has no limit.
    QCOMPARE(probe.zoomer()->maxStackDepth(), -1);
    const auto patterns = probe.zoomer()->mousePattern();
    // QwtPlotZoomer returns to the zoom base on MouseSelect2 and goes back one step on
    // MouseSelect3. Both use the right button, so the Ctrl modifier alone tells them apart.
    QCOMPARE(patterns[QwtEventPattern::MouseSelect2].button, Qt::RightButton);
    QCOMPARE(patterns[QwtEventPattern::MouseSelect2].modifiers,
             Qt::KeyboardModifiers(Qt::ControlModifier));
    QCOMPARE(patterns[QwtEventPattern::MouseSelect3].button, Qt::RightButton);
    QCOMPARE(patterns[QwtEventPattern::MouseSelect3].modifiers, Qt::KeyboardModifiers());

    // Measurement bands exist but are not on the plot.
    QVERIFY(!probe.timeZone()->plot());
    QVERIFY(!probe.valueZone()->plot());
    // Qwt paints items in ascending z. With its default values of 10 for a grid and 20 for curves,
    // 11 puts the band above the grid and behind the curves.
    QCOMPARE(probe.timeZone()->z(), 11.0);
    QCOMPARE(probe.timeZone()->orientation(), Qt::Vertical);
    QCOMPARE(probe.valueZone()->orientation(), Qt::Horizontal);

    // The initial filter has to hold the whole event-type dictionary in index order, since
    // comparing two QVectors checks size and order as well as content.
    QVector<eventType> dictionary;
    for (int i = 0; i < eventTypeNames::instance()->size(); ++i)
        dictionary.append(eventType(i));
    QCOMPARE(probe.currentFilter(), dictionary);

    extendedTrackingPlot* plot = plotOf(view);
    QCOMPARE(plot->axisTitle(QwtPlot::yLeft).text(), QString("Voltage (Volts)"));
    QCOMPARE(plot->title().text(), QString("Voltage vs. Time"));
    QVERIFY(plot->testAttribute(Qt::WA_MouseTracking));

    QVERIFY(probe.overlayTable()->isHidden());
    // Integer division: 1221 / 4 gives 305.
    QCOMPARE(probe.overlayTable()->width(), 1221 / 4);
    QVERIFY(probe.summary()->isHidden());
    QVERIFY(!child<QWidget>(view, "plotWidget")->isHidden());

    // Meter panel: "Avg. Voltage [V]" chosen; the event counters are hidden.
    QAbstractButton* voltage = probe.meterButtons()->button(probe.meterButtonId());
    QCOMPARE(voltage, child<QAbstractButton>(view, "rb_voltage"));
    QVERIFY(voltage->isChecked());
    QCOMPARE(probe.meterButtons()->buttons().size(), 29);
    int hidden = 0;
    // The view is never shown here, so isVisible() would be false for all these widgets.
    // isHidden() still tells those hidden explicitly from the rest. The "rb_E" and "lb_E" prefixes
    // are tested first because the general "rb_" and "lb_" would match the same names.
    for (QWidget* w : child<QGroupBox>(view, "sensorData")->findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (name.startsWith("rb_E") || name.startsWith("lb_E")) {
            QVERIFY2(w->isHidden(), qPrintable(name));
            ++hidden;
        } else if (name.startsWith("rb_") || name.startsWith("lb_")) {
            QVERIFY2(!w->isHidden(), qPrintable(name));
        }
    }
    // The count keeps the loop from passing without having met the event counters, for example
    // after their objects were renamed.
    QCOMPARE(hidden, 18);
}

void tst_timeplot::meterButtonStyles_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("styleSheet");
    // An empty sheet means that the button keeps the default look. The buttons of slot 1 and slot
    // 2 each get a background colour of their own.
    QTest::newRow("voltage") << "rb_voltage" << "";
    QTest::newRow("pulse frequency") << "rb_pulseFrequency" << "";
    QTest::newRow("slot 1 on time")
        << "rb_pulseTimeOn" << "QRadioButton { background-color: #EEE2E2}";
    QTest::newRow("slot 1 min current")
        << "rb_pulseHighCurrentMin" << "QRadioButton { background-color: #EEE2E2}";
    QTest::newRow("slot 2 voltage")
        << "rb_pulseLowVoltage" << "QRadioButton { background-color: #E2E2EE}";
}

void tst_timeplot::meterButtonStyles()
{
    QFETCH(QString, button);
    QFETCH(QString, styleSheet);
    arcPlotDisplay view;
    // The name in a row has to be the objectName of a radio button in the view, as the result of
    // findChild is used directly.
    QCOMPARE(view.findChild<QRadioButton*>(button)->styleSheet(), styleSheet);
}

void tst_timeplot::sensorSelector()
{
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    auto* selector = child<QComboBox>(view, "cb_sensorSelector");

    // No session: an empty selector and no tracker.
    view.fillSensorComboBox(liveView);
    QCOMPARE(selector->count(), 0);
    QVERIFY(!probe.selectedTracker());

    // Three stores, the middle one removed ("0.0.0.0"): its item is missing and the items
    // after it still stand for their own stores.
    sessionFixture f(3);
    QSettings().setValue("connectionSettings/Sensor: " + serial(1), "0.0.0.0");
    view.setDataSession(&f.session);
    QVERIFY(!probe.selectedTracker());
    QVERIFY(selector->isHidden()); // runs view: no selector
    view.fillSensorComboBox(liveView);
    QVERIFY(!selector->isHidden());
    QCOMPARE(selector->count(), 3);
    QCOMPARE(selector->itemText(0), QString("Show All"));
    QCOMPARE(selector->itemText(1), serial(0));
    QCOMPARE(selector->itemText(2), serial(2));
    // The item carries its store's index as data. Position 2 minus one for "Show All" would give
    // store 1, the removed one, so the index cannot be worked out from the position.
    QCOMPARE(selector->itemData(2).toInt(), 2);
    // "Show All" stands for no single store, and the selected tracker is then that of the first
    // store.
    QCOMPARE(probe.selectedTracker(), f.stores[0]->getRfOnTracker());

    // Changing the index is enough to switch the tracker; no redraw is asked for in between.
    selector->setCurrentIndex(2);
    QCOMPARE(probe.selectedTracker(), f.stores[2]->getRfOnTracker());
    selector->setCurrentIndex(0);
    QCOMPARE(probe.selectedTracker(), f.stores[0]->getRfOnTracker());

    // A session without stores: "Show All" only and no tracker, after one that had stores.
    arcDataSession empty;
    view.setDataSession(&empty);
    view.fillSensorComboBox(liveView);
    QCOMPARE(selector->count(), 1);
    QCOMPARE(selector->itemText(0), QString("Show All"));
    QVERIFY(!probe.selectedTracker());
}

void tst_timeplot::longSerialInSelector_data()
{
    // Both rows hold 100 characters: a prefix of 6 plus 94 digits, or 100 times the letter W,
    // which needs far more pixels in a proportional font.
    QTest::addColumn<QString>("serial");
    // The longest serial a sensor folder may have.
    QTest::newRow("100 characters") << "KX507-" + QString(94, QLatin1Char('7'));
    QTest::newRow("wide letters") << QString(100, QLatin1Char('W'));
}

void tst_timeplot::longSerialInSelector()
{
    QFETCH(QString, serial);
    QTemporaryDir dir;
    arcDataSession session;
    session.saveSession(dir.path(), dir.path() + "/index.corvane_session", QString());
    QVERIFY(session.addSensor(serial, "CH1", "127.0.0.1", "80"));
    // Declared after the session, so it is destroyed before it and does not outlive the session it
    // was given.
    arcPlotDisplay view;
    showView(view);
    QVERIFY(view.switchDisplayMode(liveView));
    // The live mode is already on when the session arrives, so the hand-over itself has to fill
    // the selector. No call of fillSensorComboBox follows, unlike in sensorSelector().
    view.setDataSession(&session);
    auto* selector = child<QComboBox>(view, "cb_sensorSelector");
    QCOMPARE(selector->itemText(1), serial);
    selector->setCurrentIndex(1);

    // The box keeps its width; the whole serial is in its tool tip and in the list's.
    QCOMPARE(selector->toolTip(), serial);
    QCOMPARE(selector->itemData(1, Qt::ToolTipRole).toString(), serial);
    selector->setCurrentIndex(0);
    QCOMPARE(selector->toolTip(), QString("Show All"));
}

void tst_timeplot::enableDataObjectOutlivesClearing()
{
    sessionFixture f(3);
    for (int s = 0; s < 3; ++s)
        f.addQuietSamples(s, 0, 20, 2.0 + s);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    // A window of 60 seconds in microseconds. Setting it also draws, so the curves exist from here
    // on without a call of refreshDisplay.
    view.setWindow(t0(), t0() + 60000000);
    QCOMPARE(probe.curveEnabled(), QVector<bool>({true, true, true}));

    // The session has three stores, so 5 and -1 lie outside the valid indexes 0 to 2. Such calls
    // must leave the flags alone and must not grow the list.
    view.enableDataObject(5, false);
    view.enableDataObject(-1, false);
    QCOMPARE(probe.curveEnabled(), QVector<bool>({true, true, true}));

    // The flag shows in the curve and in the legend once the view has been redrawn, so each change
    // is followed by refreshDisplay(0).
    view.enableDataObject(1, false);
    view.refreshDisplay(0);
    QVERIFY(!curve(view, serial(1))->isVisible());
    QVERIFY(!inLegend(view, curve(view, serial(1))));
    view.enableDataObject(1, true);
    view.refreshDisplay(0);
    QVERIFY(curve(view, serial(1))->isVisible());
    QVERIFY(inLegend(view, curve(view, serial(1))));
    view.enableDataObject(1, false);
    view.refreshDisplay(0);

    // A new value type clears the plot and redraws it: sensor 1 stays hidden, and the
    // flags do not pile up.
    view.switchDisplayMode(eventsView);
    view.setWindow(t0(), t0() + 60000000);
    child<QComboBox>(view, "currentVal")->setCurrentIndex(1);
    QVERIFY(curve(view, serial(0))->isVisible());
    QVERIFY(!curve(view, serial(1))->isVisible());
    QVERIFY(curve(view, serial(2))->isVisible());
    // The comparison covers the length too: flags appended again on each clearing would leave more
    // than three entries, even if the first three were right.
    QCOMPARE(probe.curveEnabled(), QVector<bool>({true, false, true}));
}

void tst_timeplot::resizeEventCurveLists_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("two to none") << 2 << 0;
    QTest::newRow("two to three") << 2 << 3;
}

void tst_timeplot::resizeEventCurveLists()
{
    QFETCH(int, from);
    QFETCH(int, to);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    // The view keeps one list of event curves for each sensor, for x and y separately, and both
    // must have the same length after a resize.
    QVERIFY(view.resizeEventCurveLists(from));
    // Sensor 0 gets a curve before the second resize. Growing from two to three has to keep it and
    // add an empty list at index 2; shrinking to none has to drop the lists for x and y alike.
    probe.eventCurveX()[0].append(QVector<double>{1.0});
    probe.eventCurveY()[0].append(QVector<double>{2.0});
    QVERIFY(view.resizeEventCurveLists(to));
    QCOMPARE(probe.eventCurveLists(), to);
    QCOMPARE(probe.eventCurveListsY(), to);
    if (to > from) {
        QCOMPARE(probe.eventCurveX()[0].size(), 1); // kept
        QVERIFY(probe.eventCurveX()[to - 1].isEmpty());
    }
}

void tst_timeplot::redrawDrawsCurvesMarkersAndLegend()
{
    sessionFixture f(2);
    f.addQuietSamples(0, 0, 60, 2.0);
    f.addQuietSamples(1, 0, 60, 4.0);
    f.addEvent(0, at(10) + 50000, "E11");
    f.addEvent(0, at(30) + 50000, "E22");
    f.addEvent(1, at(20) + 50000, "E12", 40, 80.0f);
    f.addEvent(0, at(40000), "E33"); // more than an hour later

    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    // One hour, well above the 5 seconds below which the view turns to detail mode, so events are
    // drawn as summaries. The E33 event lies after the end and must add neither points nor a
    // marker.
    view.setWindow(t0(), t0() + 3600000000ULL);

    ColorManager colors;
    QCOMPARE(curves(view).size(), 2);
    for (int s = 0; s < 2; ++s) {
        QwtPlotCurve* c = curve(view, serial(s));
        QVERIFY(c);
        QVERIFY(c->isVisible());
        QCOMPARE(c->pen().color(), colors.primaryColor(s));
    }

    // Each point pairs a sample's value with the next sample's time; each event's four
    // summary points stand in for the sample point of its interval.
    const Points s0 = points(curve(view, serial(0)));
    // 60 samples give 59 points, as the last one has no next sample to take its time from. Each of
    // the two events puts four points in place of one, adding three: 59 + 6 = 65.
    QCOMPARE(s0.size(), 59 + 2 * 3);
    // Sample 0 has the value 2.0 and is drawn at the time of sample 1. The last point is sample
    // 58's value, 2.0 + 58 % 5 = 5.0, at the time of sample 59.
    QVERIFY(s0.first() == QPointF(double(at(1)) * 0.001, 2.0));
    QVERIFY(s0.last() == QPointF(double(at(59)) * 0.001, 2.0 + 58 % 5));
    // Comparing QPointF with == allows a relative tolerance, which is coarse for large time
    // values, so x is compared once more as a plain double.
    QVERIFY(s0.first().x() == double(at(1)) * 0.001);
    arcEvent* e11 = f.event(0, at(10) + 50000);
    const QPointF e11Point(double(e11->getStart()) * 0.001, e11->avgSummary().voltage);
    QVERIFY(hasPoint(s0, e11Point));
    // The point for the maximum stands 10 microseconds after the event's start, the first point,
    // which has the average, at the start itself.
    QVERIFY(hasPoint(s0, QPointF(double(at(10) + 50010) * 0.001, e11->maxSummary().voltage)));

    // One marker per event of the window, in the sensor's darker colour and the type's symbol.
    const QList<QwtPlotMarker*> m0 = markers(view, serial(0));
    QCOMPARE(m0.size(), 2);
    QCOMPARE(m0.first()->value(), e11Point);
    QCOMPARE(int(m0.first()->symbol()->style()), int(eventTypeMarkerStyle(0)));
    QCOMPARE(m0.first()->symbol()->brush().color(), colors.primaryColor(0).darker(120));
    QCOMPARE(markers(view, serial(1)).size(), 1);
    // Two events of sensor 0 and one of sensor 1. The one beyond the window is not among them.
    QCOMPARE(probe.markedEvents().size(), 3);

    // A filter without E11 takes its marker off at once; the legend lists the filter's types.
    QVector<eventType> filter;
    // Starts at 1 to leave out dictionary index 0, which is E11, the type whose symbol was checked
    // above.
    for (int i = 1; i < eventTypeNames::instance()->size(); ++i)
        filter.append(eventType(i));
    // No refreshDisplay follows: setting the filter has to renew the legend, the markers and the
    // curves by itself.
    view.setCurrentFilter(filter);
    QCOMPARE(legendEntries(view), filter.size());
    QCOMPARE(markers(view, serial(0)).size(), 1);
    QCOMPARE(markers(view, serial(0)).first()->value().x(), double(at(30) + 50000) * 0.001);
    // Without E11 its four summary points go and the plain sample point of that interval comes
    // back, so 65 points become 62: 59 + 3 for the remaining event.
    QCOMPARE(points(curve(view, serial(0))).size(), 59 + 3);
}

void tst_timeplot::stitching_data()
{
    // The values tell where a point comes from: sample i has the value i, and point k of an event
    // has 100 + k. In the expected lists, values from 100 up are therefore event points.
    QTest::addColumn<QVector<double>>("sampleMs");
    QTest::addColumn<Curves>("eventX");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<bool>("detail");
    QTest::addColumn<Points>("expected");

    // Without events these samples give (1100, 0) and (1200, 1). The value 2 of the last sample
    // appears in no row, because no later sample supplies a time for it.
    const QVector<double> three{1000, 1100, 1200};
    QTest::newRow("value at the next sample's time")
        << three << Curves() << false << false << Points{{1100, 0}, {1200, 1}};
    QTest::newRow("relative to the first sample")
        << three << Curves() << true << false << Points{{100, 0}, {200, 1}};
    // The event starts between 1000 and 1100, so its points take the place of (1100, 0). The next
    // interval is untouched.
    QTest::newRow("event strictly inside an interval")
        << three << Curves{{1050, 1060}} << false << false
        << Points{{1050, 100}, {1060, 101}, {1200, 1}};
    // An event at 1100 belongs to the interval that begins there. (1100, 0) stays, and the event
    // replaces (1200, 1).
    QTest::newRow("event on a sample's time")
        << three << Curves{{1100, 1110}} << false << false
        << Points{{1100, 0}, {1100, 100}, {1110, 101}};
    QTest::newRow("event on the first sample's time")
        << three << Curves{{1000, 1010}} << false << false
        << Points{{1000, 100}, {1010, 101}, {1200, 1}};
    // No interval begins at the last sample, so this event replaces the point at its own time,
    // (1200, 1), rather than a later one.
    QTest::newRow("event on the last sample's time")
        << three << Curves{{1200, 1210}} << false << false
        << Points{{1100, 0}, {1200, 100}, {1210, 101}};
    QTest::newRow("events before the first and after the last sample have no place")
        << three << Curves{{900}, {1300}} << false << false << Points{{1100, 0}, {1200, 1}};
    // Both events fall into the interval from 1100 to 1200. They follow each other in time, and
    // together they replace the single point (1200, 1).
    QTest::newRow("two events in one interval, one on its sample")
        << three << Curves{{1100, 1110}, {1150, 1160}} << false << false
        << Points{{1100, 0}, {1100, 100}, {1110, 101}, {1150, 100}, {1160, 101}};
    // The events are passed with the later one first and an empty curve between. The output has to
    // be in order of start, and the empty curve must add nothing.
    QTest::newRow("events out of start order")
        << three << Curves{{1150}, {}, {1050}} << false << false
        << Points{{1050, 100}, {1150, 100}};
    QTest::newRow("relative event")
        << three << Curves{{1050}} << true << false << Points{{50, 100}, {200, 1}};
    // Detail mode: samples inside the event inserted last are left out, so the line never
    // runs back in time, also with a later event in the window.
    const QVector<double> seven{1000, 1100, 1200, 1300, 1400, 1500, 1600};
    // The first event replaces (1100, 0), and (1200, 1) is left out because 1200 lies before the
    // event's end at 1250. The second replaces (1400, 3), and the samples go on at 1500, after its
    // end at 1450.
    QTest::newRow("detail mode, two events")
        << seven << Curves{{1050, 1250}, {1350, 1450}} << false << true
        << Points{{1050, 100}, {1250, 101}, {1300, 2}, {1350, 100}, {1450, 101}, {1500, 4},
                  {1600, 5}};
    // Here (1200, 1) stays although the event before it ends at 1250, so x does step back once.
    // The row fixes that leaving out samples belongs to detail mode.
    QTest::newRow("outside the detail mode nothing is left out")
        << seven << Curves{{1050, 1250}} << false << false
        << Points{{1050, 100}, {1250, 101}, {1200, 1}, {1300, 2}, {1400, 3}, {1500, 4},
                  {1600, 5}};
}

void tst_timeplot::stitching()
{
    QFETCH(QVector<double>, sampleMs);
    QFETCH(Curves, eventX);
    QFETCH(bool, relative);
    QFETCH(bool, detail);
    QFETCH(Points, expected);

    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    QVector<DataTransaction> samples;
    // Sample times are stored in microseconds, so the row's milliseconds are multiplied by 1000.
    for (int i = 0; i < sampleMs.size(); ++i)
        samples.append(sample(quint64(sampleMs.at(i) * 1000.0), double(i)));
    view.resizeEventCurveLists(1);
    for (const QVector<double>& x : eventX) {
        QVector<double> y;
        for (int k = 0; k < x.size(); ++k)
            y.append(100.0 + k);
        probe.eventCurveX()[0].append(x);
        probe.eventCurveY()[0].append(y);
    }
    // The mode is set through the probe, so no window or redraw is needed and stitch() is tested
    // on its own.
    probe.setDetailMode(detail);

    // The outputs start with a stray value. It must be gone afterwards: stitch() replaces the
    // content of both vectors instead of appending to it.
    QVector<double> x{42.0};
    QVector<double> y{42.0};
    const int n = probe.stitch(samples, &x, &y, relative, 0);
    Points got;
    for (int i = 0; i < x.size(); ++i)
        got.append(QPointF(x.at(i), y.at(i)));
    QCOMPARE(n, expected.size());
    QCOMPARE(got, expected);

    // A sensor without event curves gets its plain samples.
    const int plain = probe.stitch(samples, &x, &y, false, 7);
    QCOMPARE(plain, sampleMs.size() - 1);
}

void tst_timeplot::eventsOnAndOffTheSampleGridAreDrawn_data()
{
    QTest::addColumn<quint64>("offset");
    QTest::newRow("between samples") << quint64(50000);
    QTest::newRow("on a sample") << quint64(0);
}

void tst_timeplot::eventsOnAndOffTheSampleGridAreDrawn()
{
    // Every sample from the first to the last carries an event.
    QFETCH(quint64, offset);
    sessionFixture f(1);
    f.addQuietSamples(0, 0, 100, 2.0);
    // On the grid the last event may stand on sample 99. Shifted by 50 ms it may not, as it would
    // start after the last sample and have no place in the curve, so the events end at 98.
    const int last = offset == 0 ? 99 : 98;
    for (int i = 0; i <= last; ++i)
        f.addEvent(0, at(i) + offset, "E13", 20, 40.0f + float(i % 3));
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    view.setWindow(t0(), t0() + 3600000000ULL);

    QwtPlotCurve* c = curve(view, serial(0));
    QVERIFY(c);
    const Points drawn = points(c);
    // Between samples, 99 events fill all 99 intervals, which makes 396 points. On the samples
    // there are 100 events for 99 intervals, the last one sharing its interval with the event
    // before, which makes 400. No plain sample point remains in either case.
    QCOMPARE(probe.eventMarkers().size(), last + 1);
    for (int i = 0; i <= last; ++i) {
        arcEvent* event = f.event(0, at(i) + offset);
        QVERIFY(event);
        const double start = double(event->getStart()) * 0.001;
        QVERIFY2(hasPoint(drawn, QPointF(start, event->avgSummary().voltage)), qPrintable(QString::number(i)));
        // In milliseconds: the minimum is drawn 20 microseconds after the start and the maximum
        // 10, so a summary's points have distinct times.
        QVERIFY(hasPoint(drawn, QPointF(start + 0.02, event->minSummary().voltage)));
        QVERIFY(hasPoint(drawn, QPointF(start + 0.01, event->maxSummary().voltage)));
    }
    // Four points per event, one per interval without one.
    QCOMPARE(drawn.size(), 4 * (last + 1) + (99 - (last + 1) + (offset == 0 ? 1 : 0)));
}

void tst_timeplot::redrawSkipsAndForces()
{
    sessionFixture f(1);
    f.addQuietSamples(0, 0, 60, 2.0);
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);

    // Without a session there is nothing to draw, and that is no failure.
    QVERIFY(view.refreshDisplay(0));
    QVERIFY(curves(view).isEmpty());

    view.setDataSession(&f.session);
    view.setWindow(t0(), t0() + 60000000);
    QCOMPARE(points(curve(view, serial(0))).size(), 59);

    // New data outside the unchanged window do not redraw; data inside it, or time 0, do.
    f.addQuietSamples(0, 60, 10, 2.0);
    // The argument is the time of the new data. This one lies far beyond the 60 second window, so
    // the call succeeds without drawing, although the store already holds ten more samples inside
    // the window.
    QVERIFY(view.refreshDisplay(at(100000)));
    QCOMPARE(points(curve(view, serial(0))).size(), 59);
    // Sample 65 lies inside the window, so this call draws: 70 samples give 69 points.
    QVERIFY(view.refreshDisplay(at(65)));
    QCOMPARE(points(curve(view, serial(0))).size(), 69);
    f.addQuietSamples(0, 70, 10, 2.0);
    QVERIFY(view.refreshDisplay(0));
    QCOMPARE(points(curve(view, serial(0))).size(), 79);

    // A cleared plot is drawn again by the next update, even one outside the window.
    view.clearPlot();
    QVERIFY(view.refreshDisplay(at(100000)));
    QCOMPARE(points(curve(view, serial(0))).size(), 79);

    // The display lock held (a mode switch): refused, nothing changes.
    probe.displayMutex().lock();
    // Qt Test fails the test if this exact message does not arrive, so the text has to change
    // together with the one in the view.
    QTest::ignoreMessage(QtDebugMsg, "refreshDisplay::Failed to get mutex lock, redrawn once it is free");
    QVERIFY(!view.refreshDisplay(0));
    probe.displayMutex().unlock();
    QVERIFY(view.refreshDisplay(0));

    // The overlay modes draw themselves.
    QVERIFY(view.switchDisplayMode(runsOverlay));
    // The call reports success although it draws no sensor curves, and after the switch none with
    // the sensor's serial as title is left on the plot.
    QVERIFY(view.refreshDisplay(0));
    QVERIFY(!curve(view, serial(0)));
}

void tst_timeplot::liveViewDrawsTheSelectedSensor_data()
{
    QTest::addColumn<int>("selectorIndex");
    QTest::addColumn<QVector<bool>>("visible");
    // Sensor 1 is not visible here because the test turns its curve off, not because of the
    // selector.
    QTest::newRow("show all") << 0 << QVector<bool>{true, false, true};
    QTest::newRow("first sensor") << 1 << QVector<bool>{true, false, false};
    // Item 2 stands for store 2: store 1 has no item.
    QTest::newRow("item after a removed sensor") << 2 << QVector<bool>{false, false, true};
}

void tst_timeplot::liveViewDrawsTheSelectedSensor()
{
    QFETCH(int, selectorIndex);
    QFETCH(QVector<bool>, visible);

    sessionFixture f(3);
    for (int s = 0; s < 3; ++s)
        f.addQuietSamples(s, 0, 60, 2.0 + s);
    QSettings().setValue("connectionSettings/Sensor: " + serial(1), "0.0.0.0");
    arcPlotDisplay view;
    // A fixed clock makes the live window independent of the real time. It has to be set before
    // the switch to the live view, which starts the window at the current time. The clock counts
    // milliseconds, hence the division by 1000.
    view.setClock([] { return qint64(at(50) / 1000); });
    view.setDataSession(&f.session);
    QVERIFY(view.switchDisplayMode(liveView));
    child<QComboBox>(view, "cb_sensorSelector")->setCurrentIndex(selectorIndex);
    QVERIFY(view.refreshDisplay(0));
    view.enableDataObject(1, false);
    QVERIFY(view.refreshDisplay(0));

    // A sensor that is not drawn has no legend entry either.
    for (int s = 0; s < 3; ++s) {
        QwtPlotCurve* c = curve(view, serial(s));
        // A sensor that is not shown still has its curve object on the plot, so being hidden is
        // checked through isVisible() and not through a missing curve.
        QVERIFY(c);
        QCOMPARE(c->isVisible(), visible.at(s));
        QCOMPARE(inLegend(view, c), visible.at(s));
    }
}

void tst_timeplot::valueTypeTexts_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("axisTitle");
    QTest::addColumn<QString>("plotTitle");
    QTest::addColumn<QString>("measureButton");
    QTest::addColumn<double>("firstValue");
    QTest::newRow("voltage") << 0 << "Voltage [V]" << "Voltage vs Time" << "\u0394V" << 2.0;
    // The current is the length of a two-part value: with parts 1.0 and 0.5 it is the square root
    // of 1.25, about 1.118, not either part alone.
    QTest::newRow("current") << 1 << "Current [A]" << "Current vs Time" << "\u0394A"
                             << std::hypot(1.0, 0.5);
    // The pulse count has no unit: the name alone.
    QTest::newRow("number of pulses")
        << 2 << "Number of Pulses" << "Number of Pulses vs Time" << "\u0394" << 4.0;
    QTest::newRow("slot 2 minimum current")
        << 19 << "P. Slot 2 Current Min [A]" << "P. Slot 2 Current Min vs Time" << "\u0394A"
        << 25.0;
}

void tst_timeplot::valueTypeTexts()
{
    QFETCH(int, index);
    QFETCH(QString, axisTitle);
    QFETCH(QString, plotTitle);
    QFETCH(QString, measureButton);
    QFETCH(double, firstValue);

    sessionFixture f(1);
    f.addQuietSamples(0, 0, 20, 2.0);
    arcPlotDisplay view;
    view.setDataSession(&f.session);
    QVERIFY(view.switchDisplayMode(eventsView));
    view.setWindow(t0(), t0() + 60000000);
    auto* selector = child<QComboBox>(view, "currentVal");
    QCOMPARE(selector->count(), 20);
    // QComboBox emits no change signal for an index that is already current. For such a row, the
    // texts have to be right from the mode switch or the drawing before.
    selector->setCurrentIndex(index);

    extendedTrackingPlot* plot = plotOf(view);
    QCOMPARE(plot->axisTitle(QwtPlot::yLeft).text(), axisTitle);
    QCOMPARE(plot->title().text(), plotTitle);
    QCOMPARE(child<QPushButton>(view, "yZoneControl")->text(), measureButton);
    const Points drawn = points(curve(view, serial(0)));
    QCOMPARE(drawn.size(), 19);
    // The first point has sample 0's value for the chosen type, so the row's number shows which
    // quantity was read from the samples.
    QCOMPARE(drawn.first().y(), firstValue);
}

void tst_timeplot::clickOnMarkerZoomsToEvent()
{
    sessionFixture f(1);
    f.addQuietSamples(0, 0, 60, 2.0);
    f.addEvent(0, at(20) + 50000, "E21");
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    view.setWindow(t0(), t0() + 60000000);
    // The canvas needs its final size before positions are turned into pixels and before it can
    // take mouse clicks.
    showView(view);
    probe.selectTool(1);

    QWidget* canvas = plotOf(view)->canvas();
    const QList<QwtPlotMarker*> m = markers(view, serial(0));
    QCOMPARE(m.size(), 1);
    const QPoint where = pixelOf(view, m.first()->value());
    // Guards the clicks below: a position outside the canvas would let the first check pass
    // without testing the distance.
    QVERIFY(canvas->rect().contains(where));

    // Six pixels away: nothing.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, where + QPoint(6, 0));
    // Index 0 is the zoom base, so the plot has not been zoomed.
    QCOMPARE(probe.zoomer()->zoomRectIndex(), 0u);
    QVERIFY(child<QPushButton>(view, "infoControl")->isChecked());

    // Three pixels away: the plot zooms to the event and the zoom tool is chosen.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, where + QPoint(3, 0));
    QVERIFY(probe.zoomer()->zoomRectIndex() > 0);
    QVERIFY(child<QPushButton>(view, "zoomControl")->isChecked());
    QVERIFY(probe.zoomer()->isEnabled());
    const QRectF zoomed = probe.zoomer()->zoomRect();
    arcEvent* event = f.event(0, at(20) + 50000);
    // The zoomed range ends exactly at the event's last sample and may begin a little before its
    // start. Together with the width below 100 ms this shows that it was fitted to the event and
    // not just narrowed.
    QCOMPARE(zoomed.right(), double(event->getSamples().last().time) * 0.001);
    QVERIFY(zoomed.left() <= double(event->getStart()) * 0.001);
    QVERIFY(zoomed.width() < 100.0);
}

void tst_timeplot::hoverInformation()
{
    sessionFixture f(1);
    f.addQuietSamples(0, 0, 60, 2.0);
    f.addEvent(0, at(20) + 50000, "E31");
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    view.setWindow(t0(), t0() + 60000000);
    showView(view);
    extendedTrackingPlot* plot = plotOf(view);
    auto* info = static_cast<plotInfoPicker*>(probe.infoPicker());

    // Without the information tool the hover shows nothing.
    emit plot->mouseMoved(QPointF(pixelOf(view, markers(view, serial(0)).first()->value())));
    QVERIFY(markers(view, infoMarker).isEmpty());

    child<QPushButton>(view, "infoControl")->click();
    QVERIFY(probe.infoToolActive());
    const QPointF eventValue = markers(view, serial(0)).first()->value();
    emit plot->mouseMoved(QPointF(pixelOf(view, eventValue)));
    QCOMPARE(markers(view, infoMarker).size(), 1);
    QCOMPARE(info->eventName, QString("E31"));
    // The mouse position is a whole pixel, and one pixel covers many milliseconds in a 60 second
    // window, so the time can only be near the event's.
    QVERIFY(std::fabs(info->xValue - eventValue.x()) < 100.0);
    QVERIFY(info->yValue != 0.0);

    // Far from every point: the previous information stays.
    const QPointF kept = markers(view, infoMarker).first()->value();
    emit plot->mouseMoved(QPointF(pixelOf(view, QPointF(double(at(550)) * 0.001, 1.0))));
    QCOMPARE(markers(view, infoMarker).size(), 1);
    QCOMPARE(markers(view, infoMarker).first()->value(), kept);

    // Over a sample away from the event: a value, no event.
    emit plot->mouseMoved(QPointF(pixelOf(view, QPointF(double(at(45)) * 0.001, 2.0))));
    QCOMPARE(markers(view, infoMarker).size(), 1);
    QCOMPARE(info->eventName, QString("---"));

    child<QPushButton>(view, "zoomControl")->click();
    // Choosing another tool does not have to clear the marker at once; the next mouse move does
    // it.
    emit plot->mouseMoved(QPointF(10, 10));
    QVERIFY(markers(view, infoMarker).isEmpty());
}

void tst_timeplot::hoverFindsTheNearestPoint_data()
{
    QTest::addColumn<quint64>("window");
    QTest::newRow("a minute: event summaries out of time order") << quint64(60000000);
    QTest::newRow("4 s: whole event traces") << quint64(4000000);
}

void tst_timeplot::hoverFindsTheNearestPoint()
{
    // Two shown sensors with events on and off the sample grid, and a third one hidden after it
    // was drawn. Every pixel column of the canvas is hovered, and the marker goes where a look
    // at every drawn point puts it: of the shown points within 100 ms of the mouse whose value
    // is not 0, the one nearest to 1 ms after it (the first on a tie).
    QFETCH(quint64, window);
    sessionFixture f(3);
    for (int s = 0; s < 3; ++s) {
        QVector<DataTransaction> batch;
        // Every ninth sample is 0.0, which the hover has to pass over. Each sensor's samples stand
        // 30 ms after those of the one before, so the nearest point changes between curves.
        for (int i = 0; i < 700; ++i)
            batch.append(sample(at(i) + quint64(s) * 30000, i % 9 == 0 ? 0.0 : 2.0 + s + i % 4));
        QVERIFY(f.stores[s]->addData(batch));
        // Odd i puts the event at at(i), a sample time of sensor 0, and even i puts it 41 ms
        // later.
        for (int i = 3; i < 700; i += 7)
            f.addEvent(s, at(i) + (i % 2 ? 0 : 41000), "E12", 300, 20.0f + float(s));
    }
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    const quint64 start = at(250);
    view.setWindow(start, start + window);
    QCOMPARE(probe.detailMode(), window < 5000000);
    // Sensor 2 was already drawn by setWindow. Its points may still exist after hiding, but they
    // must no longer attract the hover.
    view.enableDataObject(2, false);
    QVERIFY(view.refreshDisplay(0));
    showView(view);
    child<QPushButton>(view, "infoControl")->click();
    extendedTrackingPlot* plot = plotOf(view);
    auto* info = static_cast<plotInfoPicker*>(probe.infoPicker());

    QVector<QVector<QPointF>> shown;
    for (QwtPlotCurve* c : curves(view)) {
        if (c->isVisible())
            shown.append(points(c));
    }
    QCOMPARE(shown.size(), 2);
    int found = 0;
    // Kept from one column to the next on purpose: where no point is near enough, the marker stays
    // as it was, so the last expected position still holds.
    QPointF expected;
    for (int px = 0; px < plot->canvas()->width(); ++px) {
        const double x = plot->invTransform(QwtPlot::xBottom, px);
        double best = HUGE_VAL;
        for (const QVector<QPointF>& c : qAsConst(shown)) {
            for (const QPointF& p : c) {
                // The 1 ms shift settles which of two points equally far from the mouse wins. As
                // the comparison is strict, an exact tie leaves the point found first, and with it
                // the earlier curve.
                const double d = std::fabs(x + 1.0 - p.x());
                if (p.y() != 0.0 && std::fabs(x - p.x()) < 100.0 && d < best) {
                    best = d;
                    // The marker takes its time from the mouse and its value from the point found;
                    // it does not jump to the point's own time.
                    expected = QPointF(x, p.y());
                }
            }
        }
        found += best < HUGE_VAL ? 1 : 0;
        emit plot->mouseMoved(QPointF(px, 10));
        // Before the first column with a point in reach there is no earlier marker to compare
        // with.
        if (found == 0)
            continue;
        const QList<QwtPlotMarker*> marker = markers(view, infoMarker);
        QCOMPARE(marker.size(), 1);
        QVERIFY2(marker.first()->value() == expected && info->yValue == expected.y(),
                 qPrintable(QString("pixel %1: (%2, %3), expected (%4, %5)")
                                .arg(px)
                                .arg(marker.first()->xValue(), 0, 'f', 3)
                                .arg(marker.first()->yValue())
                                .arg(expected.x(), 0, 'f', 3)
                                .arg(expected.y())));
    }
    // Makes sure that a good part of the canvas had points in reach, so the loop did not pass by
    // skipping its columns.
    QVERIFY(found > 100);
}

void tst_timeplot::hoverRepaintsOnlyTheMarker()
{
    sessionFixture f(1);
    f.addQuietSamples(0, 0, 600, 2.0);
    arcPlotDisplay view;
    view.setDataSession(&f.session);
    view.setWindow(t0(), t0() + 60000000);
    showView(view);
    child<QPushButton>(view, "infoControl")->click();
    extendedTrackingPlot* plot = plotOf(view);
    auto* canvas = qobject_cast<QwtPlotCanvas*>(plot->canvas());
    // The test reads the canvas's backing store, the pixmap in which Qwt keeps the drawn plot, so
    // that store has to be switched on.
    QVERIFY(canvas && canvas->testPaintAttribute(QwtPlotCanvas::BackingStore));
    const QColor color = ColorManager().primaryColor(2);

    // The canvas keeps its picture; the marker is painted where it is, and gone where it was.
    QCoreApplication::processEvents();
    QVERIFY(canvas->backingStore() && !canvas->backingStore()->isNull());
    // A QPixmap gets a new cache key when its content changes. An unchanged key after a hover
    // shows that the curves were not painted again.
    const qint64 picture = canvas->backingStore()->cacheKey();
    QPoint previous;
    // The steps cover a first marker, a move over a long way and a move to the neighbouring
    // sample.
    for (const int i : {100, 350, 351}) {
        const QPoint mouse = pixelOf(view, QPointF(double(at(i)) * 0.001, 2.0 + i % 5));
        emit plot->mouseMoved(QPointF(mouse));
        QCoreApplication::processEvents();
        QCOMPARE(canvas->backingStore()->cacheKey(), picture);
        const QPoint marker = pixelOf(view, markers(view, infoMarker).first()->value());
        const QImage shot = plot->canvas()->grab().toImage();
        QCOMPARE(QColor(shot.pixel(marker)), color);
        // When the marker has moved just a few pixels, its symbol may still cover the old
        // position, so the old pixel is checked after longer moves.
        if (!previous.isNull() && (previous - marker).manhattanLength() > 12)
            QVERIFY(QColor(shot.pixel(previous)) != color);
        previous = marker;
    }

    // Another tool takes the marker away, still without drawing the plot again.
    child<QPushButton>(view, "zoomControl")->click();
    QCoreApplication::processEvents();
    // The key is read again after the click, because changing the tool may itself repaint the
    // canvas. What is measured is the removal of the marker by the next mouse move.
    const qint64 toolPicture = canvas->backingStore()->cacheKey();
    emit plot->mouseMoved(QPointF(previous));
    QCoreApplication::processEvents();
    QVERIFY(markers(view, infoMarker).isEmpty());
    QCOMPARE(canvas->backingStore()->cacheKey(), toolPicture);
    QVERIFY(QColor(plot->canvas()->grab().toImage().pixel(previous)) != color);
}

void tst_timeplot::legendIsNotDuplicated()
{
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.refreshLegendItems();
    view.refreshLegendItems(); // as after a grown dictionary, without clearing the plot
    // The legend on the plot and the view's own list are counted separately: entries left from the
    // first call would show in one or the other.
    QCOMPARE(legendEntries(view), probe.currentFilter().size());
    QCOMPARE(probe.legendMarkers().size(), probe.currentFilter().size());
}

void tst_timeplot::legendEntryNamedLikeOtherMarkers_data()
{
    // Event-type names come from the sensors; one may read like a marker title of the plot.
    QTest::addColumn<QString>("typeName");
    QTest::newRow("a hidden sensor's serial") << serial(1);
    QTest::newRow("the hover marker's title") << infoMarker;
}

void tst_timeplot::legendEntryNamedLikeOtherMarkers()
{
    QFETCH(QString, typeName);
    sessionFixture f(2);
    f.addQuietSamples(0, 0, 60, 2.0);
    f.addQuietSamples(1, 0, 60, 4.0);
    // Gives sensor 1 a marker titled with its serial, the same text that the first row uses as a
    // type name.
    f.addEvent(1, at(10) + 50000, "E11");
    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    view.setWindow(t0(), t0() + 60000000);
    showView(view);
    QCOMPARE(markers(view, serial(1)).size(), 1);

    QVector<eventType> filter = probe.currentFilter();
    // Appended just once, so that the filter holds no repeated type and its size can be compared
    // with the number of legend entries.
    if (!filter.contains(eventType(typeName)))
        filter.append(eventType(typeName));
    view.setCurrentFilter(filter);
    QCOMPARE(legendEntries(view), filter.size());

    // The hidden sensor's markers and the hover marker go; the legend entry stays.
    view.enableDataObject(1, false);
    QVERIFY(view.refreshDisplay(0));
    // The information tool is not chosen, so a mouse move makes the view remove a hover marker.
    // That search must not take the legend entry with the same title.
    emit plotOf(view)->mouseMoved(QPointF(10, 10));
    QVERIFY(markers(view, serial(1)).isEmpty());
    QCOMPARE(legendEntries(view), filter.size());

    // Rebuilding the legend (as on a grown dictionary) deletes each entry once.
    view.refreshLegendItems();
    QCOMPARE(legendEntries(view), filter.size());
    QCOMPARE(probe.legendMarkers().size(), filter.size());
}

void tst_timeplot::capturePlot()
{
    arcPlotDisplay view;
    showView(view);
    const QPixmap picture = view.capturePlot();
    QVERIFY(!picture.isNull());
    // QPixmap::size() counts device pixels while the widget's size is in logical ones, so the two
    // agree at a device pixel ratio of 1.
    QCOMPARE(picture.size(), plotOf(view)->size());
}

void tst_timeplot::redrawWhileTheSavingThreadWritesEvents_data()
{
    QTest::addColumn<quint64>("window");
    QTest::newRow("summaries (an hour)") << quint64(3600000000ULL);
    QTest::newRow("whole traces (4 s)") << quint64(4000000);
}

void tst_timeplot::redrawWhileTheSavingThreadWritesEvents()
{
    // The events reach the store while its folder cannot be written, so they stay in memory
    // without files; the saving thread then writes and unloads them while the plot redraws.
    QFETCH(quint64, window);
    sessionFixture f(1);
    f.addQuietSamples(0, 0, 40, 2.0);
    const QString folder = QDir::cleanPath(f.stores[0]->getFolder());
    QVERIFY(QDir(folder).removeRecursively());
    // A plain file now has the folder's name, so no event file can be created below that path
    // until it is removed.
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const int eventCount = 200;
    // The events start 15 ms apart, the last at 199 * 15000 + 5003 = 2990003 microseconds. All 200
    // lie inside the 4 second window too, so both rows expect the same count.
    for (int k = 0; k < eventCount; ++k)
        f.addEvent(0, t0() + quint64(k) * 15000 + 5003, "E21", 60, 30.0f + float(k % 9));
    // The folder exists again before the saving thread is created, so the events waiting in memory
    // can now be written.
    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().mkpath(folder));

    arcPlotDisplay view;
    arcPlotDisplayProbe probe(view);
    view.setDataSession(&f.session);
    view.setWindow(t0(), t0() + window);
    QCOMPARE(probe.detailMode(), window < 5000000);
    QCOMPARE(probe.eventMarkers().size(), eventCount);

    // Saves begun (the saver got the session lock and found unsaved data),
    // completed and failed: a failure tells a starved saver from failing saves.
    std::atomic<int> began(0);
    std::atomic<int> saves(0);
    std::atomic<int> failed(0);
    savingThread saver(&f.session, nullptr, 1);
    // The observers run on behalf of the saver and hold references to the counters. These are
    // atomic, and they are declared before the saver so that they are destroyed after it. The
    // conditional picks the counter itself, not a copy, so ++ changes the right one.
    saver.setSaveObserver([&began]() { ++began; }, [&saves, &failed](bool ok) { ++(ok ? saves : failed); });
    QElapsedTimer clock;
    clock.start();
    int redraws = 0;
    // Redraws until the first save completes, and gives up after 60 seconds so that a saver that
    // never gets through ends in the message below and not in a hang.
    while (saves.load() == 0 && clock.elapsed() < 60000) {
        QVERIFY(view.refreshDisplay(0));
        // Each redraw has to show all the events, whether they are still in memory or already
        // written and unloaded.
        QCOMPARE(probe.eventMarkers().size(), eventCount);
        ++redraws;
    }
    // Stops the saver before the counters and the folder are looked at, so the final checks do not
    // compete with a running save.
    saver.stopSaving();
    QVERIFY2(saves.load() > 0, qPrintable(QStringLiteral("no save completed in %1 ms of %2 redraws: %3 begun, %4 failed")
                                              .arg(clock.elapsed())
                                              .arg(redraws)
                                              .arg(began.load())
                                              .arg(failed.load())));
    QVERIFY(redraws > 0);

    // Draws once more with the saver stopped: events that were unloaded after writing still have
    // to give their markers.
    QVERIFY(view.refreshDisplay(0));
    QCOMPARE(probe.eventMarkers().size(), eventCount);
    QCOMPARE(probe.markedEvents().size(), eventCount);
    const QStringList files = QDir(folder).entryList({"*" + arcEvent::fileExtension()});
    // One file for each event: none was lost while the folder could not be written, and none was
    // stored twice.
    QCOMPARE(files.size(), eventCount);
}

// Creates the QApplication that the widgets need and runs the slots. The moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_timeplot)
#include "tst_timeplot.moc"
