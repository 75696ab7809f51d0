// Drawing of the time plot: sensor curves, event curves and markers, legend, value type,
// event selection, hover information and automatic scaling.

#include "arcPlotDisplay.h"
#include "ui_arcPlotDisplay.h"

#include "ColorManager.h"
#include "SummaryView.h"
#include "arcDataSession.h"
#include "corvaneData.h"
#include "dateZoomer.h"
#include "extendedTrackingPlot.h"
#include "hoverMarkerOverlay.h"
#include "plotInfoPicker.h"

#include <QDebug>
#include <QMutexLocker>
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>
#include <qwt_plot_curve.h>
#include <qwt_plot_marker.h>
#include <qwt_scale_div.h>
#include <qwt_scale_map.h>

namespace {

QwtSymbol::Style markerStyleOf(const eventType& type)
{
    return static_cast<QwtSymbol::Style>(eventTypeMarkerStyle(type.index()));
}

} // namespace

// The window read from the stores is half a second wider on each side than the one shown, in
// microseconds, and stops at the limits of quint64. A window starting at 200000 is read from 0.
quint64 arcPlotDisplay::dataWindowStart() const
{
    return currentWindowStart > 500000 ? currentWindowStart - 500000 : 0;
}

quint64 arcPlotDisplay::dataWindowEnd() const
{
    const quint64 top = std::numeric_limits<quint64>::max();
    return currentWindowEnd < top - 500000 ? currentWindowEnd + 500000 : top;
}

void arcPlotDisplay::releaseDisplayLock()
{
    displayMutex.unlock();
    // One redraw for every refused one meanwhile; what this one refuses waits for the next
    // release, so that redraws never nest deeper than this.
    if (redrawRefused && !redrawingRefused) {
        // The flag is cleared before the redraw, so a request refused while it runs sets the flag
        // again and is served by the next release. Clearing it afterwards would lose that request.
        redrawRefused = false;
        redrawingRefused = true;
        redraw(0, -1);
        redrawingRefused = false;
    }
}

// Asks for a redraw of every sensor. A time of 0 forces it, while another time lets redraw skip
// data outside the window. The result is false when the lock was taken or the drawing failed, and
// true also when there was nothing to do.
bool arcPlotDisplay::refreshDisplay(qulonglong time)
{
    return redraw(time, -1);
}

bool arcPlotDisplay::refreshSensor(int sensor, qulonglong time)
{
    return redraw(time, sensor < 0 ? -1 : sensor);
}

// Collects what a finished drawing depends on besides the data themselves. redraw compares it with
// the set kept from the last complete drawing, so a new setting that changes the picture belongs
// in here, or a partial redraw would keep outdated curves.
arcPlotDisplay::drawingInputs arcPlotDisplay::currentDrawingInputs(quint64 windowStart, int sensors)
{
    drawingInputs in;
    in.windowStart = windowStart;
    in.valueType = int(valueType);
    in.detail = detailMode;
    in.mode = displayMode;
    in.session = sessionGeneration;
    in.filter = currentFilter;
    in.shown.resize(sensors);
    for (int i = 0; i < sensors; ++i)
        in.shown[i] = curveEnabled.value(i, true) && (displayMode != liveView || isShownInLiveView(i));
    return in;
}

// Removes one sensor's events, markers and event curves and returns the place where its new events
// belong. With events of sensors 0, 0, 1, 1, 2, dropping sensor 1 removes entries 2 and 3, moves a
// marker index of 4 down to 2 and returns 2.
int arcPlotDisplay::dropSensorDrawing(int sensor)
{
    // The entries are grouped sensor by sensor in store order.
    int first = 0;
    while (first < markedEventSensors.size() && markedEventSensors.at(first) < sensor)
        ++first;
    int end = first;
    while (end < markedEventSensors.size() && markedEventSensors.at(end) == sensor)
        ++end;
    const int count = end - first;
    // Walks backwards because markers are removed on the way. Deleting a Qwt plot item also
    // detaches it from the plot.
    for (int k = eventMarkers.size() - 1; k >= 0; --k) {
        const int index = markerEventIndex.value(k, -1);
        if (index >= first && index < end) {
            delete eventMarkers.at(k);
            eventMarkers.remove(k);
            markerEventIndex.remove(k);
        } else if (index >= end) {
            markerEventIndex[k] = index - count;
        }
    }
    markedEvents.remove(first, count);
    markedEventSensors.remove(first, count);
    if (sensor < eventCurveX.size()) {
        eventCurveX[sensor].clear();
        eventCurveY[sensor].clear();
    }
    return first;
}

