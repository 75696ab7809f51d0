/*
 * Exercises arcEvent: writing an event to disk, reading the format versions back, averaging raw
 * samples into bins and sorting an event into a type. Files come from arcEvent itself or from
 * eventBytes(), which lays the bytes out by hand so that reader and writer are not checked merely
 * against each other. Events are read back with fromFile(), or set up with initFromSummary() and
 * loaded later. A slot ending in _data supplies the rows for the slot it is named after. The tests
 * share just a temporary directory, renewed before each run.
 */
#include <QtTest>

#include "arcEvent.h"
#include "storetestutil.h"

#include <QTemporaryDir>

using namespace storetest;

class tst_eventfile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void writesVersion3();
    void readers_data();
    void readers();
    void binAveraging_data();
    void binAveraging();
    void classify_data();
    void classify();
    void savedEventIsNotRewritten();
    void typeNameTheDictionaryRefusesIsWrittenBack();
    void unequalTracesUseTheShortest();

private:
    // Owns the directory of the current test; replacing it deletes the old one with its files.
    QScopedPointer<QTemporaryDir> dir;
};

static QVector<float> floats(std::initializer_list<float> v) { return QVector<float>(v); }

// An event file as the given version wrote it: versions 1 and 2 with 8-byte
// doubles, version 1 without the sample interval. count may differ from the
// number of records present.
static QByteArray eventBytes(qint32 version, qint64 start, qint32 interval, qint32 window,
                             const QString &type, qint32 count, const QVector<double> &voltages)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Pinning the stream version keeps these bytes the same whichever Qt release builds the test.
    out.setVersion(QDataStream::Qt_5_12);
    // The precision setting also governs how doubles are written, so one record takes 24 bytes in
    // version 3 (8 for the time, 4 for each of four values) and 40 in versions 1 and 2.
    out.setFloatingPointPrecision(version >= 3 ? QDataStream::SinglePrecision
                                               : QDataStream::DoublePrecision);
    out << version << start;
    if (version >= 2)
        out << interval;
    out << window << type << count;
    // The stored time, start + 999, matches no sample position in these tests, so a reader that
    // relied on it would fail the time check in readers().
    for (int i = 0; i < voltages.size(); ++i)
        DataTransaction(quint64(start) + 999, 0.0, voltages.at(i), 0.25, -0.5).writeToStream(1, out);
    return bytes;
}

static void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// Qt Test calls this before each test function and each data row, and skips that test if a check
// fails here. Fixed file names can therefore be reused, and a check that a file does not exist
// cannot be upset by an earlier row.
void tst_eventfile::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

void tst_eventfile::writesVersion3()
{
    arcEvent live(t0, 4, floats({0.1f, 2.0f, 3.0f}), floats({1, 1, 1}), floats({-1, -1, -1}),
                  eventType(QStringLiteral("E22")), 1);
    QVERIFY(live.isLoaded());
    QVERIFY(live.isUnsaved());
    // The end lies one interval past the last sample's start: 3 samples * 4 = 12.
    QCOMPARE(live.endTime(), t0 + 12);
    const QString path = dir->filePath("Event_0.corvaneevent");
    QVERIFY(live.toFile(path));
    QVERIFY(!live.isUnsaved());

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // 20 bytes for version, start, interval and window; a 4-byte length and two bytes per
    // character for "E22"; 4 for the count; then three records of 24. That makes 106.
    QCOMPARE(bytes.size(), 20 + (4 + 2 * 3) + 4 + 24 * 3);
    // The record bytes are taken from the file under test, so this compares the header alone. The
    // samples are checked below by reading them back.
    QCOMPARE(bytes, eventBytes(3, qint64(t0), 4, 1, "E22", 3, {}).append(bytes.right(24 * 3)));
    QCOMPARE(bytes.mid(0, 4).toHex(), QByteArray("00000003"));
    // The interval follows the 4-byte version and the 8-byte start, hence offset 12.
    QCOMPARE(bytes.mid(12, 4).toHex(), QByteArray("00000004"));

    arcEvent back;
    QVERIFY(back.fromFile(path));
    QCOMPARE(back.sampleCount(), 3);
    QCOMPARE(back.getType().name(), QStringLiteral("E22"));
    QCOMPARE(back.endTime(), t0 + 12);
    const QVector<DataTransaction> raw = back.getFullSamples();
    // The value passed through a float, so it equals 0.1f widened to double and not the double
    // 0.1.
    QCOMPARE(raw.at(0).voltage, double(0.1f));
    QCOMPARE(raw.at(0).time, t0);
    QCOMPARE(raw.at(1).time, t0 + 4);
    QCOMPARE(raw.at(2).time, t0 + 8);
    QCOMPARE(back.minSummary().voltage, double(0.1f));
    // Summary times sit in the middle of a bin. The window 1 is smaller than the interval 4, so
    // each sample is its own bin, and the third gives 8 + 4 / 2 = 10.
    QCOMPARE(back.maxSummary().time, t0 + 10);
}

