/*
 * Counts a session's events or runs per time bucket and sensor and draws them as grouped bars. The
 * slots and mouse handlers change the level, date, filter, shown datasets or mode and then mostly
 * call updateGraph. From there computeBars turns level and date into bucket bounds, queries the
 * session and stores the counts that barPicker receives afterwards. Bucket k is drawn around x =
 * k, and onSelected relies on this to turn a click back into a date. Times are microseconds since
 * the epoch, but bucket edges follow the local calendar and clock.
 */
#include "arcGlobalView.h"
#include "ui_arcGlobalView.h"

#include "ColorManager.h"
#include "CustomTextAxis.h"
#include "DataTransaction.h"
#include "arcDataSession.h"
#include "arcEvent.h"
#include "barChartPicker.h"
#include "barchartBackgroundColumns.h"
#include "corvaneData.h"
#include "runRecord.h"

#include <QDateTime>
#include <QDebug>
#include <QLinearGradient>
#include <QLocale>
#include <QMouseEvent>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <new>
#include <qwt_column_symbol.h>
#include <qwt_picker_machine.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_layout.h>
#include <qwt_plot_multi_barchart.h>
#include <qwt_plot_picker.h>
#include <qwt_scale_draw.h>

namespace {

int currentYear()
{
    return QDate::currentDate().year();
}

// A valid date: the month limited to 1 ... 12, the day to the days of that month.
QDate clampedDate(int year, int month, int day)
{
    // The month is settled first because the day's limit depends on it: 31 March moved to February
    // gives 29 in 2024 and 28 in 2023.
    const QDate first(year, qBound(1, month, 12), 1);
    return QDate(first.year(), first.month(), qBound(1, day, first.daysInMonth()));
}

// A local date and time in microseconds since the epoch. A time that the clock skips when it
// moves forward does not exist; it stands for the first instant after the gap.
quint64 localUs(const QDate& date, int hour = 0, int minute = 0, int second = 0)
{
    const QTime time(hour, minute, second);
    QDateTime local(date, time, Qt::LocalTime);
    // UTC skips no hour, so wall does plain clock arithmetic while local tells whether the result
    // exists. With a jump from 02:00 to 03:00, 02:30 is invalid and the loop ends at 03:00 after
    // 30 steps. An invalid date makes wall invalid too and no step is tried.
    const QDateTime wall(date, time, Qt::UTC);
    for (int minutes = 1; !local.isValid() && wall.isValid() && minutes <= 24 * 60; ++minutes) {
        const QDateTime later = wall.addSecs(60 * minutes);
        local = QDateTime(later.date(), later.time(), Qt::LocalTime);
    }
    return microsecondsFromDateTime(local);
}

int localYear(quint64 us)
{
    // The year is taken in local time to agree with the year bounds from localUs; around New Year
    // the UTC year can differ.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(us / 1000), Qt::LocalTime)
        .date()
        .year();
}

// Finds the bucket [bounds[k], bounds[k + 1]) of each time. Times come mostly in ascending
// order, so the walk goes forward from the last bucket found; an earlier time is searched for.
class BucketWalker
{
public:
    // Only a reference is kept, so the vector must outlive the walker, and it must be complete by
    // now because the bucket count is fixed here. The last bound closes the last bucket: n buckets
    // need n + 1 bounds.
    explicit BucketWalker(const QVector<quint64>& bounds) : bounds(bounds), last(bounds.size() - 1) {}

    // The bucket of t, or -1 outside every bucket.
    int bucketOf(quint64 t)
    {
        if (last < 1)
            return -1;
        // With bounds 0, 10, 20, 30 the time 25 leaves k at 2. A following 5 lies before
        // bounds[2], so the search finds the first bound above it, index 1, and steps back to
        // bucket 0.
        if (t < bounds.at(k)) {
            const auto it = std::upper_bound(bounds.cbegin(), bounds.cend(), t);
            if (it == bounds.cbegin())
                return -1;
            k = int(it - bounds.cbegin()) - 1;
        }
        // Equal neighbouring bounds are stepped over, so an empty bucket receives nothing: with
        // 10, 20, 20, 30 the time 20 lands in bucket 2.
        while (k < last && t >= bounds.at(k + 1))
            ++k;
        // A time at or past the last bound leaves k equal to last, which is still a valid index of
        // bounds for the comparison in the next call.
        return k < last ? k : -1;
    }

private:
    const QVector<quint64>& bounds;
    const int last; // number of buckets
    int k = 0;
};

} // namespace

