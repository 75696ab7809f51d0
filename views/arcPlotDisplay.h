#ifndef ARCPLOTDISPLAY_VIEW_H
#define ARCPLOTDISPLAY_VIEW_H

#include "DataOverlayTableWidget.h"
#include "DataTransaction.h"
#include "arcEvent.h"
#include "eventType.h"

#include <QColor>
#include <QMutex>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>
#include <memory>

class QButtonGroup;
class QTimer;
class QwtPlotMarker;
class QwtPlotPanner;
class QwtPlotPicker;
class QwtPlotTextLabel;
class QwtPlotZoneItem;
class SummaryView;
class Ui_arcPlotDisplay;
class arcDataSession;
class dateZoomer;
class extendedDateScaleDraw;
class hoverMarkerItem;
class hoverMarkerOverlay;
class plotInfoPicker;
class rangePicker;
class rfOnTracker;

// Display mode of the time plot; also the id of the main window's view buttons.
enum eDisplayMode { liveView = 0, runsView = 1, eventsView = 2, runsOverlay = 3, eventsOverlay = 4 };

// Captions of the data channels 0 to 22: the value-type selector's entries and the meter
// panel's button texts.
extern const QStringList curveTitles;
// Title of the hover-information marker.
extern const QString infoMarker;

// The session's time plot: one curve per sensor for one data channel, event markers and
// the event-type legend, the plot tools (zoom, hover information, pan, time and value
// measurement), the live meter panel, the overlay of chosen runs and events with its
// table, and the per-step run summary.
//
// Times are quint64 microseconds since the epoch (since an item's start in the overlay
// modes); the x axis carries milliseconds as doubles. Lists kept per sensor are indexed
// by the session's store index.
class arcPlotDisplay : public QWidget
{
    Q_OBJECT
    friend class arcPlotDisplayProbe;

public:
    explicit arcPlotDisplay(QWidget* parent = nullptr);
    ~arcPlotDisplay() override;

    // Session hand-over; the previous session is not touched.
    void setDataSession(arcDataSession* session);
    // Rebuilds the sensor selector for a display mode (live view only: "Show All", then
    // one item per sensor whose stored address is not "0.0.0.0"); in the other modes the
    // selector and the auto-scrolling button are hidden.
    void fillSensorComboBox(int mode);
    // Draws the window shown of a session just handed over, the value axis fitted to it
    // (live, runs and events view; the overlays start empty).
    void drawHandedOverSession();
    bool resizeEventCurveLists(int n);
    void clearEventDrawing();
    void clearPlot();
    // A picture of what is shown: the plot, or the run summary while it stands in for it.
    QPixmap capturePlot();

    // Windows, zoom and display modes.
    void setCurrentZoom(qulonglong start, qulonglong end);
    void resetZoomBase();
    void computeLiveWindow();
    void setAutoScrolling(bool on);
    bool isAutoScrolling() const { return autoScrolling; }
    void saveCurrentWindow(qulonglong start, qulonglong end);
    bool applyZoomWindow(QRectF rect);
    // False when a redraw held the display lock; the mode then stays as it was.
    bool switchDisplayMode(int mode);
    void applyDisplayMode(int mode);
    int getDisplayMode() const { return displayMode; }

    // Live meter panel.
    void setupMeterPanel();
    void resetMeterLabels();
    void updateLiveData(int sensor);
    void updateLiveDataOfConnectedSensor();

    // Test seam: the wall clock of the live window, ms since the epoch.
    void setClock(std::function<qint64()> clock);

