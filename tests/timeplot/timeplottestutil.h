/*
 * Lets the time plot tests build known data, reach into the plot view's state, and read or drive
 * what is drawn. Tests fill the stores of a sessionFixture with samples and events placed on a
 * fixed time grid, so expected plot positions can be computed from an index. The reading helpers
 * find the plot by object name and then walk its Qwt item list, telling curves and markers apart
 * by title and visibility. Pixel positions and drags need a laid-out canvas, so showView() comes
 * before them. Settings are kept apart by application name and emptied by isolateSettings().
 */
#ifndef TIMEPLOTTESTUTIL_H
#define TIMEPLOTTESTUTIL_H

#include "LegendItem.h"
#include "SummaryView.h"
#include "arcDataSession.h"
#include "arcPlotDisplay.h"
#include "corvaneData.h"
#include "dateZoomer.h"
#include "extendedTrackingPlot.h"
#include "plotInfoPicker.h"
#include "rangePicker.h"
#include "rfOnTracker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_panner.h>
#include <qwt_plot_textlabel.h>
#include <qwt_plot_zoneitem.h>
#include <qwt_scale_div.h>
#include <qwt_scale_map.h>
#include <qwt_symbol.h>

// Reaches the time plot's own state from the tests.
class arcPlotDisplayProbe
{
public:
    // Holds only a reference: the view has to outlive the probe, and each getter reads the state
    // at the time of the call.
    explicit arcPlotDisplayProbe(arcPlotDisplay& view) : v(view) {}

    int displayMode() const { return v.displayMode; }
    bool detailMode() const { return v.detailMode; }
    bool infoToolActive() const { return v.infoToolActive; }
    quint64 baseStart() const { return v.baseWindowStart; }
    quint64 baseEnd() const { return v.baseWindowEnd; }
    quint64 currentStart() const { return v.currentWindowStart; }
    quint64 currentEnd() const { return v.currentWindowEnd; }
    rfOnTracker* selectedTracker() const { return v.selectedTracker; }
    const QVector<bool>& curveEnabled() const { return v.curveEnabled; }
    const QVector<eventType>& currentFilter() const { return v.currentFilter; }
    int eventCurveLists() const { return v.eventCurveX.size(); }
    int eventCurveListsY() const { return v.eventCurveY.size(); }
    // The two buffer getters return mutable references, so a test can change the view's curve data
    // in place.
    QVector<QVector<QVector<double>>>& eventCurveX() { return v.eventCurveX; }
    QVector<QVector<QVector<double>>>& eventCurveY() { return v.eventCurveY; }
    const QVector<QwtPlotMarker*>& eventMarkers() const { return v.eventMarkers; }
    const QVector<QwtPlotMarker*>& legendMarkers() const { return v.legendMarkers; }
    const QVector<arcEvent>& markedEvents() const { return v.markedEvents; }
    const QVector<int>& markedEventSensors() const { return v.markedEventSensors; }
    const QVector<int>& markerEventIndex() const { return v.markerEventIndex; }
    const QVector<QString>& overlayItemTexts() const { return v.overlayItemTexts; }
    int meterButtonId() const { return v.meterButtonId; }
    QButtonGroup* meterButtons() const { return v.meterButtons; }
    QButtonGroup* toolButtons() const { return v.toolButtons; }
    // The view's smart pointer keeps ownership, so the returned timer must not be deleted.
    QTimer* meterTimer() const { return v.meterRefreshTimer.get(); }
    eCorvaneValueType valueType() const { return v.valueType; }
    dateZoomer* zoomer() const { return v.zoomer; }
    QwtPlotPanner* panner() const { return v.panner; }
    QwtPlotPanner* secondPanner() const { return v.secondPanner; }
    QwtPlotPicker* infoPicker() const { return v.infoPicker; }
    QwtPlotPicker* clickPicker() const { return v.clickPicker; }
    QwtPlotPicker* measurePicker() const { return v.measurePicker; }
    QwtPlotZoneItem* timeZone() const { return v.timeZone; }
    QwtPlotZoneItem* valueZone() const { return v.valueZone; }
    QwtPlotTextLabel* measureLabel() const { return v.measureLabel; }
    DataOverlayTableWidget* overlayTable() const { return v.overlayTable; }
    SummaryView* summary() const { return v.summaryView; }
    // Returned by reference because a mutex cannot be copied; a test locks the very object the
    // view holds.
    QMutex& displayMutex() { return v.displayMutex; }

