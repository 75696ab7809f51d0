/*
 * Shows per-step statistics of a run as table rows and writes that table to a CSV file. Rows
 * arrive through addStepRow, either straight from a caller or from displayRunInfo, which replays a
 * run kept in runMap. The header strings (sensor, start, end, recipe) live beside the table and
 * are reset with it by clearTable, so they have to be set after a clear and before an export.
 * exportTable reads the table cells and these strings, not the stored runs, so the file matches
 * what is on screen. The refresh period has to be set before rows are added, because the bad pulse
 * percentage is worked out at that moment.
 */
#include "SummaryView.h"

#include "pathcheck.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QSpacerItem>
#include <QTableWidget>
#include <QTextStream>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

const QString stepNameHeader = QStringLiteral("Step Name");
const QString durationHeader = QStringLiteral("Duration [s]");
const QString frequencyHeader = QStringLiteral("Frequency [Hz]");
const QString pulsesHeader = QStringLiteral("Pulses");
const QString badPulsesHeader = QStringLiteral("Bad Pulses [%]");
const QString epeHeader = QStringLiteral("E_PE");

// Columns that show one channel of the step's averaged sample as a real number.
struct ChannelColumn
{
    const char16_t *header;
    eCorvaneValueType channel;
};

// The order matters: columnHeaders cuts this array by index into 0 to 1, 2 to 13 and 14 to 22, and
// puts other columns between the slices. An entry added or moved here needs those bounds changed
// too. addStepRow is not affected by the order, as it finds columns by header text.
const ChannelColumn channelColumns[] = {
    {u"Avg Voltage [V]", Voltage},
    {u"Avg Current [A]", Current},
    {u"Pulse Period [\u00B5s]", PulsePeriod},
    {u"Pulse On Interval [\u00B5s]", Slot1OnTime},
    {u"Duty Cycle [%]", PulseDutyCycle},
    {u"Pulse Frequency [Hz]", PulseFrequency},
    {u"Max Pulse 1 Voltage [V]", Slot1VoltageMax},
    {u"Min Pulse 1 Voltage [V]", Slot1VoltageMin},
    {u"Max Pulse 1 Current [A]", Slot1CurrentMax},
    {u"Min Pulse 1 Current [A]", Slot1CurrentMin},
    {u"Max Pulse 2 Voltage [V]", Slot2VoltageMax},
    {u"Min Pulse 2 Voltage [V]", Slot2VoltageMin},
    {u"Max Pulse 2 Current [A]", Slot2CurrentMax},
    {u"Min Pulse 2 Current [A]", Slot2CurrentMin},
    {u"E11", E11Events},
    {u"E12", E12Events},
    {u"E13", E13Events},
    {u"E21", E21Events},
    {u"E22", E22Events},
    {u"E23", E23Events},
    {u"E31", E31Events},
    {u"E32", E32Events},
    {u"E33", E33Events},
};

QString headerText(const char16_t *text)
{
    return QString::fromUtf16(text);
}

QString realText(double value)
{
    // Six significant digits, with an exponent for large values: 0.5 gives "0.5" and 1234567 gives
    // "1.23457e+06".
    return QString::number(value, 'g', 6);
}

// Toward zero, kept inside the int range (a NaN counts as 0).
int truncated(double value)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? 0 : (value > 0 ? std::numeric_limits<int>::max()
                                                  : std::numeric_limits<int>::min());
    const double t = std::trunc(value);
    // The limits are tested before the cast because converting a double outside the int range is
    // undefined behaviour. In range the fraction is dropped, so 2.9 gives 2 and -2.9 gives -2.
    if (t >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (t <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(t);
}

// A CSV cell: quoted when it holds the delimiter, a double quote, CR or LF.
QString csvCell(const QString &text)
{
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"'))
        || text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))) {
        QString quoted = text;
        // Inner quotes are doubled before the outer pair is added, otherwise the outer ones would
        // be doubled as well. The text a"b becomes "a""b".
        quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
        return QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    return text;
}