void tst_eventfile::readers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("message");

    // 100.125 has an exact float form, so the same comparison holds for the double and the single
    // precision versions.
    const QVector<double> four{100.125, 101, 102, 103};
    // Version 1 stores no interval, and the reader falls back to 1.
    QTest::newRow("version 1") << eventBytes(1, qint64(t0), 0, 8, "E13", 4, four) << true << 4
                               << 1 << QString();
    QTest::newRow("version 2") << eventBytes(2, qint64(t0), 5, 8, "E13", 4, four) << true << 4
                               << 5 << QString();
    QTest::newRow("version 3") << eventBytes(3, qint64(t0), 5, 8, "E13", 4, four) << true << 4
                               << 5 << QString();
    QTest::newRow("version 0") << eventBytes(0, qint64(t0), 5, 8, "E13", 4, four) << false << 0
                               << 1 << " format is invalid/unknown";
    QTest::newRow("version 4") << eventBytes(4, qint64(t0), 5, 8, "E13", 4, four) << false << 0
                               << 1 << " format is invalid/unknown";
    // Records read before the data ran out stay in the event, as does the interval from the
    // header, although load() reports failure.
    QTest::newRow("truncated: 10 announced, 4 present")
        << eventBytes(2, qint64(t0), 5, 8, "E13", 10, four) << false << 4 << 5
        << "fromfile: Failed to get sample ";
    // A damaged header leaves the event without samples and with interval 1, not the 5 held in the
    // file.
    QTest::newRow("negative count") << eventBytes(3, qint64(t0), 5, 8, "E13", -1, four) << false
                                    << 0 << 1 << "arcEvent::fromFile: damaged header";
    QTest::newRow("huge count, tiny file")
        << eventBytes(3, qint64(t0), 5, 8, "E13", 0x7fffffff, four) << false << 4 << 5
        << "fromfile: Failed to get sample ";
    // 23 bytes are the 20 fixed ones plus three of the four bytes that give the string's length.
    QTest::newRow("cut inside the type name")
        << eventBytes(3, qint64(t0), 5, 8, "E13", 4, {}).left(23) << false << 0 << 1
        << "arcEvent::fromFile: damaged header";
}

void tst_eventfile::readers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(int, kept);
    QFETCH(int, interval);
    QFETCH(QString, message);

    const QString path = dir->filePath("Event_3.corvaneevent");
    writeFile(path, bytes);
    arcEvent event;
    // The summary says E11 while the file says E13. The file's own type must show up in
    // getFileType() after load().
    QVERIFY(event.initFromSummary(path, t0, eventType(QStringLiteral("E11")), 1));
    // The expected message has to be registered before load() prints it; Qt Test fails the test if
    // it never arrives. Rows without a message expect a clean read.
    if (!message.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^" + QRegularExpression::escape(message)));
    QCOMPARE(event.load(), ok);
    QCOMPARE(event.isLoaded(), ok);
    QCOMPARE(event.sampleCount(), kept);
    QCOMPARE(event.getSampleInterval(), interval);
    const QVector<DataTransaction> raw = event.getFullSamples();
    for (int i = 0; i < kept; ++i) {
        QCOMPARE(raw.at(i).time, t0 + quint64(i * interval)); // stored times are not used
        QCOMPARE(raw.at(i).currentImaginary, -0.5);
    }
    if (ok) {
        QCOMPARE(raw.at(0).voltage, 100.125);
        QCOMPARE(event.getFileType().name(), QStringLiteral("E13"));
    } else {
        // A damaged file is never written back.
        QVERIFY(!event.toFile(dir->filePath("copy.corvaneevent")));
        QVERIFY(!QFile::exists(dir->filePath("copy.corvaneevent")));
    }
}

