/*
 * Runs the time plot with its tools, selectors, overlay table and summary view. The constructor
 * builds the pickers, axes and connections; setDataSession then clears everything drawn and
 * refills the sensor selector for the current displayMode. Tool buttons go through selectTool,
 * which enables the pickers belonging to one tool, and the measuring tools report through a zone
 * and a shared label. The zoom functions read valueType to choose the channel and end in
 * zoomToRect. Session times are in microseconds, the time axis in milliseconds, hence the factor
 * 0.001.
 */
#include "arcPlotDisplay.h"
#include "ui_arcPlotDisplay.h"

#include "SummaryView.h"
#include "arcDataSession.h"
#include "corvaneData.h"
#include "dateZoomer.h"
#include "extendedDateScaleDraw.h"
#include "extendedDateScaleEngine.h"
#include "extendedTrackingPlot.h"
#include "hoverMarkerOverlay.h"
#include "plotInfoPicker.h"
#include "rangePicker.h"
#include "rfOnTracker.h"
#include "wrappingRowLayout.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDebug>
#include <QLocale>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTime>
#include <QTimer>
#include <cmath>
#include <new>
#include <qwt_picker_machine.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_panner.h>
#include <qwt_scale_div.h>
#include <qwt_scale_widget.h>
#include <qwt_plot_textlabel.h>
#include <qwt_plot_zoneitem.h>
#include <qwt_text.h>

// The position in this list is the channel's number: addValueTypeEntries picks 0, 1 and 5 to 22 by
// index, so inserting or reordering titles changes what the selector offers.
const QStringList curveTitles = {
    QStringLiteral("Avg. Voltage [V]"),
    QStringLiteral("Avg. Current [A]"),
    QStringLiteral("Current Real"),
    QStringLiteral("Current Imaginary"),
    QStringLiteral("Frequency"),
    QStringLiteral("Number of Pulses"),
    QStringLiteral("Pulse Period [\u00b5s]"),
    QStringLiteral("Pulse Freq [Hz]"),
    QStringLiteral("Pulse Duty Cycle [%]"),
    QStringLiteral("P. Slot 1 On Time [\u00b5s]"),
    QStringLiteral("P. Slot 1 Voltage [V]"),
    QStringLiteral("P. Slot 1 Max Volt [V]"),
    QStringLiteral("P. Slot 1 Min Volt [V]"),
    QStringLiteral("P. Slot 1 Current [A]"),
    QStringLiteral("P. Slot 1 Max Curr [A]"),
    QStringLiteral("P. Slot 1 Min Curr [A]"),
    QStringLiteral("P. Slot 2 On Time [\u00b5s]"),
    QStringLiteral("P. Slot 2 Voltage [V]"),
    QStringLiteral("P. Slot 2 Max Volt [V]"),
    QStringLiteral("P. Slot 2 Min Volt [V]"),
    QStringLiteral("P. Slot 2 Current [A]"),
    QStringLiteral("P. Slot 2 Max Curr [A]"),
    QStringLiteral("P. Slot 2 Min Curr [A]"),
};

const QString infoMarker = QStringLiteral("infoMarker");

namespace {

// The entries of the value-type selector: the averages, then the pulse channels.
void addValueTypeEntries(QComboBox* box, bool pulseChannels)
{
    // The selector's positions differ from the title indices once pulse channels are listed:
    // titles 2 to 4 are left out, so position 2 shows title 5 and position 19 shows title 22.
    box->addItem(curveTitles.at(0));
    box->addItem(curveTitles.at(1));
    if (pulseChannels) {
        for (int i = 5; i <= 22; ++i)
            box->addItem(curveTitles.at(i));
    }
}

} // namespace