// Puts a sensor's events in at the given place, which keeps the grouping that dropSensorDrawing
// relies on. Marker indices at or after that place move up: three events inserted at 2 turn index
// 2 into 5.
QVector<arcEvent*> arcPlotDisplay::insertMarkedEvents(int first, const QVector<arcEvent>& events,
                                                      int sensor)
{
    const int count = events.size();
    if (first >= markedEvents.size()) {
        markedEvents += events;
    } else {
        for (int& index : markerEventIndex) {
            if (index >= first)
                index += count;
        }
        markedEvents = markedEvents.mid(0, first) + events + markedEvents.mid(first);
    }
    markedEventSensors.insert(first, count, sensor);
    // The pointers lead into markedEvents itself and hold only until that list changes again.
    // redraw therefore finishes with one sensor's events before it inserts those of the next.
    QVector<arcEvent*> out;
    out.reserve(count);
    for (int k = first; k < first + count; ++k)
        out.append(&markedEvents[k]);
    return out;
}

// Redraws the sensor curves, either all of them or, with changedSensor given, just what new data
// of that sensor made out of date. For each sensor it reads events and samples, builds event
// curves and markers, and stitches both into one line. The overlay modes are left alone because
// their curves come from updateOverlayCurve.
bool arcPlotDisplay::redraw(qulonglong time, int changedSensor)
{
    if (displayMode == runsOverlay || displayMode == eventsOverlay)
        return true;
    if (displayMode == liveView && autoScrolling)
        computeLiveWindow();
    if (!dataSession)
        return true;

    const quint64 L = dataWindowStart();
    const quint64 N = dataWindowEnd();
    // Data outside the window change nothing visible, so they are skipped as long as at least one
    // edge of the window is where the last redraw left it. Once both edges have moved, the drawing
    // is due anyway.
    if (time != 0 && (time < L || time > N) && (L == lastRedrawStart || N == lastRedrawEnd))
        return true;

    if (!displayMutex.tryLock(0)) {
        // Held by a mode switch, or by a redraw that let events run: drawn once it is free.
        qDebug() << "refreshDisplay::Failed to get mutex lock, redrawn once it is free";
        redrawRefused = true;
        return false;
    }
    displayLockHolder lock(*this);

    const int n = dataSession->sensorCount();
    const drawingInputs inputs = currentDrawingInputs(L, n);
    // New data of one sensor leave the others' drawings as they are, as long as nothing
    // else they depend on changed and their stores hold nothing past what was read.
    const bool keepOthers = changedSensor >= 0 && drawingKept && inputs == lastDrawingInputs
        && sensorCurveNames.size() == n && drawnWindowEnd.size() == n;
    // Stays false until the end is reached. A return after a failure thus makes the next call draw
    // everything afresh.
    drawingKept = false;
    if (!keepOthers) {
        clearEventDrawing();
        markedEvents.resize(0);
        markedEventSensors.resize(0);
    }
    ColorManager colors;
    extendedTrackingPlot* plot = ui->plot;

    // One curve, name and event-curve list per store.
    while (sensorCurveNames.size() < n) {
        const int k = sensorCurveNames.size();
        sensorCurveNames.append(dataSession->sensorSerial(k));
        plot->addCurve(sensorCurveNames.at(k), colors.primaryColor(k), nullptr, nullptr, 0);
        if (curveEnabled.size() <= k)
            curveEnabled.append(true);
    }
    if (curveXData.size() < n) {
        curveXData.resize(n);
        curveYData.resize(n);
        curveBufferTexts.resize(n);
    }
    if (eventCurveX.size() < n)
        resizeEventCurveLists(n);
    drawnWindowEnd.resize(n);

    bool markersMoved = false;
    for (int i = 0; i < n; ++i) {
        const QString& title = sensorCurveNames.at(i);
        if (!inputs.shown.at(i)) {
            removeDrawnMarkers(title);
            plot->setCurveVisible(title, false);
            continue;
        }
        // In a partial redraw another sensor is left as it is while its store ends no later than
        // the window that was read for it.
        if (keepOthers && i != changedSensor
            && dataSession->sensorAt(i)->getEndTime() <= drawnWindowEnd.at(i))
            continue;

        // Copies made under the store's event lock: the saving thread may write and unload
        // the stored events while they are drawn.
        const int firstMarked = keepOthers ? dropSensorDrawing(i) : markedEvents.size();
        markersMoved = markersMoved || keepOthers;
        QVector<arcEvent*> events;
        try {
            events = insertMarkedEvents(
                firstMarked, dataSession->getEventCopiesForSensorAndInterval(i, L, N, currentFilter),
                i);
        } catch (const std::bad_alloc& e) {
            qDebug() << "currentEvents Exception caught: " << e.what();
            return false;
        }
        drawnWindowEnd[i] = N;

        QVector<DataTransaction> samples;
        try {
            samples = dataSession->getSampleDataForSensorAndInterval(i, L, N);
        } catch (const std::bad_alloc&) {
            qDebug() << "refresh display get samples -> bad allocation detected";
            samples.clear();
        }
        // A line needs at least one interval between two samples. With fewer the curve is hidden
        // and no markers are built, but the sensor's events stay in markedEvents.
        if (samples.size() < 2) {
            plot->setCurveVisible(title, false);
            continue;
        }

        // The event curves must exist before stitchSamples runs, since it reads them from the
        // lists of this sensor.
        if (!updateEventData(events, i)) {
            qDebug() << "arcDataSession::refreshDisplay arcplotdisplay::updateEventData Failed to "
                        "update";
            return false;
        }
        buildEventMarkers(events, colors.primaryColor(i).darker(120), title, 0.0, firstMarked);

        curveDisorderStale = true;
        const int count = stitchSamples(samples, &curveXData[i], &curveYData[i], false, i);
        plot->updateCurve(title, &curveXData.at(i), &curveYData.at(i), count);
        plot->setCurveVisible(title, true);
    }
    // A partial redraw appends the new markers after those of the other sensors. Selecting and
    // hovering take the first of equally near markers, so the order decides which event is found.
    if (markersMoved) {
        // The markers in the order of their events, as a redraw of every sensor leaves them.
        QVector<int> order(eventMarkers.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
            return markerEventIndex.at(a) < markerEventIndex.at(b);
        });
        QVector<QwtPlotMarker*> markers;
        QVector<int> indices;
        for (int k : qAsConst(order)) {
            markers.append(eventMarkers.at(k));
            indices.append(markerEventIndex.at(k));
        }
        eventMarkers = markers;
        markerEventIndex = indices;
    }

    // Kept only after every sensor went through, because the next call judges by these values
    // whether it may skip the drawing or part of it.
    lastRedrawStart = L;
    lastRedrawEnd = N;
    lastDrawingInputs = inputs;
    drawingKept = true;
    // While the live view follows the data, its value range follows them too.
    if (displayMode == liveView && autoScrolling)
        fitValueAxis();
    plot->replot();
    return true;
}