// The recipe name as part of a file name: characters a file name may not hold become '_'.
QString fileNamePart(const QString &name)
{
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    QString out = name;
    for (QChar &c : out) {
        // Each character is replaced one for one, so "A/B:1" becomes "A_B_1" and the length in
        // QChars stays the same. The category test also catches the control characters from 0x80
        // to 0x9F.
        if (forbidden.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f
            || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    return out;
}

const QString sessionIndexSuffix = QStringLiteral("/index.corvane_session");

} // namespace

const QString SummaryView::tableStyleSheet = QStringLiteral(
    "QTableView { alternate-background-color:#e8f6ff; }"
    "QHeaderView::section { background-color:#dbf1ff; }"
    "QTableCornerButton::section { border: 1px outset black; color: black; background:#dbf1ff; }");

QStringList SummaryView::columnHeaders()
{
    // Resulting positions: three step columns (0 to 2), voltage and current (3, 4), pulses (5),
    // twelve pulse channels (6 to 17), bad pulses (18), nine event counters (19 to 27) and E_PE
    // (28).
    QStringList headers{stepNameHeader, durationHeader, frequencyHeader};
    headers << headerText(channelColumns[0].header) << headerText(channelColumns[1].header)
            << pulsesHeader;
    for (int i = 2; i < 14; ++i)
        headers << headerText(channelColumns[i].header);
    headers << badPulsesHeader;
    for (int i = 14; i < 23; ++i)
        headers << headerText(channelColumns[i].header);
    headers << epeHeader;
    return headers;
}

SummaryView::SummaryView(QWidget *parent)
    : QWidget(parent),
      now([] { return QDateTime::currentDateTime(); })
{
    clearHeader();
    // Creates the widgets that the next two calls use, so it has to run before them.
    setupUi();
    rb_autoExport->setChecked(true);
    setupTable();
}

SummaryView::~SummaryView()
{
    // The box has no parent, so it would stay on screen after the view is gone. The QPointer is
    // null if the user has already closed it.
    if (failureBox)
        failureBox->close();
}

void SummaryView::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("SummaryView"));
    resize(741, 540);

    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));

    exportButton = new QPushButton(this);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    horizontalLayout->addWidget(exportButton);

    rb_autoExport = new QCheckBox(this);
    rb_autoExport->setObjectName(QStringLiteral("rb_autoExport"));
    horizontalLayout->addWidget(rb_autoExport);

    lb_summaryStatus = new QLabel(this);
    lb_summaryStatus->setObjectName(QStringLiteral("lb_summaryStatus"));
    lb_summaryStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path takes the room the row has and wraps (after its "/"); it never widens
    // the window and is never cut.
    lb_summaryStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lb_summaryStatus->setWordWrap(true);
    horizontalLayout->addWidget(lb_summaryStatus);

    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);
    // The label has to be in the layout already, since the stretch is looked up by widget. With
    // its Ignored width policy, this stretch is what gives the label the row's spare width.
    horizontalLayout->setStretchFactor(lb_summaryStatus, 1);

    verticalLayout->addLayout(horizontalLayout);

    summaryTable = new QTableWidget(this);
    summaryTable->setObjectName(QStringLiteral("summaryTable"));
    summaryTable->setMaximumSize(QSize(16777215, 16777215));
    QFont font;
    font.setPointSize(9);
    summaryTable->setFont(font);
    verticalLayout->addWidget(summaryTable);

    setWindowTitle(QCoreApplication::translate("SummaryView", "Form"));
    exportButton->setText(QCoreApplication::translate("SummaryView", "Export"));
    rb_autoExport->setText(QCoreApplication::translate("SummaryView", "Auto export"));
    lb_summaryStatus->setText(QString());

    // Matches slots named on_object_signal against the object names set above. exportTable does
    // not follow that pattern, so setupTable connects it explicitly.
    QMetaObject::connectSlotsByName(this);
}

void SummaryView::setupTable()
{
    headerLabels = columnHeaders();

    summaryTable->setColumnCount(headerLabels.size());
    summaryTable->setHorizontalHeaderLabels(headerLabels);
    summaryTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    summaryTable->verticalHeader()->setVisible(true);
    summaryTable->setShowGrid(true);
    summaryTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    summaryTable->setAlternatingRowColors(true);
    summaryTable->setStyleSheet(tableStyleSheet);

    connect(exportButton, SIGNAL(released()), this, SLOT(exportTable()));
}

int SummaryView::columnOf(const QString &header) const
{
    return headerLabels.indexOf(header);
}

void SummaryView::setCell(int row, const QString &header, const QString &text)
{
    const int column = columnOf(header);
    // The item is created only when the column exists, because the table takes ownership of it in
    // setItem. An unknown header is skipped silently, so the header texts here and in
    // columnHeaders must stay identical.
    if (column >= 0)
        summaryTable->setItem(row, column, new QTableWidgetItem(text));
}

