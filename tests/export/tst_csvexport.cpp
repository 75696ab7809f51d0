/*
 * Checks the CSV and image export, from single cells up to whole files. The writer tests send the
 * output into a QString and compare it with header() plus literal rows, so a change of order,
 * padding or number format shows up. Tests that need events or stored samples fill a storeFixture
 * first and read back through its store, which has to outlive the arcEvent pointers they use. Most
 * moments are given as local time through localUs, because the files carry timestamps in the
 * process's time zone. Path and picture handling is tested last and needs no store.
 */
#include <QtTest>

#include "csvExportWriter.h"
#include "exportFiles.h"
#include "exporttestutil.h"
#include "storeExportSource.h"

#include <QImageReader>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>

using namespace exporttest;

namespace {

// Turns a local wall-clock time into microseconds since the epoch. QTime resolves milliseconds at
// best, so the last three digits are added after the multiplication: ms 789 and us 5 end in
// 789005.
quint64 localUs(int y, int mo, int d, int h, int mi, int s, int ms = 0, int us = 0)
{
    return quint64(QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime).toMSecsSinceEpoch())
               * 1000 + quint64(us);
}

// Uses the writer's own formatter, so a comparison built with it checks which moment stands in a
// cell, not how it looks. The format itself is pinned by the literals in timestamps() and
// samplesFile().
QString ts(quint64 us)
{
    return csvExportWriter::formatMicroTimestamp(us);
}

// The 13 header lines as the files carry them (delimiter d).
QString header(QChar d, const QString &chamber, const QString &sensor, const QString &session,
               const QString &title, const QString &start, const QString &end, int runs,
               unsigned samples, unsigned events)
{
    // Fourteen entries joined give thirteen line ends, so the text stops exactly where the first
    // line after the header begins. The text arguments go in unchanged: a caller whose chamber or
    // sensor needs quoting must pass the quoted form, as samplesFile() does.
    return QStringList{"Corvane RF Event Detector Data Export",
                       "Chamber" + QString(d) + chamber,
                       "Sensor" + QString(d) + sensor,
                       "Session" + QString(d) + session,
                       "Export Date" + QString(d) + QDate::currentDate().toString(Qt::TextDate),
                       "Exported Data" + QString(d) + title,
                       "Start Date Time" + QString(d) + start,
                       "End Date Time" + QString(d) + end,
                       "",
                       "Number of RF-ONs" + QString(d) + QString::number(runs),
                       "Total Context Points" + QString(d) + QString::number(samples),
                       "Total Events" + QString(d) + QString::number(events),
                       "",
                       ""}
        .join('\n');
}

// Leaves the crop times and the counts as the type sets them. The header-only comparisons expect
// these to come out as empty lines and zeros.
csvExportHeader headerOf(const QString &chamber = "CH1", const QString &sensor = "KX507-0001",
                         const QString &session = "S1")
{
    csvExportHeader h;
    h.chamber = chamber;
    h.sensor = sensor;
    h.session = session;
    h.exportDate = QDate::currentDate();
    return h;
}

// The run has a single step that begins at its start, so the step's voltage is also the average in
// the RF-ON row: 50.0 is written as 50.
runRecord run(quint64 start, quint64 end, double voltage)
{
    DataTransaction step(start);
    step.voltage = voltage;
    return runRecord(start, end, {step}, Recipe());
}

} // namespace