arcGlobalView::arcGlobalView(QWidget* parent)
    : QWidget(parent),
      currentLevel(hoursLevel),
      ui(new Ui::arcGlobalView),
      firstYear(currentYear()),
      lastYear(currentYear()),
      bucketCount(1),
      dataSession(nullptr),
      eventsViewEnabled(true)
{
    ui->setupUi(this);

    colorManager = new ColorManager();
    currentDate = QDate(currentYear(), 1, 1);

    chartPlot = new QwtPlot();
    // The chart takes the room it is given: its axis labels never widen the window.
    chartPlot->setMinimumSize(200, 150);
    ui->chartHolder->addWidget(chartPlot);
    chartPlot->setAxisTitle(QwtPlot::yLeft, "Event Count");
    chartPlot->setAxisTitle(QwtPlot::xBottom, "Years");

    barChart = new QwtPlotMultiBarChart("Bar Chart");
    barChart->setLayoutPolicy(QwtPlotAbstractBarChart::AutoAdjustSamples);
    barChart->setSpacing(3);
    barChart->setMargin(1);
    // The x scale spans the buckets' edges already: margins that the chart asks for at
    // each layout would shrink the buckets into the middle of the canvas.
    barChart->setItemAttribute(QwtPlotItem::Margins, false);
    // The plot deletes attached items by default, so the destructor does not.
    barChart->attach(chartPlot);
    barChart->setSamples(QVector<QVector<double>>{QVector<double>{0.0}});
    bucketCount = 1;

    // setBucketAxis reads bucketCount for the scale's range, so the count is set before it.
    setBucketAxis(QStringList{QString("%1").arg(lastYear)},
                  QString("%1-%2").arg(firstYear).arg(lastYear));
    chartPlot->setAxisScale(QwtPlot::yLeft, 0, 3);

    backgroundColumns = new barchartBackgroundColumns();
    // Qwt draws items in ascending z, which puts the columns behind the bars.
    backgroundColumns->setZ(0);
    backgroundColumns->attach(chartPlot);

    clickPicker = new QwtPlotPicker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::CrossRubberBand,
                                    QwtPicker::AlwaysOff, chartPlot->canvas());
    // This machine reports a point at the press itself, without a drag. The picker takes ownership
    // of it.
    clickPicker->setStateMachine(new QwtPickerClickPointMachine());
    connect(clickPicker, SIGNAL(selected(const QPointF&)), this, SLOT(onSelected(QPointF)));

    barPicker = new barChartPicker(chartPlot->canvas());
    barPicker->setAxis(QwtPlot::xBottom, QwtPlot::yLeft);
    barPicker->setEnabled(true);

    for (int i = 0; i < eventTypeNames::instance()->size(); ++i)
        currentFilter.append(eventType(i));

    chartPlot->setCanvasBackground(QBrush(Qt::white));
    // Without a session this redraw returns at once, and so does the one inside the next call.
    // switchToEventsView is still needed for the titles and the picker's mode.
    updateGraph();
    switchToEventsView(true);
}

arcGlobalView::~arcGlobalView()
{
    // These two objects have no parent that would delete them. The plot went into the widget's
    // layout and is destroyed with the widget.
    delete colorManager;
    delete ui;
}

