// The sensor folder: "index.dat" with its backup, adoption of files the index
// does not name, and the reanalysis of runs and events with "reanalysis.dat".

#include "corvaneData.h"
#include "dirlisting.h"
#include "sensorIndexFormat.h"
#include "sessiontestutil.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sessiontest;

namespace {

const QString serial = QStringLiteral("KX507-1325-E-105");
const quint64 endOfTime = std::numeric_limits<quint64>::max();

// A sensor folder "<tmp>/session/<serial>" and a store for it.
struct fixture
{
    QTemporaryDir tmp;
    QString base;
    QString folder;
    QString index;

    fixture()
    {
        base = tmp.path() + QStringLiteral("/session");
        folder = base + QLatin1Char('/') + serial;
        index = folder + QStringLiteral("/index.dat");
        QDir().mkpath(folder);
    }
    corvaneData *make()
    {
        stores.append(QSharedPointer<corvaneData>(
            new corvaneData(folder, serial, QStringLiteral("CH-A"), QStringLiteral("10.1.2.3"),
                            QStringLiteral("80"))));
        return stores.last().data();
    }
    // Files whose names no QString gives are removed here: the temporary
    // folder's removal does not see them.
    ~fixture()
    {
        for (const QByteArray &p : qAsConst(rawPaths))
            ::unlink(p.constData());
    }
    bool save(corvaneData *s) { return s->saveIndex(base, serial, index); }
    bool load(corvaneData *s) { return s->loadIndex(base, serial, index); }
    QString path(const QString &name) const { return folder + QLatin1Char('/') + name; }
    // Gives the file at from the name of these bytes in the folder.
    bool renameToBytes(const QString &from, const QByteArray &name)
    {
        const QByteArray to = QFile::encodeName(folder) + '/' + name;
        rawPaths.append(to);
        return ::rename(QFile::encodeName(from).constData(), to.constData()) == 0;
    }
    bool copyToBytes(const QString &from, const QByteArray &name)
    {
        const QByteArray to = QFile::encodeName(folder) + '/' + name;
        rawPaths.append(to);
        QFile out;
        const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || !out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
            return false;
        return out.write(readAll(from)) == QFileInfo(from).size();
    }

    QList<QSharedPointer<corvaneData>> stores;
    QList<QByteArray> rawPaths;
};

// Every folder listing fails while it lives, with errno error: at opening the
// folder when afterEntries < 0, else after that many entries.
struct failingListings
{
    failingListings(int error, int afterEntries) { dirlisting::injectFailure(error, afterEntries); }
    ~failingListings() { dirlisting::injectFailure(0); }
};

// Watches a FIFO for readers while it lives. A reader that opens it would wait
// there for a writer for good: the watch waits in its own open for writing,
// which returns once a reader has the FIFO open, counts that reader and closes
// it, which lets the reader go on to an empty file. So a reader makes the test
// fail instead of hanging.
class fifoWatch
{
public:
    explicit fifoWatch(const QString &path) : fifo(QFile::encodeName(path)), thread([this] { run(); }) {}
    ~fifoWatch() { stop(); }
    // The readers seen.
    int stop()
    {
        if (thread.joinable()) {
            done = true;
            // A reader of its own lets the watch's open return.
            const int fd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            thread.join();
            if (fd >= 0)
                ::close(fd);
        }
        return readers;
    }

private:
    void run()
    {
        for (;;) {
            const int fd = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            // Counted before the close, which the reader's read waits for: so before stop().
            if (!done)
                ++readers;
            ::close(fd);
            if (done)
                return;
        }
    }

    QByteArray fifo;
    std::atomic<bool> done{false};
    std::atomic<int> readers{0};
    std::thread thread;
};

// An index holding only the given lines between the header and the sections.
QStringList indexWith(const QStringList &middle)
{
    QStringList lines{QStringLiteral("Arc detect data file ;V1.0.0"),
                      QStringLiteral("Sensor Serial;") + serial,
                      QStringLiteral("Chamber Serial;CH-A"), QStringLiteral("Configuration Data;Error"),
                      QStringLiteral("End Block Config;")};
    lines += middle;
    if (!middle.join(QString()).contains(QLatin1String("Block Data")))
        lines += QStringList{QStringLiteral("Block Data;0"), QStringLiteral("End Blocks;")};
    if (!middle.join(QString()).contains(QLatin1String("Event Data")))
        lines += QStringList{QStringLiteral("Event Data;0"), QStringLiteral("End Events;")};
    return lines;
}

QStringList linesWith(const QStringList &lines, const QString &text)
{
    QStringList out;
    for (const QString &l : lines) {
        if (l.contains(text))
            out.append(l);
    }
    return out;
}

// A step of a v1 run line: 19 fields, values exact in six digits.
QString stepFields(int k)
{
    return QStringLiteral("%1;%2;%3;%4;%5;%6;1.5;2.5;3.5;4.5;5.5;6.5;%7;0.5;0.75;1.25;1.5;1.75;2.25")
        .arg(100.5 + k)
        .arg(-0.25 - k)
        .arg(1.75 + k)
        .arg(3 + k)
        .arg(40 + k)
        .arg(200 + k)
        .arg(20 + k);
}

// Event with a flat 100 V baseline and a 20 % dip of ten samples: classifies
// as "E11" with the settings of reanalysisSettings().
void addDipEvent(corvaneData *s, quint64 start, const QString &type)
{
    QVector<float> v(300, 100.0f);
    for (int k = 200; k < 210; ++k)
        v[k] = 80.0f;
    const QVector<float> re(300, 1.0f);
    const QVector<float> im(300, -0.5f);
    QVERIFY(s->addEvent(start, 1, v, re, im, eventType(type)));
}

sensorConfiguration reanalysisSettings(quint32 skipMs)
{
    sensorConfiguration c;
    c.setDefaults();
    c.signalBaseThreshold = 10.0;
    c.refreshRate = 100;
    c.noiseFilterLength = 1;
    c.eventMaxLength[0] = 50;
    c.eventMaxLength[1] = 100;
    c.eventMaxLength[2] = 500;
    c.eventMinAmplitude[0] = 10;
    c.eventMinAmplitude[1] = 20;
    c.eventMinAmplitude[2] = 50;
    c.skipStartTime = skipMs;
    return c;
}

// 10 Hz stream from "<volts>x<count>" and "gap<count>" segments.
QVector<DataTransaction> voltageStream(const QString &pattern)
{
    QVector<DataTransaction> out;
    qint64 i = 0;
    for (const QString &seg : pattern.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (seg.startsWith(QLatin1String("gap"))) {
            i += seg.mid(3).toLongLong();
            continue;
        }
        const double v = seg.section(QLatin1Char('x'), 0, 0).toDouble();
        const int n = seg.section(QLatin1Char('x'), 1).toInt();
        for (int k = 0; k < n; ++k, ++i)
            out.append(sample(i, 0, v));
    }
    return out;
}

// Sample i of a stream whose runs carry no slot-2 values (run lines of version 0)
// unless slot2 is set.
DataTransaction plainSample(qint64 i, double voltage, bool slot2 = false)
{
    DataTransaction s = sample(i, 0, voltage);
    s.voltage = voltage + double(i % 9) / 7.0; // many digits in the step averages
    s.slot2OnTime = slot2 ? 33 : 0;
    for (double &v : s.pulseSlot2)
        v = slot2 ? 0.1 * double(i % 5) : 0.0;
    return s;
}

// Runs of 40 samples at 55 V, then 40 at 0 V, from sample `from` on.
QVector<DataTransaction> runStream(qint64 from, int runs, bool slot2 = false)
{
    QVector<DataTransaction> out;
    for (int r = 0; r < runs; ++r) {
        for (int k = 0; k < 80; ++k) {
            const qint64 i = from + r * 80 + k;
            out.append(plainSample(i, k < 40 ? 55.0 : 0.0, slot2));
        }
    }
    return out;
}

// Every type the dictionary holds, for the filtered event queries.
QVector<eventType> everyType()
{
    QVector<eventType> all;
    for (int i = 0; i < eventTypeNames::instance()->size(); ++i)
        all.append(eventType(i));
    return all;
}

// The golden file's bytes, or writes them there when CORVANE_GOLDEN_UPDATE is set.
QByteArray golden(const QString &name, const QByteArray &written)
{
    const QString path = QStringLiteral(GOLDEN_DIR "/") + name;
    if (qEnvironmentVariableIsSet("CORVANE_GOLDEN_UPDATE"))
        writeAll(path, written);
    return readAll(path);
}

} // namespace

class tst_sensorindex : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("TalvorenTest"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_sensorindex"));
    }

    void roundTrip();
    void indexBytes();
    void fieldsReadAsTheirText_data();
    void fieldsReadAsTheirText();
    void eventFileWrittenLater();
    void backupIsASecondName();
    void runLines_data();
    void runLines();
    void saveFailures_data();
    void saveFailures();
    void unsafeNames_data();
    void unsafeNames();
    void failedRestoreKeepsTheBackup();
    void newBlockNeverTakesAnotherFile();
    void orphansAdoptedAndNumbered();
    void refusedOrphanLeavesTheIndexAlone();
    void folderAgainstTheIndex_data();
    void folderAgainstTheIndex();
    void cancelledAdoptionKeepsWhatWasAdopted();
    void eventNumberAtTheTopOfTheRange();
    void linesWithoutSummariesReadEachFileOnce_data();
    void linesWithoutSummariesReadEachFileOnce();

    void reanalyseRuns_data();
    void reanalyseRuns();
    void reanalysisSkipsEmptyStretches();
    void reanalyseEventMarks_data();
    void reanalyseEventMarks();
    void reanalysisFileRoundTrip();
    void reanalysisFileReportsEventsLeftOut();
    void reanalysisFileSettingsOutOfRange_data();
    void reanalysisFileSettingsOutOfRange();
    void reanalysisSettingsBeyondTheIntRange_data();
    void reanalysisSettingsBeyondTheIntRange();
    void reanalysisAtTheTopOfTheTimeRange();
    void reanalysisOverManyDamagedBlocks();
};

