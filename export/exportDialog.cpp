/*
 * Lets the user pick the time range, sensors, delimiter and optional parts of an export, with a
 * preview of the voltage, runs and events. The constructor loads the preview window and options
 * from the settings, then fills the counts and the plot. Dragging on the plot changes the
 * selection and writes it into the two time edits, and accepting reads the range back from those
 * edits, so they decide what is exported. Times are microseconds since the epoch in the store and
 * the members, but milliseconds on the plot and in the edits. A null store leaves counts and
 * preview empty.
 */
#include "exportDialog.h"
#include "ui_exportDialog.h"

#include "arcEvent.h"
#include "corvaneData.h"
#include "rangePicker.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QLocale>
#include <QMap>
#include <QMessageBox>
#include <QSettings>
#include <new>
#include <qwt_date_scale_draw.h>
#include <qwt_date_scale_engine.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_zoneitem.h>
#include <qwt_symbol.h>

namespace {

const char *const settingsGroup = "exportDialog";
// Events of the type with this name are skipped in the initial counts and get no marker on the
// plot.
const QString notAnEvent = QStringLiteral("NOTANEVENT");
// Added to each list entry by addSensors and stripped again by selectedSensors, so both must use
// the same text.
const QString sensorItemPrefix = QStringLiteral("Sensor: ");

// The division drops the part below a millisecond: 1234567 us becomes 1234 ms.
QDateTime localFromMicroseconds(quint64 us)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(us / 1000), Qt::LocalTime);
}

// The result is a whole number of milliseconds, so a time shown by localFromMicroseconds and read
// back is rounded down: 1234567 comes back as 1234000. Times at or before the epoch give 0, as a
// negative value would wrap to a huge unsigned one.
quint64 microsecondsFromEdit(const QDateTime &dt)
{
    const qint64 ms = dt.toMSecsSinceEpoch();
    return ms > 0 ? quint64(ms) * 1000 : 0;
}

// Milliseconds on the preview's x axis to microseconds; nothing before the epoch.
quint64 microsecondsFromPlot(double ms)
{
    // Written as a negated comparison so that NaN also gives 0; converting NaN or a negative
    // double to quint64 is undefined.
    if (!(ms > 0.0))
        return 0;
    return quint64(ms * 1000.0);
}

} // namespace