void arcGlobalView::setDataSession(arcDataSession* session)
{
    dataSession = session;
    // One dataset per store of the new session, all shown until the session view says otherwise;
    // nothing of the previous session stays drawn.
    datasetEnabled = QVector<bool>(session ? session->sensorCount() : 0, true);
    // The old bars are dropped here because updateGraph returns before computeBars when the
    // session is null or has no sensors, and barPicker would go on holding the old counts.
    barChart->setSamples(QVector<QVector<double>>());
    barEvents.clear();
    barRunCounts.clear();
    barPicker->setBarData(barEvents);
    currentDate = QDate(currentYear(), 1, 1);
    currentLevel = hoursLevel;
    buildYearLabels();
    updateGraph();
}

void arcGlobalView::buildYearLabels()
{
    const int thisYear = currentYear();
    if (!dataSession || dataSession->sensorCount() == 0) {
        firstYear = thisYear;
        lastYear = thisYear;
    } else {
        for (int i = 0; i < dataSession->sensorCount(); ++i) {
            const corvaneData* store = dataSession->sensorAt(i);
            // Store times are microseconds. An end time in the future is cut to the current year,
            // and a start before 2016 counts as 2016, which bounds the number of year bars.
            const int y1 = localYear(store->getStartTime());
            const int y2 = qMin(localYear(store->getEndTime()), thisYear);
            if (y1 < firstYear)
                firstYear = y1 < 2016 ? 2016 : y1;
            if (y2 > lastYear)
                lastYear = y2;
        }
    }
    // Label k names year firstYear + k. computeBars builds its year bounds in the same order, and
    // onSelected reads the clicked year back from this list.
    yearLabels.clear();
    for (int y = firstYear; y <= lastYear; ++y)
        yearLabels << QString("%1").arg(y);
}

void arcGlobalView::updateGraph()
{
    if (!dataSession)
        return;
    // A store that joined the session after the hand-over is shown until it is switched off.
    while (datasetEnabled.size() < dataSession->sensorCount())
        datasetEnabled.append(true);
    if (!datasetEnabled.contains(true))
        return;

    computeBars();

    // Columns number only the shown sensors, while the colour follows the sensor's own index. With
    // sensors 0 and 2 shown, columns 0 and 1 get the colours of 0 and 2, so hiding a sensor
    // recolours no other. The chart owns the symbols and deletes the one it replaces.
    int column = 0;
    for (int i = 0; i < datasetEnabled.size() && i < dataSession->sensorCount(); ++i) {
        if (datasetEnabled.at(i))
            barChart->setSymbol(column++, makeColumnSymbol(i));
    }

    if (eventsViewEnabled)
        barPicker->setBarData(barEvents);
    else
        barPicker->setBarCounts(barRunCounts);
    chartPlot->replot();
}