void tst_eventfile::binAveraging_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("samples");
    QTest::addColumn<QVector<quint64>>("offsets");
    QTest::addColumn<double>("lastVoltage");
    // Voltage of raw sample i is i: a bin's mean is the mean of its indexes.
    QTest::newRow("window 10, interval 1, 25 samples")
        << 10 << 1 << 25 << QVector<quint64>{5, 15, 25} << 22.0;
    // With no usable window each sample becomes a bin of one interval, timed at its start plus 3 /
    // 2 = 1 in integer division: 1, 4, 7.
    QTest::newRow("window 0") << 0 << 3 << 3 << QVector<quint64>{1, 4, 7} << 2.0;
    QTest::newRow("window smaller than the interval")
        << 2 << 3 << 3 << QVector<quint64>{1, 4, 7} << 2.0;
}

void tst_eventfile::binAveraging()
{
    QFETCH(int, window);
    QFETCH(int, interval);
    QFETCH(int, samples);
    QFETCH(QVector<quint64>, offsets);
    QFETCH(double, lastVoltage);
    QVector<float> v;
    for (int i = 0; i < samples; ++i)
        v.append(float(i));
    const QVector<float> zeros(samples, 0.0f);
    arcEvent event(t0, interval, v, zeros, zeros, eventType(), window);
    const QVector<DataTransaction> filtered = event.getSamples();
    QCOMPARE(filtered.size(), offsets.size());
    for (int k = 0; k < offsets.size(); ++k)
        QCOMPARE(filtered.at(k).time, t0 + offsets.at(k));
    QCOMPARE(filtered.last().voltage, lastVoltage);
    // A window of 0 asks for the event's own window, so both calls must agree with getSamples().
    QCOMPARE(event.getFiltered(0), filtered);
    QCOMPARE(event.getFiltered(window), filtered);
}

// Baseline 100 V over 200 raw samples, then an excursion; w = 25 and interval
// 25 make one filtered sample per raw sample. L 50/100/500, A 10/20/50 %.
void tst_eventfile::classify_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVector<float>>("excursion");
    QTest::addColumn<int>("trailing");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("expected");

    // The first digit grades the length, the second the deviation from the baseline. Three samples
    // of 25 make 75, between 50 and 100, and 130 V is 30 % off, between 20 and 50: E22.
    QTest::newRow("three samples up to 130 V: E22")
        << "E11" << QVector<float>{120, 130, 115} << 5 << true << "E22";
    // A drop is graded like a rise: 25 is below 50, and 75 V is 25 % off, which gives E12.
    QTest::newRow("one sample down to 75 V: E12") << "E11" << QVector<float>{75} << 5 << true
                                                  << "E12";
    // With no trailing baseline samples the voltage never comes back, so the excursion has no end
    // to measure.
    QTest::newRow("excursion to the last sample") << "E11" << QVector<float>{130, 130} << 0
                                                  << true << "NOTANEVENT";
    // 21 samples of 25 make 525, beyond the upper length limit of 500.
    QTest::newRow("longer than L3") << "E11" << QVector<float>(21, 130.0f) << 5 << true
                                    << "NOTANEVENT";
    QTest::newRow("no excursion: E11") << "E33" << QVector<float>{} << 5 << true << "E11";
    QTest::newRow("E_ON is never changed") << "E_ON" << QVector<float>{130} << 5 << true << "E_ON";
    QTest::newRow("samples cannot be loaded: type kept")
        << "E31" << QVector<float>{130} << 5 << false << "E31";
}