void SummaryView::addStepRow(QString stepName, int duration, int frequency,
                             const DataTransaction &stats)
{
    const int row = summaryTable->rowCount();
    summaryTable->insertRow(row);

    const int pulses = truncated(stats.getValue(NumberOfPulses));
    const int epe = truncated(stats.getValue(EPEEvents));

    setCell(row, stepNameHeader, stepName);
    setCell(row, durationHeader, QString::number(duration));
    // Printed as unsigned, so a negative int such as -1 would show as 4294967295.
    setCell(row, frequencyHeader, QString::number(uint(frequency)));
    setCell(row, pulsesHeader, QString::number(pulses));
    for (const ChannelColumn &column : channelColumns)
        setCell(row, headerText(column.header), realText(stats.getValue(column.channel)));

    // p / r pulses per second over d seconds: the number of pulses of the step.
    double badPulses = 0.0;
    // Example: 50 pulses per sample, a refresh period of 0.5 s and a duration of 20 s give 50 /
    // 0.5 * 20 = 2000 pulses, and 10 E_PE events are then 0.5 percent. A zero duration or a zero
    // refresh period fails the checks below and leaves 0. Rows already added keep their value when
    // the period changes later.
    if (pulses >= 1) {
        const double pulseCount = (double(pulses) / refreshPeriod) * double(duration);
        if (std::isfinite(pulseCount) && pulseCount > 0.0) {
            badPulses = double(epe) * 100.0 / pulseCount;
            if (!std::isfinite(badPulses))
                badPulses = 0.0;
        }
    }
    setCell(row, badPulsesHeader, realText(badPulses));
    setCell(row, epeHeader, QString::number(epe));
}

void SummaryView::displayRunInfo(const QString &key)
{
    // Comes before the lookup so that an unknown key shows no rows of the previous run, and before
    // the setters at the end because it resets the header strings.
    clearTable();

    const auto found = runMap.constFind(key);
    if (found == runMap.constEnd())
        return;

    const runRecord &run = found.value().run;
    const Recipe recipe = run.getRecipe();
    // A mismatch is only logged. The loop below stops at the shorter of the two, so a run of 5
    // steps with a recipe of 4 shows 4 rows.
    if (run.stepCount() != recipe.numberOfSteps())
        qWarning("SummaryView::displayRunInfo: the recipe loaded for the run is incorrect. "
                 "The one stored in index file is probably wrong");

    for (int i = 0; i < run.stepCount() && i < recipe.numberOfSteps(); ++i)
        addStepRow(recipe.stepName(i), recipe.duration(i), recipe.frequency(i), run.stepAt(i));

    setSensorName(found.value().sensor);
    // The run's times are divided by 1000 to get the milliseconds that setRunStart and setRunEnd
    // take.
    setRunStart(qint64(run.getStart() / 1000));
    setRunEnd(qint64(run.getEnd() / 1000));
    setRecipeName(recipe.name());
}

void SummaryView::addRun(const QString &key, const runRecord &run, const QString &sensor)
{
    // The table is not touched: if this key is on display, its old rows stay until displayRunInfo
    // is called again.
    runMap.insert(key, storedRun{run, sensor});
}

void SummaryView::clearRuns(const QString &key)
{
    runMap.remove(key);
    // The table is emptied whichever run it shows, even when the key was not stored.
    clearTable();
}

void SummaryView::clearTable()
{
    summaryTable->clearContents();
    // Removes the rows but keeps the columns and their header labels, which are set only once in
    // setupTable.
    summaryTable->setRowCount(0);
    clearHeader();
}

void SummaryView::clearHeader()
{
    sensorName = QStringLiteral("...");
    runStartText = QStringLiteral("...");
    runEndText = QStringLiteral("...");
    // Empty rather than "...", since the recipe name also becomes part of the export's file name.
    // With no recipe that name is just the time stamp, its trailing underscore and ".csv".
    recipeName.clear();
}

void SummaryView::removeLastRow()
{
    const int rows = summaryTable->rowCount();
    if (rows > 0)
        summaryTable->removeRow(rows - 1);
}

bool SummaryView::isAutoExportEnabled() const
{
    return rb_autoExport->isChecked();
}

void SummaryView::setSensorName(const QString &name)
{
    sensorName = name;
}

void SummaryView::setRecipeName(const QString &name)
{
    recipeName = name;
}

void SummaryView::setRunStart(const qint64 &msSinceEpoch)
{
    runStartText = QDateTime::fromMSecsSinceEpoch(msSinceEpoch)
                       .toString(QStringLiteral("yyyy/MM/dd HH:mm:ss.zzz"));
}

void SummaryView::setRunEnd(const qint64 &msSinceEpoch)
{
    runEndText = QDateTime::fromMSecsSinceEpoch(msSinceEpoch)
                     .toString(QStringLiteral("yyyy/MM/dd HH:mm:ss.zzz"));
}

