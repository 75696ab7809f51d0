// Overlay of chosen runs and events on the time plot: collecting them into the overlay
// table, drawing and removing one item, and redrawing a list.

#include "arcPlotDisplay.h"
#include "ui_arcPlotDisplay.h"

#include "SummaryView.h"
#include "arcDataSession.h"
#include "extendedTrackingPlot.h"
#include "runRecord.h"

#include <QCoreApplication>
#include <QDebug>
#include <limits>
#include <new>

namespace {

// An item's time bound widened or narrowed by a margin, kept inside quint64.
quint64 shifted(quint64 t, qint64 by)
{
    // The subtraction is guarded so that a bound near zero stops there and does not wrap round: a
    // time of 400000 shifted by -1000000 gives 0, while 3000000 gives 2000000.
    if (by < 0)
        return t > quint64(-by) ? t - quint64(-by) : 0;
    const quint64 top = std::numeric_limits<quint64>::max();
    return t < top - quint64(by) ? t + quint64(by) : top;
}

} // namespace

// Offers the events of the current view to the overlay table, each with the recipe of the run
// around it. In the runs overlay they come from markedEvents, which plotOverlayCurve fills. In
// other modes they are read from the stores for the widened window, and the live view reads just
// the selected sensor.
void arcPlotDisplay::addVisibleEventsToOverlayTable()
{
    if (!dataSession)
        return;
    const quint64 L = dataWindowStart();
    const quint64 N = dataWindowEnd();
    const bool inRunsOverlay = displayMode == runsOverlay;
    const int liveSensor = storeForSelectorIndex(ui->cb_sensorSelector->currentIndex());

    for (int i = 0; i < dataSession->sensorCount(); ++i) {
        if (displayMode == liveView && i != liveSensor)
            continue;

        QVector<arcEvent> events;
        if (inRunsOverlay) {
            // The events of the run drawn last (or of the last redraw), each offered once
            // with the serial of the sensor it was recorded by.
            for (int k = 0; k < markedEvents.size(); ++k) {
                if (markedEventSensors.value(k, -1) == i)
                    events.append(markedEvents.at(k));
            }
        } else {
            try {
                events = dataSession->getEventCopiesForSensorAndInterval(i, L, N, currentFilter);
            } catch (const std::bad_alloc& e) {
                qDebug() << "Bad allocation detected add viable events to overlay get events:"
                         << static_cast<const void*>(&e);
                // A sensor whose events cannot be copied adds no rows, and the loop goes on with
                // the next one.
                events.clear();
            }
        }

        QVector<runRecord> runs;
        try {
            runs = dataSession->getRunDataForSensorAndInterval(i, L, N);
        } catch (const std::bad_alloc& e) {
            qDebug() << "Bad allocation detected add viable events to overlay get runs:"
                     << static_cast<const void*>(&e);
            runs.clear();
        }

        const QString serial = dataSession->sensorSerial(i);
        for (const arcEvent& event : qAsConst(events)) {
            QString recipe = inRunsOverlay ? QStringLiteral("---") : QStringLiteral("-");
            const quint64 start = event.getStart();
            const quint64 end = event.endTime();
            for (const runRecord& run : qAsConst(runs)) {
                // The event must lie wholly inside the run, both ends included, and the first such
                // run gives the recipe. An event that reaches past the end of its run keeps the
                // dash.
                if (run.getStart() <= start && end <= run.getEnd()) {
                    recipe = run.getRecipe().name();
                    break;
                }
            }
            DataOverlayTableItem item(event.getType().index(), start, end, recipe, serial);
            // List 1 holds events and list 0 holds runs, the same numbers that replotOverlayCurves
            // takes.
            overlayTable->addItem(item, 1);
        }
    }
    QCoreApplication::processEvents();
}

