// Windows of the time plot: setting a window, the live window, zoom, pan, the published
// window and the display modes.

#include "arcPlotDisplay.h"
#include "ui_arcPlotDisplay.h"

#include "SummaryView.h"
#include "dateZoomer.h"
#include "extendedDateScaleDraw.h"
#include "extendedTrackingPlot.h"
#include "rfOnTracker.h"

#include <QDebug>
#include <QSettings>
#include <QTimer>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

constexpr quint64 oneHourUs = 3600000000ULL;

// Milliseconds on the x axis to microseconds; what lies below 0 or beyond quint64 is
// clamped instead of converted.
quint64 msToUs(double ms)
{
    constexpr double top = double(std::numeric_limits<quint64>::max());
    const double us = ms * 1000.0;
    if (!(us > 0.0))
        return 0;
    if (us >= top)
        return std::numeric_limits<quint64>::max();
    return static_cast<quint64>(us);
}

} // namespace

void arcPlotDisplay::setWindow(qulonglong start, qulonglong end)
{
    setWindow(start, end, true);
}

void arcPlotDisplay::setWindow(qulonglong start, qulonglong end, bool doDisplayRefresh)
{
    if (start == baseWindowStart && end == baseWindowEnd)
        return;
    baseWindowStart = start;
    baseWindowEnd = end;
    setTimeAxisTitle(qint64(start / 1000), qint64(start / 1000));
    ui->plot->setAxisScale(QwtPlot::xBottom, double(start) * 0.001, double(end) * 0.001);
    detailMode = quint64(end - start) <= 4999999ULL;
    // The detail window of a zoom into an earlier window does not belong to this one.
    detailWindowStart = 0.0;
    detailWindowEnd = 0.0;
    resetZoomBase();
    if (doDisplayRefresh) {
        qDebug() << "Set window zoom refresh";
        if (!refreshDisplay(currentWindowStart)) {
            if (!redrawRefused)
                qDebug() << "arcPlotDisplay::setWindow -> Failed to refresh";
        } else if (displayMode == runsView || displayMode == eventsView) {
            fitValueAxis(); // a new window of recordings opens with all of it in view
        }
    }
}

void arcPlotDisplay::setCurrentZoom(qulonglong start, qulonglong end)
{
    currentWindowStart = start;
    currentWindowEnd = end;
}

void arcPlotDisplay::resetZoomBase()
{
    zoomer->setZoomBase(true);
    setCurrentZoom(baseWindowStart, baseWindowEnd);
}

void arcPlotDisplay::computeLiveWindow()
{
    if (!selectedTracker || ui->cb_sensorSelector->currentIndex() < 0)
        return;
    const quint64 nowUs = quint64(qMax<qint64>(clock(), 0)) * 1000;
    if (!liveStartStored) {
        storedLiveStart = nowUs > 10000 ? nowUs - 10000 : 0;
        liveStartStored = true;
    }
    const quint64 end = nowUs + 1000000;
    const quint64 runStart = selectedTracker->runStart();
    const quint64 runWindowStart = runStart > 100000 ? runStart - 100000 : 0;
    quint64 start = storedLiveStart;
    if (selectedTracker->isRfOn()) {
        noRunSeen = false;
        start = runWindowStart;
        storedLiveStart = start;
    } else if (!noRunSeen && runStart != 0) {
        // The last run of this tracker; a tracker that never saw a run keeps the stored start.
        start = runWindowStart;
        storedLiveStart = start;
    }
    if (end > oneHourUs && end - oneHourUs > start)
        start = end - oneHourUs;
    setWindow(start, end, false);
}

void arcPlotDisplay::setAutoScrolling(bool on)
{
    if (on) {
        ui->b_enableAutoScrolling->setStyleSheet(
            QStringLiteral("background-color: #848AE2; color: black;"));
        // Only the live view follows the clock; another mode keeps its window.
        if (displayMode == liveView)
            computeLiveWindow();
    } else {
        ui->b_enableAutoScrolling->setStyleSheet(QString());
    }
    autoScrolling = on;
}