void tst_sensorindex::roundTrip()
{
    fixture f;
    const QString runs = QStringLiteral("RFONEVENT_v1;%1;%2;2;Etch A;%3;%4")
                             .arg(at(0))
                             .arg(at(100))
                             .arg(stepFields(0), stepFields(1));
    const QString run2 = QStringLiteral("RFONEVENT_v1;%1;%2;1;DefaultRecipe;%3")
                             .arg(at(200))
                             .arg(at(300))
                             .arg(stepFields(2));
    QVERIFY(writeLines(f.index, indexWith({runs, run2})));
    Recipe recipe;
    recipe.setDefault(2);
    recipe.setName(QStringLiteral("Etch A"));
    recipe.setSkipTime(1, 7);
    QVERIFY(QDir().mkpath(f.base + "/Recipes"));
    QVERIFY(recipe.saveToFile(f.base + "/Recipes/Etch A.recipe"));

    corvaneData *a = f.make();
    QVERIFY(f.load(a));
    sensorConfiguration config;
    config.setDefaults();
    config.signalBaseThreshold = 12.5;
    config.refreshRate = 50;
    a->setConfiguration(config, 0);
    a->setRecipe(recipe, false);
    const QVector<DataTransaction> data = samples(1000, 25000);
    QVERIFY(a->addData(data));
    for (int n = 0; n < 3; ++n)
        QVERIFY(a->addEvent(at(2000 + 500 * n) + 7, 10, eventTrace(n), eventTrace(n + 1),
                            eventTrace(n + 2), eventType(QStringLiteral("E2%1").arg(n + 1))));
    QVERIFY(f.save(a));
    QVERIFY(!a->hasUnsavedData());

    const QStringList lines = readLines(f.index);
    QCOMPARE(lines.mid(0, 6),
             (QStringList{"Arc detect data file ;V1.0.0", "Sensor Serial;" + serial,
                          "Chamber Serial;CH-A", "Configuration Data;OK", "End Block Config;",
                          "Recipe Last Data;Etch A"}));
    QCOMPARE(lines.mid(6, 2), (QStringList{runs, run2})); // v1 runs written back as read
    const int blockData = lines.indexOf("Block Data;2");
    QVERIFY(blockData > 0);
    QCOMPARE(lines.at(blockData + 1),
             QStringLiteral("block;%1;block_1.corvanedata;%2;%3").arg(serial).arg(at(1000)).arg(at(20999)));
    QCOMPARE(lines.at(blockData + 2).split(';').size(), 5);
    QCOMPARE(lines.at(blockData + 3), QStringLiteral("End Blocks;"));
    QCOMPARE(lines.at(blockData + 4), QStringLiteral("Event Data;3"));
    for (int n = 0; n < 3; ++n) {
        const QStringList fields = lines.at(blockData + 5 + n).split(';');
        QCOMPARE(fields.size(), 22);
        QCOMPARE(fields.at(2), QStringLiteral("Event_%1.corvaneevent").arg(n));
        QCOMPARE(fields.at(4), QStringLiteral("E2%1").arg(n + 1));
    }
    QCOMPARE(lines.last(), QStringLiteral("End Events;"));

    corvaneData *b = f.make();
    QVERIFY(f.load(b));
    QCOMPARE(b->getSensorSerial(), serial);
    QCOMPARE(b->getChamberSerial(), QStringLiteral("CH-A"));
    sensorConfiguration loaded;
    b->getCurrentConfiguration(loaded);
    QVERIFY(loaded == config);
    QCOMPARE(b->getRfOnThreshold(), 12.5);
    Recipe loadedRecipe;
    QVERIFY(b->getRecipe(loadedRecipe));
    QVERIFY(loadedRecipe == recipe);

    const QVector<runRecord> before = a->getRunsInInterval(0, endOfTime);
    const QVector<runRecord> after = b->getRunsInInterval(0, endOfTime);
    QCOMPARE(after.size(), 2);
    for (int r = 0; r < 2; ++r) {
        QCOMPARE(after.at(r).getStart(), before.at(r).getStart());
        QCOMPARE(after.at(r).steps(), before.at(r).steps());
    }
    QCOMPARE(after.at(0).stepAt(1).currentReal, 2.75);
    QCOMPARE(after.at(0).stepAt(1).currentImaginary, -1.25);
    QCOMPARE(after.at(0).stepAt(1).slot2OnTime, 21);
    QCOMPARE(after.at(0).stepAt(1).pulseSlot2[5], 2.25);
    QCOMPARE(after.at(0).getRecipe().name(), QStringLiteral("Etch A"));

    // Blocks and events come back described, not read.
    QCOMPARE(b->blockCount(), 2);
    QVERIFY(!b->blockAt(0).isLoaded());
    QCOMPARE(b->blockAt(1).getStartTime(), at(21000));
    QCOMPARE(b->blockAt(1).getEndTime(), at(25999));
    QCOMPARE(b->getStartTime(), at(1000));
    QCOMPARE(b->getEndTime(), at(25999));
    QVector<arcEvent *> ea;
    QVector<arcEvent *> eb;
    a->getEventPointersInInterval(0, endOfTime, ea);
    b->getEventPointersInInterval(0, endOfTime, eb);
    QCOMPARE(eb.size(), 3);
    for (int n = 0; n < 3; ++n) {
        QVERIFY(!eb.at(n)->isLoaded());
        QCOMPARE(eb.at(n)->getStart(), ea.at(n)->getStart());
        QCOMPARE(eb.at(n)->getType().name(), QStringLiteral("E2%1").arg(n + 1));
        QCOMPARE(eb.at(n)->filterWindow(), ea.at(n)->filterWindow());
        QVERIFY(qAbs(eb.at(n)->avgSummary().voltage - ea.at(n)->avgSummary().voltage) < 1e-3); // six digits in the index
        QCOMPARE(eb.at(n)->getFullSamples().size(), 40);
    }
    QVector<DataTransaction> back;
    QVERIFY(b->getDataInInterval(0, endOfTime, back));
    QCOMPARE(back, data);
}

// The bytes of "index.dat" for a known state, after a first save and after
// later saves that add runs (switching the run lines to version 1), blocks and
// events (one before the others); a store loaded from the folder writes them again.
void tst_sensorindex::indexBytes()
{
    fixture f;
    Recipe recipe;
    recipe.setDefault(2);
    recipe.setName(QStringLiteral("Etch B"));
    QVERIFY(QDir().mkpath(f.base + "/Recipes"));
    QVERIFY(recipe.saveToFile(f.base + "/Recipes/Etch B.recipe"));

    corvaneData *s = f.make();
    s->setRecipe(recipe, false);
    QVERIFY(s->addData(runStream(0, 3)));
    for (int n = 0; n < 3; ++n)
        QVERIFY(s->addEvent(at(100 + 50 * n) + 3, 10, eventTrace(n, 30, -2.5f),
                            eventTrace(n + 1, 30, 0.3f), eventTrace(n + 2, 30, -1.0f),
                            eventType(QStringLiteral("E1%1").arg(n + 1))));
    QVERIFY(f.save(s));
    QCOMPARE(readAll(f.index), golden("index-1.dat", readAll(f.index)));

    QVERIFY(s->addData(runStream(240, 260, true)));
    QVERIFY(s->addEvent(at(50) + 9, 10, eventTrace(7, 20), eventTrace(8, 20), eventTrace(9, 20),
                        eventType(QStringLiteral("SNAP"))));
    QVERIFY(s->addEvent(at(21000) + 1, 10, eventTrace(4, 25, 1e6f), eventTrace(5, 25),
                        eventTrace(6, 25), eventType(QStringLiteral("E_ON"))));
    QVERIFY(f.save(s));
    QVERIFY(f.save(s));
    const QByteArray second = readAll(f.index);
    QCOMPARE(second, golden("index-2.dat", second));

    corvaneData *back = f.make();
    QVERIFY(f.load(back));
    QVERIFY(f.save(back));
    QCOMPARE(readAll(f.index), second);
}