    int stitch(const QVector<DataTransaction>& samples, QVector<double>* x, QVector<double>* y,
               bool relative, int sensor)
    {
        return v.stitchSamples(samples, x, y, relative, sensor);
    }
    // Sets the flag alone, without a redraw or another update of the view.
    void setDetailMode(bool on) { v.detailMode = on; }
    void zoomToRect(double x1, double y1, double x2, double y2) { v.zoomToRect(x1, y1, x2, y2); }
    void zoomToEvent(arcEvent* event) { v.zoomToEvent(event); }
    void hover(QPointF canvasPoint) { v.plotHovered(canvasPoint); }
    // Runs one refresh at once, so a test need not wait for a timer.
    void tick() { v.timedDataRefresh(); }
    void measureTime(QRectF r) { v.measureTimeDifference(r); }
    void measureValue(QRectF r) { v.measureYscaleDifference(r); }
    void selectTool(int id) { v.selectTool(id); }

private:
    arcPlotDisplay& v;
};

namespace timeplot {

// 2023-11-14 10:00:00 local time.
inline quint64 t0()
{
    // Built from local time, so the clock time is the same on every machine while the microsecond
    // value depends on its time zone.
    return microsecondsFromDateTime(QDateTime(QDate(2023, 11, 14), QTime(10, 0), Qt::LocalTime));
}

constexpr quint64 period = 100000; // 10 samples a second

// Time of grid point i: at(25) is 2.5 seconds after t0(). A negative index works too, because the
// unsigned arithmetic wraps around: at(-1) is t0() - 100000.
inline quint64 at(qint64 i)
{
    return t0() + quint64(i) * period;
}

// Only time, voltage and current vary between samples; the other fields are fixed so that tests
// can expect exact values.
inline DataTransaction sample(quint64 t, double voltage, double real = 1.0, double imag = 0.5)
{
    DataTransaction s(t);
    s.frequency = 13560000.0;
    s.voltage = voltage;
    s.currentReal = real;
    s.currentImaginary = imag;
    s.numberOfPulses = 4;
    s.pulsePeriod = 250.0;
    s.slot1OnTime = 40;
    s.slot2OnTime = 60;
    // The slots get 10 to 15 and 20 to 25, so a value tells both its slot and its index.
    for (int k = 0; k < 6; ++k) {
        s.pulseSlot1[k] = 10.0 + k;
        s.pulseSlot2[k] = 20.0 + k;
    }
    return s;
}

// Counts from one: serial(0) is KX507-0001-T. The width holds up to index 8; index 9 gives
// KX507-00010-T.
inline QString serial(int s)
{
    return QString("KX507-000%1-T").arg(s + 1);
}

// A session in a temporary folder with a few sensor stores.
struct sessionFixture
{
    // Members are destroyed in reverse order, so the folder is removed only after the session that
    // was saved in it is gone.
    QTemporaryDir dir;
    arcDataSession session;
    QVector<corvaneData*> stores;

    explicit sessionFixture(int sensors = 2)
    {
        // The session gets its folder and index file before the first sensor is added.
        session.saveSession(dir.path(), dir.path() + "/index.corvane_session", QString());
        for (int s = 0; s < sensors; ++s)
            stores.append(session.addSensor(serial(s), "CH1", "127.0.0.1", "80"));
    }

    // Samples from..from+count-1 of the 10 Hz grid, below the RF-on threshold.
    void addQuietSamples(int s, int from, int count, double base)
    {
        // The value depends on the grid index and not on the place in the batch, so adjoining
        // batches continue one pattern. With base 2, from 3 and count 4 the voltages are 5, 6, 2,
        // 3.
        QVector<DataTransaction> batch;
        for (int i = from; i < from + count; ++i)
            batch.append(sample(at(i), base + double(i % 5)));
        // On failure QVERIFY leaves only this helper: the test is marked as failed, but its caller
        // runs on.
        QVERIFY(stores.at(s)->addData(batch));
    }