void arcPlotDisplay::drawHandedOverSession()
{
    if (displayMode != liveView && displayMode != runsView && displayMode != eventsView)
        return;
    // The live window of the new session's sensor, also while it does not scroll.
    if (displayMode == liveView)
        computeLiveWindow();
    // The value axis is fitted to what is drawn, so the fit comes after the redraw and is left out
    // when the redraw was refused or failed.
    if (refreshDisplay(0))
        fitValueAxis();
}

// Gives pointers into markedEvents from the given index on. They become invalid as soon as that
// list is changed; a negative index counts as 0.
QVector<arcEvent*> arcPlotDisplay::markedEventsFrom(int first)
{
    QVector<arcEvent*> out;
    out.reserve(qMax(0, markedEvents.size() - first));
    for (int k = qMax(0, first); k < markedEvents.size(); ++k)
        out.append(&markedEvents[k]);
    return out;
}

// Appends one curve per event to the sensor's lists, where stitchSamples picks them up. Returns
// false at the first event that cannot be read; curves appended before it remain, and the callers
// then abandon the drawing. A negative sensor has no lists and counts as success.
bool arcPlotDisplay::updateEventData(QVector<arcEvent*> events, int sensorIndex)
{
    if (sensorIndex < 0)
        return true;
    if (sensorIndex >= eventCurveX.size())
        resizeEventCurveLists(sensorIndex + 1);
    for (int k = 0; k < events.size(); ++k) {
        arcEvent* event = events.at(k);
        try {
            QVector<DataTransaction> samples;
            if (detailMode)
                samples = event->getSamples();
            else
                samples = {event->avgSummary(), event->minSummary(), event->maxSummary(),
                           event->avgSummary()};
            QVector<double> x;
            QVector<double> y;
            x.reserve(samples.size());
            y.reserve(samples.size());
            for (const DataTransaction& s : qAsConst(samples)) {
                x.append(double(s.time) * 0.001);
                y.append(s.getValue(valueType));
            }
            eventCurveX[sensorIndex].append(x);
            eventCurveY[sensorIndex].append(y);
        } catch (const std::exception& e) {
            qDebug() << "Exception caught: " << e.what() << ", event list index" << k;
            qDebug() << "File path:" << event->getPath();
            return false;
        }
    }
    return true;
}

// Chooses the sample that gives a marker its height: the first of the trace in the detail mode,
// otherwise the average. The average also steps in when the trace is empty or too large to load.
DataTransaction arcPlotDisplay::eventPointSample(arcEvent* event)
{
    if (detailMode) {
        try {
            const QVector<DataTransaction> samples = event->getSamples();
            if (!samples.isEmpty())
                return samples.first();
        } catch (const std::bad_alloc&) {
            qDebug() << "arcPlotDisplay: event samples -> bad allocation detected";
        }
    }
    return event->avgSummary();
}