// A field of an index line is read in place; what it gives is what the same
// conversion of its text gives, whatever the field holds.
void tst_sensorindex::fieldsReadAsTheirText_data()
{
    QTest::addColumn<QByteArray>("field");
    const char *fields[] = {
        "0", "7", "1700000000000033", "18446744073709551615", "18446744073709551616",
        "9999999999999999999", "4294967295", "4294967296", "2147483647", "2147483648",
        "-2147483648", "-1", "-0", "007", "+5", " 12", "12 ", "12abc", "", "-", "1.5",
        "-2.5e-05", "1e+06", "1E6", "123456", "0.1", "1.", ".5", "1e", "1e+", "nan", "-nan",
        "inf", "-inf", "+inf", "1e400", "-1e400", "4e-320", "1e-400", "0.30000000000000004",
        "179769313486231570000000000000000000000000000000000000000000000000000000000000000000"
        "00000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "00000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000000000",
        "123.456", "0.000123", "-0.0", "1e-07", "9007199254740992", "9007199254740993",
        "90071992547409.93", "123456789012345678", "1234567890123456789", "123456789012345",
        "1234567890123456", "0.1234567890123456789", "1e22", "1e23", "1e-22", "1e-23",
        "8.98846567431158e307", "5e-324", "2.2250738585072014e-308", "0e999", "0e9999", "1e0001",
        "0x10", "1,5", "\xc3\xa9", "\xff", "RFONEVENT", "RFONEVENT_v1", "RFONEVENT_v2",
        "RFONEVENT_v 1", "RFONEVENT_vx", "X_v1", "\xef\xbb\xbf" "7",
        "\xef\xbb\xbf\xef\xbb\xbf" "Event_1.corvaneevent"};
    for (const char *f : fields) {
        const QByteArray tag = "[" + QByteArray(f).left(40).toPercentEncoding(" +-._,") + "]";
        QTest::newRow(tag.constData()) << QByteArray(f);
    }
}

void tst_sensorindex::fieldsReadAsTheirText()
{
    QFETCH(QByteArray, field);
    using namespace sensorIndexFormat;
    const QByteArray line = "x;" + field + ";y";
    indexFields fields;
    fields.split(textSpan{line.constData(), line.size()});
    QCOMPARE(fields.size(), 3);
    const textSpan f = fields.at(1);
    // The field's text as the decoded line gives it (a U+FEFF leading the field included).
    const QString text = QString::fromUtf8(line).split(QLatin1Char(';')).at(1);
    QCOMPARE(f.toString(), text);
    QCOMPARE(toULongLong(f), text.toULongLong());
    QCOMPARE(toUInt(f), text.toUInt());
    QCOMPARE(toInt(f), text.toInt());
    const double d = toDouble(f);
    const double expected = text.toDouble();
    QVERIFY2(std::memcmp(&d, &expected, sizeof d) == 0 || (qIsNaN(d) && qIsNaN(expected)),
             qPrintable(QStringLiteral("%1 against %2").arg(d, 0, 'g', 17).arg(expected, 0, 'g', 17)));
    QCOMPARE(keyVersion(f), keyVersion(text));
}

// An event whose file cannot be written at a save has no line in that index;
// the later events keep theirs, and the next save writes it with its line.
void tst_sensorindex::eventFileWrittenLater()
{
    fixture f;
    // A store without a folder of its own keeps its events in memory until a save.
    auto s = QSharedPointer<corvaneData>(new corvaneData(QString(), serial, "CH-A", "10.1.2.3", "80"));
    for (int n = 0; n < 3; ++n)
        QVERIFY(s->addEvent(at(10 * n), 1, eventTrace(n), eventTrace(n), eventTrace(n),
                            eventType(QStringLiteral("E1%1").arg(n + 1))));
    QVERIFY(QDir().mkpath(f.path("Event_4.corvaneevent"))); // the second event's file
    QVERIFY(!f.save(s.data()));
    QStringList events = linesWith(readLines(f.index), "Event");
    QCOMPARE(events.value(0), QStringLiteral("Event Data;2"));
    QVERIFY(events.value(1).contains(";Event_3.corvaneevent;"));
    QVERIFY(events.value(2).contains(";Event_5.corvaneevent;"));
    QVERIFY(s->hasUnsavedData());

    QVERIFY(QDir(f.path("Event_4.corvaneevent")).removeRecursively());
    QVERIFY(f.save(s.data()));
    const QByteArray written = readAll(f.index);
    events = linesWith(readLines(f.index), "Event");
    QCOMPARE(events.value(0), QStringLiteral("Event Data;3"));
    QVERIFY(events.value(2).contains(";Event_6.corvaneevent;"));
    // The lines kept from the first save are those a store loaded from the folder writes.
    corvaneData *back = f.make();
    QVERIFY(f.load(back));
    QVERIFY(QFile::remove(f.index));
    QVERIFY(f.save(back));
    QCOMPARE(readAll(f.index), written);
}

// The committed index gets the backup's name without its bytes being copied;
// replacing the index through a temporary file leaves the backup as it was.
void tst_sensorindex::backupIsASecondName()
{
    fixture f;
    QVERIFY(writeAll(f.index, "committed\n"));
    QVERIFY(writeAll(f.index + ".bakup", "older backup\n"));
    QVERIFY(sensorIndexFormat::keepCommittedFile(f.index, f.index + ".bakup"));
    QCOMPARE(readAll(f.index + ".bakup"), QByteArray("committed\n"));
    QCOMPARE(QFileInfo(f.index + ".bakup").isSymLink(), false);
    QFile index(f.index);
    QVERIFY(index.open(QIODevice::Append));
    index.write("x"); // the same file under two names
    index.close();
    QCOMPARE(readAll(f.index + ".bakup"), QByteArray("committed\nx"));
    QSaveFile next(f.index);
    QVERIFY(next.open(QIODevice::WriteOnly));
    next.write("new\n");
    QVERIFY(next.commit());
    QCOMPARE(readAll(f.index + ".bakup"), QByteArray("committed\nx"));
    QCOMPARE(readAll(f.index), QByteArray("new\n"));
}

void tst_sensorindex::runLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("steps");
    QTest::addColumn<double>("voltage");
    QTest::addColumn<QString>("recipe");
    QTest::addColumn<QString>("written");

    const QString v0 = QStringLiteral("RFONEVENT;100;200;1;DefaultRecipe;5.5;-1;2;3;40;200;1;2;3;4;5;6");
    const QString v1 = QStringLiteral("RFONEVENT_v1;100;200;1;DefaultRecipe;") + stepFields(0);
    // The version-1 row comes first: a store that read version-0 lines still
    // writes them, whatever another store read.
    QTest::newRow("v1, 19 fields per step") << v1 << 1 << 100.5 << "DefaultRecipe" << v1;
    QTest::newRow("v0, 12 fields per step") << v0 << 1 << 5.5 << "DefaultRecipe" << v0;
    QTest::newRow("four fields") << "RFONEVENT;100;200;5.5" << 1 << 5.5 << "DefaultRecipe"
                                 << "RFONEVENT;100;200;1;DefaultRecipe;5.5;0;0;0;0;0;0;0;0;0;0;0";
    QTest::newRow("fewer steps than counted")
        << "RFONEVENT;100;200;3;DefaultRecipe;1;2;3;4" << 0 << 0.0 << "DefaultRecipe"
        << "RFONEVENT;100;200;0;DefaultRecipe";
    QTest::newRow("huge count") << "RFONEVENT;100;200;1000000000;DefaultRecipe;5.5;-1;2;3;40;200;1;2;3;4;5;6"
                                << 1 << 5.5 << "DefaultRecipe" << v0;
    QTest::newRow("unsafe recipe name stays built-in")
        << "RFONEVENT;100;200;0;../../x" << 0 << 0.0 << "DefaultRecipe"
        << "RFONEVENT;100;200;0;DefaultRecipe";
}

void tst_sensorindex::runLines()
{
    QFETCH(QString, line);
    QFETCH(int, steps);
    QFETCH(double, voltage);
    QFETCH(QString, recipe);
    QFETCH(QString, written);

    fixture f;
    QVERIFY(writeLines(f.index, indexWith({line})));
    corvaneData *s = f.make();
    QVERIFY(f.load(s));
    const QVector<runRecord> runs = s->getRunsInInterval(0, endOfTime);
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.at(0).getStart(), quint64(100));
    QCOMPARE(runs.at(0).getEnd(), quint64(200));
    QCOMPARE(runs.at(0).stepCount(), steps);
    QCOMPARE(runs.at(0).stepAt(0).voltage, voltage);
    QCOMPARE(runs.at(0).getRecipe().name(), recipe);
    QVERIFY(f.save(s));
    QCOMPARE(linesWith(readLines(f.index), "RFONEVENT"), QStringList{written});
}

void tst_sensorindex::saveFailures_data()
{
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<QString>("configLine");
    QTest::addColumn<bool>("indexKept");

    QTest::newRow("index is a folder") << "index.dat" << QString() << true;
    QTest::newRow("backup cannot be written") << "index.dat.bakup" << QString() << true;
    QTest::newRow("configuration file blocked") << "config_last.corvaneconfig"
                                                << "Configuration Data;Error" << false;
    QTest::newRow("block busy") << "busy block" << "Configuration Data;OK" << false;
}