    // Shows in turn the controls that each display mode shows (with and without the run
    // summary where a mode offers it) and calls visit() for each, then shows again what
    // was shown; for sizing a window before it is drawn.
    void showControlsOfEachMode(const std::function<void()>& visit);

signals:
    void yieldView();
    void returnToNormalMode();
    void tooltipDisplay(double x, double y, QString text, eCorvaneValueType type);
    void setCurrentDisplayWindow(qulonglong start, qulonglong end);
    void overlayTableUpdated(int runs, int events);

public slots:
    bool refreshDisplay(qulonglong time);
    // New data of one sensor (store index): the redraw reads that sensor again, and the
    // others only when their drawing is out of date.
    bool refreshSensor(int sensor, qulonglong time);
    void enableDataObject(int index, bool enabled);
    void setWindow(qulonglong start, qulonglong end, bool doDisplayRefresh);
    void setWindow(qulonglong start, qulonglong end);
    void updateValueType(int index);
    void updateSensorSelected(int comboboxVal);
    void setCurrentFilter(QVector<eventType> types);
    void refreshLegendItems();
    void autoScale();
    void updateOverlayCurve(DataOverlayTableItem item, bool itemDeleted);
    void enableSummaryView(bool on);
    void addVisibleRunsToOverlayTable();
    void addVisibleEventsToOverlayTable();

private slots:
    void checkZoom(QRectF rect);
    void selectTool(int id);
    void eventSelected(QPointF position);
    void plotHovered(QPointF position);
    void checkPan(int x, int y);
    void measureTimeDifference(QRectF rect);
    void measureYscaleDifference(QRectF rect);
    void timedDataRefresh();
    void meterPanelChecked(int id);
    void toggleAutoScrolling();
    void overlayTableChanged(int runs, int events);

private:
    void fitSensorSelector();
    static constexpr int sensorSelectorLeastWidth = 150;
    // Drawing (refresh).
    // changedSensor: the store whose data changed, -1 for all of them.
    bool redraw(qulonglong time, int changedSensor);
    // Everything but the data that a sensor's drawing depends on.
    struct drawingInputs
    {
        quint64 windowStart = 0;
        int valueType = -1;
        bool detail = false;
        int mode = -1;
        quint64 session = 0;
        QVector<eventType> filter;
        QVector<bool> shown;
        bool operator==(const drawingInputs& o) const
        {
            return windowStart == o.windowStart && valueType == o.valueType && detail == o.detail
                && mode == o.mode && session == o.session && filter == o.filter && shown == o.shown;
        }
    };
    drawingInputs currentDrawingInputs(quint64 windowStart, int sensors);
    // Takes a sensor's markers, event curves and entries of markedEvents out of the drawing;
    // returns where its entries began (where the new ones go).
    int dropSensorDrawing(int sensor);
    // Puts a sensor's events into markedEvents at `first`; returns pointers to them.
    QVector<arcEvent*> insertMarkedEvents(int first, const QVector<arcEvent>& events, int sensor);
    // Pointers to the entries of markedEvents from index first on; valid until it changes.
    QVector<arcEvent*> markedEventsFrom(int first);
    bool updateEventData(QVector<arcEvent*> events, int sensorIndex);
    // firstMarked: index in markedEvents of events[0], or -1 when the markers pair with
    // no entry there.
    void buildEventMarkers(QVector<arcEvent*> events, QColor color, QString title,
                           double xOffset, int firstMarked = -1);
    int stitchSamples(QVector<DataTransaction> samples, QVector<double>* x, QVector<double>* y,
                      bool relative, int sensorIndex);
    void overlaySampleValues(QVector<DataTransaction> samples, QVector<double>* x,
                             QVector<double>* y, bool relative);
    void visibleTimeRange(double* xMin, double* xMax);
    // The range of every drawn value (visible curves and event markers); false when nothing
    // is drawn.
    bool curveValueRange(double* yMin, double* yMax);
    // curveValueRange, or the shown range when nothing is drawn.
    void shownOrDrawnValueRange(double* yMin, double* yMax);
    // Sets the value axis to the drawn range and makes it the zoom base.
    void fitValueAxis();
    void zoomToEvents(QVector<arcEvent*> events);
    // The value of the drawn point nearest to x + 1 ms among the shown curves' points within
    // 100 ms of x whose value is not 0; false when there is none.
    bool nearestCurveValue(double x, double* y);
    bool isCurveBufferShown(int buffer) const;
    void dropHoverMarker();
    DataTransaction eventPointSample(arcEvent* event);
    void deleteLegendMarkers();
    // Deletes the markers drawn under a title; a legend entry of that name stays, and no
    // list is left pointing at a deleted marker.
    void removeDrawnMarkers(const QString& title);

    // Tools and panels.
    void zoomToRect(double xStart, double yStart, double xEnd, double yEnd);
    void zoomToEvent(arcEvent* event);
    void eventValueRange(arcEvent* event, double* min, double* max);
    void setTimeAxisTitle(qint64 dateMs, qint64 secondsMs);
    void fillValueTypeComboBox(int mode);
    void createOverlayTable();
    void createSummaryView();

    // Overlay.
    // Draws one overlay item; returns why it could not be drawn (empty when it was).
    QString plotOverlayCurve(const DataOverlayTableItem& item);
    void replotOverlayCurves(int listType);
    void releaseLastCurveBuffers();
    void removeOverlayBuffers(const QString& timeText);

