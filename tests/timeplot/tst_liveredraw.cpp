// The live view's redraw after new data of one sensor: that sensor's curve and markers are
// drawn again, the others' stay as they are unless their drawing is out of date.

#include "timeplottestutil.h"

#include <algorithm>

using namespace timeplot;

namespace {

// Three sensors in the live view, each with samples 0..49 and one event, drawn once.
struct liveFixture
{
    sessionFixture f{3};
    arcPlotDisplay view;
    arcPlotDisplayProbe probe{view};
    qint64 now = qint64(at(0) / 1000);

    liveFixture()
    {
        view.setClock([this] { return now; });
        view.setDataSession(&f.session);
        view.switchDisplayMode(liveView); // the live window starts now
        for (int s = 0; s < 3; ++s) {
            f.addQuietSamples(s, 0, 50, 2.0 + 3.0 * s);
            f.addEvent(s, at(10 + s) + 50000, "E11");
        }
        now = qint64(at(50) / 1000);
        view.refreshDisplay(0);
    }

    QVector<QPointF> curvePoints(int s) { return points(curve(view, serial(s))); }
    QList<QwtPlotMarker*> markersOf(int s) { return markers(view, serial(s)); }

    // Every marker stands at the start of the event it is paired with, and that event
    // belongs to the marker's sensor; the events are grouped sensor by sensor.
    QString pairingFault()
    {
        const QVector<arcEvent>& events = probe.markedEvents();
        const QVector<int>& index = probe.markerEventIndex();
        const QVector<int>& sensors = probe.markedEventSensors();
        if (sensors.size() != events.size() || !std::is_sorted(sensors.begin(), sensors.end()))
            return "events not grouped by sensor";
        for (int k = 0; k < probe.eventMarkers().size(); ++k) {
            const QwtPlotMarker* m = probe.eventMarkers().at(k);
            const int i = index.value(k, -1);
            if (i < 0 || i >= events.size())
                return QString("marker %1 has no event").arg(k);
            if (m->xValue() != double(events.at(i).getStart()) * 0.001)
                return QString("marker %1 is not at its event").arg(k);
            if (m->title().text() != serial(sensors.at(i)))
                return QString("marker %1 pairs with another sensor's event").arg(k);
            if (k > 0 && index.value(k - 1) >= i)
                return QString("marker %1 out of order").arg(k);
        }
        return QString();
    }
};

} // namespace

class tst_liveredraw : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateSettings("tst_liveredraw"); }
    void init() { QSettings().clear(); }

    void newDataOfOneSensor();
    void othersOutOfDateAreDrawnToo();
    void changedInputsRedrawAll_data();
    void changedInputsRedrawAll();
};

void tst_liveredraw::newDataOfOneSensor()
{
    liveFixture x;
    for (int s = 0; s < 3; ++s) {
        QVERIFY(x.curvePoints(s).size() >= 49);
        QCOMPARE(x.markersOf(s).size(), 1);
    }
    QCOMPARE(x.pairingFault(), QString());
    const QVector<QPointF> before0 = x.curvePoints(0);
    const QList<QwtPlotMarker*> markers0 = x.markersOf(0);
    const QList<QwtPlotMarker*> markers2 = x.markersOf(2);

    // Sensor 1 gets ten samples and an event.
    x.f.addQuietSamples(1, 50, 10, 5.0);
    x.f.addEvent(1, at(55) + 50000, "E22");
    x.now = qint64(at(60) / 1000);
    QVERIFY(x.view.refreshSensor(1, at(50)));

    QVERIFY(hasPoint(x.curvePoints(1), QPointF(double(at(59)) * 0.001, 5.0 + 58 % 5)));
    QCOMPARE(x.markersOf(1).size(), 2);
    // The others keep their drawing: the same points and the very same markers.
    QCOMPARE(x.curvePoints(0), before0);
    QCOMPARE(x.markersOf(0), markers0);
    QCOMPARE(x.markersOf(2), markers2);
    QCOMPARE(x.pairingFault(), QString());

    // Then sensor 0: its new point shows, sensor 1 keeps what it just got.
    x.f.addQuietSamples(0, 50, 10, 2.0);
    QVERIFY(x.view.refreshSensor(0, at(50)));
    QVERIFY(hasPoint(x.curvePoints(0), QPointF(double(at(59)) * 0.001, 2.0 + 58 % 5)));
    QCOMPARE(x.markersOf(1).size(), 2);
    QCOMPARE(x.pairingFault(), QString());

    // A redraw of every sensor gives the same picture.
    QMap<int, QVector<QPointF>> partial;
    for (int s = 0; s < 3; ++s)
        partial[s] = x.curvePoints(s);
    QVERIFY(x.view.refreshDisplay(0));
    for (int s = 0; s < 3; ++s)
        QCOMPARE(x.curvePoints(s), partial[s]);
    QCOMPARE(x.markersOf(1).size(), 2);
    QCOMPARE(x.pairingFault(), QString());
}