void arcGlobalView::computeBars()
{
    barChart->setSamples(QVector<QVector<double>>());
    barEvents.clear();
    barRunCounts.clear();

    // Bucket bounds in local time: bucket k is [bounds[k], bounds[k + 1]). A bound never
    // goes back, so an hour that the clock skips is an empty bucket.
    QVector<quint64> bounds;
    // With 02:00 skipped, hours 2 and 3 both begin at 03:00, so bucket 2 has no length and bucket
    // 3 takes the events.
    const auto addBound = [&bounds](const QDate& date, int hour) {
        const quint64 us = localUs(date, hour);
        bounds << (bounds.isEmpty() ? us : qMax(us, bounds.last()));
    };
    QStringList labels;
    QString title;
    quint64 windowEnd = 0;
    switch (currentLevel) {
    case yearsLevel:
        // The loop runs one year past lastYear because that bound closes the last bucket.
        for (int y = firstYear; y <= lastYear + 1; ++y)
            addBound(QDate(y, 1, 1), 0);
        labels = yearLabels;
        title = QString("%1-%2").arg(firstYear).arg(lastYear);
        break;
    case monthsLevel:
        for (int m = 1; m <= 12; ++m)
            addBound(QDate(currentDate.year(), m, 1), 0);
        addBound(QDate(currentDate.year() + 1, 1, 1), 0);
        labels = QString("Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec").split(",");
        title = QString("%1").arg(currentDate.year());
        break;
    case daysLevel: {
        const QDate first(currentDate.year(), currentDate.month(), 1);
        // Day 0 to daysInMonth inclusive gives one bound more than there are days: a month of 30
        // days gets 31, the last being the first of the next month.
        for (int d = 0; d <= first.daysInMonth(); ++d)
            addBound(first.addDays(d), 0);
        for (int d = 1; d <= first.daysInMonth(); ++d)
            labels << QString::number(d);
        title = QString("%1 %2")
                    .arg(QLocale::system().monthName(currentDate.month(), QLocale::LongFormat))
                    .arg(currentDate.year());
        break;
    }
    // currentLevel is a public int, so a value outside the enumeration is drawn as hours too.
    default:
        for (int h = 0; h < 24; ++h) {
            addBound(currentDate, h);
            labels << QString::number(h);
        }
        addBound(currentDate.addDays(1), 0);
        title = QLocale::system().toString(currentDate, QLocale::ShortFormat);
        // The announced window ends at 23:59:59, within the same day, while the last bucket still
        // runs to midnight.
        windowEnd = localUs(currentDate, 23, 59, 59);
        break;
    }

    const int n = bounds.size() - 1;
    const quint64 windowStart = bounds.first();
    if (windowEnd == 0)
        windowEnd = bounds.last();
    // Emitted before the queries, so receivers connected directly run before the new bars exist.
    emit setCurrentDisplayWindow(windowStart, windowEnd);

    QVector<int> sensors;
    for (int i = 0; i < datasetEnabled.size() && i < dataSession->sensorCount(); ++i) {
        if (datasetEnabled.at(i))
            sensors << i;
    }
    const int typeCount = eventTypeNames::instance()->size();

    // One query per sensor for the whole range; each event or run falls into its bucket.
    QVector<QVector<double>> rows(n, QVector<double>(sensors.size(), 0.0));
    // The first index is the bucket, the second the column among the shown sensors, not the sensor
    // index. updateGraph numbers its columns in the same way.
    barEvents = QVector<QVector<QVector<int>>>(n, QVector<QVector<int>>(sensors.size()));
    barRunCounts = QVector<QVector<int>>(n, QVector<int>(sensors.size(), 0));
    for (int column = 0; column < sensors.size(); ++column) {
        const int sensor = sensors.at(column);
        // Per bucket: the count, and in events mode the count of each type index.
        QVector<int> counts(n, 0);
        QVector<int> typeCounts;
        if (eventsViewEnabled) {
            try {
                // One flat array holds all buckets, row after row: with 10 types, type 4 of bucket
                // 3 is at 3 * 10 + 4 = 34.
                typeCounts = QVector<int>(n * typeCount, 0);
                BucketWalker walker(bounds);
                // Counted under the store's event lock, which the saving thread also takes.
                dataSession->visitEventsForSensorAndInterval(
                    sensor, bounds.first(), bounds.last(), currentFilter,
                    [&](const arcEvent& event) {
                        // The start time alone decides, so an event that reaches into later
                        // buckets is counted once.
                        const int k = walker.bucketOf(event.getStart());
                        if (k < 0)
                            return;
                        ++counts[k];
                        // A type index outside the known names still counts towards the bar's
                        // height but has no entry in the breakdown by type.
                        const int type = event.getType().index();
                        if (type >= 0 && type < typeCount)
                            ++typeCounts[k * typeCount + type];
                    });
            } catch (const std::bad_alloc& e) {
                qDebug() << "draw bars bad alloc:" << static_cast<const void*>(&e);
                // Whatever was counted before the failure is discarded, so no partial bar appears.
                // The emptied typeCounts leaves this sensor's barEvents entries empty; other
                // sensors keep theirs.
                counts.fill(0);
                typeCounts.clear();
            }
        } else {
            // The event filter does not apply to runs.
            const QVector<runRecord> runs =
                dataSession->getRunDataForSensorAndInterval(sensor, bounds.first(), bounds.last());
            BucketWalker walker(bounds);
            for (const runRecord& run : runs) {
                const int k = walker.bucketOf(run.getStart());
                if (k >= 0)
                    ++counts[k];
            }
        }
        for (int k = 0; k < n; ++k) {
            rows[k][column] = counts.at(k);
            if (!eventsViewEnabled)
                barRunCounts[k][column] = counts.at(k);
            else if (!typeCounts.isEmpty())
                barEvents[k][column] = typeCounts.mid(k * typeCount, typeCount);
        }
    }

    double largest = 0.0;
    for (const QVector<double>& row : qAsConst(rows)) {
        for (double v : row)
            largest = qMax(largest, v);
    }

    // setBucketAxis scales the x axis by bucketCount, so the new count must be in place before
    // that call.
    bucketCount = n;
    barChart->setSamples(rows);
    setBucketAxis(labels, title);
    // setAxisScale below switches autoscaling off for the axis, so it has to be switched on again
    // for larger counts. Counts up to 2 use the fixed range 0 to 3.
    if (largest > 2)
        chartPlot->setAxisAutoScale(QwtPlot::yLeft);
    else
        chartPlot->setAxisScale(QwtPlot::yLeft, 0, 3);
}