    // The store a selector position stands for ("Show All" stands for store 0); -1 for
    // an index below 0.
    int storeForSelectorIndex(int index) const;
    bool isShownInLiveView(int sensor) const;
    void selectTracker(rfOnTracker* tracker);
    // The data window of the redraw and the overlay collection: the current window
    // widened by half a second on each side, clamped to the range of quint64.
    quint64 dataWindowStart() const;
    quint64 dataWindowEnd() const;
    void publishCurrentWindow();
    // Unlocks displayMutex; a redraw refused while it was held is done now.
    void releaseDisplayLock();
    // Releases displayMutex, taken with tryLock, when it goes out of scope.
    class displayLockHolder
    {
    public:
        explicit displayLockHolder(arcPlotDisplay& view) : view(view) {}
        ~displayLockHolder() { view.releaseDisplayLock(); }

    private:
        arcPlotDisplay& view;
    };

    bool firstLiveSwitch;
    Ui_arcPlotDisplay* ui;
    arcDataSession* dataSession;
    quint64 baseWindowStart;
    quint64 baseWindowEnd;
    quint64 requestedWindowStart;
    quint64 requestedWindowEnd;
    quint64 currentWindowStart;
    quint64 currentWindowEnd;
    int refreshZoomIndex;
    QVector<eventType> currentFilter;
    QVector<QString> overlayItemTexts;
    QVector<QVector<double>> curveXData;
    QVector<QVector<double>> curveYData;
    QVector<bool> curveEnabled;
    QVector<QString> sensorCurveNames;
    QVector<QwtPlotMarker*> eventMarkers;
    QVector<QVector<QVector<double>>> eventCurveX;
    QVector<QVector<QVector<double>>> eventCurveY;
    eCorvaneValueType valueType;
    QVector<arcEvent> markedEvents;
    int lastZoomIndex;
    bool infoToolActive;
    double detailWindowStart;
    double detailWindowEnd;
    dateZoomer* zoomer;
    QwtPlotPanner* panner;
    QwtPlotPanner* secondPanner;
    plotInfoPicker* infoPicker;
    QwtPlotPicker* clickPicker;
    QwtPlotZoneItem* timeZone;
    QwtPlotZoneItem* valueZone;
    rangePicker* measurePicker;
    QButtonGroup* toolButtons;
    extendedDateScaleDraw* scaleDraw;
    QVector<QwtPlotMarker*> legendMarkers;
    QMutex displayMutex;
    // A redraw was refused while displayMutex was held; it is done when the lock is released.
    bool redrawRefused = false;
    // That redraw is running.
    bool redrawingRefused = false;
    bool detailMode;
    QwtPlotTextLabel* measureLabel;
    int displayMode;
    DataOverlayTableWidget* overlayTable;
    std::unique_ptr<QTimer> meterRefreshTimer;
    QButtonGroup* meterButtons;
    int meterButtonId;
    rfOnTracker* selectedTracker;
    SummaryView* summaryView;
    bool autoScrolling;

    // Store index of each entry of markedEvents.
    QVector<int> markedEventSensors;
    // For each entry of eventMarkers, the index of its event in markedEvents (-1: none).
    QVector<int> markerEventIndex;
    // The overlay item text each entry of curveXData belongs to (empty for a sensor curve).
    QVector<QString> curveBufferTexts;
    // Data window of the last completed redraw, for skipping redraws of data outside it.
    quint64 lastRedrawStart;
    quint64 lastRedrawEnd;
    // What the last completed redraw drew from (valid while drawingKept), and per store the
    // end of the window its data were read for.
    drawingInputs lastDrawingInputs;
    bool drawingKept = false;
    QVector<quint64> drawnWindowEnd;
    // Live window state.
    bool noRunSeen;
    bool liveStartStored;
    quint64 storedLiveStart;
    std::function<qint64()> clock;
    // Live run summary state, and the tracker it follows.
    bool liveWasRfOn;
    int liveRowCount;
    rfOnTracker* liveTracker;
    // Overlay item drawn last.
    QString lastOverlayItemText;
    // Zooms made by the plot itself (automatic scaling) rather than by the user.
    int ownZoomDepth;
    // Changes with every session hand-over.
    quint64 sessionGeneration;
    // The hover-information marker ("infoMarker") and what paints it; null while not shown.
    hoverMarkerItem* hoverMarker = nullptr;
    hoverMarkerOverlay* hoverOverlay = nullptr;
    // Per entry of curveXData, how far its times run back below an earlier time at most (the
    // summary points of an event are not in time order); stale once the buffers changed.
    QVector<double> curveDisorder;
    bool curveDisorderStale = true;
};

#endif // ARCPLOTDISPLAY_VIEW_H