exportDialog::exportDialog(abstractCorvaneData *dataStore, const QVector<eventType> &exportFilter)
    : QDialog(nullptr), ui(new Ui::exportDialog), store(dataStore)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    previewCurve = new QwtPlotCurve();
    selectionZone = new QwtPlotZoneItem();
    selectionPicker = new rangePicker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::UserRubberBand,
                                      QwtPicker::AlwaysOff, ui->plot->canvas());
    filter = exportFilter;
    selectedSensorIndex = 0;

    {
        QSettings settings;
        settings.beginGroup(settingsGroup);
        windowStart = settings.value(QStringLiteral("startWindow"), 0).toULongLong();
        windowEnd = settings.value(QStringLiteral("endWindow"), 0).toULongLong();
    }
    // Until the user drags on the plot, the selection is the whole preview window.
    selStart = windowStart;
    selEnd = windowEnd;

    QwtPlot *p = ui->plot;
    p->enableAxis(QwtPlot::yLeft, false);
    p->enableAxis(QwtPlot::xBottom, false);
    // The plot takes ownership of the scale draw and the scale engine, so neither is deleted here.
    p->setAxisScaleDraw(QwtPlot::xBottom, new QwtDateScaleDraw(Qt::LocalTime));
    p->setAxisScaleEngine(QwtPlot::xBottom, new QwtDateScaleEngine(Qt::LocalTime));
    p->setCanvasBackground(Qt::white);
    previewCurve->setPen(QPen(Qt::blue));
    previewCurve->attach(p);
    selectionZone->setOrientation(Qt::Vertical);
    // Qwt draws items in ascending z: 11 puts the zone just above the grid (10) and below the
    // curve (20), which stays visible over a selection.
    selectionZone->setZ(11);
    selectionZone->setPen(Qt::darkBlue, 0, Qt::SolidLine);
    auto *grid = new QwtPlotGrid();
    grid->enableXMin(true);
    grid->enableYMin(true);
    grid->setMajorPen(QPen(QColor(220, 220, 220), 0, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
    grid->setMinorPen(QPen(QColor(240, 240, 240), 0, Qt::DotLine));
    grid->attach(p);

    selectionPicker->setEnabled(true);
    // The string form of connect is checked only at run time; renaming the signal or slot, or
    // changing its argument, breaks the selection without a compile error.
    connect(selectionPicker, SIGNAL(selected(QRectF)), this, SLOT(updateSelection(QRectF)));

    loadSettings();
    updateCounts();
    doDisplay();
}

exportDialog::~exportDialog()
{
    // The plot owns the curve and the markers; the zone is owned here while detached.
    if (!selectionZone->plot())
        delete selectionZone;
    // This frees only the struct of pointers. The widgets are children of the dialog and go in the
    // base class destructor, and the plot then deletes the items still attached to it.
    delete ui;
}

// ---------------------------------------------------------------------------
// Options and sensor list

QChar exportDialog::delimiter() const
{
    // Only the first character counts, so ";;" gives ';' and an empty field gives a comma.
    const QString text = ui->delimiterLineEdit->text();
    return text.isEmpty() ? QLatin1Char(',') : text.at(0);
}

void exportDialog::setSensorIndex(int index)
{
    // A changed index makes the combo box emit currentIndexChanged, whose slot closes the dialog;
    // setting the index it already has does nothing.
    ui->sensorComboBox->setCurrentIndex(index);
}

void exportDialog::setSensorCount(int n)
{
    QComboBox *combo = ui->sensorComboBox;
    while (combo->count() < n)
        combo->addItem(QStringLiteral("Sensor Number: %1").arg(combo->count() + 1));
    // The lower bound of 0 ends the loop for a negative n, as an empty combo box could never get
    // below it.
    while (combo->count() > qMax(n, 0))
        combo->removeItem(combo->count() - 1);
}

// n is the wanted total, not the number to add: with two entries and n = 3, one entry is added,
// labelled with labels[2]. Existing entries are never changed or removed, and a missing label
// leaves just the prefix.
void exportDialog::addSensors(int n, const QStringList &labels)
{
    QListWidget *list = ui->listOfSensorsToExport;
    while (list->count() < n) {
        auto *item = new QListWidgetItem(sensorItemPrefix + labels.value(list->count()));
        item->setData(Qt::CheckStateRole, Qt::Checked);
        list->addItem(item);
    }
}

QStringList exportDialog::selectedSensors() const
{
    QStringList out;
    const QListWidget *list = ui->listOfSensorsToExport;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem *item = list->item(i);
        if (item->checkState() != Qt::Checked)
            continue;
        QString text = item->text();
        if (text.startsWith(sensorItemPrefix))
            text.remove(0, sensorItemPrefix.size());
        out << text;
    }
    return out;
}

QString exportDialog::startTimeText() const
{
    return ui->startTime->text();
}

QString exportDialog::endTimeText() const
{
    return ui->endTime->text();
}

quint64 exportDialog::dataStartTime() const
{
    return store ? store->getStartTime() : 0;
}

quint64 exportDialog::dataEndTime() const
{
    return store ? store->getEndTime() : 0;
}

void exportDialog::loadSettings()
{
    QSettings settings;
    settings.beginGroup(settingsGroup);
    // Without stored settings the delimiter is a comma and both parts are exported. Setting the
    // boxes from code does not emit clicked, so loading does not trigger the slots that save.
    ui->delimiterLineEdit->setText(settings.value(QStringLiteral("delimiter"), QStringLiteral(",")).toString());
    ui->exportEventsBlock->setChecked(settings.value(QStringLiteral("ExportEvents"), true).toBool());
    ui->exportRFON->setChecked(settings.value(QStringLiteral("ExportRFON"), true).toBool());
}

void exportDialog::saveSettings()
{
    QSettings settings;
    settings.beginGroup(settingsGroup);
    settings.setValue(QStringLiteral("ExportEvents"), ui->exportEventsBlock->isChecked());
    settings.setValue(QStringLiteral("ExportRFON"), ui->exportRFON->isChecked());
    settings.setValue(QStringLiteral("delimiter"), ui->delimiterLineEdit->text());
}

// ---------------------------------------------------------------------------
// Size check

int exportDialog::maxEventsPerType() const
{
    // Types sit side by side in the export, so the type with the most events decides the number of
    // rows: counts of 3, 7 and 5 give 7. A name not yet in the map starts at 0.
    QMap<QString, int> perType;
    int largest = 0;
    for (arcEvent *e : events) {
        const int n = ++perType[e->getType().name()];
        largest = qMax(largest, n);
    }
    return largest;
}