arcPlotDisplay::arcPlotDisplay(QWidget* parent)
    : QWidget(parent), firstLiveSwitch(true), ui(new Ui_arcPlotDisplay), dataSession(nullptr),
      baseWindowStart(0), baseWindowEnd(0), requestedWindowStart(0), requestedWindowEnd(0),
      currentWindowStart(0), currentWindowEnd(0), refreshZoomIndex(0), valueType(Voltage),
      lastZoomIndex(0), infoToolActive(false), detailWindowStart(0.0), detailWindowEnd(0.0),
      zoomer(nullptr), panner(nullptr), secondPanner(nullptr), infoPicker(nullptr),
      clickPicker(nullptr), timeZone(new QwtPlotZoneItem()), valueZone(new QwtPlotZoneItem()),
      measurePicker(nullptr), toolButtons(nullptr), scaleDraw(nullptr), detailMode(false),
      measureLabel(new QwtPlotTextLabel()), displayMode(runsView), overlayTable(nullptr),
      meterButtons(nullptr), meterButtonId(0), selectedTracker(nullptr), summaryView(nullptr),
      autoScrolling(false), lastRedrawStart(0), lastRedrawEnd(10), noRunSeen(true),
      liveStartStored(false), storedLiveStart(0),
      clock([] { return QDateTime::currentMSecsSinceEpoch(); }), liveWasRfOn(false),
      liveRowCount(0), liveTracker(nullptr), ownZoomDepth(0), sessionGeneration(0)
{
    ui->setupUi(this);
    // The tool bar breaks into a second line where the plot is narrower than it wants
    // (the overlay table beside it), instead of cutting its buttons.
    wrappingRowLayout::replace(ui->horizontalLayout_2);
    // The form's pointer is cleared so that later code cannot reach the layout that was replaced.
    ui->horizontalLayout_2 = nullptr;
    extendedTrackingPlot* plot = ui->plot;
    QWidget* canvas = plot->canvas();

    timeZone->setOrientation(Qt::Vertical);
    // By Qwt's defaults the grid has z 10 and curves z 20, so the zone lies between them.
    timeZone->setZ(11);
    timeZone->setPen(Qt::darkBlue, 0, Qt::SolidLine);
    timeZone->setBrush(QBrush(Qt::transparent, Qt::SolidPattern));
    valueZone->setOrientation(Qt::Horizontal);
    valueZone->setPen(Qt::darkBlue, 0, Qt::SolidLine);
    valueZone->setBrush(QBrush(Qt::transparent, Qt::SolidPattern));

    measurePicker = new rangePicker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::HLineRubberBand,
                                    QwtPicker::AlwaysOff, canvas);
    // The picker stays off until selectTool is called with tool 3 or 4.
    measurePicker->setEnabled(false);

    // The plot owns the scale draw once it is set; the member only keeps access to it.
    scaleDraw = new extendedDateScaleDraw(Qt::LocalTime);
    plot->setAxisScaleDraw(QwtPlot::xBottom, scaleDraw);
    plot->setAxisScaleEngine(QwtPlot::xBottom, new extendedDateScaleEngine(Qt::LocalTime));
    // No window yet: no times to show (the default scale would read the epoch).
    plot->setAxisScaleDiv(QwtPlot::xBottom, QwtScaleDiv());

    plot->setAxisTitle(QwtPlot::yLeft, QStringLiteral("Voltage (Volts)"));
    plot->setTitle(QStringLiteral("Voltage vs. Time"));

    zoomer = new dateZoomer(canvas);
    zoomer->setAxis(QwtPlot::xBottom, QwtPlot::yLeft);
    zoomer->setRubberBandPen(QPen(Qt::darkGreen));
    zoomer->setTrackerMode(QwtPicker::ActiveOnly);
    zoomer->setEnabled(true);
    // In Qwt's zoomer, MouseSelect2 returns to the zoom base and MouseSelect3 goes one step back,
    // so a plain right click undoes one zoom and Ctrl with it undoes them all.
    zoomer->setMousePattern(QwtEventPattern::MouseSelect2, Qt::RightButton, Qt::ControlModifier);
    zoomer->setMousePattern(QwtEventPattern::MouseSelect3, Qt::RightButton);
    // A depth of -1 means that the zoom stack has no limit.
    zoomer->setMaxStackDepth(-1);

    toolButtons = new QButtonGroup(this);
    panner = new QwtPlotPanner(canvas);
    secondPanner = new QwtPlotPanner(canvas);
    clickPicker = new QwtPlotPicker(canvas);
    infoPicker = new plotInfoPicker(canvas);
    infoPicker->setEnabled(false);

    // The ids are the tool numbers that selectTool tests and uses as an index into its cursor
    // table.
    toolButtons->addButton(ui->zoomControl, 0);
    toolButtons->addButton(ui->infoControl, 1);
    toolButtons->addButton(ui->panControl, 2);
    toolButtons->addButton(ui->zoneControl, 3);
    toolButtons->addButton(ui->yZoneControl, 4);

    // Panning with the middle button works beside the other tools. The second panner keeps Qwt's
    // default, the left button, and would compete with the zoomer, so it is enabled for the pan
    // tool alone.
    panner->setMouseButton(Qt::MiddleButton, Qt::NoModifier);
    secondPanner->setEnabled(false);
    connect(panner, SIGNAL(panned(int, int)), this, SLOT(checkPan(int, int)));
    connect(secondPanner, SIGNAL(panned(int, int)), this, SLOT(checkPan(int, int)));
    // idClicked comes from user clicks only, so the setChecked call in selectTool does not lead
    // back into the slot.
    connect(toolButtons, SIGNAL(idClicked(int)), this, SLOT(selectTool(int)));

    const int typeCount = eventTypeNames::instance()->size();
    for (int i = 0; i < typeCount; ++i)
        currentFilter.append(eventType(i));

    clickPicker->setStateMachine(new QwtPickerClickPointMachine());
    clickPicker->setEnabled(true);
    plot->setAttribute(Qt::WA_MouseTracking, true);

    connect(clickPicker, SIGNAL(selected(QPointF)), this, SLOT(eventSelected(QPointF)));
    connect(plot, SIGNAL(mouseMoved(QPointF)), this, SLOT(plotHovered(QPointF)));
    // Only one of the two stays connected once a measurement tool is chosen (selectTool).
    connect(measurePicker, SIGNAL(selected(QRectF)), this, SLOT(measureTimeDifference(QRectF)));
    connect(measurePicker, SIGNAL(selected(QRectF)), this, SLOT(measureYscaleDifference(QRectF)));
    connect(ui->setOptZoom, SIGNAL(clicked(bool)), this, SLOT(autoScale()));
    connect(zoomer, SIGNAL(zoomed(QRectF)), this, SLOT(checkZoom(QRectF)));
    displayMode = runsView;
    refreshZoomIndex = 0;
    // The value-type selector keeps the width of its widest entry whatever it lists, so that
    // the tool bar has room for it in every mode (a combo box's least size does not follow
    // its entries).
    addValueTypeEntries(ui->currentVal, true);
    ui->currentVal->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ui->currentVal->setMinimumWidth(ui->currentVal->sizeHint().width());
    ui->currentVal->clear();
    // Connected after the entries were added and cleared again for measuring; otherwise each of
    // these changes would have run updateValueType.
    connect(ui->currentVal, SIGNAL(currentIndexChanged(int)), this, SLOT(updateValueType(int)));
    connect(ui->b_enableAutoScrolling, SIGNAL(released()), this, SLOT(toggleAutoScrolling()));
    connect(ui->cb_sensorSelector, SIGNAL(currentIndexChanged(int)), this,
            SLOT(updateSensorSelected(int)));

    // The hover marker follows the scales without a replot of its own.
    hoverOverlay = new hoverMarkerOverlay(plot);
    for (const int axis : {int(QwtPlot::xBottom), int(QwtPlot::yLeft)}) {
        connect(plot->axisWidget(axis), &QwtScaleWidget::scaleDivChanged, hoverOverlay,
                &QwtWidgetOverlay::updateOverlay);
    }

    ui->plotWidget->show();
    setupMeterPanel();
    createOverlayTable();
    createSummaryView();

    baseWindowStart = baseWindowEnd = 0;
    requestedWindowStart = requestedWindowEnd = 0;
    currentWindowStart = currentWindowEnd = 0;
    detailWindowStart = detailWindowEnd = 0.0;

    QSettings settings;
    settings.beginGroup(QStringLiteral("exportDialog"));
    // Values left over from an earlier display are overwritten, so the stored export window starts
    // at 0.
    settings.setValue(QStringLiteral("startWindow"), 0);
    settings.setValue(QStringLiteral("endWindow"), 0);
    settings.endGroup();
}