// Adds a marker for each event that has a usable point and notes which event it stands for.
// xOffset, in milliseconds, moves the markers into the relative time of an overlay.
void arcPlotDisplay::buildEventMarkers(QVector<arcEvent*> events, QColor color, QString title,
                                       double xOffset, int firstMarked)
{
    for (int k = 0; k < events.size(); ++k) {
        arcEvent* event = events.at(k);
        const DataTransaction point = eventPointSample(event);
        // Events without a point get no marker, so the position in eventMarkers may differ from
        // the position in markedEvents. Code that goes from marker to event has to use
        // markerEventIndex.
        if (point.isNull())
            continue;
        const double value = point.getValue(valueType);
        const eventType type = event->getType();
        if (title.isEmpty())
            title = type.name();
        QwtPlotMarker* marker = ui->plot->addMarker(double(event->getStart()) * 0.001 - xOffset,
                                                    value, color, title, markerStyleOf(type));
        eventMarkers.append(marker);
        markerEventIndex.append(firstMarked >= 0 ? firstMarked + k : -1);
    }
}

// Merges sensor samples and event curves into one line. Samples at 0, 10, 20 and 30 ms with values
// 1, 2, 3 and 4 give the points (10, 1), (20, 2) and (30, 3). An event curve from 12 to 14 falls
// into the interval from 10 to 20 and takes the place of (20, 2).
int arcPlotDisplay::stitchSamples(QVector<DataTransaction> samples, QVector<double>* x,
                                  QVector<double>* y, bool relative, int sensorIndex)
{
    static const QVector<QVector<double>> none;
    const bool haveLists = sensorIndex >= 0 && sensorIndex < eventCurveX.size();
    const QVector<QVector<double>>& evX = haveLists ? eventCurveX.at(sensorIndex) : none;
    const QVector<QVector<double>>& evY = haveLists ? eventCurveY.at(sensorIndex) : none;

    // The non-empty event curves in the order of their first times (the order they come in,
    // unless one starts before its predecessor).
    int total = samples.size();
    QVector<int> order;
    order.reserve(evX.size());
    bool sorted = true;
    for (int k = 0; k < evX.size(); ++k) {
        const QVector<double>& curve = evX.at(k);
        total += curve.size();
        if (curve.isEmpty())
            continue;
        sorted = sorted && (order.isEmpty() || curve.first() >= evX.at(order.last()).first());
        order.append(k);
    }
    // Sorts indices and not the curves, so x and y lists stay paired. The single pass below needs
    // ascending first times, because it never goes back to an earlier curve.
    if (!sorted) {
        std::stable_sort(order.begin(), order.end(), [&evX](int a, int b) {
            return evX.at(a).first() < evX.at(b).first();
        });
    }

    try {
        x->clear();
        y->clear();
        x->reserve(total);
        y->reserve(total);
        const double x0 =
            (relative && !samples.isEmpty()) ? double(samples.constFirst().time) * 0.001 : 0.0;
        // One pass over samples and event curves together. A curve goes into the interval
        // [t, tNext) of the sample it starts on or after (the last interval also takes one
        // that starts on the last sample); curves outside the samples' span have no place.
        int next = 0;
        if (!samples.isEmpty()) {
            const double firstTime = double(samples.constFirst().time) * 0.001;
            // Curves that start before the first sample are passed over here, otherwise the first
            // of them would be put into the first interval.
            while (next < order.size() && evX.at(order.at(next)).first() < firstTime)
                ++next;
        }
        // Span of the event curve inserted last; in the detail mode no sample point is drawn
        // inside it, so the line never runs back in time.
        double gapFirst = 0.0;
        double gapLast = 0.0;
        for (int j = 0; j + 1 < samples.size(); ++j) {
            const double v = samples.at(j).getValue(valueType);
            const double tNext = double(samples.at(j + 1).time) * 0.001;
            const bool lastInterval = j + 2 == samples.size();
            bool inserted = false;
            while (next < order.size()) {
                const QVector<double>& cx = evX.at(order.at(next));
                const double first = cx.first();
                // A curve starting exactly at the next sample waits for the interval that begins
                // there. The last interval has no successor and therefore takes it.
                if (first > tNext || (first == tNext && !lastInterval))
                    break;
                const QVector<double>& cy = evY.at(order.at(next));
                const int points = qMin(cx.size(), cy.size());
                for (int p = 0; p < points; ++p) {
                    x->append(cx.at(p) - x0);
                    y->append(cy.at(p));
                }
                ++next;
                inserted = true;
                gapFirst = first;
                gapLast = cx.last();
            }
            // Samples at 10, 20, 30 and 40 ms and a detailed event from 12 to 32 show the rule:
            // the event replaces the point at 20, the point at 30 lies inside its span and is left
            // out, and the line goes on at 40.
            if (!inserted && !(detailMode && gapFirst < tNext && tNext < gapLast)) {
                x->append(tNext - x0);
                y->append(v);
            }
        }
        return x->size();
    } catch (const std::bad_alloc& e) {
        qDebug() << "Stitching Exception caught:" << e.what() << ", stitching size:" << x->size()
                 << total;
        return total;
    }
}