// Also refills the events member for the given range, which maxEventsPerType then counts;
// checkExportSize relies on that list when it builds its message.
bool exportDialog::exportSizeOk(quint64 start, quint64 end)
{
    events.clear();
    if (store)
        store->getEventsInInterval(start, end, filter, events);
    // Widened to 64 bits before multiplying, as a large event count times the rows per event could
    // overflow an int.
    const qint64 rows = qint64(maxEventsPerType()) * rowsPerEvent;
    if (rows > maxRows)
        return false;
    // The width depends on the number of types in the filter, not on the time range, so choosing a
    // shorter range cannot reduce it.
    const qint64 columns = qint64(filter.size()) * columnsPerType;
    return columns <= maxColumns;
}

bool exportDialog::selectionSizeOk()
{
    return exportSizeOk(selStart, selEnd);
}

// The options are saved only when the size passes; otherwise the user gets a warning and the
// caller gets false. The position counts from 0 and is shown from 1.
bool exportDialog::checkExportSize(int position, quint64 start, quint64 end)
{
    if (exportSizeOk(start, end)) {
        saveSettings();
        return true;
    }
    const QLocale locale = QLocale::system();
    const qint64 rows = qint64(maxEventsPerType()) * rowsPerEvent + headerRows;
    const qint64 columns = qint64(filter.size()) * columnsPerType;
    // The three-argument form of arg fills %1, %2 and %3 by number, so the sensor number is passed
    // last although it comes first in the text.
    const QString text =
        QStringLiteral("Sensor %3: You are attempting to export too large of a subset. \n"
                       "Microsoft Excel has a restriction of 1,048,576 rows by 16,384 columns.\n"
                       " You are attempting to export %1 rows and %2 columns.")
            .arg(locale.toString(rows), locale.toString(columns), QString::number(position + 1));
    QMessageBox::warning(this, QStringLiteral("Excessive number of events"), text, QMessageBox::Ok);
    return false;
}

// ---------------------------------------------------------------------------
// Slots

void exportDialog::accept()
{
    events.clear();
    if (store)
        store->getEventsInInterval(selStart, selEnd, filter, events);
    // The edits have the last word, so times typed by hand replace a range dragged on the plot.
    // They hold whole milliseconds, which is why the end may need the adjustment below.
    selStart = microsecondsFromEdit(ui->startTime->dateTime());
    selEnd = microsecondsFromEdit(ui->endTime->dateTime());
    // The window's end is exclusive: a stop within the millisecond of the last sample
    // (a click on the preview selects the whole data range) still takes that sample.
    const quint64 lastSample = dataEndTime();
    // With the last sample at 5000700 us the edit shows 5000 ms and gives 5000000, which would cut
    // that sample off. Both lie in millisecond 5000, so the end becomes 5000701. An end in an
    // earlier millisecond is kept as chosen.
    if (lastSample != 0 && selEnd <= lastSample && selEnd / 1000 == lastSample / 1000)
        selEnd = lastSample + 1;
    QDialog::accept();
}

void exportDialog::updateSelection(QRectF rect)
{
    // A drag from right to left gives a negative width; normalizing puts the smaller time on the
    // left.
    rect = rect.normalized();
    const double left = rect.left();
    const double right = rect.left() + rect.width();
    if (left != right) {
        selectionZone->setInterval(left, right);
        selectionZone->attach(ui->plot);
        selStart = microsecondsFromPlot(left);
        selEnd = microsecondsFromPlot(right);
        ui->plot->replot();
    } else {
        // A rectangle without width, as from a plain click, clears the selection and takes the
        // whole data range, which may be wider than the preview window. Once detached, the zone
        // belongs to the dialog again.
        selectionZone->detach();
        selStart = dataStartTime();
        selEnd = dataEndTime();
    }

    QVector<arcEvent *> found;
    if (store)
        store->getEventsInInterval(selStart, selEnd, filter, found);
    ui->eventCount->setText(QStringLiteral("%1").arg(found.size()));
    ui->rfonCount->setText(QStringLiteral("%1").arg(runsIn(selStart, selEnd).size()));
    // Needed for more than display: accept takes the range from these edits.
    showWindowDates(selStart, selEnd);
}

void exportDialog::on_sensorComboBox_currentIndexChanged(int index)
{
    // Stored before closing, so the caller can still read which sensor was chosen. Closing a
    // visible dialog this way rejects it and does not run accept.
    selectedSensorIndex = index;
    close();
}