arcPlotDisplay::~arcPlotDisplay()
{
    if (meterRefreshTimer)
        meterRefreshTimer->stop();
    // The children go with the widget; nothing of theirs may reach this object meanwhile.
    if (overlayTable)
        overlayTable->disconnect(this);
    // Items the plot does not hold are ours; detached ones would not be deleted by it.
    timeZone->detach();
    valueZone->detach();
    measureLabel->detach();
    delete timeZone;
    delete valueZone;
    delete measureLabel;
    delete ui;
}

void arcPlotDisplay::setClock(std::function<qint64()> newClock)
{
    // The function must return milliseconds since the epoch, like the default set in the
    // constructor. Calling an empty std::function throws std::bad_function_call.
    clock = std::move(newClock);
}

// ---------------------------------------------------------------------------------------
// Session hand-over, sensor selector and buffers

void arcPlotDisplay::setDataSession(arcDataSession* session)
{
    dataSession = session;
    // Raised at each hand-over, a null session included, so a number remembered from before no
    // longer matches.
    ++sessionGeneration;
    // The previous session's display choices do not carry over; its view sets the new ones.
    curveEnabled = QVector<bool>(session ? session->sensorCount() : 0, true);
    // The selected tracker was taken from a store of the previous session. fillSensorComboBox
    // below chooses a new one in the live view; in other modes it stays null.
    selectedTracker = nullptr;
    liveTracker = nullptr;
    liveWasRfOn = false;
    liveRowCount = 0;
    clearPlot();
    // Both lists: the previous session's runs and events have no place in the new one.
    overlayTable->clearAllLists();
    fillSensorComboBox(displayMode);
}