// Appends the samples as points, without clearing the buffers first, so the caller passes fresh
// ones. The last sample gets no point: times of 1000, 2000 and 4000 µs become 0 and 1 ms when
// relative is set.
void arcPlotDisplay::overlaySampleValues(QVector<DataTransaction> samples, QVector<double>* x,
                                         QVector<double>* y, bool relative)
{
    const double t0 =
        (relative && !samples.isEmpty()) ? double(samples.constFirst().time) * 0.001 : 0.0;
    for (int i = 0; i + 1 < samples.size(); ++i) {
        y->append(samples.at(i).getValue(valueType));
        x->append(double(samples.at(i).time) * 0.001 - t0);
    }
}

void arcPlotDisplay::visibleTimeRange(double* xMin, double* xMax)
{
    *xMin = double(ui->plot->xStartUs());
    *xMax = 0.0;
    // As soon as there are buffers they alone decide, even if they are empty. xMax then stays 0,
    // which autoScale takes as a sign not to zoom.
    if (!curveXData.isEmpty()) {
        for (const QVector<double>& curve : qAsConst(curveXData)) {
            for (double v : curve) {
                if (v < *xMin && v != 0.0)
                    *xMin = v;
                if (v > *xMax)
                    *xMax = v;
            }
        }
        return;
    }
    // Events are kept in microseconds; the x axis is in milliseconds.
    for (const arcEvent& event : qAsConst(markedEvents)) {
        const double v = double(event.getStart()) * 0.001;
        if (v < *xMin && v != 0.0)
            *xMin = v;
        if (v > *xMax)
            *xMax = v;
    }
}

// Returns false and leaves both outputs untouched when no finite value is drawn. Callers rely on
// this to keep the axis they have.
bool arcPlotDisplay::curveValueRange(double* yMin, double* yMax)
{
    // Every drawn value: the points of the visible curves (sensor curves with their stitched
    // events, overlay curves) and the visible event markers.
    double lo = HUGE_VAL;
    double hi = -HUGE_VAL;
    const auto take = [&lo, &hi](double v) {
        if (std::isfinite(v)) {
            lo = qMin(lo, v);
            hi = qMax(hi, v);
        }
    };
    for (QwtPlotItem* item : ui->plot->itemList(QwtPlotItem::Rtti_PlotCurve)) {
        if (!item->isVisible())
            continue;
        // A curve without data is passed over, and values that are not finite are ignored, as one
        // infinite value would make the range useless as an axis.
        const QwtSeriesData<QPointF>* data = static_cast<QwtPlotCurve*>(item)->data();
        for (size_t i = 0; data && i < data->size(); ++i)
            take(data->sample(i).y());
    }
    for (const QwtPlotMarker* marker : qAsConst(eventMarkers)) {
        if (marker->isVisible())
            take(marker->yValue());
    }
    if (lo > hi)
        return false;
    *yMin = lo;
    *yMax = hi;
    return true;
}

void arcPlotDisplay::shownOrDrawnValueRange(double* yMin, double* yMax)
{
    if (curveValueRange(yMin, yMax))
        return;
    // Nothing drawn yet (a cleared plot): the shown range stays.
    const QwtScaleDiv shown = ui->plot->axisScaleDiv(QwtPlot::yLeft);
    *yMin = shown.lowerBound();
    *yMax = shown.upperBound();
}

// Sets the value axis to the range of what is drawn and makes that the base of zooming. It does
// nothing when the plot holds no values.
void arcPlotDisplay::fitValueAxis()
{
    double yMin = 0.0;
    double yMax = 0.0;
    if (!curveValueRange(&yMin, &yMax))
        return;
    // A flat line would give an axis without height, so half its value is added on both sides: 8
    // gives 4 to 12, -6 gives -9 to -3, and 0 gives -1 to 1.
    if (yMin == yMax) {
        const double m = yMax == 0.0 ? 1.0 : std::fabs(yMax) / 2.0;
        yMin -= m;
        yMax += m;
    }
    extendedTrackingPlot* plot = ui->plot;
    const QwtScaleDiv shown = plot->axisScaleDiv(QwtPlot::yLeft);
    // An axis that already has this fixed range is left alone, which also leaves the zoom base as
    // it is.
    if (!plot->axisAutoScale(QwtPlot::yLeft) && shown.lowerBound() == yMin
        && shown.upperBound() == yMax)
        return;
    plot->setAxisScale(QwtPlot::yLeft, yMin, yMax);
    // Qwt applies a new scale to the axis only when the axes are updated, so this has to come
    // before the zoomer takes the current range as its base.
    plot->updateAxes();
    // The fitted range is where zooming out ends.
    zoomer->setZoomBase(false);
}