// A path taken by a folder (tests run as root, so permissions stop nothing):
// the save reports failure, what failed stays unsaved, and the next save
// after the path is free writes everything.
void tst_sensorindex::saveFailures()
{
    QFETCH(QString, blocked);
    QFETCH(QString, configLine);
    QFETCH(bool, indexKept);

    fixture f;
    corvaneData *s = f.make();
    QVERIFY(s->addData(samples(0, 20000)));
    QVERIFY(f.save(s));
    const QByteArray firstIndex = readAll(f.index);
    QVERIFY(s->addData(samples(20000, 100)));
    sensorConfiguration config;
    config.setDefaults();
    config.refreshRate = 250;
    s->setConfiguration(config, 0);

    const QString path = f.path(blocked);
    const bool busy = blocked == "busy block";
    QMutex *blockLock = s->blockAt(1).mutex();
    if (busy) {
        blockLock->lock(); // the block's own lock is taken only with a 200 ms try-lock
    } else {
        QFile::remove(path);
        QVERIFY(QDir().mkpath(path + QStringLiteral("/keep")));
    }
    if (blocked == "index.dat")
        QVERIFY(writeAll(f.index + ".bakup", "older backup"));

    QVERIFY(!f.save(s));
    QVERIFY(s->hasUnsavedData());
    if (indexKept && blocked != "index.dat")
        QCOMPARE(readAll(f.index), firstIndex);
    if (!indexKept)
        QVERIFY(readLines(f.index).contains(configLine));
    if (blocked == "index.dat")
        QCOMPARE(readAll(f.index + ".bakup"), QByteArray("older backup"));
    if (busy)
        QVERIFY(readLines(f.index).contains("Block Data;1")); // the new block has no file yet

    if (busy)
        blockLock->unlock();
    else
        QVERIFY(QDir(path).removeRecursively());
    QVERIFY(f.save(s));
    QVERIFY(!s->hasUnsavedData());
    if (blocked != "index.dat")
        QVERIFY(!QFile::exists(f.index + ".bakup"));
    corvaneData *back = f.make();
    QVERIFY(f.load(back));
    QVector<DataTransaction> all;
    back->getDataInInterval(0, endOfTime, all);
    QCOMPARE(all.size(), 20100);
    sensorConfiguration loaded;
    back->getCurrentConfiguration(loaded);
    QCOMPARE(loaded.refreshRate, 250);
}

void tst_sensorindex::unsafeNames_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("block file above the folder")
        << "Block Data;1\nblock;x;../outside.corvanedata;1;2\nEnd Blocks;";
    QTest::newRow("block file with a path") << "Block Data;1\nblock;x;sub/block_1.corvanedata;1;2\nEnd Blocks;";
    QTest::newRow("block line naming the index") << "Block Data;1\nblock;x;index.dat;1;2\nEnd Blocks;";
    QTest::newRow("event file above the folder")
        << "Event Data;1\nEvent;x;../Event_1.corvaneevent;5;E11;0;1\nEnd Events;";
    QTest::newRow("recipe above the folder") << "Recipe Last Data;../../outside";
    QTest::newRow("serial with a path") << "Sensor Serial;../outside";
}

// Names read from an index never lead a load or a later save out of the folder.
void tst_sensorindex::unsafeNames()
{
    QFETCH(QString, line);
    fixture f;
    // Files outside the sensor folder that a crafted line could name.
    QVERIFY(writeAll(f.base + "/outside.corvanedata", "keep"));
    QVERIFY(writeAll(f.base + "/Event_1.corvaneevent", "keep"));
    QVERIFY(writeAll(f.tmp.path() + "/outside.recipe", "keep"));
    QVERIFY(writeLines(f.index, indexWith(line.split('\n'))));
    const QStringList before = tree(f.tmp.path());

    corvaneData *s = f.make();
    f.load(s);
    QCOMPARE(s->getSensorSerial(), serial);
    QCOMPARE(s->blockCount(), 0);
    QCOMPARE(s->eventCount(), 0);
    QVERIFY(s->addData(samples(0, 10)));
    QVERIFY(s->addEvent(at(3), 1, eventTrace(1), eventTrace(2), eventTrace(3), eventType(0)));
    QVERIFY(f.save(s));

    QStringList added = tree(f.tmp.path());
    for (const QString &p : before)
        added.removeOne(p);
    for (const QString &p : added)
        QVERIFY2(p.startsWith("session/" + serial + "/"), qPrintable(p));
    QCOMPARE(readAll(f.base + "/outside.corvanedata"), QByteArray("keep"));
    QCOMPARE(readAll(f.base + "/Event_1.corvaneevent"), QByteArray("keep"));
    QCOMPARE(readAll(f.tmp.path() + "/outside.recipe"), QByteArray("keep"));
}

// The backup cannot be put back (the index path is taken by a folder): the
// user is told, and later saves never replace or remove the backup.
void tst_sensorindex::failedRestoreKeepsTheBackup()
{
    fixture f;
    corvaneData *writer = f.make();
    QVERIFY(writer->addData(samples(0, 100)));
    QVERIFY(f.save(writer));
    const QByteArray backup = readAll(f.index);
    QVERIFY(writeAll(f.index + ".bakup", backup));
    QVERIFY(QFile::remove(f.index));
    QVERIFY(QDir().mkpath(f.index + "/keep"));

    promptScope scope;
    corvaneData *s = f.make();
    QVERIFY(!f.load(s));
    QCOMPARE(scope.prompt.messages.size(), 3);
    QCOMPARE(scope.prompt.messages.at(0),
             QStringLiteral("Unable to remove current Index: unable to remove current Index"));
    QCOMPARE(scope.prompt.messages.at(1), QStringLiteral("Unable to overwrite: unable to overwrite"));
    QVERIFY(scope.prompt.messages.at(2).startsWith(
        "Error in recovery process: There seems to have been an error in saving data, the "
        "recovery process ran into some trouble"));
    QVERIFY(scope.prompt.messages.at(2).contains("full disk.\n The Corvane software will now launch"));

    QVERIFY(QDir(f.index).removeRecursively());
    QVERIFY(s->addData(samples(100, 10)));
    QVERIFY(f.save(s));
    QVERIFY(f.save(s));
    QCOMPARE(readAll(f.index + ".bakup"), backup);
}

// Index [block_1, block_3] with an unreadable block_2 beside them: a new
// block gets a name no other file has.
void tst_sensorindex::newBlockNeverTakesAnotherFile()
{
    fixture f;
    corvaneData *writer = f.make();
    QVERIFY(writer->addData(samples(0, 20000)));
    QVERIFY(writer->addData(samples(20000, 20000)));
    QVERIFY(writer->addData(samples(40000, 100)));
    QVERIFY(f.save(writer));
    const QByteArray third = readAll(f.path("block_3.corvanedata"));
    QVERIFY(writeAll(f.path("block_2.corvanedata"), "not a block"));
    QStringList lines = readLines(f.index);
    lines.removeAt(lines.indexOf(QRegularExpression("^block;.*block_2.*")));
    lines[lines.indexOf("Block Data;3")] = "Block Data;2";
    QVERIFY(writeLines(f.index, lines));

    corvaneData *s = f.make();
    QVERIFY(!f.load(s)); // block_2 is not named; it cannot be adopted either
    QCOMPARE(s->blockCount(), 2);
    QVERIFY(s->addData(samples(60000, 20000))); // fills block_3's room, then a new block
    QVERIFY(f.save(s));
    QCOMPARE(readAll(f.path("block_2.corvanedata")), QByteArray("not a block"));
    QVERIFY(readAll(f.path("block_3.corvanedata")).size() > third.size());
    QVERIFY(QFile::exists(f.path("block_4.corvanedata")));
    corvaneData *back = f.make();
    f.load(back);
    QVector<DataTransaction> all;
    back->getDataInInterval(0, endOfTime, all);
    QCOMPARE(all.size(), 20000 + 100 + 20000);
}

void tst_sensorindex::orphansAdoptedAndNumbered()
{
    fixture f;
    corvaneData *writer = f.make();
    QVERIFY(writer->addEvent(at(10), 1, eventTrace(0), eventTrace(0), eventTrace(0), eventType(0)));
    QVERIFY(writer->addEvent(at(30), 1, eventTrace(1), eventTrace(1), eventTrace(1), eventType(0)));
    QVERIFY(f.save(writer));
    // An event file written after the last save, with a higher number.
    arcEvent orphan(at(20), 1, eventTrace(7), eventTrace(7), eventTrace(7),
                    eventType(QStringLiteral("E33")), 1);
    QVERIFY(orphan.toFile(f.path("Event_7.corvaneevent")));

    corvaneData *s = f.make();
    QVERIFY(!f.load(s));
    QVector<arcEvent *> events;
    s->getEventPointersInInterval(0, endOfTime, events);
    QCOMPARE(events.size(), 3);
    QCOMPARE(events.at(1)->getStart(), at(20));
    QCOMPARE(events.at(1)->getType().name(), QStringLiteral("E33"));
    QVERIFY(s->addEvent(at(40), 1, eventTrace(2), eventTrace(2), eventTrace(2), eventType(0)));
    QVERIFY(QFile::exists(f.path("Event_8.corvaneevent")));
    QVERIFY(f.save(s));
    // The rewritten index names every file: the next load is clean.
    QVERIFY(f.load(f.make()));
}

// An orphan event file with the start of an indexed event cannot be adopted:
// it stays on disk, and loads neither report missing files nor rewrite the index.
void tst_sensorindex::refusedOrphanLeavesTheIndexAlone()
{
    fixture f;
    corvaneData *writer = f.make();
    QVERIFY(writer->addEvent(at(10), 1, eventTrace(0), eventTrace(0), eventTrace(0), eventType(0)));
    QVERIFY(f.save(writer));
    arcEvent twin(at(10), 1, eventTrace(7), eventTrace(7), eventTrace(7), eventType(0), 1);
    QVERIFY(twin.toFile(f.path("Event_7.corvaneevent")));
    const QByteArray twinBytes = readAll(f.path("Event_7.corvaneevent"));
    const QByteArray index = readAll(f.index);
    {
        QFile file(f.index);
        QVERIFY(file.open(QIODevice::Append));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                                 QFileDevice::FileModificationTime));
    }
    const QDateTime written = QFileInfo(f.index).lastModified();

    static QStringList log;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &m) { log << m; });
    for (int round = 0; round < 2; ++round) {
        log.clear();
        corvaneData *s = f.make();
        f.load(s);
        QCOMPARE(s->eventCount(), 1);
        QVERIFY(!s->hasUnsavedData());
        QVERIFY2(log.filter("some files where missing").isEmpty(), qPrintable(log.join('\n')));
    }
    qInstallMessageHandler(previous);
    QCOMPARE(readAll(f.index), index);
    QCOMPARE(QFileInfo(f.index).lastModified(), written);
    // New events take names of their own.
    corvaneData *s = f.stores.last().data();
    for (int n = 0; n < 8; ++n)
        QVERIFY(s->addEvent(at(20 + n), 1, eventTrace(1), eventTrace(1), eventTrace(1), eventType(0)));
    QCOMPARE(readAll(f.path("Event_7.corvaneevent")), twinBytes);
}