void SummaryView::setRefreshPeriod(const double &periodMs)
{
    // 500 ms is kept as 0.5 s, the unit addStepRow divides by.
    refreshPeriod = periodMs / 1000.0;
}

void SummaryView::setClock(std::function<QDateTime()> clock)
{
    // An empty function falls back to the system clock, because calling an empty std::function in
    // exportTable would throw.
    now = clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); };
}

void SummaryView::reportExportFailure(const QString &reason)
{
    qDebug().noquote() << "SummaryView::exportTable:" << reason;

    // Not modal: the live update may call this from its timer.
    if (failureBox)
        return;
    QMessageBox *box = new QMessageBox(QMessageBox::Warning,
                                       QStringLiteral("Error Exporting Data"),
                                       QStringLiteral("There was an issue exporting the summary data"),
                                       QMessageBox::Ok);
    // Closing the box deletes it, which sets failureBox to null and lets the next failure open a
    // new one. While a box is open, further failures are only logged.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    failureBox = box;
    box->show();
}

bool SummaryView::exportTable()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("Corvane"));
    QString sessionPath = settings.value(QStringLiteral("currentSessionPath")).toString();
    settings.endGroup();

    if (sessionPath.isEmpty()) {
        reportExportFailure(QStringLiteral("no session is open"));
        return false;
    }

    // The setting may hold the path of the index file: "/data/s1/index.corvane_session" becomes
    // "/data/s1". A path without that suffix stays as it is.
    sessionPath.remove(sessionIndexSuffix, Qt::CaseSensitive);
    const QString folder = sessionPath + QStringLiteral("/summaries");
    // mkdir creates a single level, so the session folder itself has to exist. If it fails,
    // opening the file below fails too and reports it.
    if (!QDir(folder).exists())
        QDir().mkdir(folder);

    // A recipe name too long for the file system is shortened in the name only.
    const QString stamp = now().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + QLatin1Char('_');
    const QString ending = QStringLiteral(".csv");
    // Counted in UTF-8 bytes, not characters: the stamp takes 20 and the ending 4, which leaves
    // the limit minus 24 for the recipe name.
    const int room = pathcheck::fileNameByteLimit - stamp.toUtf8().size() - ending.size();
    const QString fileName = stamp + pathcheck::leftUtf8(fileNamePart(recipeName), room) + ending;
    if (!pathcheck::checkFileName(fileName, "SummaryView::exportTable")) {
        reportExportFailure(QStringLiteral("refused file name ") + fileName);
        return false;
    }
    const QString filePath = folder + QLatin1Char('/') + fileName;

    // QSaveFile writes to a temporary file and puts it in place at commit, so a return before that
    // leaves an existing file of the same name unchanged.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        reportExportFailure(QStringLiteral("cannot open ") + filePath);
        return false;
    }

    QTextStream out(&file);
    out.setCodec("UTF-8");
    const QLatin1Char comma(',');
    const QLatin1Char lf('\n');
    out << "Sensor" << comma << csvCell(sensorName) << lf;
    out << "Run start" << comma << csvCell(runStartText) << lf;
    out << "Run end" << comma << csvCell(runEndText) << lf;
    out << "Recipe name" << comma << csvCell(recipeName) << lf;
    out << lf;
    // Each header is followed by a comma, the last one included, and the rows below do the same,
    // so both have an equal number of fields.
    for (const QString &header : qAsConst(headerLabels))
        out << csvCell(header) << comma;
    out << lf;
    for (int row = 0; row < summaryTable->rowCount(); ++row) {
        for (int column = 0; column < summaryTable->columnCount(); ++column) {
            const QTableWidgetItem *cell = summaryTable->item(row, column);
            // A cell that was never set has no item. Its comma is still written, which keeps later
            // values under their headers.
            if (cell)
                out << csvCell(cell->text());
            out << comma;
        }
        out << lf;
    }
    // The stream buffers its text, so it has to be flushed before commit or the end of the table
    // could be missing. A stream error skips commit, and the unfinished file is then discarded.
    out.flush();

    if (out.status() != QTextStream::Ok || !file.commit()) {
        reportExportFailure(QStringLiteral("cannot write ") + filePath);
        return false;
    }

    // Reached only after a successful commit, so a failed export keeps the previous path and
    // status text.
    lastExportFile = filePath;
    lb_summaryStatus->setText(QStringLiteral("Summary successfully saved in ") + filePath);
    lb_summaryStatus->setToolTip(filePath);
    return true;
}