void arcGlobalView::setBucketAxis(const QStringList& labels, const QString& title)
{
    // The plot takes ownership and deletes the scale draw it had, so a new one at each redraw does
    // not pile up.
    CustomTextAxis* axis = new CustomTextAxis(labels);
    axis->setTickLength(QwtScaleDiv::MinorTick, 0);
    axis->setTickLength(QwtScaleDiv::MediumTick, 0);
    axis->setTickLength(QwtScaleDiv::MajorTick, 2.0);
    axis->enableComponent(QwtAbstractScaleDraw::Backbone, false);
    axis->enableComponent(QwtAbstractScaleDraw::Ticks, false);
    axis->setLabelAlignment(Qt::AlignVCenter);
    axis->setLabelRotation(0);
    chartPlot->setAxisScaleDraw(QwtPlot::xBottom, axis);
    chartPlot->setAxisTitle(QwtPlot::xBottom, title);
    // Half a unit on either side gives each bar group a full cell: 24 buckets span -0.5 to 23.5,
    // with bucket 0 centred on 0.
    chartPlot->setAxisScale(QwtPlot::xBottom, -0.5, bucketCount - 0.5, 1.0);
    chartPlot->plotLayout()->setCanvasMargin(0);
}

QwtColumnSymbol* arcGlobalView::makeColumnSymbol(int sensor) const
{
    const colorPair pair = colorManager->pairAt(sensor);
    // The gradient has fixed painter coordinates and does not stretch with a bar: the first colour
    // holds down to y = 100, blends until y = 140 and the second colour holds from there.
    QLinearGradient gradient(QPointF(100, 100), QPointF(100, 200));
    gradient.setColorAt(0.0, QColor(pair.first));
    gradient.setColorAt(0.4, QColor(pair.second));
    QPalette palette;
    // Every colour group gets the brush, so the fill does not depend on the palette's current
    // group.
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        palette.setBrush(QPalette::ColorGroup(group), QPalette::Window, QBrush(gradient));
    QwtColumnSymbol* symbol = new QwtColumnSymbol(QwtColumnSymbol::Box);
    symbol->setLineWidth(2);
    symbol->setFrameStyle(QwtColumnSymbol::Raised);
    symbol->setPalette(palette);
    return symbol;
}