// QTest runs a slot that has a matching _data slot once per row of that table, and the other test
// slots once.
class tst_csvexport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A QSettings made without arguments finds its place through these two names, so they are
        // set before the first test runs.
        QCoreApplication::setOrganizationName("CorvaneTest");
        QCoreApplication::setApplicationName("tst_csvexport");
    }

    void timestamps_data()
    {
        QTest::addColumn<quint64>("us");
        QTest::addColumn<QString>("text");
        QTest::newRow("ms and us") << localUs(2026, 12, 14, 12, 34, 56, 789, 12)
                                   << "14-Dec-2026_12:34:56.789012";
        // The microseconds are padded to three digits: 5 must give 789005, not 7895.
        QTest::newRow("5 us past a ms") << localUs(2026, 12, 14, 12, 34, 56, 789, 5)
                                        << "14-Dec-2026_12:34:56.789005";
        // Midnight on a summer day checks that the offset of that date is used, and zero
        // milliseconds must still leave 000999 after the point.
        QTest::newRow("summer time") << localUs(2023, 7, 1, 0, 0, 0, 0, 999)
                                     << "01-Jul-2023_00:00:00.000999";
        // This row starts from a fixed UTC moment, so it holds only where local time was one hour
        // ahead of UTC in January 1970. The other rows start from local time and follow the zone
        // of the process.
        QTest::newRow("epoch") << quint64(0) << "01-Jan-1970_01:00:00.000000"; // Berlin, UTC+1
    }
    void timestamps()
    {
        QFETCH(quint64, us);
        QFETCH(QString, text);
        QCOMPARE(csvExportWriter::formatMicroTimestamp(us), text);
    }

    // Text cells that would break the columns or rows are quoted; others stay as they are.
    void quoting_data()
    {
        QTest::addColumn<QChar>("delimiter");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << QChar(',') << "KX507-0001" << "KX507-0001";
        QTest::newRow("delimiter") << QChar(',') << "CH,1" << "\"CH,1\"";
        // What needs quoting depends on the delimiter in use: a comma is plain text in a file
        // separated by semicolons.
        QTest::newRow("other delimiter") << QChar(';') << "CH,1" << "CH,1";
        QTest::newRow("semicolon") << QChar(';') << "a;b" << "\"a;b\"";
        // Inner quotes are doubled and the whole cell is then wrapped in one more pair, which is
        // why the expected text ends in three quotes.
        QTest::newRow("quote") << QChar(',') << "say \"hi\"" << "\"say \"\"hi\"\"\"";
        QTest::newRow("line feed") << QChar(',') << "two\nlines" << "\"two\nlines\"";
        // A carriage return on its own is enough for quoting, without a line feed after it.
        QTest::newRow("carriage return") << QChar(',') << "cr\r" << "\"cr\r\"";
        QTest::newRow("tab delimiter") << QChar('\t') << "a\tb" << "\"a\tb\"";
        QTest::newRow("formula kept") << QChar(',') << "=SUM(A1)" << "=SUM(A1)";
        QTest::newRow("empty") << QChar(',') << "" << "";
    }
    void quoting()
    {
        QFETCH(QChar, delimiter);
        QFETCH(QString, text);
        QFETCH(QString, written);
        QString s;
        QTextStream stream(&s);
        // The test looks at what cell() returns; the stream is there because the constructor takes
        // one.
        csvExportWriter w(stream, delimiter);
        QCOMPARE(w.cell(text), written);
    }

    void samplesFile()
    {
        const quint64 t = localUs(2026, 12, 14, 12, 34, 56, 789, 5);
        // The current column is the magnitude of the two parts, and numbers carry six significant
        // digits: 3 and 4 give 5, 1 and -1 give 1.41421, 0.1 and 0.2 give 0.223607, and 123.456789
        // V becomes 123.457.
        const QVector<DataTransaction> samples{sample(t, 123.456789, 3.0, 4.0),
                                               sample(t + 100000, 0.5, 1.0, -1.0),
                                               sample(t + 200000, 1e-7, 0.1, 0.2)};
        // The chamber holds the delimiter and the sensor a quote, so both header cells must come
        // out quoted, while the session name stays bare.
        csvExportHeader h = headerOf("CH;1", "KX\"9", "Session 1");
        h.startCrop = QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::LocalTime);
        h.endCrop = QDateTime(QDate(2026, 12, 15), QTime(1, 2, 3), Qt::LocalTime);
        // The counts are printed as given, not taken from the rows: seven events stand in the
        // header although no event is passed to the writer.
        h.runCount = 2;
        h.sampleCount = 3;
        h.eventCount = 7;
        QString s;
        QTextStream stream(&s);
        csvExportWriter(stream, ';').writeSamplesFile(h, samples);
        stream.flush();
        // Data rows end with a delimiter before the line end; the column heading does not.
        const QString expected =
            header(';', "\"CH;1\"", "\"KX\"\"9\"", "Session 1",
                   "Average Voltage Current measured over time", h.startCrop.toString(Qt::TextDate),
                   h.endCrop.toString(Qt::TextDate), 2, 3, 7)
            + "Date Time;Voltage (V);Current (A)\n"
            + "14-Dec-2026_12:34:56.789005;123.457;5;\n"
            + "14-Dec-2026_12:34:56.889005;0.5;1.41421;\n"
            + "14-Dec-2026_12:34:56.989005;1e-07;0.223607;\n";
        QCOMPARE(s, expected);
        // Both sides of the comparison above call toString, so this line pins the date text
        // itself.
        QVERIFY(h.startCrop.toString(Qt::TextDate).startsWith("Mon Dec 14 12:00:00 2026"));

        // No samples: the header alone; an unset crop leaves its lines empty.
        QString empty;
        QTextStream emptyStream(&empty);
        csvExportWriter(emptyStream, ',').writeSamplesFile(headerOf(), {});
        emptyStream.flush();
        QCOMPARE(empty, header(',', "CH1", "KX507-0001", "S1",
                               "Average Voltage Current measured over time", "", "", 0, 0, 0));
    }

    void eventsFile()
    {
        storeFixture f;
        corvaneData *store = f.store.get();
        const quint64 t1 = localUs(2026, 12, 14, 12, 0, 0);
        // The first event of type E11 has three samples and so sets the height of every block to
        // three rows; the later events are padded or cut to that.
        QVERIFY(addEvent(store, t1, "E11", 3, 10.0f));
        QVERIFY(addEvent(store, t1 + 500000, "E22", 1, 40.0f));
        QVERIFY(addEvent(store, t1 + second, "E11", 2, 20.0f));    // shorter than the first
        QVERIFY(addEvent(store, t1 + 2 * second, "E11", 5, 30.0f)); // longer: cut
        QVERIFY(addEvent(store, t1 + 3 * second, "E33", 2, 50.0f)); // not in the filter
        // The names are out of order and E22 stands twice. Grouping must give each name once and
        // sorted, and keep SNAP although it has no event.
        const QVector<eventType> filter{eventType(QString("SNAP")), eventType(QString("E22")),
                                        eventType(QString("E11")), eventType(QString("E22"))};
        QVector<arcEvent *> events;
        store->getEventsInInterval(t1, t1 + 10 * second, filter, events);
        QCOMPARE(events.size(), 4);

        const csvEventGrouping g = csvExportWriter::groupExportEvents(events, filter);
        QCOMPARE(g.typeNames, (QVector<QString>{"E11", "E22", "SNAP"}));
        QCOMPARE(g.eventsByType.value("E11").size(), 3);
        QCOMPARE(g.eventsByType.value("SNAP").size(), 0);

        csvExportHeader h = headerOf();
        h.sampleCount = 12;
        h.eventCount = 4;
        QString s;
        QTextStream stream(&s);
        QWidget parent;
        csvExportWriter(stream, ',').writeEventsFile(h, g, &parent);
        stream.flush();
        // Six blank cells, each with its delimiter: the width of one type's columns in a block
        // where that type has nothing to show.
        const QString empty6 = ",,,,,,";
        // SNAP counts 0 in the summary but gets no waveform columns. The currents follow from the
        // traces in addEvent: real parts 1, 2, 3 with imaginary parts -1, 0, 1 give 1.41421, 2 and
        // 3.16228. The time column restarts at 0 for each event and rises by 1 us per sample.
        const QString expected =
            header(',', "CH1", "KX507-0001", "S1", "Events", "", "", 0, 12, 4)
            + "Total Events,4\nTotal Context Points,12\n\nEvent Summary\n"
            + "Event Types,E11,E22,SNAP,\nEvent Counts,3,1,0,\n\n"
            + "Type,Event,Date Time,Time (us),Voltage (V),Current (A),"
              "Type,Event,Date Time,Time (us),Voltage (V),Current (A),\n"
            // block 1: rows of the first E11 (3 samples); E22 has one
            + "E11,1," + ts(t1) + ",0,10,1.41421,E22,1," + ts(t1 + 500000) + ",0,40,1.41421,\n"
            + ",,,1,11,2," + empty6 + "\n"
            + ",,,2,12,3.16228," + empty6 + "\n"
            // block 2: the shorter event is padded, E22 has no second event
            + "E11,2," + ts(t1 + second) + ",0,20,1.41421," + empty6 + "\n"
            + ",,,1,21,2," + empty6 + "\n"
            + empty6 + empty6 + "\n"
            // block 3: the longer event is cut at three rows
            + "E11,3," + ts(t1 + 2 * second) + ",0,30,1.41421," + empty6 + "\n"
            + ",,,1,31,2," + empty6 + "\n"
            + ",,,2,32,3.16228," + empty6 + "\n";
        QCOMPARE(s, expected);
        QVERIFY(!parent.findChild<QMessageBox *>()); // the progress box is gone

        // No events: the header alone.
        QString none;
        QTextStream noneStream(&none);
        csvExportWriter(noneStream, ',').writeEventsFile(headerOf(), csvEventGrouping(), &parent);
        noneStream.flush();
        QCOMPARE(none, header(',', "CH1", "KX507-0001", "S1", "Events", "", "", 0, 0, 0));
    }

    // When the first event's samples cannot be read, the blocks still show the others.
    void eventsFileFirstEventUnreadable()
    {
        storeFixture f;
        corvaneData *store = f.store.get();
        const quint64 t1 = localUs(2026, 12, 14, 12, 0, 0);
        QVERIFY(addEvent(store, t1, "E11", 3, 10.0f));
        QVERIFY(addEvent(store, t1 + second, "E11", 2, 20.0f));
        const QVector<eventType> filter{eventType(QString("E11"))};
        QVector<arcEvent *> events;
        store->getEventsInInterval(t1, t1 + 10 * second, filter, events);
        // Both steps are needed to make the event unreadable: its samples must leave memory first,
        // or the writer could still use them after the file is gone.
        QVERIFY(events.at(0)->unload());
        QVERIFY(QFile::remove(events.at(0)->getPath()));

        QString s;
        QTextStream stream(&s);
        QWidget parent;
        csvExportWriter(stream, ',').writeEventWaveforms(
            csvExportWriter::groupExportEvents(events, filter), &parent);
        stream.flush();
        // With the first event unreadable, the block height comes from the second one, which has
        // two samples. Block 1 is therefore two blank rows, and the readable event keeps its
        // number 2 instead of moving up.
        const QString expected = "Type,Event,Date Time,Time (us),Voltage (V),Current (A),\n"
                                 ",,,,,,\n,,,,,,\n"
                                 "E11,2," + ts(t1 + second) + ",0,20,1.41421,\n,,,1,21,2,\n";
        QCOMPARE(s, expected);
    }

    void rfOnFile()
    {
        storeFixture f;
        corvaneData *store = f.store.get();
        // The crop runs from c0 to c1. A run is written only if it lies wholly inside, with both
        // bounds included, so two of the four runs below appear in the first comparison.
        const quint64 c0 = localUs(2026, 12, 14, 10, 0, 0);
        const quint64 c1 = localUs(2026, 12, 14, 11, 0, 0);
        const QVector<runRecord> runs{
            run(c0 - second, c0 + 60 * second, 11.0),        // starts before the crop
            run(c0, c0 + 60 * second, 50.0),                  // at the crop's start
            run(c0 + 120 * second, c1 + second, 12.0),        // ends after the crop
            run(c1 - 30 * second, c1, 2.5)};                  // at the crop's end
        // Events at the first written run's start and end, one inside, one between runs.
        QVERIFY(addEvent(store, c0, "E11"));
        // An event belongs to a run from its start to its end, both included. The run from c0 to
        // c0 + 60 s gets the E11 events at 0 s and 60 s and the E22 at 30 s, so its row ends in
        // 2,1,0,3; the event at 90 s counts for no run.
        QVERIFY(addEvent(store, c0 + 30 * second, "E22"));
        QVERIFY(addEvent(store, c0 + 60 * second, "E11"));
        QVERIFY(addEvent(store, c0 + 90 * second, "E11"));
        QVERIFY(addEvent(store, c1 - 30 * second, "SNAP"));
        const QVector<eventType> filter{eventType(QString("E11")), eventType(QString("E22")),
                                        eventType(QString("SNAP"))};
        QVector<arcEvent *> events;
        store->getEventsInInterval(0, ~0ULL, filter, events);
        const QVector<QString> names{"E11", "E22", "SNAP"};

        csvExportHeader h = headerOf();
        // The crop bounds have millisecond resolution. c0 and c1 are whole seconds, so the
        // division loses nothing and the bounds match the run times exactly.
        h.startCrop = QDateTime::fromMSecsSinceEpoch(qint64(c0 / 1000));
        h.endCrop = QDateTime::fromMSecsSinceEpoch(qint64(c1 / 1000));
        // The header names all four runs even when the crop lets only two rows through.
        h.runCount = runs.size();
        QString s;
        QTextStream stream(&s);
        csvExportWriter(stream, ',').writeRfOnFile(h, runs, events, names);
        stream.flush();
        const QString expected =
            header(',', "CH1", "KX507-0001", "S1", "RF-ON Events", h.startCrop.toString(Qt::TextDate),
                   h.endCrop.toString(Qt::TextDate), 4, 0, 0)
            + "RF-ON Details\n"
            + "Start time,End Time,Duration (us),Average Voltage (V),E11,E22,SNAP,Total\n"
            + ts(c0) + "," + ts(c0 + 60 * second) + ",60000000,50,2,1,0,3\n"
            + ts(c1 - 30 * second) + "," + ts(c1) + ",30000000,2.5,0,0,1,1\n";
        QCOMPARE(s, expected);

        // Without crop bounds every run is written; with no runs only the header.
        h.startCrop = QDateTime();
        h.endCrop = QDateTime();
        QString all;
        QTextStream allStream(&all);
        csvExportWriter(allStream, ',').writeRfOnFile(h, runs, events, names);
        allStream.flush();
        QCOMPARE(all.count('\n'), 13 + 2 + 4); // header, two heading lines, four runs
        QString none;
        QTextStream noneStream(&none);
        csvExportWriter(noneStream, ',').writeRfOnFile(headerOf(), {}, events, names);
        noneStream.flush();
        QCOMPARE(none, header(',', "CH1", "KX507-0001", "S1", "RF-ON Events", "", "", 0, 0, 0));
    }

    // The samples of a window come block by block, in the order of one sort over
    // all of them, whatever the blocks' spans; blocks read only for the export
    // are let go again, and samples arriving after the source was made are not read.
    void storeSource_data()
    {
        QTest::addColumn<int>("late");     // samples added afterwards inside the first block's span
        QTest::addColumn<quint64>("from"); // window, in samples from t0
        QTest::addColumn<quint64>("to");
        QTest::newRow("blocks in order") << 0 << quint64(0) << quint64(50000);
        // The window is half open: samples 15000 to 25000 are read, 10001 in all.
        QTest::newRow("window inside blocks") << 0 << quint64(15000) << quint64(25001);
        QTest::newRow("late samples in a full block's span") << 300 << quint64(0) << quint64(50000);
        // This window holds 300 samples: the 150 regular ones from 19950 to 20099 and the 150 late
        // ones that lie half a step after each of them.
        QTest::newRow("late samples, window cut") << 300 << quint64(19950) << quint64(20100);
    }
    void storeSource()
    {
        QFETCH(int, late);
        QFETCH(quint64, from);
        QFETCH(quint64, to);
        const quint64 step = 100000;
        storeFixture f;
        corvaneData *store = f.store.get();
        QVector<DataTransaction> data;
        for (int i = 0; i < 45000; ++i)
            data << sample(t0 + quint64(i) * step, double(i % 100));
        QVERIFY(store->addData(data));
        if (late > 0) {
            // Times between the first block's samples: the full block takes none,
            // so the last block's span comes to cover the two before it.
            QVector<DataTransaction> between;
            // The half step of 50000 us keeps these times apart from the regular ones, so the
            // sorted order is unambiguous. The negative voltages tell them from the regular
            // values, 0 to 99.
            for (int i = 0; i < late; ++i)
                between << sample(t0 + quint64(19800 + i) * step + 50000, -1.0 - i);
            QVERIFY(store->addData(between));
        }
        QVERIFY(store->saveIndex(f.dir.path(), "sensor", f.dir.path() + "/sensor/index.dat"));
        QVERIFY(store->unloadOldData());
        // Remembers which blocks are in memory after the unloading; reading for the export has to
        // leave this state as it was.
        QVector<bool> loaded;
        for (int b = 0; b < store->blockCount(); ++b)
            loaded << store->blockAt(b).isLoaded();

        const quint64 start = t0 + from * step;
        const quint64 end = t0 + to * step;
        // The source must be made before the next addData. One of the two samples added there lies
        // 1 us past the window's start and would turn up in the result if later data were read.
        storeExportSource source(store, start, end, 0, ~0ULL, {});
        store->addData({sample(start + 1, 7.0), sample(t0 + 60000 * step, 8.0)}); // not read
        QVector<DataTransaction> read;
        // Shows how many samples are handed over at once. Late samples make the last block's span
        // cover the two before it, so up to three blocks may then come merged in one chunk.
        int largestChunk = 0;
        source.readSamples([&](const QVector<DataTransaction> &chunk) {
            read += chunk;
            largestChunk = qMax(largestChunk, chunk.size());
            return true;
        });
        // Runs over the earlier number of blocks, since the samples added in between may have
        // opened a new one.
        for (int b = 0; b < loaded.size(); ++b)
            QCOMPARE(store->blockAt(b).isLoaded(), loaded.at(b));

        QVector<DataTransaction> all = data;
        // These times and voltages must repeat the formula used when the late samples were added
        // above, or the comparison fails for the wrong reason.
        for (int i = 0; i < late; ++i)
            all << sample(t0 + quint64(19800 + i) * step + 50000, -1.0 - i);
        std::stable_sort(all.begin(), all.end(),
                         [](const DataTransaction &a, const DataTransaction &b) { return a.time < b.time; });
        QVector<DataTransaction> expected;
        for (const DataTransaction &s : qAsConst(all)) {
            if (s.time >= start && s.time < end)
                expected << s;
        }
        QCOMPARE(int(source.sampleCount()), expected.size());
        QCOMPARE(read.size(), expected.size());
        QVERIFY(read == expected);
        // One block at a time, unless spans overlap.
        QVERIFY(largestChunk <= (late > 0 ? 3 : 1) * corvaneData::maxSamplesPerBlock);
    }

    void fileNames_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("unique");
        QTest::newRow("distinct") << QStringList{"/e/a.csv", "/e/b.csv"} << QStringList{"/e/a.csv", "/e/b.csv"};
        // The number goes before the extension and starts at 2; the first use of a path keeps its
        // name.
        QTest::newRow("same twice") << QStringList{"/e/a.csv", "/e/a.csv", "/e/a.csv"}
                                    << QStringList{"/e/a.csv", "/e/a_2.csv", "/e/a_3.csv"};
        // The repeated a.csv cannot become a_2.csv, because that name is already in the list, so
        // the count moves on to 3.
        QTest::newRow("taken already") << QStringList{"/e/a.csv", "/e/a_2.csv", "/e/a.csv"}
                                       << QStringList{"/e/a.csv", "/e/a_2.csv", "/e/a_3.csv"};
        QTest::newRow("empty pattern") << QStringList{"/e/.csv", "/e/.csv"}
                                       << QStringList{"/e/.csv", "/e/_2.csv"};
    }
    void fileNames()
    {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, unique);
        QCOMPARE(uniqueExportPaths(paths), unique);
        QVERIFY(isCsvFileName("x.csv"));
        QVERIFY(!isCsvFileName("x.CSV"));
        QCOMPARE(insertExportSuffix("/e/a.csv", "_samples"), QString("/e/a_samples.csv"));
        // The path must stay inside the given folder: one that climbs out through ".." is refused
        // even though it begins with the folder's name.
        QVERIFY(isSafeExportPath("/e/x/a_samples.csv", "/e/x"));
        QVERIFY(!isSafeExportPath("/e/x/../a_samples.csv", "/e/x"));
        // The limit is 255 characters for the file name with its extension: 251 letters and ".csv"
        // just fit, 252 do not.
        QVERIFY(isSafeExportPath("/e/x/" + QString(251, 'a') + ".csv", "/e/x"));
        QVERIFY(!isSafeExportPath("/e/x/" + QString(252, 'a') + ".csv", "/e/x"));
        QVERIFY(!isSafeExportPath("/e/x/a\nb.csv", "/e/x"));
    }

    void imageTargets_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("format");
        const QString png = "Portable Network Graphics file (*.png)";
        const QString jpeg = "JPEG file (*.jpeg)";
        const QString bmp = "Bitmap file (*.bmp)";
        QTest::newRow("png kept") << "/d/shot.png" << png << "/d/shot.png" << "PNG";
        // The chosen filter decides the format, and a known extension that does not fit it is
        // replaced.
        QTest::newRow("png as jpeg") << "/d/shot.png" << jpeg << "/d/shot.jpeg" << "JPEG";
        // Extensions are matched by case, so ".PNG" counts as part of the name and ".png" is added
        // after it.
        QTest::newRow("upper case stays") << "/d/shot.PNG" << png << "/d/shot.PNG.png" << "PNG";
        QTest::newRow("bmp") << "/d/shot" << bmp << "/d/shot.bmp" << "BMP";
        // Only the file name is searched for an extension; the ".png" in the folder's name must
        // survive.
        QTest::newRow("folder with .png") << "/d/a.png/shot" << bmp << "/d/a.png/shot.bmp" << "BMP";
        // A filter that names no known format gives an empty path and an empty format.
        QTest::newRow("unknown filter") << "/d/shot" << "All files (*)" << "" << "";
    }
    void imageTargets()
    {
        QFETCH(QString, typed);
        QFETCH(QString, filter);
        QFETCH(QString, path);
        QFETCH(QString, format);
        const imageExport::target t = imageExport::targetFor(typed, filter);
        QCOMPARE(t.path, path);
        QCOMPARE(QString(t.format), format);
        // The default name has no extension; targetFor adds one once a filter is chosen.
        QCOMPARE(imageExport::defaultName("/s/one", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))),
                 QString("/s/one/Exports/2026_01_02-03_04_05"));
    }

    // A widget grabbed and saved in each format reads back as that format.
    void imageSave_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("png") << "Portable Network Graphics file (*.png)" << QByteArray("png");
        QTest::newRow("jpeg") << "JPEG file (*.jpeg)" << QByteArray("jpeg");
        QTest::newRow("bmp") << "Bitmap file (*.bmp)" << QByteArray("bmp");
    }
    void imageSave()
    {
        QFETCH(QString, filter);
        QFETCH(QByteArray, format);
        QTemporaryDir dir;
        QWidget w;
        w.resize(64, 48);
        w.setStyleSheet("background: red");
        const QPixmap picture = w.grab();
        QVERIFY(!picture.isNull());
        // The typed name ends in .png for every row, so for JPEG and BMP the picture must land
        // under a changed name, which is why the reader opens t.path.
        const imageExport::target t = imageExport::targetFor(dir.path() + "/shot.png", filter);
        QVERIFY(imageExport::save(picture, t));
        QImageReader reader(t.path);
        QCOMPARE(reader.format(), format);
        QCOMPARE(reader.size(), QSize(64, 48));
        // Exactly one file: nothing may be left under the typed name when the extension was
        // changed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);

        // A failed save is reported: the folder does not exist, or there is no picture.
        QVERIFY(!imageExport::save(picture, imageExport::targetFor(dir.path() + "/no/shot", filter)));
        QVERIFY(!imageExport::save(QPixmap(), t));
    }
};

// The tests create widgets, so the main function made here has to set up a QApplication. The moc
// file is included because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(tst_csvexport)
#include "tst_csvexport.moc"