void arcPlotDisplay::fitSensorSelector()
{
    // As wide as the session's longest serial (up to 32 digits' room; the tool tips show a
    // longer one whole), whatever the mode, so that the window can make room for it before
    // the live view lists them; never narrower than the form has it.
    QComboBox *combo = ui->cb_sensorSelector;
    const QFontMetrics metrics = combo->fontMetrics();
    // The selector entry "Show All" sets the least text width, which is also the result without a
    // session.
    int text = metrics.boundingRect(QStringLiteral("Show All")).width();
    const int n = dataSession ? dataSession->sensorCount() : 0;
    for (int i = 0; i < n; ++i)
        text = qMax(text, metrics.boundingRect(dataSession->sensorSerial(i)).width());
    // The cap is the width of 32 zeros in the box's own font, so one very long serial cannot
    // stretch the tool bar.
    text = qMin(text, metrics.horizontalAdvance(QString(32, QLatin1Char('0'))));
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.frame = combo->hasFrame();
    // The style adds the frame and the arrow around the text, which differ between platforms.
    const int width = combo->style()
                          ->sizeFromContents(QStyle::CT_ComboBox, &option,
                                             QSize(text, metrics.height()), combo)
                          .width();
    combo->setMinimumWidth(qMax(sensorSelectorLeastWidth, width));
}

void arcPlotDisplay::fillSensorComboBox(int mode)
{
    // The width is fitted in every mode, before the early return that hides the selector.
    fitSensorSelector();
    if (mode != liveView) {
        ui->b_enableAutoScrolling->hide();
        ui->cb_sensorSelector->hide();
        return;
    }
    ui->b_enableAutoScrolling->show();
    ui->cb_sensorSelector->show();
    // Clearing and refilling change the current index, so updateSensorSelected runs during this
    // method: with -1 it only empties the summary and the tool tip, with 0 it already selects a
    // tracker.
    ui->cb_sensorSelector->clear();
    if (!dataSession) {
        selectTracker(nullptr);
        return;
    }
    ui->cb_sensorSelector->addItem(QStringLiteral("Show All"));
    QSettings settings;
    settings.beginGroup(QStringLiteral("connectionSettings"));
    const int n = dataSession->sensorCount();
    for (int i = 0; i < n; ++i) {
        const QString serial = dataSession->sensorSerial(i);
        const QString address =
            settings.value(QStringLiteral("Sensor: ") + serial).toString();
        if (address != QLatin1String("0.0.0.0")) {
            // The store index travels with the item because skipped sensors shift the positions:
            // if store 1 of three is left out, store 2 sits at position 2 after "Show All" and
            // store 0.
            ui->cb_sensorSelector->addItem(serial, i);
            ui->cb_sensorSelector->setItemData(ui->cb_sensorSelector->count() - 1, serial,
                                               Qt::ToolTipRole);
        }
    }
    settings.endGroup();
    // "Show All" is current after filling, and the first store's tracker stands for it, as in
    // storeForSelectorIndex.
    selectTracker(n > 0 ? dataSession->sensorAt(0)->getRfOnTracker() : nullptr);
}