// Offers the runs of the widened window to list 0 and to the summary view. In the events view a
// run is kept only if one of the filtered events starts in or near it.
void arcPlotDisplay::addVisibleRunsToOverlayTable()
{
    if (!dataSession)
        return;
    const quint64 L = dataWindowStart();
    const quint64 N = dataWindowEnd();
    // Remembered so that the loop can tell, after it has let other events run, whether it still
    // works on the same session.
    const quint64 generation = sessionGeneration;

    for (int i = 0; dataSession && i < dataSession->sensorCount(); ++i) {
        QVector<runRecord> runs = dataSession->getRunDataForSensorAndInterval(i, L, N);

        if (displayMode == eventsView) {
            QVector<quint64> eventStarts;
            bool failed = false;
            try {
                dataSession->visitEventsForSensorAndInterval(
                    i, L, N, currentFilter,
                    [&eventStarts](const arcEvent& e) { eventStarts.append(e.getStart()); });
            } catch (const std::bad_alloc& e) {
                qDebug() << "addVisibleRunsToOverlayTable bad alloc:"
                         << static_cast<const void*>(&e);
                failed = true;
            }
            QVector<runRecord> kept;
            // When the event starts could not be collected, kept stays empty and the sensor offers
            // no runs in the events view.
            if (!failed) {
                for (const runRecord& run : qAsConst(runs)) {
                    // Times are in microseconds, so a run from 5000000 to 8000000 accepts event
                    // starts after 4000000 and up to 8200000. Working in double lets the lower
                    // bound of a very early run go negative where an unsigned subtraction would
                    // wrap.
                    const double from = double(run.getStart()) - 1000000.0;
                    const double to = double(run.getEnd()) + 200000.0;
                    for (quint64 start : qAsConst(eventStarts)) {
                        const double s = double(start);
                        if (from < s && s <= to) {
                            kept.append(run);
                            break;
                        }
                    }
                }
            }
            runs = kept;
        }

        QCoreApplication::processEvents();
        // Whatever ran meanwhile may have replaced the session or its stores.
        if (generation != sessionGeneration || !dataSession || i >= dataSession->sensorCount())
            return;

        const QString serial = dataSession->sensorSerial(i);
        for (const runRecord& run : qAsConst(runs)) {
            // Type -1 marks the item as a run, and plotOverlayCurve branches on it. The stored
            // interval is a second wider at each end than the run itself. The item's timeText then
            // serves as the key for its curve, markers, buffers and summary entry.
            DataOverlayTableItem item(-1, shifted(run.getStart(), -1000000),
                                      shifted(run.getEnd(), 1000000),
                                      run.getRecipe().name(), serial);
            overlayTable->addItem(item, 0);
            summaryView->addRun(item.timeText, run, serial);
        }
    }
}

// Brings the plot into line with the state of one item. overlayItemTexts records which items have
// been handled as drawn, so a repeated announcement does not add a second curve or a second set of
// buffers.
void arcPlotDisplay::updateOverlayCurve(DataOverlayTableItem item, bool itemDeleted)
{
    const QString& text = item.timeText;
    const bool drawn = overlayItemTexts.contains(text);
    // Drawing is idempotent: a shown item is drawn once, whatever announces it; a hidden or
    // deleted one is taken off.
    if (item.shown && !itemDeleted) {
        if (!drawn) {
            lastOverlayItemText = text;
            // plotOverlayCurve returns an empty text when it drew the item and otherwise a short
            // reason, which the table shows beside the entry. The type decides which of the two
            // lists receives it.
            overlayTable->setItemNote(item.type == -1 ? overlayRunsList : overlayEventsList, text,
                                      plotOverlayCurve(item));
            const int selector = ui->cb_sensorSelector->currentIndex();
            if (dataSession && selector >= 1) {
                const int sensor = storeForSelectorIndex(selector);
                if (sensor >= 0 && sensor < dataSession->sensorCount())
                    summaryView->setRefreshPeriod(dataSession->sensorRefreshRate(sensor));
            }
            summaryView->displayRunInfo(text);
            autoScale();
            // The text is recorded even when the note reports a failure, so such an item is not
            // tried again until it has been hidden or its text has been taken from this list.
            overlayItemTexts.append(text);
        }
    } else {
        removeDrawnMarkers(text);
        // The markers of this item are gone; those of other items stay on the plot.
        eventMarkers.clear();
        // This list runs parallel to eventMarkers and has to be emptied with it, or later markers
        // would be paired with the wrong events.
        markerEventIndex.clear();
        ui->plot->removeCurve(text);
        removeOverlayBuffers(text);
        if (text == lastOverlayItemText)
            summaryView->displayRunInfo(QStringLiteral("clear"));
        overlayItemTexts.removeOne(text);
    }
    if (itemDeleted)
        summaryView->clearRuns(text);
    ui->plot->replot();
}

