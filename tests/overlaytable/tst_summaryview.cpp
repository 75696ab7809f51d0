/*
 * Tests SummaryView, which shows one table row per recipe step and exports that table as a CSV
 * file. The helpers build sample records and recipes, read cells back by header, parse CSV and
 * find open message boxes. Tests that export first write a session path to QSettings, and the view
 * puts its file in a "summaries" folder beside that index file. A fixed clock makes the file names
 * predictable. Settings and sessions live in temporary folders that the test functions share, so
 * each exporting test points the settings at its own session.
 */
#include <QtTest>

#include "Recipe.h"
#include "SummaryView.h"
#include "layouttestutil.h"
#include "runRecord.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

namespace {

// Built from the code point, so the header text does not depend on the source file's encoding. It
// is the micro sign U+00B5, the character whose UTF-8 bytes C2 B5 the export test looks for, not
// the Greek letter mu.
const QString micro = QString(QChar(0x00B5));

// A step average whose channels are all different.
DataTransaction sampleStats()
{
    // The last two arguments are the two parts of the current. 3 and 4 give a magnitude of exactly
    // 5, so the expected cell needs no rounding.
    DataTransaction s(1715940000000000ULL, 13560000.0, 101.5, 3.0, 4.0);
    s.numberOfPulses = 7;
    s.pulsePeriod = 250;
    // The two on times differ so that a test can tell which columns use them: the on interval
    // shows 100 alone, while the duty cycle uses the sum, (100 + 25) / 250 = 50 %.
    s.slot1OnTime = 100;
    s.slot2OnTime = 25;
    for (int i = 0; i < 6; ++i) {
        // Values rise by 1 per index, so a cell that reads the wrong index or the wrong slot shows
        // a different number. Index 1 of slot 1 is 12.25, and index 1 of slot 2 is 22.25.
        s.pulseSlot1[i] = 11.25 + i;
        s.pulseSlot2[i] = 21.25 + i;
    }
    // The nine counters E11 to E33 get 1 to 9 in column order. Index 9 is the E_PE count, from
    // which the bad pulse percentage is also worked out.
    for (int i = 0; i < 9; ++i)
        s.eventCounts[i] = i + 1;
    s.eventCounts[9] = 12;
    return s;
}

// Steps differ in name, duration and frequency, so rows can be told apart: index 1 becomes "Step
// 2" with 20 s and 13560001 Hz.
Recipe makeRecipe(const QString &name, int steps)
{
    Recipe r;
    r.setName(name);
    for (int i = 0; i < steps; ++i) {
        r.addStep();
        r.setStepName(i, QStringLiteral("Step %1").arg(i + 1));
        r.setDuration(i, 10 * (i + 1));
        r.setFrequency(i, 13560000 + i);
    }
    return r;
}

// Looks the column up by its header text, so tests do not depend on column positions. A missing
// column or item gives a marker text, which makes a QCOMPARE fail with a readable message instead
// of dereferencing a null item.
QString cell(SummaryView &v, int row, const QString &header)
{
    const int column = SummaryView::columnHeaders().indexOf(header);
    if (column < 0)
        return QStringLiteral("<no column>");
    QTableWidgetItem *item = v.summaryTable->item(row, column);
    return item ? item->text() : QStringLiteral("<no cell>");
}

// Returns the step names from top to bottom, which lets a test check row count and row order in
// one comparison.
QStringList stepNames(SummaryView &v)
{
    QStringList names;
    for (int r = 0; r < v.summaryTable->rowCount(); ++r)
        names << cell(v, r, "Step Name");
    return names;
}

// RFC 4180 reader: records of fields; quoted fields may hold commas, quotes and line breaks.
QList<QStringList> readCsv(const QString &text)
{
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // The doubled quote must be tested before the closing quote. In the other order the
            // first of the pair would end the field, and a comma after it would split the cell.
            if (c == '"' && i + 1 < text.size() && text.at(i + 1) == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields << field;
            field.clear();
        } else if (c == '\n') {
            fields << field;
            records << fields;
            fields.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    // Keeps a last record that has no line feed after it. When the text ends in a line feed both
    // are empty here, so no extra record appears.
    if (!field.isEmpty() || !fields.isEmpty())
        records << (fields << field);
    return records;
}

// Opens without the Text flag, so line endings reach the comparison exactly as they are on disk.
QString readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable>");
    return QString::fromUtf8(f.readAll());
}

// Finds message boxes through the application's top-level widgets, since the view is not asked for
// a pointer. Hidden boxes are skipped, so one that was closed but not yet deleted is not counted.
QList<QMessageBox *> openBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            if (box->isVisible())
                boxes << box;
        }
    }
    return boxes;
}