// An index naming three events and two blocks, and a folder that differs from
// it: what a load keeps, whether it reports missing files and rewrites the
// index, and whether the next load finds folder and index alike.
void tst_sensorindex::folderAgainstTheIndex_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("events");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<bool>("notFound");  // "Unable to find :" logged
    QTest::addColumn<bool>("rewritten"); // "some files where missing", index rewritten
    QTest::addColumn<bool>("reloaded");  // the next load's result
    QTest::addColumn<int>("reads");      // event files the load reads

    QTest::newRow("folder as the index says") << "none" << true << 3 << 2 << false << false << true << 0;
    QTest::newRow("indexed event file missing")
        << "remove" << false << 2 << 2 << true << true << true << 0;
    QTest::newRow("event file replaced by a folder of its name")
        << "folder" << false << 3 << 2 << false << false << false << 0;
    QTest::newRow("event file name differing in case")
        << "case" << false << 3 << 2 << true << true << true << 1;
    QTest::newRow("indexed event file with its extension in capitals")
        << "capitals" << true << 3 << 2 << false << false << true << 0;
    QTest::newRow("a second event file whose name differs only in case")
        << "case twin" << false << 3 << 2 << false << false << false << 0;
    QTest::newRow("two event lines with one start")
        << "one start" << false << 3 << 2 << false << true << true << 1;
    QTest::newRow("orphan block beside the indexed ones")
        << "orphan block" << false << 3 << 3 << false << true << true << 0;
    QTest::newRow("event file a link to a file")
        << "link" << true << 3 << 2 << false << false << true << 0;
    QTest::newRow("event file a link leading nowhere")
        << "broken link" << false << 2 << 2 << true << true << true << 0;
    QTest::newRow("hidden event file beside the indexed ones")
        << "hidden" << true << 3 << 2 << false << false << true << 0;
    // A listing that fails says nothing of the folder: each indexed file is
    // looked at on its own, as before there was a listing, and no file is adopted.
    QTest::newRow("folder that cannot be listed (EIO at opening it)")
        << "unlisted" << false << 3 << 2 << false << false << true << 0;
    QTest::newRow("folder whose listing fails part-way (EIO after two entries)")
        << "listing cut" << false << 3 << 2 << false << false << true << 0;
    QTest::newRow("folder that cannot be listed, an indexed event file missing")
        << "unlisted remove" << false << 2 << 2 << true << true << true << 0;
    // Nothing opens a FIFO: a reader would wait there for a writer for good.
    QTest::newRow("event file a FIFO") << "fifo" << false << 3 << 2 << false << false << false << 0;
    QTest::newRow("event file a FIFO, named by a line without summaries")
        << "fifo short" << false << 2 << 2 << false << true << true << 0;
    // Lines with fewer than six fields are read from their file: once per file.
    QTest::newRow("1,000 lines without summaries naming one event file")
        << "short lines" << false << 3 << 2 << false << true << true << 1;
    // Names as the per-file checks answer: a name whose bytes do not decode and
    // encode back to the same bytes matches nothing.
    QTest::newRow("event file renamed to bytes not UTF-8, the index naming its decoded name")
        << "not utf-8" << false << 2 << 2 << true << true << true << 0;
    QTest::newRow("orphan event file whose name is not UTF-8")
        << "orphan not utf-8" << true << 3 << 2 << false << false << true << 0;
    QTest::newRow("event file whose name is UTF-8 beyond ASCII")
        << "utf-8" << true << 3 << 2 << false << false << true << 0;
    // U+FEFF leading a name is part of it, not a byte order mark to drop.
    QTest::newRow("orphan event file whose name begins with U+FEFF")
        << "orphan feff" << false << 4 << 2 << false << true << true << 1;
}

void tst_sensorindex::folderAgainstTheIndex()
{
    QFETCH(QString, change);
    QFETCH(bool, loaded);
    QFETCH(int, events);
    QFETCH(int, blocks);
    QFETCH(bool, notFound);
    QFETCH(bool, rewritten);
    QFETCH(bool, reloaded);
    QFETCH(int, reads);

    fixture f;
    corvaneData *writer = f.make();
    QVERIFY(writer->addData(samples(0, 20000)));
    QVERIFY(writer->addData(samples(20000, 100)));
    for (int n = 0; n < 3; ++n)
        QVERIFY(writer->addEvent(at(10 * n + 5), 1, eventTrace(n), eventTrace(n), eventTrace(n),
                                 eventType(0)));
    QVERIFY(f.save(writer));
    QCOMPARE(writer->blockCount(), 2);
    const QString event1 = f.path("Event_1.corvaneevent");
    QVERIFY(QFile::exists(event1));
    // The index line of Event_1 with fewer than six fields: the event is read from its file.
    const auto withoutSummaries = [&](int copies) {
        QStringList lines = readLines(f.index);
        const int at1 = lines.indexOf(QRegularExpression("^Event;.*;Event_1\\.corvaneevent;.*"));
        if (at1 < 0)
            return false;
        const QString line = lines.at(at1).split(';').mid(0, 5).join(';');
        lines.removeAt(at1);
        for (int k = 0; k < copies; ++k)
            lines.insert(at1, line);
        return writeLines(f.index, lines);
    };
    std::unique_ptr<failingListings> failing;
    std::unique_ptr<fifoWatch> watch;

    if (change == "remove" || change == "unlisted remove") {
        QVERIFY(QFile::remove(event1));
    } else if (change == "folder") {
        QVERIFY(QFile::remove(event1));
        QVERIFY(QDir().mkpath(event1));
    } else if (change == "case") {
        QVERIFY(QFile::rename(event1, f.path("event_1.CORVANEEVENT")));
    } else if (change == "capitals") {
        QVERIFY(QFile::rename(event1, f.path("Event_1.CORVANEEVENT")));
        QByteArray bytes = readAll(f.index);
        bytes.replace("Event_1.corvaneevent", "Event_1.CORVANEEVENT");
        QVERIFY(writeAll(f.index, bytes));
    } else if (change == "case twin") {
        QVERIFY(QFile::copy(event1, f.path("event_1.corvaneevent")));
    } else if (change == "one start") {
        QStringList lines = readLines(f.index);
        const int at2 = lines.indexOf(QRegularExpression("^Event;.*;Event_2\\.corvaneevent;.*"));
        QVERIFY(at2 > 0);
        QStringList fields = lines.at(at2).split(';');
        fields[3] = QString::number(at(15));
        lines[at2] = fields.join(';');
        QVERIFY(writeLines(f.index, lines));
    } else if (change == "orphan block") {
        dataBlock block;
        QVERIFY(block.insert(samples(30000, 50), nullptr, nullptr));
        QVERIFY(block.toFile(f.folder, "block_3.corvanedata"));
    } else if (change == "link") {
        QVERIFY(QFile::rename(event1, f.tmp.path() + "/kept.corvaneevent"));
        QVERIFY(QFile::link(f.tmp.path() + "/kept.corvaneevent", event1));
    } else if (change == "broken link") {
        QVERIFY(QFile::remove(event1));
        QVERIFY(QFile::link(f.tmp.path() + "/nothing.corvaneevent", event1));
    } else if (change == "hidden") {
        arcEvent hidden(at(7), 1, eventTrace(5), eventTrace(5), eventTrace(5), eventType(0), 1);
        QVERIFY(hidden.toFile(f.path(".Event_9.corvaneevent")));
    } else if (change == "fifo" || change == "fifo short") {
        QVERIFY(QFile::remove(event1));
        QCOMPARE(::mkfifo(QFile::encodeName(event1).constData(), 0600), 0);
        if (change == "fifo short")
            QVERIFY(withoutSummaries(1));
        watch.reset(new fifoWatch(event1));
    } else if (change == "short lines") {
        QVERIFY(withoutSummaries(1000));
    } else if (change == "not utf-8") {
        QVERIFY(f.renameToBytes(event1, "Event_1\xff.corvaneevent"));
        QByteArray bytes = readAll(f.index);
        bytes.replace("Event_1.corvaneevent", QString::fromUtf8("Event_1\xff.corvaneevent").toUtf8());
        QVERIFY(bytes.contains("Event_1\xef\xbf\xbd.corvaneevent"));
        QVERIFY(writeAll(f.index, bytes));
    } else if (change == "orphan not utf-8") {
        arcEvent orphan(at(7), 1, eventTrace(5), eventTrace(5), eventTrace(5), eventType(0), 1);
        QVERIFY(orphan.toFile(f.path("kept.corvaneevent")));
        QVERIFY(f.renameToBytes(f.path("kept.corvaneevent"), "Event_9\xed\xa0\x80.corvaneevent"));
        QVERIFY(f.copyToBytes(event1, "Event_8\xff.corvaneevent"));
    } else if (change == "orphan feff") {
        arcEvent orphan(at(7), 1, eventTrace(5), eventTrace(5), eventTrace(5), eventType(0), 1);
        QVERIFY(orphan.toFile(f.path(QChar(0xFEFF) + QStringLiteral("Event_9.corvaneevent"))));
    } else if (change == "utf-8") {
        const QString name = QStringLiteral("Event_1\u00e9\u6f22.corvaneevent");
        QVERIFY(QFile::rename(event1, f.path(name)));
        QByteArray bytes = readAll(f.index);
        bytes.replace("Event_1.corvaneevent", name.toUtf8());
        QVERIFY(writeAll(f.index, bytes));
    }
    if (change == "unlisted" || change == "unlisted remove")
        failing.reset(new failingListings(EIO, -1));
    else if (change == "listing cut")
        failing.reset(new failingListings(EIO, 2));
    const QByteArray index = readAll(f.index);

    static QStringList log;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &m) { log << m; });
    log.clear();
    const quint64 readsBefore = arcEvent::fileReads();
    corvaneData *s = f.make();
    const bool result = f.load(s);
    const quint64 firstReads = arcEvent::fileReads() - readsBefore;
    const QStringList firstLog = log;
    failing.reset();
    const QByteArray afterFirst = readAll(f.index);
    // The events' samples: asked from their files.
    QVector<arcEvent *> held;
    s->getEventPointersInInterval(0, endOfTime, held);
    for (arcEvent *e : qAsConst(held))
        e->getFullSamples();
    log.clear();
    const bool second = f.load(f.make());
    qInstallMessageHandler(previous);

    QCOMPARE(result, loaded);
    QCOMPARE(s->eventCount(), events);
    QCOMPARE(s->blockCount(), blocks);
    QCOMPARE(!firstLog.filter("Unable to find :").isEmpty(), notFound);
    QCOMPARE(!firstLog.filter("some files where missing").isEmpty(), rewritten);
    QCOMPARE(afterFirst != index, rewritten);
    QCOMPARE(second, reloaded);
    QCOMPARE(int(firstReads), reads);
    // A listing that failed is logged once, with its error.
    const QStringList unlisted = firstLog.filter("cannot list");
    QCOMPARE(unlisted.size(), change.startsWith("unlisted") || change == "listing cut" ? 1 : 0);
    if (!unlisted.isEmpty())
        QVERIFY2(unlisted.first().contains(qt_error_string(EIO)), qPrintable(unlisted.first()));
    if (change == "fifo short")
        QVERIFY2(!firstLog.filter("not a regular file").isEmpty(), qPrintable(firstLog.join('\n')));
    if (watch)
        QCOMPARE(watch->stop(), 0);
    // Nothing the index names is left without its file after a rewrite.
    if (rewritten) {
        const QStringList lines = readLines(f.index);
        QCOMPARE(lines.filter(QRegularExpression("^Event;")).size(), events);
        QCOMPARE(lines.filter(QRegularExpression("^block;")).size(), blocks);
    }
    // The closing save keeps every event held.
    QVERIFY(f.save(s));
    QCOMPARE(readLines(f.index).filter(QRegularExpression("^Event;")).size(), events);

    // The listing answers as the checks of one file each that it stands for.
    const sensorIndexFormat::folderListing listing(f.folder);
    QVERIFY(listing.isListed());
    QStringList named = readLines(f.index).filter(QRegularExpression("^Event;"));
    named += QString::fromUtf8(index).split('\n').filter(QRegularExpression("^Event;"));
    for (const QString &line : qAsConst(named)) {
        const QString name = line.split(';').value(2);
        QVERIFY2(listing.exists(name) == QFileInfo::exists(f.path(name)), qPrintable(name));
    }
    for (const QString &extension : {arcEvent::fileExtension(), dataBlock::fileExtension()})
        QCOMPARE(listing.filesEndingIn(extension),
                 QDir(f.folder).entryList(QStringList{"*" + extension}, QDir::Files).size());
}