void tst_liveredraw::othersOutOfDateAreDrawnToo()
{
    // Sensor 2 stored data past the window it was last read for, without a redraw of its
    // own (the view was hidden, or its notice is still to come): they show with the next
    // redraw of any sensor.
    liveFixture x;
    x.now = qint64(at(100) / 1000);
    x.f.addQuietSamples(2, 80, 20, 8.0);
    x.f.addEvent(2, at(90) + 50000, "E33");
    QVERIFY(x.view.refreshSensor(0, at(50)));
    QVERIFY(hasPoint(x.curvePoints(2), QPointF(double(at(99)) * 0.001, 8.0 + 98 % 5)));
    QCOMPARE(x.markersOf(2).size(), 2);
    QCOMPARE(x.pairingFault(), QString());
}

namespace {

// "selector N" picks selector item N; "off" and "on" switch the first sensor's curve.
void apply(liveFixture& x, const QString& step)
{
    if (step.startsWith("selector"))
        child<QComboBox>(x.view, "cb_sensorSelector")->setCurrentIndex(step.section(' ', 1).toInt());
    else if (!step.isEmpty())
        x.view.enableDataObject(0, step == "on");
}

} // namespace

void tst_liveredraw::changedInputsRedrawAll_data()
{
    QTest::addColumn<QString>("before"); // drawn with a redraw of every sensor
    QTest::addColumn<QString>("change"); // made without a redraw
    QTest::addColumn<QVector<bool>>("shown");
    QTest::newRow("selector on one sensor") << "" << "selector 2" << QVector<bool>{false, false, true};
    QTest::newRow("selector back to all") << "selector 2" << "selector 0" << QVector<bool>{true, true, true};
    QTest::newRow("curve off") << "" << "off" << QVector<bool>{false, true, true};
    QTest::newRow("curve on again") << "off" << "on" << QVector<bool>{true, true, true};
}

void tst_liveredraw::changedInputsRedrawAll()
{
    // What decides the drawing besides the data changed without a redraw of its own: the
    // next sensor's new data redraw every sensor.
    QFETCH(QString, before);
    QFETCH(QString, change);
    QFETCH(QVector<bool>, shown);
    liveFixture x;
    QSettings().setValue("connectionSettings/Sensor: " + serial(1), "0.0.0.0"); // no item
    x.view.fillSensorComboBox(liveView);
    apply(x, before);
    QVERIFY(x.view.refreshDisplay(0));
    apply(x, change);
    x.f.addQuietSamples(1, 50, 10, 5.0);
    QVERIFY(x.view.refreshSensor(1, at(50)));
    for (int s = 0; s < 3; ++s) {
        QwtPlotCurve* c = curve(x.view, serial(s));
        QVERIFY(c);
        QCOMPARE(c->isVisible(), shown.at(s));
        QCOMPARE(x.markersOf(s).size(), shown.at(s) ? 1 : 0);
    }
    QCOMPARE(x.pairingFault(), QString());
}

QTEST_MAIN(tst_liveredraw)
#include "tst_liveredraw.moc"