int arcPlotDisplay::storeForSelectorIndex(int index) const
{
    if (index < 0)
        return -1;
    // Position 0 is "Show All", for which the first store is returned. Callers that need to tell
    // the two apart must check for it first, as isShownInLiveView does.
    if (index == 0)
        return 0;
    // The item data is the store index: a store without an item shifts nothing.
    const QVariant data = ui->cb_sensorSelector->itemData(index);
    // An item without data falls back to its position less one, which is right as long as no store
    // was skipped.
    return data.isValid() ? data.toInt() : index - 1;
}

bool arcPlotDisplay::isShownInLiveView(int sensor) const
{
    const int index = ui->cb_sensorSelector->currentIndex();
    if (index < 0)
        return false;
    // Tested before the lookup below, which would narrow "Show All" down to store 0.
    if (ui->cb_sensorSelector->currentText() == QLatin1String("Show All"))
        return true;
    return storeForSelectorIndex(index) == sensor;
}

void arcPlotDisplay::selectTracker(rfOnTracker* tracker)
{
    selectedTracker = tracker;
}

void arcPlotDisplay::updateSensorSelected(int comboboxVal)
{
    // The summary is emptied even when the index is -1 or there is no session, so no rows of the
    // former selection remain.
    summaryView->clearTable();
    // The box keeps its width: a long serial shows whole in the tool tip.
    ui->cb_sensorSelector->setToolTip(ui->cb_sensorSelector->currentText());
    if (!dataSession || comboboxVal < 0)
        return;
    const int store = storeForSelectorIndex(comboboxVal);
    // The bound matters for "Show All" in a session without sensors, where the lookup returns 0
    // although no store exists.
    if (store < 0 || store >= dataSession->sensorCount())
        return;
    selectTracker(dataSession->sensorAt(store)->getRfOnTracker());
}

void arcPlotDisplay::enableDataObject(int index, bool enabled)
{
    // Only the flag changes here; nothing is redrawn, and an index outside the list is ignored.
    if (index >= 0 && index < curveEnabled.size())
        curveEnabled[index] = enabled;
}

bool arcPlotDisplay::resizeEventCurveLists(int n)
{
    // A negative count is taken as 0, and both lists get the same length so that one index fits
    // the x and the y values.
    n = qMax(n, 0);
    eventCurveX.resize(n);
    eventCurveY.resize(n);
    return true;
}

void arcPlotDisplay::clearEventDrawing()
{
    drawingKept = false;
    // Only the contents go: the number of lists stays as resizeEventCurveLists set it.
    for (auto& list : eventCurveX)
        list.clear();
    for (auto& list : eventCurveY)
        list.clear();
    // Deleting a plot item also detaches it from its plot. The pointers are invalid afterwards, so
    // the list is emptied right away, together with the event indices that belong to the markers.
    for (QwtPlotMarker* marker : qAsConst(eventMarkers))
        delete marker;
    eventMarkers.clear();
    markerEventIndex.clear();
}

void arcPlotDisplay::clearPlot()
{
    legendMarkers.clear();
    // This deletes markers through the pointers in eventMarkers, so it comes while they are still
    // valid, before the plot removes its own.
    clearEventDrawing();
    dropHoverMarker();
    ui->plot->removeAllMarkers();
    sensorCurveNames.clear();
    ui->plot->removeAllCurves();
    curveXData.clear();
    curveYData.clear();
    curveBufferTexts.clear();
    curveDisorderStale = true;
    overlayItemTexts.clear();
    // A cleared plot is drawn again by the next update, wherever its data lie.
    lastRedrawStart = 0;
    lastRedrawEnd = 10;
}