void arcPlotDisplay::toggleAutoScrolling()
{
    setAutoScrolling(!autoScrolling);
}

void arcPlotDisplay::publishCurrentWindow()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("exportDialog"));
    settings.setValue(QStringLiteral("startWindow"), quint64(currentWindowStart));
    settings.setValue(QStringLiteral("endWindow"), quint64(currentWindowEnd));
    settings.endGroup();
}

void arcPlotDisplay::saveCurrentWindow(qulonglong start, qulonglong end)
{
    requestedWindowStart = start;
    requestedWindowEnd = end;
    publishCurrentWindow();
    // A redraw refused while the display lock is held follows when it is free.
    if (!refreshDisplay(start) && !redrawRefused)
        qDebug() << "arcPlotDisplay::setWindow -> Failed to refresh";
}

bool arcPlotDisplay::applyZoomWindow(QRectF rect)
{
    setCurrentZoom(msToUs(std::floor(rect.x())), msToUs(std::floor(rect.x() + rect.width())));
    const bool wasDetail = detailMode;
    detailMode = rect.width() < 5000.0;
    if (detailMode) {
        if (detailWindowEnd == 0.0) {
            detailWindowStart = double(currentWindowStart);
            detailWindowEnd = double(currentWindowEnd);
        }
    } else {
        detailWindowStart = 0.0;
        detailWindowEnd = 0.0;
    }
    publishCurrentWindow();
    if (detailMode != wasDetail)
        refreshDisplay(0);
    return true;
}

void arcPlotDisplay::checkZoom(QRectF rect)
{
    if (displayMode == runsOverlay || displayMode == eventsOverlay)
        return;
    // The plot's own scaling leaves the live view scrolling; a zoom by the user stops it.
    if (displayMode == liveView && ownZoomDepth == 0)
        setAutoScrolling(false);

    int index = int(zoomer->zoomRectIndex());
    quint64 start = 0;
    quint64 end = 0;
    bool atBase = false;
    if (lastZoomIndex > index) {
        if (index == 0) {
            start = baseWindowStart;
            end = baseWindowEnd;
        } else {
            start = msToUs(rect.x());
            end = msToUs(rect.x() + rect.width());
        }
        emit setCurrentDisplayWindow(start, end);
    } else if (lastZoomIndex == 0 && index == 0) {
        atBase = true;
    } else {
        start = msToUs(rect.x());
        end = msToUs(rect.x() + rect.width());
        emit setCurrentDisplayWindow(start, end);
    }

    applyZoomWindow(rect);

    if (index == 0) {
        double yMin = 0.0;
        double yMax = 0.0;
        shownOrDrawnValueRange(&yMin, &yMax);
        ++ownZoomDepth;
        zoomToRect(double(baseWindowStart) * 0.001, yMin, double(baseWindowEnd) * 0.001, yMax);
        --ownZoomDepth;
        index = int(zoomer->zoomRectIndex());
        // Back at the base: the fitted range is a level of its own, or the base already is
        // fitted (a window of recordings opens fitted).
        if (index == lastZoomIndex || index == 0) {
            atBase = true;
            if (displayMode == liveView)
                setAutoScrolling(true);
            else if (displayMode == runsView || displayMode == eventsView)
                emit yieldView();
        }
    }

    if (refreshZoomIndex > index) {
        qDebug() << "Check zoom refresh";
        if (!refreshDisplay(baseWindowStart) && !redrawRefused)
            qDebug() << "arcPlotDisplay::checkZoom -> Failed to refresh";
    }
    refreshZoomIndex = index;
    if (!atBase)
        emit setCurrentDisplayWindow(start, end);
    publishCurrentWindow();
    lastZoomIndex = index;
    const qint64 left = qint64(msToUs(zoomer->zoomRect().left()) / 1000);
    setTimeAxisTitle(left, left);
}