void tst_sensorindex::cancelledAdoptionKeepsWhatWasAdopted()
{
    fixture f;
    for (int n = 0; n < 5; ++n) {
        arcEvent e(at(10 * n), 1, eventTrace(n), eventTrace(n), eventTrace(n), eventType(0), 1);
        QVERIFY(e.toFile(f.path(QStringLiteral("Event_%1.corvaneevent").arg(n))));
    }
    promptScope scope;
    scope.prompt.state->cancelAfter = 2;
    corvaneData *s = f.make();
    QVERIFY(s->loadFromFolder(f.folder));
    QCOMPARE(scope.prompt.state->titles, QStringList{"Integrity check"});
    QCOMPARE(s->eventCount(), 2);
    QVERIFY(s->hasUnsavedData());
}

// An index naming an event file numbered at the top of the int range: new
// events get other names and that file stays as it is.
void tst_sensorindex::eventNumberAtTheTopOfTheRange()
{
    fixture f;
    const QString top = QStringLiteral("Event_2147483647.corvaneevent");
    arcEvent e(at(10), 1, eventTrace(5), eventTrace(5), eventTrace(5), eventType(0), 1);
    QVERIFY(e.toFile(f.path(top)));
    const QByteArray kept = readAll(f.path(top));
    QVERIFY(writeLines(f.index, indexWith({"Event Data;1",
                                           QStringLiteral("Event;x;%1;%2;E11;0;1").arg(top).arg(at(10)),
                                           "End Events;"})));
    corvaneData *s = f.make();
    QVERIFY(f.load(s));
    for (int n = 0; n < 2; ++n)
        QVERIFY(s->addEvent(at(20 + n), 1, eventTrace(n), eventTrace(n), eventTrace(n), eventType(0)));
    QVERIFY(f.save(s));
    QCOMPARE(readAll(f.path(top)), kept);
    QCOMPARE(s->eventCount(), 3);
    QVERIFY(f.load(f.make()));
}

// Lines of "reanalysis.dat" without their summaries (fewer than six fields) are
// read from the event files they name: each file once in an open, however many
// lines name it (index.dat: folderAgainstTheIndex).
void tst_sensorindex::linesWithoutSummariesReadEachFileOnce_data()
{
    QTest::addColumn<QStringList>("names"); // named in turn by the lines
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("reads");
    QTest::addColumn<int>("events"); // reanalysed events then held

    QTest::newRow("1,000 lines naming one event file") << QStringList{"Event_0.corvaneevent"} << 1000 << 1 << 1;
    QTest::newRow("1,000 lines naming two event files in turn")
        << QStringList{"Event_0.corvaneevent", "Event_1.corvaneevent"} << 1000 << 2 << 2;
    QTest::newRow("1,000 lines naming a file that is not there")
        << QStringList{"Event_7.corvaneevent"} << 1000 << 1 << 0;
}

void tst_sensorindex::linesWithoutSummariesReadEachFileOnce()
{
    QFETCH(QStringList, names);
    QFETCH(int, lines);
    QFETCH(int, reads);
    QFETCH(int, events);

    fixture f;
    corvaneData *writer = f.make();
    for (int n = 0; n < 2; ++n)
        QVERIFY(writer->addEvent(at(10 * n + 5), 1, eventTrace(n), eventTrace(n), eventTrace(n),
                                 eventType(0)));
    QVERIFY(f.save(writer));
    corvaneData *s = f.make();
    QVERIFY(f.load(s)); // every event file indexed: the reanalysis open adopts none
    const QString path = f.path(corvaneData::reanalysisFileName());
    QStringList text{"Arc detect reanalysis file ;V1.0.0", QStringLiteral("Event Data;%1").arg(lines)};
    for (int k = 0; k < lines; ++k)
        text << QStringLiteral("Event;/%1/;%2;%3;E11").arg(serial, names.at(k % names.size())).arg(at(5));
    text << "End Events;";
    QVERIFY(writeLines(path, text));

    const quint64 before = arcEvent::fileReads();
    QVERIFY(s->loadReanalysisFile(f.folder, path));
    QCOMPARE(int(arcEvent::fileReads() - before), reads);
    sensorConfiguration settings;
    settings.setDefaults();
    QVERIFY(s->saveReanalysisFile(settings, f.base, QLatin1Char('/') + serial));
    QCOMPARE(readLines(path).filter(QRegularExpression("^Event;")).size(), events);
}

// ---------------------------------------------------------------------------
// Reanalysis

void tst_sensorindex::reanalyseRuns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<QString>("expected"); // "start-end:avgV" by sample index

    QTest::newRow("all below") << "5x100" << 10.0 << "";
    QTest::newRow("threshold above every sample") << "20x30 5x60" << 1000.0 << "";
    QTest::newRow("a sample at the threshold opens") << "10x3 5x60" << 10.0 << "0-52:";
    QTest::newRow("5 s silence, then a low sample") << "20x30 gap50 5x1" << 10.0 << "0-80:20";
    QTest::newRow("exactly 5.0 s after the last high sample") << "20x30 gap49 5x1" << 10.0
                                                              << "0-79:20";
    QTest::newRow("4.9 s: taken in, run goes on") << "20x30 gap48 5x1 20x10" << 10.0 << "";
    QTest::newRow("RF off with samples still coming")
        << "20x30 5x100" << 10.0 << QStringLiteral("0-79:%1").arg((30 * 20.0 + 49 * 5.0) / 79);
    QTest::newRow("run open at the end") << "20x30" << 10.0 << "";
    QTest::newRow("two runs") << "20x10 5x60 30x10 5x60" << 10.0 << "0-59:;70-129:";
    QTest::newRow("across a day border") << "20x10 gap863990 20x10 5x60" << 10.0
                                         << QStringLiteral("0-864059:%1").arg((400.0 + 245.0) / 69);
    QTest::newRow("last sample exactly one day after the first") << "20x10 gap863990 5x1"
                                                                 << 10.0 << "0-864000:20";
}