void closeBoxes()
{
    for (QMessageBox *box : openBoxes())
        box->close();
    // Runs pending deleteLater() calls now. No event loop is sure to run between two checks, so a
    // box deleted on close could otherwise outlive the test that opened it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Local time, given to the view through setClock(). Exports made with it start their file name
// with "2024-05-17_12-30-45_".
const QDateTime fixedNow(QDate(2024, 5, 17), QTime(12, 30, 45));

} // namespace

// Qt Test calls initTestCase() once before the tests and cleanup() after each test function,
// including after each data row. A function ending in _data supplies the rows for the function of
// the same name without that ending.
class tst_summaryview : public QObject
{
    Q_OBJECT

private:
    // Both folders are deleted with their contents when the test object is destroyed.
    QTemporaryDir settingsDir;
    QTemporaryDir work;

    // Stores the path under the group and key from which the export learns the current session.
    // The value outlasts the calling test, so a new test that exports must call this itself. An
    // empty path stands for no session.
    void setSessionPath(const QString &path)
    {
        QSettings settings;
        settings.beginGroup("Corvane");
        settings.setValue("currentSessionPath", path);
        settings.endGroup();
        // Writes the value out at once, so it does not wait for the event loop or the destructor.
        settings.sync();
    }

    // A session folder under the work dir; returns its index file path.
    QString makeSession(const QString &folderName)
    {
        const QString folder = work.path() + "/" + folderName;
        // Creates missing parent folders too, which the long path test needs. The index file
        // itself is not created, and neither is "summaries", which is left to the export.
        QDir().mkpath(folder);
        return folder + "/index.corvane_session";
    }

private slots:
    void initTestCase();
    void cleanup();
    void look();
    void columnsShowTheirChannels_data();
    void columnsShowTheirChannels();
    void badPulses_data();
    void badPulses();
    void liveRunRows();
    void storedRuns();
    void exportWritesTheTable();
    void exportHeaderBelongsToTheRowsShown_data();
    void exportHeaderBelongsToTheRowsShown();
    void exportQuotesAwkwardCells_data();
    void exportQuotesAwkwardCells();
    void exportInTheSameSecondOverwrites();
    void exportFailures();
    void exportLongRecipeNames_data();
    void exportLongRecipeNames();
    void exportButtonAndAutoExport();
    void statusShowsALongPathWhole();
};

// Redirects QSettings to the temporary folder. The names and paths must be set before a QSettings
// object is created, because the file location is worked out from them at that moment.
void tst_summaryview::initTestCase()
{
    QVERIFY(settingsDir.isValid());
    QVERIFY(work.isValid());
    QCoreApplication::setOrganizationName("Talvoren");
    QCoreApplication::setApplicationName("Corvane");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    // Stops the run if the redirection did not take effect. Otherwise setSessionPath() would
    // overwrite the real settings of the user who runs the tests.
    QVERIFY(QSettings().fileName().startsWith(settingsDir.path()));
}

// Runs even when a test ended early at a failed check, so a message box left open cannot be
// counted by the next test.
void tst_summaryview::cleanup()
{
    closeBoxes();
}