void arcPlotDisplay::deleteLegendMarkers()
{
    for (QwtPlotMarker* marker : qAsConst(legendMarkers))
        delete marker;
    legendMarkers.clear();
}

// Deletes the plot markers with this title, except legend entries, and takes them out of
// eventMarkers and markerEventIndex at the same position. The events in markedEvents stay, so the
// remaining indices keep their meaning.
void arcPlotDisplay::removeDrawnMarkers(const QString& title)
{
    // Event-type names come from the sensors and may equal a serial or a marker title.
    const QwtText key(title);
    // The list is a copy, so items can be deleted while it is walked.
    const QwtPlotItemList items = ui->plot->itemList(QwtPlotItem::Rtti_PlotMarker);
    for (QwtPlotItem* item : items) {
        QwtPlotMarker* marker = static_cast<QwtPlotMarker*>(item);
        if (item->title() != key || legendMarkers.contains(marker))
            continue;
        const int index = eventMarkers.indexOf(marker);
        if (index >= 0) {
            eventMarkers.remove(index);
            if (index < markerEventIndex.size())
                markerEventIndex.remove(index);
        }
        // The hover overlay also points at this marker, so it has to be let go through
        // dropHoverMarker and not just deleted.
        if (item == hoverMarker) {
            dropHoverMarker();
            continue;
        }
        delete item;
    }
}

void arcPlotDisplay::refreshLegendItems()
{
    // Callers that did not clear the plot (a grown dictionary) must not get every entry twice.
    deleteLegendMarkers();
    for (const eventType& type : qAsConst(currentFilter))
        legendMarkers.append(
            ui->plot->addLegendEntry(Qt::black, type.name(), markerStyleOf(type)));
    ui->plot->replot();
}

// The new filter is stored first because the legend and the redraws read it. The plot is cleared
// before anything is drawn, as curves and markers of the old filter would otherwise remain; the
// display mode then decides what is rebuilt.
void arcPlotDisplay::setCurrentFilter(QVector<eventType> types)
{
    currentFilter = types;
    clearPlot();
    refreshLegendItems();
    switch (displayMode) {
    case liveView:
    case runsView:
    case eventsView:
        refreshDisplay(0);
        break;
    case runsOverlay:
        replotOverlayCurves(0);
        break;
    case eventsOverlay:
        replotOverlayCurves(1);
        break;
    default:
        break;
    }
}

void arcPlotDisplay::updateValueType(int index)
{
    if (index < 0)
        return;
    // The selector leaves out the values 2 to 4: entries 0 and 1 map to themselves, entry 2 to 5
    // and entry 3 to 6. In the live view the value type is kept, and just the titles and the
    // drawing are renewed.
    if (displayMode != liveView)
        valueType = static_cast<eCorvaneValueType>(index < 2 ? index : index + 3);

    const int channel = int(valueType);
    const QString name = channelNames.value(channel);
    const QString unit = channelUnits.value(channel);
    if (valueType == NumberOfPulses)
        ui->plot->setAxisTitle(QwtPlot::yLeft, QString("%1").arg(name));
    else
        ui->plot->setAxisTitle(QwtPlot::yLeft, QString("%1 [%2]").arg(name, unit));
    ui->plot->setTitle(QString("%1 vs Time").arg(name));
    ui->yZoneControl->setText(QString::fromUtf8("\u0394%1").arg(unit));

    clearPlot();
    refreshLegendItems();
    if (displayMode == runsOverlay) {
        replotOverlayCurves(0);
    } else if (displayMode == eventsOverlay) {
        replotOverlayCurves(1);
    } else {
        // The start of the window lies inside the range that redraw checks, so this request is not
        // skipped as data from outside.
        refreshDisplay(currentWindowStart);
        autoScale();
    }
}