void tst_sensorindex::reanalyseRuns()
{
    QFETCH(QString, pattern);
    QFETCH(double, threshold);
    QFETCH(QString, expected);

    fixture f;
    corvaneData *s = f.make();
    QVERIFY(s->addData(voltageStream(pattern)));
    const QVector<runRecord> recorded = s->getRunsInInterval(0, endOfTime);
    QVERIFY(s->setRFONThreshold(threshold));

    const QVector<runRecord> runs = s->getReanalysisRunsInInterval(0, endOfTime);
    QStringList got;
    for (const runRecord &r : runs)
        got.append(QStringLiteral("%1-%2").arg((r.getStart() - t0) / period).arg((r.getEnd() - t0) / period));
    QStringList want;
    for (const QString &e : expected.split(';', Qt::SkipEmptyParts))
        want.append(e.section(':', 0, 0));
    QCOMPARE(got, want);
    for (int i = 0; i < runs.size(); ++i) {
        const QString avg = expected.split(';').at(i).section(':', 1);
        if (!avg.isEmpty())
            QVERIFY(qAbs(runs.at(i).getAverageVoltage() - avg.toDouble()) < 1e-4);
    }
    QVERIFY(s->isShowingReanalysis());
    // The recorded runs are untouched.
    QCOMPARE(s->getRunsInInterval(0, endOfTime).size(), recorded.size());
}

// A time span that reaches far beyond the samples (a damaged index line) is
// not walked one empty day at a time; runs a year apart are both found.
void tst_sensorindex::reanalysisSkipsEmptyStretches()
{
    fixture f;
    dataBlock block;
    QVERIFY(block.insert(voltageStream("20x30 5x60"), nullptr, nullptr));
    QVERIFY(block.toFile(f.folder, "block_1.corvanedata"));
    QVERIFY(writeLines(f.index, indexWith({"Block Data;1",
                                           QStringLiteral("block;x;block_1.corvanedata;%1;%2")
                                               .arg(t0)
                                               .arg(endOfTime),
                                           "End Blocks;"})));
    corvaneData *s = f.make();
    QVERIFY(f.load(s));
    QCOMPARE(s->getEndTime(), endOfTime);
    const qint64 year = 365LL * 864000;
    QVERIFY(s->addData(voltageStream(QStringLiteral("gap%1 20x30 5x60").arg(year))));

    QVERIFY(s->setRFONThreshold(10.0));
    const QVector<runRecord> runs = s->getReanalysisRunsInInterval(0, endOfTime);
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(0).getStart(), at(0));
    QCOMPARE(runs.at(0).getEnd(), at(79));
    QCOMPARE(runs.at(1).getStart(), at(year));
    QCOMPARE(runs.at(1).getEnd(), at(year + 79));
}

void tst_sensorindex::reanalyseEventMarks_data()
{
    QTest::addColumn<qint64>("offset"); // event start - run start, microseconds
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("skipMs");
    QTest::addColumn<QString>("expected");

    // Run start R = at(0); margin b = 100 ms; skip s = 1 s.
    QTest::newRow("just before R - b") << qint64(-100001) << "E22" << 1000 << "E11";
    QTest::newRow("at R - b") << qint64(-100000) << "E22" << 1000 << "NOTANEVENT";
    QTest::newRow("at R + s") << qint64(1000000) << "E22" << 1000 << "NOTANEVENT";
    QTest::newRow("after R + s") << qint64(1000001) << "E22" << 1000 << "E11";
    QTest::newRow("after the last run") << qint64(20000000) << "E22" << 1000 << "SNAP";
    QTest::newRow("switch-on events are never marked") << qint64(0) << "E_ON" << 1000 << "E_ON";
    QTest::newRow("skip 0 marks nothing") << qint64(-100000) << "E22" << 0 << "E11";
}

void tst_sensorindex::reanalyseEventMarks()
{
    QFETCH(qint64, offset);
    QFETCH(QString, type);
    QFETCH(int, skipMs);
    QFETCH(QString, expected);

    fixture f;
    promptScope scope;
    corvaneData *s = f.make();
    QVERIFY(s->addData(voltageStream("20x30 5x60"))); // one run from at(0) to at(79)
    addDipEvent(s, quint64(qint64(t0) + offset), type);
    sensorConfiguration settings = reanalysisSettings(quint32(skipMs));
    s->reanalyseWithConfiguration(&settings);
    QVERIFY(scope.prompt.state->titles.contains("Reanalysing Event Data"));

    QVector<arcEvent *> events;
    const QVector<eventType> all{eventType(QStringLiteral("E11")), eventType(QStringLiteral("E22")),
                                 eventType(QStringLiteral("E_ON")),
                                 eventType(QStringLiteral("NOTANEVENT")),
                                 eventType(QStringLiteral("SNAP"))};
    QVERIFY(s->getReanalysisEventsInInterval(0, endOfTime, all, events));
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.at(0)->getType().name(), expected);
    // The recorded event keeps the sensor's type.
    QVERIFY(s->getEventsInInterval(0, endOfTime, all, events));
    QCOMPARE(events.at(0)->getType().name(), type);

    // A null configuration zeroes the analysis settings and keeps the threshold.
    s->reanalyseWithConfiguration(nullptr);
    QVERIFY(s->getAnalysisConfiguration() == sensorConfiguration());
    QCOMPARE(s->getRfOnThreshold(), 10.0);
}

void tst_sensorindex::reanalysisFileRoundTrip()
{
    fixture f;
    promptScope scope;
    const QString recordedRun =
        QStringLiteral("RFONEVENT;%1;%2;0;DefaultRecipe").arg(at(5)).arg(at(25));
    QVERIFY(writeLines(f.index, indexWith({recordedRun})));
    corvaneData *a = f.make();
    QVERIFY(f.load(a));
    QVERIFY(a->addData(voltageStream("20x30 5x60 30x20 5x60")));
    addDipEvent(a, at(-1), "E22");
    addDipEvent(a, at(200), "E23");
    QVERIFY(f.save(a));
    const QStringList recordedRuns = linesWith(readLines(f.index), "RFONEVENT");
    QVERIFY(recordedRuns.size() > 1); // the loaded run and the tracker's
    sensorConfiguration settings = reanalysisSettings(1000);
    settings.eventPoints = 77;
    settings.pulsePeriodMax = 999;
    a->setReanalysisConfiguration(settings);
    a->reanalyseWithConfiguration(&settings);
    QVERIFY(!a->saveReanalysisFile(settings, f.base, "/missing/"));
    QVERIFY(!QFile::exists(f.base + "/missing/reanalysis.dat"));
    QVERIFY(a->saveReanalysisFile(settings, f.base, "/" + serial + "/"));
    QVERIFY(f.save(a));

    const QStringList lines = readLines(f.path("reanalysis.dat"));
    QCOMPARE(lines.at(0), QStringLiteral("Arc detect reanalysis file ;V1.0.0"));
    QVERIFY(lines.at(1).startsWith("Configuration;"));
    QCOMPARE(lines.at(21), QStringLiteral("End Config;"));
    QCOMPARE(linesWith(lines, "RFONEVENT").size(), 2);
    QVERIFY(lines.contains("Event Data;2"));
    QCOMPARE(lines.last(), QStringLiteral("End Events;"));
    // The sensor index keeps the recorded runs.
    QCOMPARE(linesWith(readLines(f.index), "RFONEVENT"), recordedRuns);

    corvaneData *b = f.make();
    QVERIFY(f.load(b));
    QVERIFY(!b->loadReanalysisFile(f.folder, f.path("nothing.dat")));
    QVERIFY(!b->hasReanalysisResults());
    QCOMPARE(b->eventCount(), 2);
    QCOMPARE(b->runCount(), recordedRuns.size());

    QVERIFY(b->loadReanalysisFile(f.folder, f.path("reanalysis.dat")));
    sensorConfiguration read;
    b->getCurrentConfiguration(read);
    QCOMPARE(read.eventPoints, quint32(77));
    QCOMPARE(read.pulsePeriodMax, quint32(999));
    QCOMPARE(read.eventMaxLength[2], quint32(500));
    QVERIFY(b->isShowingReanalysis());
    const QVector<runRecord> ra = a->getReanalysisRunsInInterval(0, endOfTime);
    const QVector<runRecord> rb = b->getReanalysisRunsInInterval(0, endOfTime);
    QCOMPARE(rb.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(rb.at(i).getStart(), ra.at(i).getStart());
        QCOMPARE(rb.at(i).getEnd(), ra.at(i).getEnd());
    }
    const QVector<eventType> all{eventType(QStringLiteral("E11")), eventType(QStringLiteral("E22")),
                                 eventType(QStringLiteral("E23")),
                                 eventType(QStringLiteral("NOTANEVENT")),
                                 eventType(QStringLiteral("SNAP"))};
    QVector<arcEvent *> events;
    QVERIFY(b->getReanalysisEventsInInterval(0, endOfTime, all, events));
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0)->getType().name(), QStringLiteral("NOTANEVENT"));
    QCOMPARE(events.at(1)->getType().name(), QStringLiteral("SNAP"));
    // Recorded runs and events stay what the index holds.
    QCOMPARE(b->getRunsInInterval(0, endOfTime).size(), recordedRuns.size());
    QVERIFY(b->getEventsInInterval(0, endOfTime, all, events));
    QCOMPARE(events.at(0)->getType().name(), QStringLiteral("E22"));
}