void tst_eventfile::classify()
{
    QFETCH(QString, type);
    QFETCH(QVector<float>, excursion);
    QFETCH(int, trailing);
    QFETCH(bool, saved);
    QFETCH(QString, expected);

    QVector<float> v(200, 100.0f);
    v += excursion;
    v += QVector<float>(trailing, 100.0f);
    const QVector<float> zeros(v.size(), 0.0f);
    const QString path = dir->filePath("Event_1.corvaneevent");
    arcEvent live(t0, 25, v, zeros, zeros, eventType(type), 25);
    QVERIFY(live.toFile(path));

    arcEvent event;
    event.initFromSummary(path, t0, eventType(type), 25);
    event.setType(eventType(type));
    // Removing the file after initFromSummary() works because the samples are not read until
    // classify() needs them.
    if (!saved)
        QVERIFY(QFile::remove(path));
    // Confirms that the cached type is the old one before classify(), so that a stale cache would
    // be noticed in the last check.
    QCOMPARE(event.getTypeCached().name(), type);
    event.classify(10, 25, 50, 100, 500, 10, 20, 50);
    QCOMPARE(event.getType().name(), expected);
    // Rows ending as NOTANEVENT and the E_ON row are left out; nothing is asserted about their
    // samples.
    if (expected != QLatin1String("NOTANEVENT") && type != QLatin1String("E_ON"))
        QVERIFY(!event.isLoaded()); // a saved event drops its samples again
    QCOMPARE(event.getTypeCached().name(), expected); // the cache follows the new type
}

// A saved event is not written again to its own file; a baseline at or below
// the threshold makes it no event.
void tst_eventfile::savedEventIsNotRewritten()
{
    const QString path = dir->filePath("Event_2.corvaneevent");
    arcEvent live(t0, 1, QVector<float>(10, 5.0f), QVector<float>(10, 0.0f),
                  QVector<float>(10, 0.0f), eventType(QStringLiteral("E12")), 1);
    QVERIFY(live.toFile(path));
    // Deleting the file makes a second write visible: toFile() must still return true, and the
    // file must stay absent.
    QVERIFY(QFile::remove(path));
    QVERIFY(live.toFile(path)); // already saved there: nothing written
    QVERIFY(!QFile::exists(path));

    live.classify(10, 1, 50, 100, 500, 10, 20, 50); // baseline 5 V <= 10 V
    QCOMPARE(live.getType().name(), QStringLiteral("NOTANEVENT"));
    QVERIFY(!live.isEvent());
}

// A type name longer than the dictionary takes stays the event's: a copy of
// the event file holds it as the original does.
void tst_eventfile::typeNameTheDictionaryRefusesIsWrittenBack()
{
    const QString name = QStringLiteral("LONG-") + QString(300, QLatin1Char('x'));
    const QString original = dir->filePath("Event_3.corvaneevent");
    const QByteArray bytes = eventBytes(3, qint64(t0), 2, 1, name, 3, {10.0, 20.0, 30.0});
    writeFile(original, bytes);
    arcEvent e;
    QVERIFY(e.fromFile(original));
    const QString copy = dir->filePath("copy.corvaneevent");
    QVERIFY(e.toFile(copy));
    QFile f(copy);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    // For the 305 characters of this name the header is 20 + 4 + 610 + 4 = 638 bytes. Records are
    // compared by total size only, since loaded samples get their times from start and interval,
    // not from the stored start + 999.
    const int header = 20 + 4 + 2 * name.size() + 4; // up to the sample count
    QCOMPARE(written.size(), bytes.size());
    QCOMPARE(written.left(header), bytes.left(header));
}

void tst_eventfile::unequalTracesUseTheShortest()
{
    // Registered before the constructor runs, because the constructor is what reports the
    // mismatch.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^arcEvent: traces of unequal length"));
    arcEvent event(t0, 1, floats({1, 2, 3}), floats({1, 2}), floats({1, 2, 3, 4}), eventType(), 1);
    QCOMPARE(event.sampleCount(), 2);
}

QTEST_GUILESS_MAIN(tst_eventfile)
#include "tst_eventfile.moc"