void arcGlobalView::onSelected(QPointF point)
{
    if (!dataSession || dataSession->sensorCount() == 0)
        return;
    // Rounding finds the nearest bar centre: 2.4 gives bucket 2 and 2.6 gives bucket 3. The
    // negated comparison also turns NaN into 0, and a click on the right edge, 23.5 rounded to 24,
    // is limited to the last bucket.
    double x = std::round(point.x());
    if (!(x >= 0.0))
        x = 0.0;
    const int k = static_cast<int>(qMin(x, double(qMax(0, bucketCount - 1))));

    switch (currentLevel) {
    case yearsLevel:
        if (k >= yearLabels.size()) {
            qDebug() << "Failed to get clicked value:" << k;
            return;
        }
        // Month and day are carried along for the lower levels, limited to what the chosen year
        // allows.
        currentDate = clampedDate(yearLabels.at(k).toInt(), currentDate.month(), currentDate.day());
        currentLevel = monthsLevel;
        updateGraph();
        break;
    case monthsLevel:
        currentDate = clampedDate(currentDate.year(), k + 1, currentDate.day());
        currentLevel = daysLevel;
        updateGraph();
        break;
    case daysLevel:
        currentDate = clampedDate(currentDate.year(), currentDate.month(), k + 1);
        currentLevel = hoursLevel;
        updateGraph();
        break;
    default: {
        const quint64 start = localUs(currentDate, k);
        // Hour 24 is not a valid QTime, so the last hour ends at the next day's midnight.
        const quint64 end = (k == 23) ? localUs(currentDate.addDays(1)) : localUs(currentDate, k + 1);
        emit setCurrentDisplayWindow(start, end);
        emit timeFrameSelected(start, end);
        break;
    }
    }
}

void arcGlobalView::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->localPos().toPoint();
    const QPoint corner = chartPlot->geometry().topLeft();
    if (event->button() == Qt::RightButton && pos.x() >= corner.x() && pos.y() >= corner.y()) {
        switch (currentLevel) {
        case daysLevel:
            // At the months level only the year matters, so the day is reset. Going from hours to
            // days keeps the date, whose month is drawn next.
            currentDate = QDate(currentDate.year(), currentDate.month(), 1);
            currentLevel = monthsLevel;
            break;
        case hoursLevel:
            currentLevel = daysLevel;
            break;
        case monthsLevel:
            // The year range is read anew on the way up, as the stores may have grown since the
            // hand-over.
            buildYearLabels();
            currentLevel = yearsLevel;
            currentDate = QDate(currentDate.year(), 1, 1);
            break;
        default:
            break;
        }
        updateGraph();
    }
    QWidget::mousePressEvent(event);
}

void arcGlobalView::switchToEventsView(bool on)
{
    // Mode and picker change before the redraw, because computeBars and updateGraph choose between
    // event and run counts by this flag.
    eventsViewEnabled = on;
    barPicker->setMode(on);
    chartPlot->setTitle(on ? "Events" : "Runs");
    chartPlot->setAxisTitle(QwtPlot::yLeft, on ? "Event Count" : "RF - ON Count");
    updateGraph();
}

void arcGlobalView::setCurrentFilter(QVector<eventType> types)
{
    currentFilter = types;
    updateGraph();
}

void arcGlobalView::setDatasetsEnabled(const QVector<bool>& flags)
{
    // Only positions present in both lists are copied: surplus flags are ignored, and datasets
    // without a flag keep their state.
    for (int i = 0; i < datasetEnabled.size() && i < flags.size(); ++i)
        datasetEnabled[i] = flags.at(i);
    if (!datasetEnabled.contains(true)) {
        // updateGraph leaves the chart as it is when nothing is shown.
        barChart->setSamples(QVector<QVector<double>>());
        chartPlot->replot();
    }
}

void arcGlobalView::enableDataset(int index, bool on)
{
    if (index < 0 || index >= datasetEnabled.size())
        return;
    datasetEnabled[index] = on;
    updateGraph();
}

QPixmap arcGlobalView::exportBarchartAsImage()
{
    // Changes that were not yet drawn, such as flags from setDatasetsEnabled, may still lack their
    // bars here; replot redraws the present items without counting again.
    chartPlot->replot();
    const QPixmap picture = chartPlot->grab();
    if (picture.isNull())
        qDebug() << "Failed to capture the plot for saving";
    return picture;
}