// ---------------------------------------------------------------------------------------
// Tools and panels

void arcPlotDisplay::selectTool(int id)
{
    // An id outside 0 to 4 changes no tool and only redraws.
    if (id >= 0 && id <= 4) {
        measureLabel->detach();
        // A zone outlives the call only if its own tool is chosen again; the label with the
        // measured text goes in either case.
        if (id != 4)
            valueZone->detach();
        if (id != 3)
            timeZone->detach();

        static const Qt::CursorShape cursors[5] = {Qt::ArrowCursor, Qt::WhatsThisCursor,
                                                   Qt::OpenHandCursor, Qt::CrossCursor,
                                                   Qt::CrossCursor};
        ui->plot->canvas()->setCursor(cursors[id]);

        zoomer->setEnabled(id == 0);
        infoPicker->setEnabled(id == 1);
        secondPanner->setEnabled(id == 2);
        // Both measuring tools share one picker. What a drag measures is decided below by which
        // slot stays connected.
        measurePicker->setEnabled(id == 3 || id == 4);
        infoToolActive = (id == 1);

        if (id == 3) {
            // The constructor has connected both slots already. UniqueConnection prevents a second
            // connection, which would run the slot twice per drag, and the other slot is cut off
            // so that one drag does not mark time and value together.
            connect(measurePicker, SIGNAL(selected(QRectF)), this,
                    SLOT(measureTimeDifference(QRectF)), Qt::UniqueConnection);
            disconnect(measurePicker, SIGNAL(selected(QRectF)), this,
                       SLOT(measureYscaleDifference(QRectF)));
        } else if (id == 4) {
            connect(measurePicker, SIGNAL(selected(QRectF)), this,
                    SLOT(measureYscaleDifference(QRectF)), Qt::UniqueConnection);
            disconnect(measurePicker, SIGNAL(selected(QRectF)), this,
                       SLOT(measureTimeDifference(QRectF)));
        }
        // Keeps the buttons in step when the tool is set by code and not by a click.
        if (QAbstractButton* button = toolButtons->button(id))
            button->setChecked(true);
    }
    ui->plot->replot();
}

namespace {

void showMeasureText(QwtPlotTextLabel* label, QwtPlot* plot, const QString& text)
{
    QwtText content(text);
    // The alignment flags place the text in the lower right corner of the canvas.
    content.setRenderFlags(Qt::AlignRight | Qt::AlignBottom);
    label->setText(content);
    // Attaching a label that is already on this plot does nothing. The replot also shows the zone,
    // which the callers attach without drawing.
    label->attach(plot);
    plot->replot();
}

} // namespace

void arcPlotDisplay::measureTimeDifference(QRectF rect)
{
    const double a = rect.left();
    const double b = a + rect.width();
    // A drag without width, or one too small to change a double of the axis's size, takes the zone
    // away and measures nothing.
    if (b == a) {
        timeZone->detach();
        return;
    }
    timeZone->setInterval(a, b);
    timeZone->attach(ui->plot);

    // The width itself: b - a would lose the microseconds on the time axis.
    const double d = std::fabs(rect.width());
    const qint64 t = static_cast<qint64>(d);
    // The microseconds are the fraction of the millisecond value: a width of 1234.5 ms gives t =
    // 1234 and u = 500, shown as 00:00:01:234:500.
    const qint64 u = static_cast<qint64>(std::floor(d * 1000.0)) % 1000;
    // QTime holds less than a day, so whole days are split off and the hours taken modulo 24:
    // 90061001.25 ms reads 1d 01:01:01:001:250.
    const qint64 days = t / 86400000;
    const QTime time(int((t / 3600000) % 24), int((t / 60000) % 60), int((t / 1000) % 60),
                     int(t % 1000));
    QString text = QStringLiteral("\u0394t: ");
    if (days > 0)
        text += QString("%1d ").arg(days);
    text += time.toString(QStringLiteral("hh:mm:ss:zzz")) + QString(":%1").arg(u);
    showMeasureText(measureLabel, ui->plot, text);
}