    void addEvent(int s, quint64 start, const char* type, int length = 40, float base = 50.0f)
    {
        QVector<float> v;
        QVector<float> r;
        QVector<float> im;
        for (int k = 0; k < length; ++k) {
            // With the default base the voltage cycles through 50 to 56, and the real current
            // through 1.0, 1.25 and 1.5. Floats hold these exactly, so tests can compare without a
            // tolerance.
            v.append(base + float(k % 7));
            r.append(1.0f + float(k % 3) / 4.0f);
            im.append(0.25f);
        }
        QVERIFY(stores.at(s)->addEvent(start, 1, v, r, im, eventType(QString(type))));
    }

    // Looks in the one-microsecond interval from start, so the exact start time has to be given.
    // Returns null when the store finds nothing there.
    arcEvent* event(int s, quint64 start)
    {
        QVector<arcEvent*> out;
        stores.at(s)->getEventPointersInInterval(start, start + 1, out);
        return out.isEmpty() ? nullptr : out.first();
    }
};

inline extendedTrackingPlot* plotOf(arcPlotDisplay& view)
{
    // Null when the view has no such child. Most helpers below use the result unchecked.
    return view.findChild<extendedTrackingPlot*>("plot");
}

template <typename T> T* child(arcPlotDisplay& view, const char* name)
{
    return view.findChild<T*>(QString::fromLatin1(name));
}

inline QList<QwtPlotCurve*> curves(arcPlotDisplay& view)
{
    QList<QwtPlotCurve*> out;
    // The list is filtered by item type, which is what makes the static cast valid.
    for (QwtPlotItem* item : plotOf(view)->itemList(QwtPlotItem::Rtti_PlotCurve))
        out.append(static_cast<QwtPlotCurve*>(item));
    return out;
}

inline QwtPlotCurve* curve(arcPlotDisplay& view, const QString& title)
{
    return plotOf(view)->findCurve(title);
}

// Points of the shown curve with that title; 0 when none is shown.
inline int shownCurveSize(arcPlotDisplay& view, const QString& title)
{
    for (QwtPlotCurve* c : curves(view)) {
        // Hidden curves with the same title are passed over and the first visible one decides. A
        // visible curve without points also gives 0.
        if (c->title().text() == title && c->isVisible())
            return int(c->dataSize());
    }
    return 0;
}

// Whether the plot's legend holds an entry for that item.
inline bool inLegend(arcPlotDisplay& view, const QwtPlotItem* item)
{
    return !plotOf(view)->legendItem->legendGeometries(item).isEmpty();
}

// Counts hidden curves as well, unlike shownCurveSize(), so it can reveal duplicates that are not
// on screen.
inline int curveCount(arcPlotDisplay& view, const QString& title)
{
    int n = 0;
    for (QwtPlotCurve* c : curves(view))
        n += c->title().text() == title ? 1 : 0;
    return n;
}

// Markers drawn on the canvas (legend entries are not) with that title.
inline QList<QwtPlotMarker*> markers(arcPlotDisplay& view, const QString& title)
{
    QList<QwtPlotMarker*> out;
    for (QwtPlotItem* item : plotOf(view)->itemList(QwtPlotItem::Rtti_PlotMarker)) {
        if (item->title().text() == title && item->isVisible())
            out.append(static_cast<QwtPlotMarker*>(item));
    }
    return out;
}

inline int legendEntries(arcPlotDisplay& view)
{
    int n = 0;
    // Legend entries are markers that are hidden on the canvas but carry the legend attribute. A
    // visible marker is not counted, even with that attribute.
    for (QwtPlotItem* item : plotOf(view)->itemList(QwtPlotItem::Rtti_PlotMarker))
        n += (!item->isVisible() && item->testItemAttribute(QwtPlotItem::Legend)) ? 1 : 0;
    return n;
}

inline QVector<QPointF> points(QwtPlotCurve* c)
{
    QVector<QPointF> out;
    // A null curve gives an empty list, so the result of a failed title lookup can be passed in
    // directly.
    for (size_t i = 0; c && i < c->dataSize(); ++i)
        out.append(c->sample(int(i)));
    return out;
}

// Exact: QPointF compares fuzzily, which on the time axis spans milliseconds.
inline bool hasPoint(const QVector<QPointF>& all, QPointF p)
{
    for (const QPointF& q : all) {
        if (q.x() == p.x() && q.y() == p.y())
            return true;
    }
    return false;
}

inline bool hasPoint(QwtPlotCurve* c, QPointF p)
{
    return hasPoint(points(c), p);
}

// The first drawn point that lies outside the plot's value range: a point of a visible curve
// inside the shown time range, or a visible marker. Empty when the drawing fits the axes.
inline QString pointOutsideAxes(arcPlotDisplay& view)
{
    extendedTrackingPlot* plot = plotOf(view);
    // Replotting brings autoscaled axes up to date; without it the scale divisions read next could
    // belong to older data.
    plot->replot();
    const QwtScaleDiv x = plot->axisScaleDiv(QwtPlot::xBottom);
    const QwtScaleDiv y = plot->axisScaleDiv(QwtPlot::yLeft);
    const auto describe = [&](const QString& what, QPointF p) {
        // The time is printed with three fixed decimals, since the default six significant digits
        // would hide where a large time value lies.
        return QString("%1 at (%2, %3) outside %4 .. %5")
            .arg(what)
            .arg(p.x(), 0, 'f', 3)
            .arg(p.y())
            .arg(y.lowerBound())
            .arg(y.upperBound());
    };
    for (QwtPlotCurve* c : curves(view)) {
        if (!c->isVisible())
            continue;
        for (const QPointF& p : points(c)) {
            // Points outside the shown time range are ignored, because they are not on screen.
            // Values exactly on an axis bound count as inside.
            if (x.contains(p.x()) && !y.contains(p.y()))
                return describe("curve " + c->title().text(), p);
        }
    }
    for (QwtPlotItem* item : plot->itemList(QwtPlotItem::Rtti_PlotMarker)) {
        const QPointF p = static_cast<QwtPlotMarker*>(item)->value();
        // Hidden markers, among them the legend entries, have no place on the canvas and are
        // skipped.
        if (item->isVisible() && x.contains(p.x()) && !y.contains(p.y()))
            return describe("marker " + item->title().text(), p);
    }
    return QString();
}

// Marker position in canvas pixels.
inline QPoint pixelOf(arcPlotDisplay& view, QPointF value)
{
    // The maps depend on the current canvas size and scales, so a position is stale after a resize
    // or zoom. A value outside the axes gives a pixel outside the canvas.
    extendedTrackingPlot* plot = plotOf(view);
    return QPoint(qRound(plot->canvasMap(QwtPlot::xBottom).transform(value.x())),
                  qRound(plot->canvasMap(QwtPlot::yLeft).transform(value.y())));
}

// A left-button drag on a widget: press, one move with the button held, release.
inline void drag(QWidget* widget, QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mousePress(widget, button, Qt::NoModifier, from);
    // Built by hand to carry the held button in its button state, by which a widget tells a drag
    // from a hover. sendEvent() delivers it at once, so it arrives before the release.
    QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    QTest::mouseRelease(widget, button, Qt::NoModifier, to);
}

// Shows the view at its form size so that the canvas maps are real.
inline void showView(arcPlotDisplay& view)
{
    view.resize(1221, 637);
    view.show();
    // The canvas has its real size only once the window is exposed. The replot and event pass
    // after it settle the scales and pending layout before positions are read.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    plotOf(view)->replot();
    QCoreApplication::processEvents();
}

inline void isolateSettings(const char* name)
{
    // A default QSettings object takes its location from these two names, so they are set before
    // clear(), which then empties only the settings of this test program.
    QCoreApplication::setOrganizationName(QStringLiteral("CorvaneTests"));
    QCoreApplication::setApplicationName(QString::fromLatin1(name));
    QSettings().clear();
}

} // namespace timeplot

#endif // TIMEPLOTTESTUTIL_H