// Zooms to the event whose marker was clicked. The position comes in axis coordinates and is
// turned into pixels, so that nearness means the same on both axes whatever their scales.
void arcPlotDisplay::eventSelected(QPointF position)
{
    if (displayMode != liveView && displayMode != runsView && displayMode != eventsView)
        return;
    const QwtScaleMap xMap = ui->plot->canvasMap(QwtPlot::xBottom);
    const QwtScaleMap yMap = ui->plot->canvasMap(QwtPlot::yLeft);
    const double px = xMap.transform(position.x());
    const double py = yMap.transform(position.y());

    double best = 10.0;
    QVector<int> candidates;
    for (int i = 0; i < eventMarkers.size(); ++i) {
        const QPointF value = eventMarkers.at(i)->value();
        const double d = std::hypot(xMap.transform(value.x()) - px, yMap.transform(value.y()) - py);
        // A marker becomes a candidate when it is nearer than those before it, starting from ten
        // pixels. Distances of 8, 3 and 4 leave the first two as candidates, and the best must end
        // below five pixels for the click to count.
        if (d < best) {
            const int index = markerEventIndex.value(i, -1);
            if (index >= 0 && index < markedEvents.size())
                candidates.append(index);
            best = d;
        }
    }
    if (candidates.isEmpty() || best >= 5.0 || ui->currentVal->currentIndex() > 1)
        return;
    if (candidates.size() == 1) {
        zoomToEvent(&markedEvents[candidates.first()]);
    } else {
        QVector<arcEvent*> events;
        for (int index : qAsConst(candidates))
            events.append(&markedEvents[index]);
        zoomToEvents(events);
    }
    ui->zoomControl->click();
}

// Zooms to a group of events, in milliseconds, from the first start to the last start. The value
// range is gathered over the events by eventValueRange.
void arcPlotDisplay::zoomToEvents(QVector<arcEvent*> events)
{
    if (events.isEmpty())
        return;
    double xMin = HUGE_VAL;
    double xMax = -HUGE_VAL;
    double yMin = 1e18;
    double yMax = -1e18;
    for (arcEvent* event : qAsConst(events)) {
        const double start = double(event->getStart()) * 0.001;
        xMin = qMin(xMin, start);
        xMax = qMax(xMax, start);
        eventValueRange(event, &yMin, &yMax);
    }
    // Events that start together: a millisecond on each side, not years.
    if (!(xMax > xMin)) {
        xMin -= 1.0;
        xMax += 1.0;
    }
    zoomToRect(xMin, yMin, xMax, yMax);
}

// The overlay gives up its pointer before the marker is deleted, and the member is set to null so
// that plotHovered creates a new marker when one is needed.
void arcPlotDisplay::dropHoverMarker()
{
    hoverOverlay->setMarker(nullptr);
    delete hoverMarker;
    hoverMarker = nullptr;
}

// A buffer with a text belongs to the overlay item of that name. One without a text belongs to the
// sensor curve with the same index.
bool arcPlotDisplay::isCurveBufferShown(int buffer) const
{
    const QString title = curveBufferTexts.value(buffer).isEmpty()
                              ? sensorCurveNames.value(buffer)
                              : curveBufferTexts.value(buffer);
    const QwtPlotCurve* curve = ui->plot->findCurve(title);
    return curve && curve->isVisible();
}

bool arcPlotDisplay::nearestCurveValue(double x, double* y)
{
    // For each curve, notes how far its times fall back behind the largest time seen so far: 10,
    // 30, 25, 40 gives 5. The result is kept until code that changes the buffers sets
    // curveDisorderStale; a change that leaves the flag alone would make the search below miss
    // points.
    if (curveDisorderStale) {
        curveDisorder.resize(curveXData.size());
        for (int c = 0; c < curveXData.size(); ++c) {
            double runningMax = -HUGE_VAL;
            double back = 0.0;
            for (double t : curveXData.at(c)) {
                runningMax = qMax(runningMax, t);
                back = qMax(back, runningMax - t);
            }
            curveDisorder[c] = back;
        }
        curveDisorderStale = false;
    }

    // Points within 100 ms of x; of these the one nearest to x + 1 ms, the first on a tie.
    const double target = x + 1.0;
    const double lo = x - 100.0;
    const double hi = x + 100.0;
    double best = HUGE_VAL;
    bool found = false;
    for (int c = 0; c < curveXData.size() && c < curveYData.size(); ++c) {
        if (!isCurveBufferShown(c))
            continue;
        const QVector<double>& cx = curveXData.at(c);
        const QVector<double>& cy = curveYData.at(c);
        const int n = qMin(cx.size(), cy.size());
        const double back = curveDisorder.value(c);
        // Binary search for lo. Times run back by at most `back`, so every point within
        // [lo, hi] lies between the first point below lo - back to the left and the first
        // point above hi + back to the right of the position found.
        int from = 0;
        int to = n;
        while (from < to) {
            const int mid = from + (to - from) / 2;
            if (cx.at(mid) < lo)
                from = mid + 1;
            else
                to = mid;
        }
        int first = from;
        while (first > 0 && cx.at(first - 1) >= lo - back)
            --first;
        int bestIndex = -1;
        // Starts from the best distance of the earlier curves, so a later curve must be strictly
        // nearer to replace the value found.
        double bestHere = best;
        for (int i = first; i < n && cx.at(i) <= hi + back; ++i) {
            const double t = cx.at(i);
            // Points with the value 0 are never picked, and the limits themselves are excluded.
            if (cy.at(i) == 0.0 || !(t > lo && t < hi))
                continue;
            const double d = std::fabs(target - t);
            if (d < bestHere) {
                bestHere = d;
                bestIndex = i;
            }
        }
        if (bestIndex >= 0) {
            best = bestHere;
            *y = cy.at(bestIndex);
            found = true;
        }
    }
    return found;
}