void arcPlotDisplay::measureYscaleDifference(QRectF rect)
{
    const double a = rect.top();
    const double b = a + rect.height();
    if (b == a) {
        valueZone->detach();
        return;
    }
    valueZone->setInterval(a, b);
    valueZone->attach(ui->plot);
    // A channel without an entry yields an empty unit, and the measurement is still shown.
    const QString unit = channelUnits.value(int(valueType));
    showMeasureText(measureLabel, ui->plot,
                    QString::fromUtf8("\u0394%2: %1").arg(b - a).arg(unit));
}

void arcPlotDisplay::zoomToRect(double xStart, double yStart, double xEnd, double yEnd)
{
    // An empty range is widened by half its value on each side, so 10 to 10 becomes 5 to 15. At 0
    // that would still be empty, so it becomes -1 to 1.
    if (xStart == xEnd) {
        const double m = xEnd == 0.0 ? 1.0 : std::fabs(xEnd) / 2.0;
        xStart -= m;
        xEnd += m;
    }
    if (yStart == yEnd) {
        const double m = yEnd == 0.0 ? 1.0 : std::fabs(yEnd) / 2.0;
        yStart -= m;
        yEnd += m;
    }
    // Reversed limits or NaN fail this test; they are logged and the zoom stays as it was.
    if (xEnd - xStart > 0.0 && yEnd - yStart > 0.0) {
        zoomer->zoom(QRectF(xStart, yStart, xEnd - xStart, yEnd - yStart));
        return;
    }
    qDebug().noquote() << " === Exception Occured in Zooming ====";
    qDebug().noquote() << " xStart: " << xStart;
    qDebug().noquote() << " xEnd: " << xEnd;
    qDebug().noquote() << " yStart: " << yStart;
    qDebug().noquote() << " yEnd: " << yEnd;
    qDebug().noquote() << " =====================================";
}

namespace {

// The locale's long time form (hours, minutes and seconds) without its time zone.
QString timeFormatWithSeconds(const QLocale& locale)
{
    // Text in single quotes is literal and keeps its letter t; outside quotes t stands for the
    // time zone and is dropped. "HH:mm:ss (t)" becomes "HH:mm:ss ()", loses the empty brackets and
    // ends as "HH:mm:ss" once the blanks are trimmed.
    QString format;
    bool quoted = false;
    for (const QChar c : locale.timeFormat(QLocale::LongFormat)) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        format += c;
    }
    format.remove(QStringLiteral("()"));
    format = format.simplified();
    // A locale whose long form has no seconds gets a fixed form, since the axis title relies on
    // them.
    return format.contains(QLatin1Char('s')) ? format : QStringLiteral("HH:mm:ss");
}

// Returns an empty list both for a null event and when memory runs out; only the second case sets
// *failed, which is written on every path and so must not be null.
QVector<DataTransaction> samplesOf(arcEvent* event, bool* failed)
{
    *failed = false;
    if (!event)
        return {};
    try {
        return event->getSamples();
    } catch (const std::bad_alloc& e) {
        qDebug() << "arcPlotDisplay: event samples -> bad allocation detected" << e.what();
        *failed = true;
        return {};
    }
}

void widenBy(const QVector<DataTransaction>& samples, eCorvaneValueType type, double* min,
             double* max)
{
    // The limits only ever widen, so the caller must seed them and may pass several events in
    // turn. NaN fails both comparisons and changes nothing.
    for (const DataTransaction& s : samples) {
        const double v = s.getValue(type);
        if (v > *max)
            *max = v;
        if (v < *min)
            *min = v;
    }
}

} // namespace

void arcPlotDisplay::eventValueRange(arcEvent* event, double* min, double* max)
{
    // The range covers the channel selected in valueType. A null or empty event leaves min and max
    // as the caller set them.
    bool failed = false;
    widenBy(samplesOf(event, &failed), valueType, min, max);
}