void arcPlotDisplay::checkPan(int, int)
{
    const quint64 start = ui->plot->xStartUs();
    const quint64 end = ui->plot->xEndUs();
    setAutoScrolling(false);
    setCurrentZoom(start, end);
    saveCurrentWindow(start, end);
    const qint64 lower = qint64(start / 1000);
    setTimeAxisTitle(lower, lower);
    emit setCurrentDisplayWindow(currentWindowStart, currentWindowEnd);
}

bool arcPlotDisplay::switchDisplayMode(int mode)
{
    if (!displayMutex.tryLock(0)) {
        qDebug() << "WARNING: mutex lock failed! Buttons not updated xxxxxxxxxxxxxxxx";
        return false;
    }
    // The redraws that the switch asks for meanwhile are refused; one follows it.
    displayLockHolder lock(*this);

    ui->sensorData->hide();
    meterRefreshTimer->stop();
    overlayTable->hide();
    enableSummaryView(false);

    if (mode >= liveView && mode <= eventsOverlay) {
        scaleDraw->setMode(mode);
        if (mode == liveView) {
            ui->sensorData->show();
            meterRefreshTimer->start(300);
        } else if (mode == runsOverlay) {
            overlayTable->show();
            overlayTable->setListType(0);
        } else if (mode == eventsOverlay) {
            overlayTable->show();
            overlayTable->setListType(1);
        }
        if (mode != displayMode)
            applyDisplayMode(mode);
    }
    return true;
}

void arcPlotDisplay::applyDisplayMode(int mode)
{
    const int previousMode = displayMode;
    clearPlot();
    refreshLegendItems();
    fillValueTypeComboBox(mode);
    fillSensorComboBox(mode);
    selectTool(0);
    displayMode = mode;
    // Refilling the value-type selector redraws for the mode being left; the overlay list
    // of that mode has no place in the new one.
    if (previousMode == runsOverlay || previousMode == eventsOverlay) {
        clearPlot();
        refreshLegendItems();
    }

    switch (mode) {
    case liveView:
        setAutoScrolling(true);
        computeLiveWindow();
        meterPanelChecked(meterButtonId);
        if (firstLiveSwitch)
            firstLiveSwitch = false;
        else
            autoScale();
        break;
    case runsView:
    case eventsView:
        setAutoScrolling(false);
        // The plot stays empty until a window is picked; picking the window shown before
        // must draw it again. What was asked for on the way here is not drawn.
        baseWindowStart = 0;
        baseWindowEnd = 0;
        redrawRefused = false;
        emit returnToNormalMode();
        break;
    case runsOverlay:
        replotOverlayCurves(0);
        setWindow(0, 3600000000ULL, true);
        autoScale();
        break;
    case eventsOverlay:
        replotOverlayCurves(1);
        setWindow(0, 100000, true);
        autoScale();
        break;
    default:
        break;
    }
}

void arcPlotDisplay::showControlsOfEachMode(const std::function<void()>& visit)
{
    // The parts that differ between the modes, and what each mode shows of them; the run
    // summary, where a mode offers it, stands in the plot's place.
    QWidget* const parts[] = {ui->sensorData,         overlayTable,
                              summaryView,            ui->plotWidget,
                              ui->cb_sensorSelector,  ui->b_enableAutoScrolling,
                              ui->currentVal};
    constexpr int partCount = int(std::size(parts));
    static const bool shownIn[][partCount] = {
        {true, false, false, true, true, true, false},   // live view
        {true, false, true, false, true, true, false},   // live view, run summary
        {false, false, false, true, false, false, true}, // runs and events views
        {false, true, false, true, false, false, true},  // overlays
        {false, true, true, false, false, false, true},  // runs overlay, run summary
    };
    bool hidden[partCount];
    for (int i = 0; i < partCount; ++i)
        hidden[i] = parts[i]->isHidden();
    for (const auto& shown : shownIn) {
        for (int i = 0; i < partCount; ++i)
            parts[i]->setHidden(!shown[i]);
        visit();
    }
    for (int i = 0; i < partCount; ++i)
        parts[i]->setHidden(hidden[i]);
}