// Follows the mouse, here in canvas pixels and not in axis coordinates as in eventSelected. With
// the info tool on it moves the hover marker to the nearest curve value and names the event under
// the mouse, if there is one.
void arcPlotDisplay::plotHovered(QPointF position)
{
    extendedTrackingPlot* plot = ui->plot;
    const QwtScaleMap xMap = plot->canvasMap(QwtPlot::xBottom);
    const QwtScaleMap yMap = plot->canvasMap(QwtPlot::yLeft);

    // The event of the marker within 5 pixels, if any.
    const arcEvent* hovered = nullptr;
    double best = 100000.0;
    int nearest = -1;
    for (int i = 0; i < eventMarkers.size(); ++i) {
        const QPointF value = eventMarkers.at(i)->value();
        const double d = std::hypot(xMap.transform(value.x()) - position.x(),
                                    yMap.transform(value.y()) - position.y());
        if (d < best) {
            best = d;
            nearest = i;
        }
    }
    if (nearest >= 0 && best < 5.0) {
        const int index = markerEventIndex.value(nearest, -1);
        if (index >= 0 && index < markedEvents.size())
            hovered = &markedEvents.at(index);
    }

    // Only the marker's few pixels are painted again: the plot is not redrawn.
    if (infoToolActive) {
        const double x = plot->invTransform(QwtPlot::xBottom, qRound(position.x()));
        double y = 0.0;
        if (nearestCurveValue(x, &y)) {
            // The marker is created on first use and then only moved. It is not added to
            // eventMarkers, so it cannot be found as the nearest event.
            if (!hoverMarker) {
                hoverMarker = new hoverMarkerItem();
                plot->attachMarker(hoverMarker, x, y, ColorManager().primaryColor(2), infoMarker,
                                   QwtSymbol::Cross);
            }
            hoverMarker->setValue(x, y);
            hoverOverlay->setMarker(hoverMarker);
            const QString name = hovered ? hovered->getType().name() : QStringLiteral("---");
            infoPicker->setInfo(x, y, name, valueType);
        }
    } else if (hoverMarker) {
        dropHoverMarker();
    }
}

// Zooms to the drawn items in the overlay modes and to the current window, or the detail window if
// one is set, in the others.
void arcPlotDisplay::autoScale()
{
    double xStart = 0.0;
    double xEnd = 0.0;
    double yMin = 0.0;
    double yMax = 0.0;
    // Counts the zooms started here. Each way out of the method has to take the count down again.
    ++ownZoomDepth;
    if (displayMode == runsOverlay || displayMode == eventsOverlay) {
        // Nothing drawn: the mode's window stays (times of recorded events are no overlay
        // times).
        if (!curveXData.isEmpty() && curveValueRange(&yMin, &yMax)) {
            visibleTimeRange(&xStart, &xEnd);
            if (xEnd > 0.0)
                zoomToRect(xStart, yMin, xEnd, yMax);
        }
        --ownZoomDepth;
        refreshDisplay(0);
        return;
    }
    // Before a window is set there is nothing to scale to; the epoch is no window.
    if (baseWindowStart == 0 && baseWindowEnd == 0) {
        --ownZoomDepth;
        return;
    }
    quint64 startUs = currentWindowStart;
    quint64 endUs = baseWindowEnd;
    if (detailMode && detailWindowEnd != 0.0) {
        startUs = quint64(qMax(detailWindowStart, 0.0));
        // Negative bounds are raised to 0 first, since converting a negative double to an unsigned
        // integer is undefined.
        endUs = quint64(qMax(detailWindowEnd, 0.0));
    }
    xStart = double(startUs) * 0.001;
    xEnd = double(endUs) * 0.001;
    shownOrDrawnValueRange(&yMin, &yMax);
    zoomToRect(xStart, yMin, xEnd, yMax);
    --ownZoomDepth;
    // The window is saved in microseconds, as the stores use them, while the zoom above works in
    // the milliseconds of the axis.
    saveCurrentWindow(startUs, endUs);
}

QPixmap arcPlotDisplay::capturePlot()
{
    // What is on screen: the run summary stands in for the hidden plot while it is shown.
    QPixmap picture;
    if (summaryView->isVisibleTo(this)) {
        picture = summaryView->grab();
    } else {
        // Brings the canvas up to date first, so that the picture contains changes not yet
        // painted.
        ui->plot->replot();
        picture = ui->plot->grab();
    }
    if (picture.isNull())
        qDebug() << "Failed to capture the plot for saving";
    return picture;
}