// An event whose file could not be written cannot be named in the reanalysis
// file: the save says so.
void tst_sensorindex::reanalysisFileReportsEventsLeftOut()
{
    fixture f;
    promptScope scope;
    corvaneData s(f.folder + "/missing", serial, "CH-A", "10.1.2.3", "80");
    QVERIFY(s.addData(voltageStream("20x30 5x60")));
    addDipEvent(&s, at(300), "E22");
    sensorConfiguration settings = reanalysisSettings(1000);
    s.reanalyseWithConfiguration(&settings);
    QVERIFY(!s.saveReanalysisFile(settings, f.base, "/" + serial + "/"));
    QVERIFY(readLines(f.path("reanalysis.dat")).contains("Event Data;0"));
}

// Settings of "reanalysis.dat" that no conversion can take are refused where
// they are read (the store's own stay, a log line says so); the reanalysis
// with what was read is then well defined.
void tst_sensorindex::reanalysisFileSettingsOutOfRange_data()
{
    QTest::addColumn<QString>("threshold");
    QTest::newRow("above the int range") << "7.0025e9";
    QTest::newRow("below the int range") << "-7.0025e9";
    QTest::newRow("not a number") << "nan";
    QTest::newRow("infinite") << "inf";
    QTest::newRow("minus infinite") << "-inf";
}

void tst_sensorindex::reanalysisFileSettingsOutOfRange()
{
    QFETCH(QString, threshold);
    fixture f;
    promptScope scope;
    corvaneData *s = f.make();
    QVERIFY(s->addData(voltageStream("20x30 5x60"))); // one run, at(0) to at(69)
    addDipEvent(s, at(50), "E22");
    QVERIFY(f.save(s));
    QVERIFY(writeLines(f.path("reanalysis.dat"),
                       {"Arc detect reanalysis file ;V1.0.0", "Configuration;1797504872628000",
                        "Signal Base Threshold;" + threshold, "Refresh Rate;-2147483648",
                        "Voltage Factor;nan", "Current Factor;-inf", "Noise Filter Length;4294967295",
                        "Event1 Max Length;4294967295", "Event1 Min Amplitude;4294967295",
                        "Event2 Max Length;4294967295", "Event2 Min Amplitude;4294967295",
                        "Event3 Max Length;4294967295", "Event3 Min Amplitude;4294967295",
                        "End Config;", "Event Data;0", "End Events;"}));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Signal Base Threshold.*refused"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Voltage Factor.*refused"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Current Factor.*refused"));
    QVERIFY(s->loadReanalysisFile(f.folder, f.path("reanalysis.dat")));

    sensorConfiguration read;
    s->getCurrentConfiguration(read);
    sensorConfiguration defaults;
    defaults.setDefaults();
    QCOMPARE(read.signalBaseThreshold, defaults.signalBaseThreshold);
    QCOMPARE(read.voltageFactor, defaults.voltageFactor);
    QCOMPARE(read.currentFactor, defaults.currentFactor);
    QCOMPARE(read.refreshRate, std::numeric_limits<qint32>::min());
    QCOMPARE(read.eventMaxLength[2], std::numeric_limits<quint32>::max());
    QCOMPARE(s->getRfOnThreshold(), defaults.signalBaseThreshold);

    // What the tile's reapply does: the whole trace is one bin and its band
    // takes every sample: a short event of the lowest amplitude class.
    s->reanalyseWithConfiguration(&read);
    QVector<arcEvent *> events;
    QVERIFY(s->getReanalysisEventsInInterval(0, endOfTime, everyType(), events));
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.at(0)->getType().name(), QStringLiteral("E11"));
}

// Settings that do not come from a file (the sensor's own) may hold any
// value: the reanalysis takes each as the nearest whole number it can.
void tst_sensorindex::reanalysisSettingsBeyondTheIntRange_data()
{
    QTest::addColumn<double>("threshold");
    QTest::addColumn<quint32>("limits"); // filter window, lengths and amplitudes
    QTest::addColumn<QString>("expected");
    const double inf = std::numeric_limits<double>::infinity();
    const quint32 top = std::numeric_limits<quint32>::max();
    QTest::newRow("threshold above the int range") << 7.0025e9 << 0u << "NOTANEVENT";
    QTest::newRow("threshold infinite") << inf << 0u << "NOTANEVENT";
    // The threshold is taken as unsigned: a negative one is above every baseline.
    QTest::newRow("threshold minus infinite") << -inf << 0u << "NOTANEVENT";
    QTest::newRow("threshold not a number: 0") << std::nan("") << 0u << "E11";
    QTest::newRow("limits at the top of their range") << 10.0 << top << "E11";
}

void tst_sensorindex::reanalysisSettingsBeyondTheIntRange()
{
    QFETCH(double, threshold);
    QFETCH(quint32, limits);
    QFETCH(QString, expected);
    fixture f;
    promptScope scope;
    corvaneData *s = f.make();
    addDipEvent(s, at(50), "E22");
    sensorConfiguration settings = reanalysisSettings(0);
    settings.signalBaseThreshold = threshold;
    if (limits) {
        settings.noiseFilterLength = limits;
        for (int i = 0; i < 3; ++i) {
            settings.eventMaxLength[i] = limits;
            settings.eventMinAmplitude[i] = limits;
        }
    }
    s->reanalyseWithConfiguration(&settings);
    QVector<arcEvent *> events;
    QVERIFY(s->getReanalysisEventsInInterval(0, endOfTime, everyType(), events));
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.at(0)->getType().name(), expected);
}

// Runs and events past the middle of the time range: the marking window
// around a run start holds the event at that start.
void tst_sensorindex::reanalysisAtTheTopOfTheTimeRange()
{
    fixture f;
    promptScope scope;
    corvaneData *s = f.make();
    const quint64 top = (quint64(1) << 63) + 50;
    QVector<DataTransaction> stream = voltageStream("20x30 5x60");
    for (DataTransaction &d : stream)
        d.time = d.time - t0 + top;
    QVERIFY(s->addData(stream));
    addDipEvent(s, top, "E22");
    addDipEvent(s, top + 40 * period, "E22");
    sensorConfiguration settings = reanalysisSettings(1000); // margin 100 ms, skip 1 s
    s->reanalyseWithConfiguration(&settings);
    QCOMPARE(s->getReanalysisRunsInInterval(0, endOfTime).size(), 1);
    QVector<arcEvent *> events;
    QVERIFY(s->getReanalysisEventsInInterval(0, endOfTime, everyType(), events));
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0)->getType().name(), QStringLiteral("NOTANEVENT"));
    QCOMPARE(events.at(1)->getType().name(), QStringLiteral("E11"));
}

// Damaged blocks whose samples lie across the whole recording, one day apart
// and more: the runs found are those of the same samples in order.
void tst_sensorindex::reanalysisOverManyDamagedBlocks()
{
    const int count = 3000;
    const int blockCount = 37;
    const quint64 step = 129600000000ULL; // a day and a half
    QVector<DataTransaction> all;
    for (int i = 0; i < count; ++i) {
        DataTransaction d = sample(i, 0, (i / 3) % 2 ? 60.0 + i % 5 : 1.0);
        d.time = t0 + quint64(i) * step + quint64(i % 7) * 1000; // some windows stay empty
        all.append(d);
    }

    fixture plain;
    corvaneData *a = plain.make();
    QVERIFY(a->addData(all));
    QVERIFY(a->setRFONThreshold(10.0));
    const QVector<runRecord> expected = a->getReanalysisRunsInInterval(0, endOfTime);
    QCOMPARE(expected.size(), count / 6 - 1); // the last run is open at the end

    fixture damaged;
    QStringList lines{"Block Data;" + QString::number(blockCount)};
    for (int b = 0; b < blockCount; ++b) {
        QVector<DataTransaction> part;
        for (int i = b; i < count; i += blockCount)
            part.append(all.at(i));
        dataBlock block;
        QVERIFY(block.insert(part, nullptr, nullptr));
        const QString name = QStringLiteral("block_%1.corvanedata").arg(b + 1);
        QVERIFY(block.toFile(damaged.folder, name));
        lines << QStringLiteral("block;x;%1;%2;%3").arg(name).arg(part.first().time).arg(part.last().time);
    }
    lines << "End Blocks;";
    QVERIFY(writeLines(damaged.index, indexWith(lines)));
    corvaneData *b = damaged.make();
    QVERIFY(damaged.load(b));
    QVERIFY(b->setRFONThreshold(10.0));
    const QVector<runRecord> runs = b->getReanalysisRunsInInterval(0, endOfTime);
    QCOMPARE(runs.size(), expected.size());
    for (int i = 0; i < runs.size(); ++i) {
        QCOMPARE(runs.at(i).getStart(), expected.at(i).getStart());
        QCOMPARE(runs.at(i).getEnd(), expected.at(i).getEnd());
        QCOMPARE(runs.at(i).getAverageVoltage(), expected.at(i).getAverageVoltage());
        QCOMPARE(runs.at(i).getAverageCurrent(), expected.at(i).getAverageCurrent());
    }
}

QTEST_GUILESS_MAIN(tst_sensorindex)
#include "tst_sensorindex.moc"