void exportDialog::on_selectAllSensorsButton_toggled(bool checked)
{
    QListWidget *list = ui->listOfSensorsToExport;
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void exportDialog::on_exportRFON_clicked()
{
    saveSettings();
}

void exportDialog::on_exportEventsBlock_clicked()
{
    saveSettings();
}

void exportDialog::on_buttonBox_accepted()
{
    QSettings settings;
    settings.beginGroup(settingsGroup);
    // Stored as date and time values taken from the edits, unlike the window bounds, which are
    // read as microsecond numbers.
    settings.setValue(QStringLiteral("startCrop"), ui->startTime->dateTime());
    settings.setValue(QStringLiteral("endCrop"), ui->endTime->dateTime());
    qDebug() << "Date time:" << settings.value(QStringLiteral("startCrop")).toDateTime();
    qDebug() << "Date time:" << settings.value(QStringLiteral("endCrop")).toDateTime();
}

// ---------------------------------------------------------------------------
// Counts and preview

void exportDialog::showWindowDates(quint64 start, quint64 end)
{
    ui->startTime->setDateTime(localFromMicroseconds(start));
    ui->endTime->setDateTime(localFromMicroseconds(end));
}

QVector<runRecord> exportDialog::runsIn(quint64 start, quint64 end) const
{
    // Runs are kept by the concrete store only.
    if (auto *data = dynamic_cast<corvaneData *>(store))
        return data->getRunsInInterval(start, end);
    return {};
}

void exportDialog::updateCounts()
{
    showWindowDates(windowStart, windowEnd);
    QVector<arcEvent *> found;
    if (store)
        store->getEventsInInterval(windowStart, windowEnd, filter, found);
    int count = 0;
    for (arcEvent *e : qAsConst(found)) {
        if (e->getType().name() != notAnEvent)
            ++count;
    }
    ui->eventCount->setText(QStringLiteral("%1").arg(count));
    ui->rfonCount->setText(QStringLiteral("%1").arg(runsIn(windowStart, windowEnd).size()));
}

void exportDialog::doDisplay()
{
    showWindowDates(windowStart, windowEnd);
    QVector<arcEvent *> found;
    if (store)
        store->getEventsInInterval(windowStart, windowEnd, filter, found);
    int eventsShown = 0;
    // Copies the few values a marker needs, so the drawing loop, which lets the event loop run,
    // does not go back to the events.
    QVector<markerSource> markerEvents;
    markerEvents.reserve(found.size());
    for (arcEvent *e : qAsConst(found)) {
        const eventType t = e->getType();
        if (t.name() != notAnEvent)
            ++eventsShown;
        markerEvents.append({e->getStart(), t.index(), e->avgSummary().voltage});
    }
    const QVector<runRecord> runs = runsIn(windowStart, windowEnd);
    ui->eventCount->setText(QStringLiteral("%1").arg(eventsShown));
    ui->rfonCount->setText(QStringLiteral("%1").arg(runs.size()));

    QVector<DataTransaction> samples;
    try {
        if (store)
            store->getDataInInterval(windowStart, windowEnd, samples);
    } catch (const std::bad_alloc &) {
        qDebug() << "exportDialog::doDisplay -> Bad allocation detected -> samples";
        // If memory runs out, the preview goes on without samples: the label shows 0, while runs
        // and events are still drawn.
        samples.clear();
    }
    ui->totContextPoints->setText(QStringLiteral("%1").arg(samples.size()));

    // Four points for each run and one for each end of the window: 1000 samples and 5 runs need
    // 1022. Reserving them first means a shortage of memory shows up here, where it is caught, and
    // not while points are appended.
    const int points = samples.size() + 4 * runs.size() + 2;
    curveX.clear();
    curveY.clear();
    bool allocated = true;
    try {
        curveX.reserve(points);
    } catch (const std::bad_alloc &) {
        qDebug() << "exportDialog::doDisplay -> Bad allocation detected -> x";
        allocated = false;
    }
    if (allocated) {
        try {
            curveY.reserve(points);
        } catch (const std::bad_alloc &) {
            qDebug() << "exportDialog::doDisplay -> Bad allocation detected -> y";
            allocated = false;
        }
    }
    double curveMax = 0.0;
    if (allocated) {
        auto add = [&](quint64 t, double v) {
            curveX.append(double(t) / 1000.0);
            curveY.append(v);
            curveMax = qMax(curveMax, v);
        };
        add(windowStart, 0.0);
        for (const DataTransaction &s : qAsConst(samples))
            add(s.time, s.voltage);
        // Each run is drawn as a box at its average voltage: up from 0 just before its start, and
        // back to 0 just after its end. The runs follow the samples in the vectors, so x can jump
        // back between the two.
        for (const runRecord &r : runs) {
            const double v = r.averageStep().voltage;
            // The offset is 10 us; without the check, a start below 10 would wrap around, as the
            // times are unsigned.
            add(r.getStart() >= 10 ? r.getStart() - 10 : 0, 0.0);
            add(r.getStart(), v);
            add(r.getEnd(), v);
            add(r.getEnd() + 10, 0.0);
        }
        add(windowEnd, 0.0);
    } else {
        curveX.clear();
        curveY.clear();
    }
    samples.clear();
    // Clearing alone may keep the capacity; squeezing gives the memory back before the markers are
    // made.
    samples.squeeze();
    // Qwt keeps the two pointers and copies nothing, so the vectors are members and must not be
    // changed without calling this again. It has to come before drawEventMarkers, which processes
    // events and may cause a repaint.
    previewCurve->setRawSamples(curveX.constData(), curveY.constData(), curveX.size());

    for (QwtPlotMarker *m : qAsConst(eventMarkers)) {
        m->detach();
        delete m;
    }
    eventMarkers.clear();

    // Must run before the axis is scaled, as it sets largestMarkerVoltage.
    drawEventMarkers(markerEvents);

    ui->plot->setAxisScale(QwtPlot::yLeft, 0.0, curveMax, largestMarkerVoltage);
    ui->plot->replot();
}

void exportDialog::drawEventMarkers(const QVector<markerSource> &sources)
{
    largestMarkerVoltage = 0.0;
    auto *box = new QMessageBox(this);
    box->setWindowTitle(QStringLiteral("Loading ..."));
    box->setText(QStringLiteral("Progress:  >9 %            "));
    box->setModal(false);
    box->show();

    const int count = sources.size();
    for (int i = 0; i < count; ++i) {
        // Keeps the progress box painted and the application responsive during the loop, which
        // also means other slots can run between two markers.
        QApplication::processEvents();
        const markerSource &e = sources.at(i);
        if (eventTypeNames::instance()->nameAt(e.typeIndex) != notAnEvent) {
            auto *marker = new QwtPlotMarker();
            marker->setLineStyle(QwtPlotMarker::NoLine);
            // The marker takes ownership of its symbol.
            marker->setSymbol(new QwtSymbol(
                static_cast<QwtSymbol::Style>(eventTypeMarkerStyle(e.typeIndex)), QBrush(),
                QPen(Qt::red), QSize(10, 10)));
            marker->setValue(double(e.start) / 1000.0, e.voltage);
            largestMarkerVoltage = qMax(largestMarkerVoltage, e.voltage);
            marker->attach(ui->plot);
            // Kept so that the next doDisplay can remove the old markers before drawing new ones.
            eventMarkers.append(marker);
        }
        // With 40 events, the fourth gives 4 * 100 / 40 = 10, the first value to replace the
        // initial ">9" text. An empty list never enters the loop, so there is no division by zero.
        const int progress = (i + 1) * 100 / count;
        if (i + 1 == count)
            break;
        if (progress > 9 && progress != 100)
            box->setText(QStringLiteral("Progress:  %1 %            ").arg(progress));
    }
    box->hide();
    box->deleteLater();
}

// ---------------------------------------------------------------------------
// Form access

QwtPlot *exportDialog::plot() const { return ui->plot; }
// These accessors hand out the live widgets, which the dialog owns: pointers are valid only as
// long as it exists, and changes made through them trigger its slots like any other.
QComboBox *exportDialog::sensorComboBox() const { return ui->sensorComboBox; }
QListWidget *exportDialog::sensorList() const { return ui->listOfSensorsToExport; }
QDateTimeEdit *exportDialog::startTimeEdit() const { return ui->startTime; }
QDateTimeEdit *exportDialog::endTimeEdit() const { return ui->endTime; }
QLineEdit *exportDialog::delimiterEdit() const { return ui->delimiterLineEdit; }
QCheckBox *exportDialog::exportEventsBox() const { return ui->exportEventsBlock; }
QCheckBox *exportDialog::exportRfOnBox() const { return ui->exportRFON; }
QCheckBox *exportDialog::selectAllBox() const { return ui->selectAllSensorsButton; }
QLabel *exportDialog::eventCountLabel() const { return ui->eventCount; }
QLabel *exportDialog::rfOnCountLabel() const { return ui->rfonCount; }
QLabel *exportDialog::contextPointsLabel() const { return ui->totContextPoints; }