// Checks a new view before it has data: texts, size, table settings and the exact column list.
void tst_summaryview::look()
{
    SummaryView v;
    QCOMPARE(v.objectName(), QStringLiteral("SummaryView"));
    QCOMPARE(v.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(v.size(), QSize(741, 540));
    QVERIFY(v.rb_autoExport->isChecked());
    QCOMPARE(v.rb_autoExport->text(), QStringLiteral("Auto export"));
    QCOMPARE(v.exportButton->text(), QStringLiteral("Export"));
    // A maximum width below the size hint would cut off the button's text.
    QVERIFY(v.exportButton->maximumWidth() >= v.exportButton->sizeHint().width());
    QCOMPARE(v.lb_summaryStatus->text(), QString());
    // Selectable text lets the user copy the path of the saved file from the status line.
    QVERIFY(v.lb_summaryStatus->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(v.summaryTable->font().pointSize(), 9);
    QCOMPARE(v.summaryTable->rowCount(), 0);
    QVERIFY(!v.summaryTable->verticalHeader()->isHidden());
    QCOMPARE(v.summaryTable->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    QCOMPARE(v.summaryTable->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(v.summaryTable->alternatingRowColors());
    QVERIFY(v.summaryTable->showGrid());
    QCOMPARE(v.summaryTable->styleSheet(),
             QStringLiteral("QTableView { alternate-background-color:#e8f6ff; }QHeaderView::section { "
                            "background-color:#dbf1ff; }QTableCornerButton::section { border: 1px "
                            "outset black; color: black; background:#dbf1ff; }"));

    const QStringList expected{
        "Step Name", "Duration [s]", "Frequency [Hz]", "Avg Voltage [V]", "Avg Current [A]", "Pulses",
        "Pulse Period [" + micro + "s]", "Pulse On Interval [" + micro + "s]", "Duty Cycle [%]",
        "Pulse Frequency [Hz]", "Max Pulse 1 Voltage [V]", "Min Pulse 1 Voltage [V]",
        "Max Pulse 1 Current [A]", "Min Pulse 1 Current [A]", "Max Pulse 2 Voltage [V]",
        "Min Pulse 2 Voltage [V]", "Max Pulse 2 Current [A]", "Min Pulse 2 Current [A]",
        "Bad Pulses [%]", "E11", "E12", "E13", "E21", "E22", "E23", "E31", "E32", "E33", "E_PE"};
    QCOMPARE(SummaryView::columnHeaders(), expected);
    // The list from columnHeaders() and the headers really placed in the table are compared
    // separately, since the export test relies on the former and the user sees the latter.
    QStringList shown;
    for (int c = 0; c < v.summaryTable->columnCount(); ++c)
        shown << v.summaryTable->horizontalHeaderItem(c)->text();
    QCOMPARE(shown, expected);
}

void tst_summaryview::columnsShowTheirChannels_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("text");

    QTest::newRow("step name") << "Step Name" << "Ramp, up";
    QTest::newRow("duration") << "Duration [s]" << "5";
    QTest::newRow("frequency") << "Frequency [Hz]" << "13560000";
    QTest::newRow("voltage") << "Avg Voltage [V]" << "101.5";
    // The magnitude of the two current parts: the square root of 3 * 3 + 4 * 4.
    QTest::newRow("current magnitude") << "Avg Current [A]" << "5";
    QTest::newRow("pulses") << "Pulses" << "7";
    QTest::newRow("period") << "Pulse Period [" + micro + "s]" << "250";
    // Slot 1's on time alone; the 25 of slot 2 is not added here.
    QTest::newRow("on interval") << "Pulse On Interval [" + micro + "s]" << "100";
    // Both on times count: (100 + 25) * 100 / 250.
    QTest::newRow("duty cycle") << "Duty Cycle [%]" << "50";
    // The period is in microseconds: 1000000 / 250 = 4000.
    QTest::newRow("pulse frequency") << "Pulse Frequency [Hz]" << "4000";
    // For each slot the table takes indexes 1 and 2 as maximum and minimum voltage, and 4 and 5 as
    // maximum and minimum current. Indexes 0 and 3, here 11.25 and 14.25 for slot 1, are expected
    // in no column.
    QTest::newRow("max p1 V") << "Max Pulse 1 Voltage [V]" << "12.25";
    QTest::newRow("min p1 V") << "Min Pulse 1 Voltage [V]" << "13.25";
    QTest::newRow("max p1 A") << "Max Pulse 1 Current [A]" << "15.25";
    QTest::newRow("min p1 A") << "Min Pulse 1 Current [A]" << "16.25";
    QTest::newRow("max p2 V") << "Max Pulse 2 Voltage [V]" << "22.25";
    QTest::newRow("min p2 V") << "Min Pulse 2 Voltage [V]" << "23.25";
    QTest::newRow("max p2 A") << "Max Pulse 2 Current [A]" << "25.25";
    QTest::newRow("min p2 A (channel 22)") << "Min Pulse 2 Current [A]" << "26.25";
    QTest::newRow("bad pulses") << "Bad Pulses [%]" << "34.2857"; // 12 * 100 / (7 / 1 s * 5 s)
    QTest::newRow("E11") << "E11" << "1";
    QTest::newRow("E22") << "E22" << "5";
    QTest::newRow("E33") << "E33" << "9";
    QTest::newRow("E_PE") << "E_PE" << "12";
}

void tst_summaryview::columnsShowTheirChannels()
{
    QFETCH(QString, header);
    QFETCH(QString, text);

    SummaryView v;
    // The refresh period is left at its default of 1 s, which the expected bad pulse value depends
    // on.
    v.addStepRow("Ramp, up", 5, 13560000, sampleStats());
    QCOMPARE(v.summaryTable->rowCount(), 1);
    QCOMPARE(cell(v, 0, header), text);
}

void tst_summaryview::badPulses_data()
{
    QTest::addColumn<int>("pulses");
    QTest::addColumn<int>("epe");
    QTest::addColumn<int>("duration");
    QTest::addColumn<double>("refreshMs");
    QTest::addColumn<QString>("expected");

    // Without a positive pulse count there is no total to divide by, so the result is 0 even
    // though E_PE is 5.
    QTest::newRow("no pulses, some E_PE") << 0 << 5 << 5 << 100.0 << "0";
    QTest::newRow("negative pulses") << -3 << 5 << 5 << 100.0 << "0";
    // 10 pulses in 100 ms are 100 per second, so 500 in 5 s; 2 * 100 / 500 = 0.4.
    QTest::newRow("rate 100/s for 5 s") << 10 << 2 << 5 << 100.0 << "0.4";
    QTest::newRow("no E_PE") << 10 << 0 << 5 << 100.0 << "0";
    // One pulse per second for 3 s makes 3 pulses, and 1 * 100 / 3 is shown with six significant
    // digits.
    QTest::newRow("one pulse per second") << 1 << 1 << 3 << 1000.0 << "33.3333";
    // A duration or refresh period of zero must also give 0, not "inf" or "nan" in the cell.
    QTest::newRow("zero duration") << 10 << 2 << 0 << 100.0 << "0";
    QTest::newRow("zero refresh period") << 10 << 2 << 5 << 0.0 << "0";
}

void tst_summaryview::badPulses()
{
    QFETCH(int, pulses);
    QFETCH(int, epe);
    QFETCH(int, duration);
    QFETCH(double, refreshMs);
    QFETCH(QString, expected);

    SummaryView v;
    QCOMPARE(v.getRefreshPeriod(), 1.0);
    v.setRefreshPeriod(refreshMs);
    // The setter takes milliseconds and the getter returns seconds, so 100 comes back as 0.1.
    QCOMPARE(v.getRefreshPeriod(), refreshMs / 1000.0);
    DataTransaction s;
    s.numberOfPulses = pulses;
    s.eventCounts[9] = epe;
    v.addStepRow("s", duration, 1, s);
    QCOMPARE(cell(v, 0, "Bad Pulses [%]"), expected);
}

void tst_summaryview::liveRunRows()
{
    // The order the live update of the time plot uses.
    SummaryView v;
    // The live update calls this before it has added a row, so it must do nothing on an empty
    // table.
    v.removeLastRow(); // nothing to remove
    QCOMPARE(v.summaryTable->rowCount(), 0);

    const DataTransaction s = sampleStats();
    v.clearTable();
    v.removeLastRow();
    v.addStepRow("Live Data", 10, 13560000, s);
    QCOMPARE(stepNames(v), (QStringList{"Live Data"}));

    // While a run is live, the bottom row is a provisional "Live Data" row. When a step ends, that
    // row is removed, the finished step is added, and a new live row goes below it. Leaving out
    // the removal would keep old live rows between the steps.
    v.removeLastRow();
    v.addStepRow("Ignite", 10, 13560000, s);
    v.addStepRow("Live Data", 20, 13560001, s);
    QCOMPARE(stepNames(v), (QStringList{"Ignite", "Live Data"}));

    v.removeLastRow();
    v.addStepRow("Etch", 20, 13560001, s);
    v.addStepRow("Live Data", 20, 13560001, s);
    QCOMPARE(stepNames(v), (QStringList{"Ignite", "Etch", "Live Data"}));

    v.removeLastRow(); // the run ended
    QCOMPARE(stepNames(v), (QStringList{"Ignite", "Etch"}));
    // Row 1 is the finished "Etch" step, which shows that removing the live row left the rows
    // above it unchanged.
    QCOMPARE(cell(v, 1, "Duration [s]"), QStringLiteral("20"));

    v.clearTable();
    QCOMPARE(v.summaryTable->rowCount(), 0);
}

void tst_summaryview::storedRuns()
{
    SummaryView v;
    const Recipe recipe = makeRecipe("Etch", 2);
    DataTransaction a = sampleStats();
    DataTransaction b = sampleStats();
    // Only the voltage differs from the first record, so a cell showing 55 proves that the second
    // addRun() replaced the first.
    b.voltage = 55;

    v.addRun("k1", runRecord(1, 2, {a, a}, recipe), "KX507-0001");
    v.addRun("k1", runRecord(1, 2, {b, b}, recipe), "KX507-0001"); // replaces
    QCOMPARE(v.runCount(), 1);

    v.displayRunInfo("k1");
    QCOMPARE(stepNames(v), (QStringList{"Step 1", "Step 2"}));
    QCOMPARE(cell(v, 0, "Avg Voltage [V]"), QStringLiteral("55"));
    QCOMPARE(cell(v, 1, "Duration [s]"), QStringLiteral("20"));
    QCOMPARE(cell(v, 1, "Frequency [Hz]"), QStringLiteral("13560001"));

    // No run is stored under "clear". A key without an entry empties the table instead of leaving
    // the previous run's rows in place.
    v.displayRunInfo("clear");
    QCOMPARE(v.summaryTable->rowCount(), 0);

    // 3 step records against a 4-step recipe: a warning and 3 rows.
    v.addRun("k2", runRecord(1, 2, {a, a, a}, makeRecipe("Long", 4)), "KX507-0001");
    // The text must match the warning exactly and be set up before the call that prints it. Qt
    // Test also fails the test if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg,
                         "SummaryView::displayRunInfo: the recipe loaded for the run is incorrect. "
                         "The one stored in index file is probably wrong");
    v.displayRunInfo("k2");
    QCOMPARE(stepNames(v), (QStringList{"Step 1", "Step 2", "Step 3"}));

    // More records than steps: the steps both have.
    v.addRun("k3", runRecord(1, 2, {a, a, a}, makeRecipe("Short", 1)), "KX507-0001");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("recipe loaded for the run is incorrect"));
    // Three records but one recipe step: the shorter list decides, so one row is shown and no step
    // past the recipe's end is read.
    v.displayRunInfo("k3");
    QCOMPARE(v.summaryTable->rowCount(), 1);

    v.clearRuns("k2");
    QVERIFY(!v.hasRun("k2"));
    QVERIFY(v.hasRun("k1"));
    // The table is emptied although it was showing "k3" and not the removed run.
    QCOMPARE(v.summaryTable->rowCount(), 0);
    v.clearRuns("unknown"); // no entry: only the table empties
    // "k1" and "k3" remain.
    QCOMPARE(v.runCount(), 2);
    v.displayRunInfo("k2");
    QCOMPARE(v.summaryTable->rowCount(), 0);
}

void tst_summaryview::exportWritesTheTable()
{
    // "%1" in the folder name must not pick up the later parts of the name.
    const QString indexFile = makeSession("sess %1 %2");
    setSessionPath(indexFile);
    const QString summaries = work.path() + "/sess %1 %2/summaries";

    SummaryView v;
    v.setClock([] { return fixedNow; });

    // An empty table before any run: four header lines, an empty line, the column line.
    QVERIFY(v.exportTable());
    // With no recipe name set, the name part is empty and the file name ends in an underscore
    // before ".csv".
    const QString emptyPath = summaries + "/2024-05-17_12-30-45_.csv";
    QCOMPARE(v.lastExportPath(), emptyPath);
    QStringList lines = readFile(emptyPath).split('\n');
    QCOMPARE(lines.size(), 7); // six lines, each ending in a line feed
    QCOMPARE(lines.mid(0, 5), (QStringList{"Sensor,...", "Run start,...", "Run end,...", "Recipe name,", ""}));
    // Column and data lines end with a comma, so a reader sees one more, empty, field than there
    // are columns.
    QCOMPARE(lines.at(5), SummaryView::columnHeaders().join(',') + ",");
    QCOMPARE(lines.at(6), QString());

    // 2024-05-17 08:00:00.250 UTC = 10:00:00.250 local.
    v.setRunStart(1715932800250LL);
    // Start and end are given here in milliseconds, while the stored run records in the header
    // test use microseconds. The expected local times need a time zone two hours ahead of UTC on
    // that date.
    v.setRunEnd(1715933100999LL);
    v.setSensorName("KX507-1325-E-105");
    v.setRecipeName("Etch");
    v.addStepRow("Ignite", 5, 13560000, sampleStats());
    // An all-default record has a pulse period of 0, so duty cycle and pulse frequency must come
    // out as 0 instead of dividing by it.
    v.addStepRow("Etch", 20, 13560000, DataTransaction());
    QVERIFY(v.exportTable());

    const QString path = summaries + "/2024-05-17_12-30-45_Etch.csv";
    QCOMPARE(v.lastExportPath(), path);
    QCOMPARE(v.lb_summaryStatus->text(), "Summary successfully saved in " + path);
    const QString expected =
        "Sensor,KX507-1325-E-105\n"
        "Run start,2024/05/17 10:00:00.250\n"
        "Run end,2024/05/17 10:05:00.999\n"
        "Recipe name,Etch\n"
        "\n"
        + SummaryView::columnHeaders().join(',') + ",\n"
        "Ignite,5,13560000,101.5,5,7,250,100,50,4000,12.25,13.25,15.25,16.25,22.25,23.25,25.25,26.25,"
        "34.2857,1,2,3,4,5,6,7,8,9,12,\n"
        "Etch,20,13560000,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,\n";
    QCOMPARE(readFile(path), expected);
    // UTF-8 on disk, whatever the locale.
    QFile raw(path);
    // Reads the raw bytes, because readFile() decodes UTF-8 and would not show the encoding
    // itself.
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QVERIFY(raw.readAll().contains("Pulse Period [\xC2\xB5s]"));
    // No temporary file is left behind.
    QCOMPARE(QDir(summaries).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// The header and the file name name the run whose rows the table shows: a stored run brings
// its own when it is shown, the live run its own when it ends; an empty table names nothing.
void tst_summaryview::exportHeaderBelongsToTheRowsShown_data()
{
    QTest::addColumn<QStringList>("steps"); // after sensor A's live run ended with one row
    QTest::addColumn<QString>("whose");     // "A", "B" or "nothing"
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("stored run shown") << QStringList{"show B"} << "B"
                                      << QStringList{"Step 1", "Step 2"};
    QTest::newRow("unknown key shown") << QStringList{"show B", "show clear"} << "nothing"
                                       << QStringList{};
    QTest::newRow("stored run removed") << QStringList{"show B", "remove B"} << "nothing"
                                        << QStringList{};
    // The rows are those of a run that has no final names yet, so the header must fall back to the
    // placeholders and not keep run B's.
    QTest::newRow("live run under way") << QStringList{"show B", "live begins"} << "nothing"
                                        << QStringList{"Live Data"};
    // Traced: "live begins" leaves "Live Data", "live step" turns that into "Ignite" and "Live
    // Data", and "live ends" removes the last one.
    QTest::newRow("live run ended") << QStringList{"show B", "live begins", "live step", "live ends"}
                                    << "A" << QStringList{"Ignite"};
    // The header is tied to the run, not to the presence of rows: sensor A is named although its
    // table is empty.
    QTest::newRow("live run ended before its first step")
        << QStringList{"show B", "live begins", "live ends"} << "A" << QStringList{};
}

void tst_summaryview::exportHeaderBelongsToTheRowsShown()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, whose);
    QFETCH(QStringList, rows);

    // Each data row gets its own session folder. The clock is fixed, so rows sharing a folder
    // could write to the same file name.
    const QString indexFile = makeSession(QStringLiteral("header_%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    setSessionPath(indexFile);
    const QString summaries = QFileInfo(indexFile).path() + "/summaries";

    SummaryView v;
    v.setClock([] { return fixedNow; });
    // 2024-05-17 12:00:00.000 to 12:01:00.000 local.
    const auto liveEnds = [&v] {
        v.setRunStart(1715940000000LL);
        v.setRunEnd(1715940060000LL);
        v.setSensorName("KX507-000A");
        v.setRecipeName("LiveA");
        v.removeLastRow();
    };
    // The start state for all data rows is sensor A's finished live run with the single row
    // "Ignite".
    v.clearTable();
    v.addStepRow("Ignite", 5, 13560000, sampleStats());
    v.addStepRow("Live Data", 5, 13560000, sampleStats());
    liveEnds();
    // 2024-05-17 10:00:00.250 to 10:05:00.999 local.
    v.addRun("B", runRecord(1715932800250000ULL, 1715933100999000ULL, {sampleStats(), sampleStats()},
                            makeRecipe("EtchB", 2)),
             "KX507-000B");

    for (const QString &step : qAsConst(steps)) {
        // mid(5) drops "show " and leaves the run key.
        if (step.startsWith("show "))
            v.displayRunInfo(step.mid(5));
        else if (step == "remove B")
            v.clearRuns("B");
        else if (step == "live begins") {
            v.clearTable();
            v.addStepRow("Live Data", 5, 13560000, sampleStats());
        } else if (step == "live step") {
            v.removeLastRow();
            v.addStepRow("Ignite", 5, 13560000, sampleStats());
            v.addStepRow("Live Data", 5, 13560000, sampleStats());
        } else if (step == "live ends")
            liveEnds();
        else
            QFAIL(qPrintable("unknown step " + step));
    }
    // Checks the table before the export, so a wrong row is reported here and not as a wrong file.
    QCOMPARE(stepNames(v), rows);

    QVERIFY(v.exportTable());
    QStringList header;
    QString recipe;
    if (whose == "A") {
        header = QStringList{"Sensor,KX507-000A", "Run start,2024/05/17 12:00:00.000",
                             "Run end,2024/05/17 12:01:00.000", "Recipe name,LiveA"};
        recipe = "LiveA";
    } else if (whose == "B") {
        header = QStringList{"Sensor,KX507-000B", "Run start,2024/05/17 10:00:00.250",
                             "Run end,2024/05/17 10:05:00.999", "Recipe name,EtchB"};
        recipe = "EtchB";
    } else {
        header = QStringList{"Sensor,...", "Run start,...", "Run end,...", "Recipe name,"};
    }
    const QString path = summaries + "/2024-05-17_12-30-45_" + recipe + ".csv";
    QCOMPARE(v.lastExportPath(), path);
    const QStringList lines = readFile(path).split('\n');
    QCOMPARE(lines.mid(0, 4), header);
    // Four header lines, an empty line and the column line come before the rows, and split() adds
    // an empty string after the last line feed. Two rows give 9.
    QCOMPARE(lines.size(), 7 + rows.size());
    for (int r = 0; r < rows.size(); ++r)
        QVERIFY2(lines.at(6 + r).startsWith(rows.at(r) + ","), qPrintable(lines.at(6 + r)));
}

void tst_summaryview::exportQuotesAwkwardCells_data()
{
    QTest::addColumn<QString>("text");     // step name, sensor and recipe name
    QTest::addColumn<QString>("fileName"); // recipe part of the file name

    QTest::newRow("plain") << "Etch 2" << "Etch 2";
    QTest::newRow("comma") << "Etch, then strip" << "Etch, then strip";
    QTest::newRow("double quote") << "the \"big\" one" << "the _big_ one";
    QTest::newRow("line feed") << "two\nlines" << "two_lines";
    // Carriage return and line feed are replaced one by one, hence two underscores.
    QTest::newRow("CR LF") << "two\r\nlines" << "two__lines";
    QTest::newRow("slash and backslash") << "a/b\\c" << "a_b_c";
    // The dots may stay; with the slash replaced, the name can no longer lead out of "summaries".
    QTest::newRow("parent folder") << "../x" << ".._x";
    QTest::newRow("reserved characters") << "a:b*c?d<e>f|g" << "a_b_c_d_e_f_g";
    // The cell text is written unchanged, and the colon is replaced in the file name only.
    QTest::newRow("formula stays") << "=SUM(A1:A2)" << "=SUM(A1_A2)";
    QTest::newRow("non-ASCII") << QString::fromUtf8("Ätz µ-Schritt") << QString::fromUtf8("Ätz µ-Schritt");
    // Inside a quoted cell both quotes are doubled, so the file holds six quotes in a row, which
    // readCsv() turns back into two.
    QTest::newRow("quoted only") << "\"\"" << "__";
}

void tst_summaryview::exportQuotesAwkwardCells()
{
    QFETCH(QString, text);
    QFETCH(QString, fileName);

    const QString indexFile = makeSession(QStringLiteral("awkward_%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    setSessionPath(indexFile);
    const QString summaries = QFileInfo(indexFile).path() + "/summaries";

    SummaryView v;
    v.setClock([] { return fixedNow; });
    v.setSensorName(text);
    v.setRecipeName(text);
    v.addStepRow(text, 1, 2, DataTransaction());
    QVERIFY(v.exportTable());

    const QString path = summaries + "/2024-05-17_12-30-45_" + fileName + ".csv";
    QCOMPARE(v.lastExportPath(), path);
    // The folder must hold exactly this one file, so a name that was split or led elsewhere would
    // show up.
    QCOMPARE(QDir(summaries).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});

    const QList<QStringList> records = readCsv(readFile(path));
    // Four header records, the empty line, the columns and one step. A line feed in the text stays
    // inside its quoted field and adds no record.
    QCOMPARE(records.size(), 7);
    QCOMPARE(records.at(0), (QStringList{"Sensor", text}));
    QCOMPARE(records.at(3), (QStringList{"Recipe name", text}));
    QCOMPARE(records.at(5).size(), 30); // 29 headers and the trailing comma
    QCOMPARE(records.at(6).size(), 30);
    QCOMPARE(records.at(6).at(0), text);
    QCOMPARE(records.at(6).at(1), QStringLiteral("1"));
    QCOMPARE(records.at(6).at(29), QString());
}

void tst_summaryview::exportInTheSameSecondOverwrites()
{
    const QString indexFile = makeSession("same_second");
    setSessionPath(indexFile);
    const QString summaries = QFileInfo(indexFile).path() + "/summaries";

    SummaryView v;
    v.setClock([] { return fixedNow; });
    v.setRecipeName("R");
    v.addStepRow("first", 1, 2, DataTransaction());
    QVERIFY(v.exportTable());
    v.clearTable();
    // clearTable() also drops the header values, so the recipe name must be set again for both
    // exports to get the same file name.
    v.setRecipeName("R");
    v.addStepRow("second", 1, 2, DataTransaction());
    QVERIFY(v.exportTable());

    QCOMPARE(QDir(summaries).entryList(QDir::Files), QStringList{"2024-05-17_12-30-45_R.csv"});
    const QString content = readFile(summaries + "/2024-05-17_12-30-45_R.csv");
    // The leading line feed ties the match to the start of a row.
    QVERIFY(content.contains("\nsecond,"));
    QVERIFY(!content.contains("first"));
}

void tst_summaryview::exportFailures()
{
    // "summaries" is a regular file: the folder cannot be made, the file not written.
    const QString indexFile = makeSession("blocked");
    setSessionPath(indexFile);
    QFile blocker(QFileInfo(indexFile).path() + "/summaries");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    SummaryView v;
    v.setClock([] { return fixedNow; });
    v.setRecipeName("R");
    // A marker text, so that a failed export which touches the status line is noticed.
    v.lb_summaryStatus->setText("before");
    QVERIFY(!v.exportTable());
    QCOMPARE(v.lastExportPath(), QString());
    QCOMPARE(v.lb_summaryStatus->text(), QStringLiteral("before"));
    // exportTable() has already returned while its box is still open, which is why the box can be
    // examined here.
    QList<QMessageBox *> boxes = openBoxes();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first()->windowTitle(), QStringLiteral("Error Exporting Data"));
    QCOMPARE(boxes.first()->text(), QStringLiteral("There was an issue exporting the summary data"));
    QCOMPARE(boxes.first()->icon(), QMessageBox::Warning);
    QCOMPARE(boxes.first()->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!boxes.first()->isModal()); // the live update keeps running

    // A second failure while the box is open adds no second box.
    QVERIFY(!v.exportTable());
    QCOMPARE(openBoxes().size(), 1);
    // Closes the first box so that the count for the next failure starts from zero.
    closeBoxes();

    // No session: nothing is written, least of all at the file-system root.
    const bool rootSummariesBefore = QFileInfo::exists("/summaries");
    setSessionPath(QString());
    QVERIFY(!v.exportTable());
    // Compares with the state before the call, since the machine running the test may already have
    // such a folder.
    QCOMPARE(QFileInfo::exists("/summaries"), rootSummariesBefore);
    QCOMPARE(openBoxes().size(), 1);
    closeBoxes();

}

// Long recipe names still give a summary: the name is used while the file system
// takes it (255 bytes), then shortened in the file name only, never mid-character.
void tst_summaryview::exportLongRecipeNames_data()
{
    QTest::addColumn<QString>("recipe");
    QTest::addColumn<QString>("namePart");
    // "2024-05-17_12-30-45_" and ".csv" leave 231 bytes for the recipe.
    QTest::newRow("77 characters") << QString(77, 'x') << QString(77, 'x');
    // Exactly fits: 20 bytes of time stamp, 231 of name and 4 of ".csv" make 255.
    QTest::newRow("231 bytes") << QString(231, 'x') << QString(231, 'x');
    QTest::newRow("232 bytes") << QString(232, 'x') << QString(231, 'x');
    // 200 characters take 400 bytes in UTF-8. 231 / 2 leaves room for 115 whole characters, 230
    // bytes; the spare byte stays unused because half a character would be invalid.
    QTest::newRow("2-byte characters") << QString(200, QChar(0xE9)) << QString(115, QChar(0xE9));
    // Replacing comes before shortening: 300 slashes become 300 underscores, which are then cut to
    // 231.
    QTest::newRow("shortened after replacing") << QString(300, '/') << QString(231, '_');
}

void tst_summaryview::exportLongRecipeNames()
{
    QFETCH(QString, recipe);
    QFETCH(QString, namePart);
    const QString indexFile = makeSession(QStringLiteral("long_%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    setSessionPath(indexFile);
    const QString summaries = QFileInfo(indexFile).path() + "/summaries";

    SummaryView v;
    v.setClock([] { return fixedNow; });
    v.setRecipeName(recipe);
    QVERIFY(v.exportTable());
    const QString name = "2024-05-17_12-30-45_" + namePart + ".csv";
    QCOMPARE(QDir(summaries).entryList(QDir::Files), QStringList{name});
    QCOMPARE(v.lastExportPath(), summaries + "/" + name);
    // The full recipe name must still be in the file's header. value(3) gives an empty list if
    // there are too few records, so the comparison fails without an out-of-range access.
    QCOMPARE(readCsv(readFile(summaries + "/" + name)).value(3), (QStringList{"Recipe name", recipe}));
}

void tst_summaryview::exportButtonAndAutoExport()
{
    const QString indexFile = makeSession("button");
    setSessionPath(indexFile);

    SummaryView v;
    v.show();
    v.setClock([] { return fixedNow; });
    v.setRecipeName("Auto");
    QVERIFY(v.isAutoExportEnabled());
    // A click on the checked control must switch it off, so it has to toggle and not just stay
    // selected.
    QTest::mouseClick(v.rb_autoExport, Qt::LeftButton);
    QVERIFY(!v.isAutoExportEnabled());
    v.rb_autoExport->setChecked(true);
    QVERIFY(v.isAutoExportEnabled());

    // A press alone does not export; the release does.
    QTest::mousePress(v.exportButton, Qt::LeftButton);
    // The export creates the "summaries" folder, so its absence shows that nothing has been
    // exported yet.
    QVERIFY(!QFileInfo::exists(QFileInfo(indexFile).path() + "/summaries"));
    QTest::mouseRelease(v.exportButton, Qt::LeftButton);
    QVERIFY(QFileInfo::exists(QFileInfo(indexFile).path() + "/summaries/2024-05-17_12-30-45_Auto.csv"));
}

// The status line wraps a path longer than its row (after its "/") instead of cutting it.
void tst_summaryview::statusShowsALongPathWhole()
{
    const QString indexFile = makeSession("a session folder/with/a/path/longer/than/the/row/has/room/for");
    setSessionPath(indexFile);

    SummaryView v;
    v.resize(700, 300);
    v.show();
    // Label width and wrapping are meaningful only once the window is laid out and on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.setClock([] { return fixedNow; });
    v.setRecipeName("Etch");
    QVERIFY(v.exportTable());
    QLabel *status = v.lb_summaryStatus;
    // Makes sure the case is a real one: if the text fitted on one line, the check below would
    // pass without any wrapping.
    QVERIFY(status->fontMetrics().horizontalAdvance(status->text()) > status->width());
    // The layout reacts to the new text through the event loop, so the check is repeated until it
    // holds or times out. On failure the label's size is printed.
    QTRY_VERIFY2(layouttest::labelShowsItsText(status),
                 qPrintable(QStringLiteral("%1 x %2").arg(status->width()).arg(status->height())));
}

// Creates the application object that widgets need and then runs the tests. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_summaryview)
#include "tst_summaryview.moc"