void arcPlotDisplay::zoomToEvent(arcEvent* event)
{
    if (detailMode)
        return;
    // The axis is first put back to the base window, so a return for lack of samples leaves the
    // whole window in view.
    ui->plot->setAxisScale(QwtPlot::xBottom, double(baseWindowStart) * 0.001,
                           double(baseWindowEnd) * 0.001);
    bool failed = false;
    const QVector<DataTransaction> samples = samplesOf(event, &failed);
    if (!event || samples.isEmpty()) {
        qDebug() << "Null / empty sample";
        return;
    }
    const double s = double(event->getStart()) * 0.001;
    // The end comes from the last sample, which takes the samples to be in time order.
    double e = double(samples.last().time) * 0.001;
    // The view begins 4 percent of the length ahead of the event: from 1000 to 2000 ms it starts
    // at 960.
    double lo = s - (e - s) / 100.0 * 4.0;
    setTimeAxisTitle(qint64(std::floor(lo)), qint64(std::floor(lo)));
    // The seeds lie outside any expected value, so the first sample replaces both. If all samples
    // are equal, zoomToRect widens the range.
    double min = 1e18;
    double max = -1e18;
    widenBy(samples, valueType, &min, &max);
    // An event of one sample has no length: a millisecond on each side, not years.
    if (!(e > lo)) {
        lo -= 1.0;
        e += 1.0;
    }
    zoomToRect(lo, min, e, max);
}

void arcPlotDisplay::setTimeAxisTitle(qint64 dateMs, qint64 secondsMs)
{
    // In the overlay modes the axis carries no date, so a title from an earlier mode is removed.
    if (displayMode == runsOverlay || displayMode == eventsOverlay) {
        ui->plot->setAxisTitle(QwtPlot::xBottom, QString());
        return;
    }
    // One date and one time with its seconds, in the locale's own forms: the short time form
    // may end in AM/PM or hold the seconds already, so the long one (without its time zone)
    // gives the time.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(dateMs);
    const QTime time = date.time();
    // The seconds may come from another instant than the date, hour and minute. zoomToEvent passes
    // the same one twice, so there they agree.
    const int second = QDateTime::fromMSecsSinceEpoch(secondsMs).time().second();
    const QLocale locale;
    const QString title = locale.toString(date.date(), QLocale::ShortFormat) + QLatin1Char(' ')
                          + locale.toString(QTime(time.hour(), time.minute(), second),
                                            timeFormatWithSeconds(locale));
    ui->plot->setAxisTitle(QwtPlot::xBottom, title);
}

void arcPlotDisplay::fillValueTypeComboBox(int mode)
{
    if (mode == liveView) {
        ui->currentVal->hide();
        return;
    }
    ui->currentVal->show();
    // The refilled box starts at its first entry, the average voltage, and valueType is set to
    // match before the box's change signals reach updateValueType.
    valueType = Voltage;
    ui->currentVal->clear();
    // The events overlay offers the two averages only; the other modes that show the selector list
    // the pulse channels as well.
    addValueTypeEntries(ui->currentVal, mode != eventsOverlay);
    ui->currentVal->setSizeAdjustPolicy(QComboBox::AdjustToContents);
}

void arcPlotDisplay::createOverlayTable()
{
    overlayTable = new DataOverlayTableWidget(this);
    ui->overlayTableWidgetLayout->addWidget(overlayTable);
    overlayTable->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // A quarter of the width that the widget has at this moment, while it is being constructed.
    overlayTable->setFixedWidth(width() / 4);
    overlayTable->hide();
    // Connected to a slot that passes the counts on as this widget's own signal, so users of the
    // display need not know the table.
    connect(overlayTable, SIGNAL(overlayTableUpdated(int, int)), this,
            SLOT(overlayTableChanged(int, int)));
    connect(overlayTable, SIGNAL(itemStateChanged(DataOverlayTableItem, bool)), this,
            SLOT(updateOverlayCurve(DataOverlayTableItem, bool)));
}

void arcPlotDisplay::createSummaryView()
{
    summaryView = new SummaryView(this);
    ui->summaryViewLayout->addWidget(summaryView);
    summaryView->hide();
}

void arcPlotDisplay::enableSummaryView(bool on)
{
    // Summary and plot take turns: showing one hides the other.
    summaryView->setVisible(on);
    ui->plotWidget->setVisible(!on);
}

void arcPlotDisplay::overlayTableChanged(int runs, int events)
{
    emit overlayTableUpdated(runs, events);
}