// Takes back the three entries that plotOverlayCurve appends before it knows whether there is
// anything to draw. X values, y values and texts share one index and must shrink together.
void arcPlotDisplay::releaseLastCurveBuffers()
{
    curveDisorderStale = true;
    if (!curveXData.isEmpty()) {
        curveXData.removeLast();
        curveYData.removeLast();
        curveBufferTexts.removeLast();
    }
}

void arcPlotDisplay::removeOverlayBuffers(const QString& timeText)
{
    curveDisorderStale = true;
    // Runs from the back so that a removal does not shift the entries still to be looked at.
    for (int i = curveBufferTexts.size() - 1; i >= 0; --i) {
        if (curveBufferTexts.at(i) == timeText) {
            curveXData.remove(i);
            curveYData.remove(i);
            curveBufferTexts.remove(i);
        }
    }
}

// Draws one run or one event as a curve whose times count from its first sample, so that items
// recorded at different times lie over each other. Returns an empty note on success. Buffers are
// appended first, and the paths that return early take them off again.
QString arcPlotDisplay::plotOverlayCurve(const DataOverlayTableItem& item)
{
    // An unknown serial or an absent session gives -1. Nothing is read from the stores then, and
    // the note says that the sensor is not in the session.
    const int sensor = dataSession ? dataSession->indexOfSensor(item.sensor) : -1;
    curveXData.append(QVector<double>());
    curveYData.append(QVector<double>());
    curveBufferTexts.append(item.timeText);
    int n = 0;
    QString note;

    if (item.type == -1) {
        QVector<arcEvent> events;
        QVector<DataTransaction> samples;
        if (sensor >= 0) {
            try {
                events = dataSession->getEventCopiesForSensorAndInterval(sensor, item.start,
                                                                         item.end, currentFilter);
            } catch (const std::bad_alloc&) {
                qDebug() << "arcPlotDisplay plot overlay curve get events -> bad allocation "
                            "detected";
                events.clear();
            }
            try {
                samples = dataSession->getSampleDataForSensorAndInterval(sensor, item.start,
                                                                         item.end);
            } catch (const std::bad_alloc&) {
                qDebug() << "arcPlotDisplay plot overlay curve get samples -> bad allocation "
                            "detected";
                samples.clear();
            }
        }
        // The run's events replace the marked ones; earlier markers pair with none of them.
        markedEvents = events;
        markedEventSensors = QVector<int>(markedEvents.size(), sensor);
        for (int& index : markerEventIndex)
            index = -1;
        const QVector<arcEvent*> marked = markedEventsFrom(0);

        resizeEventCurveLists(sensor + 1);
        // With the detail mode off, updateEventData builds four summary points for each event and
        // does not load its whole trace.
        detailMode = false;
        if (!updateEventData(marked, sensor)) {
            clearEventDrawing();
            releaseLastCurveBuffers();
            return QStringLiteral("events unreadable");
        }
        if (samples.isEmpty()) {
            releaseLastCurveBuffers();
            qDebug() << "Failed to get data";
            return sensor < 0 ? QStringLiteral("sensor not in session")
                              : QStringLiteral("no samples");
        }
        // The first sample's time in milliseconds becomes the zero of both markers and curve. With
        // a first sample at 2000000 µs, t0 is 2000 and an event starting at 2500000 µs gets its
        // marker at 500. stitchSamples subtracts the same value because it is called with relative
        // set.
        const double t0 = double(samples.first().time) * 0.001;
        buildEventMarkers(marked, item.color.darker(120), item.timeText, t0, 0);
        ui->plot->replot();
        n = stitchSamples(samples, &curveXData.last(), &curveYData.last(), true, sensor);
    } else {
        QVector<arcEvent> events;
        if (sensor >= 0) {
            try {
                // The search reaches a millisecond beyond the event on both sides, so neighbours
                // may be returned as well.
                events = dataSession->getEventCopiesForSensorAndInterval(
                    sensor, shifted(item.start, -1000), shifted(item.end, 1000), currentFilter);
            } catch (const std::bad_alloc&) {
                qDebug() << "arcPlotDisplay plot overlay curve get events -> bad allocation "
                            "detected";
                events.clear();
            }
        }
        if (events.isEmpty()) {
            // Unlike the failures that return early, a missing event still gets a curve under its
            // text, with no points, and the note tells why.
            qDebug() << "No events";
            n = 0;
            if (sensor < 0)
                note = QStringLiteral("sensor not in session");
            else if (!currentFilter.contains(eventType(item.type)))
                note = QStringLiteral("type filtered out");
            else
                note = QStringLiteral("event not found");
        } else {
            // The item's own event when it is there, rather than a neighbour within the margin.
            int chosen = 0;
            for (int k = 0; k < events.size(); ++k) {
                if (events.at(k).getStart() == item.start) {
                    chosen = k;
                    break;
                }
            }
            arcEvent& event = events[chosen];
            QVector<DataTransaction> samples;
            try {
                samples = event.getSamples();
                // A trace shorter than the noise filter's bin averages to a single point;
                // the recorded samples are drawn instead.
                if (samples.size() < 2)
                    samples = event.getFullSamples();
            } catch (const std::bad_alloc&) {
                qDebug() << "arcPlotDisplay plot overlay curve get samples -> bad allocation "
                            "detected";
                samples.clear();
            }
            // overlaySampleValues draws one point fewer than it is given samples, so a single
            // sample would leave the curve empty.
            if (samples.size() < 2) {
                releaseLastCurveBuffers();
                qDebug() << "Failed to get data";
                return samples.isEmpty() ? QStringLiteral("trace unreadable")
                                         : QStringLiteral("single sample");
            }
            overlaySampleValues(samples, &curveXData.last(), &curveYData.last(), true);
            n = curveXData.last().size();
        }
    }

    curveDisorderStale = true;
    ui->plot->addCurve(item.timeText, item.color, &curveXData.last(), &curveYData.last(), n);
    autoScale();
    return note;
}

// Runs every item of one list through updateOverlayCurve: shown items not yet drawn are added,
// hidden ones are taken off. For a complete redraw the plot is cleared first, as setCurrentFilter
// and updateValueType do.
void arcPlotDisplay::replotOverlayCurves(int listType)
{
    qDebug() << "Started replotOverlayCurves";
    qDebug().noquote() << QString("Entering %1 overlay mode. Reploting enabled curves")
                              .arg(listType != 0 ? QStringLiteral("Events")
                                                 : QStringLiteral("Runs"));
    for (int i = 0; i < overlayTable->itemCount(listType); ++i) {
        // The item is copied, so the table may change while it is being drawn.
        const DataOverlayTableItem item = overlayTable->itemAt(i, listType);
        updateOverlayCurve(item, false);
    }
    ui->plot->replot();
    overlayTable->showAllItems();
    qDebug() << "Finished replotOverlayCurves";
}
