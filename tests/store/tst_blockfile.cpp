#include <QtTest>

#include "dataBlock.h"
#include "rfOnTracker.h"
#include "runRecord.h"
#include "storetestutil.h"

#include <QTemporaryDir>
#include <atomic>
#include <future>

using namespace storetest;

class tst_blockfile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void writtenBytes();
    void readers_data();
    void readers();
    void insertRules_data();
    void insertRules();
    void fullBlockTakesNoMore();
    void busyBlockStoresNothing();
    void saveSamplesDroppedUnderTheLock();
    void copiesShareState();
    void unloadLifecycle();
    void unreadableFileIsNeverOverwritten_data();
    void unreadableFileIsNeverOverwritten();
    void failedWriteStaysUnsaved();

private:
    QString path(const QString &name) const { return dir->filePath(name); }
    QScopedPointer<QTemporaryDir> dir;
};

// Every field distinct, so a swapped or shifted field shows.
static DataTransaction fullRecord(quint64 t)
{
    DataTransaction s(t, 1.5, 2.5, 3.5, 6, 7.5, 8, 9.5, 10.5, 11.5, 12.5, 13.5, 14.5, 15,
                      16.5, 17.5, 18.5, 19.5, 20.5, 21.5, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
                      5.5);
    return s;
}

static QVector<DataTransaction> records(int n, quint64 first = t0)
{
    QVector<DataTransaction> out;
    for (int i = 0; i < n; ++i)
        out.append(fullRecord(first + quint64(i) * period));
    return out;
}

// Header "version, 0, count" then records in the given layout, as older
// writers produced them.
static QByteArray blockBytes(qint32 version, qint32 count, const QVector<DataTransaction> &recs,
                             int layout)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << version << qint32(0) << count;
    for (const DataTransaction &r : recs)
        r.writeToStream(layout, out);
    return bytes;
}

static void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

static QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void tst_blockfile::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

void tst_blockfile::writtenBytes()
{
    dataBlock block;
    const QVector<DataTransaction> recs = records(3);
    QVERIFY(block.insert(recs, nullptr, nullptr));
    QVERIFY(block.toFile(dir->path(), "block_1.corvanedata"));
    QVERIFY(!block.isUnsaved());
    QCOMPARE(block.getPath(), path("block_1.corvanedata"));

    const QByteArray bytes = readFile(path("block_1.corvanedata"));
    QCOMPARE(bytes.size(), 12 + 196 * 3);
    QCOMPARE(bytes, blockBytes(4, 3, recs, 4));

    dataBlock back;
    QVERIFY(back.fromFile(dir->path(), path("block_1.corvanedata")));
    QCOMPARE(back.sampleCount(), 3);
    QVector<DataTransaction> out;
    QVERIFY(back.searchData(out, 0, ~0ULL));
    QCOMPARE(out, recs);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(out.at(i).frequency, 5.5);
}

// Layouts 1 to 3 are read; damaged files are reported and keep only the complete
// records before the damage.
void tst_blockfile::readers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("kept");

    const QVector<DataTransaction> five = records(5);
    for (int layout = 1; layout <= 3; ++layout)
        QTest::addRow("layout %d", layout) << blockBytes(layout, 5, five, layout) << true << 5;
    QTest::newRow("no samples") << blockBytes(4, 0, {}, 4) << true << 0;

    // Records out of order on disk come back sorted.
    QVector<DataTransaction> shuffled = five;
    std::swap(shuffled[0], shuffled[4]);
    QTest::newRow("unsorted") << blockBytes(4, 5, shuffled, 4) << true << 5;

    QByteArray truncated = blockBytes(4, 100, records(41), 4);
    truncated.chop(98);
    QTest::newRow("truncated: 40 whole records and half of one") << truncated << false << 40;
    QTest::newRow("version 7") << blockBytes(7, 5, five, 4) << false << 0;
    // A header count that does not match the file keeps the records it holds.
    QTest::newRow("negative count") << blockBytes(4, -1, five, 4) << false << 5;
    QTest::newRow("count above the block limit") << blockBytes(4, 20001, five, 4) << false << 5;
    QTest::newRow("count above the records held") << blockBytes(4, 9, five, 4) << false << 5;
    QTest::newRow("count below the records held") << blockBytes(4, 3, five, 4) << false << 5;
    QTest::newRow("layout 2, count above the block limit") << blockBytes(2, 70000, five, 2)
                                                           << false << 5;
    QTest::newRow("header cut") << blockBytes(4, 5, {}, 4).left(7) << false << 0;
}

void tst_blockfile::readers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(int, kept);
    writeFile(path("b.corvanedata"), bytes);

    dataBlock block;
    block.setFileInfo(dir->path(), path("b.corvanedata"), 11, 22);
    QCOMPARE(block.reload(), ok);
    QVector<DataTransaction> out;
    block.searchData(out, 0, ~0ULL);
    QCOMPARE(out.size(), kept);
    if (kept > 0) {
        QVERIFY(block.isLoaded());
        QCOMPARE(block.sampleCount(), kept);
        QCOMPARE(block.getStartTime(), t0);
        QCOMPARE(block.getEndTime(), at(kept - 1));
        for (int i = 0; i < kept; ++i)
            QCOMPARE(out.at(i).time, at(i));
    } else if (ok) {
        QCOMPARE(block.getStartTime(), quint64(11)); // an empty file leaves the span
        QCOMPARE(block.getEndTime(), quint64(22));
    } else {
        QVERIFY(!block.isLoaded());
        QCOMPARE(block.getPath(), path("b.corvanedata")); // still knows its file
    }
}

// Two batches of time indexes; the expected list holds the time indexes in list
// order, the span is min..max of what the block holds. Only samples the block
// takes reach the tracker, which warns about an older one.
void tst_blockfile::insertRules_data()
{
    QTest::addColumn<QVector<int>>("first");
    QTest::addColumn<QVector<int>>("second");
    QTest::addColumn<QVector<int>>("expected");
    QTest::addColumn<int>("startIndex");
    QTest::addColumn<int>("endIndex");
    QTest::addColumn<bool>("trackerWarns");
    QTest::newRow("duplicate inside a batch") << QVector<int>{1, 2, 2, 3} << QVector<int>{}
                                              << QVector<int>{1, 2, 3} << 1 << 3 << false;
    QTest::newRow("equal to the last one is dropped")
        << QVector<int>{1, 2, 3} << QVector<int>{3} << QVector<int>{1, 2, 3} << 1 << 3 << false;
    QTest::newRow("older, not present: appended, span keeps every sample")
        << QVector<int>{5, 6, 7} << QVector<int>{2} << QVector<int>{5, 6, 7, 2} << 2 << 7 << true;
    QTest::newRow("older and present is dropped")
        << QVector<int>{5, 6, 7} << QVector<int>{6, 8} << QVector<int>{5, 6, 7, 8} << 5 << 8
        << false;
}

void tst_blockfile::insertRules()
{
    QFETCH(QVector<int>, first);
    QFETCH(QVector<int>, second);
    QFETCH(QVector<int>, expected);
    QFETCH(int, startIndex);
    QFETCH(int, endIndex);
    QFETCH(bool, trackerWarns);

    auto batch = [](const QVector<int> &idx) {
        QVector<DataTransaction> out;
        for (int i : idx)
            out.append(sample(at(i), 50.0));
        return out;
    };
    dataBlock block;
    rfOnTracker tracker;
    QList<runRecord> runs;
    QVERIFY(block.insert(batch(first), &tracker, &runs));
    if (trackerWarns)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("OLDER than last sample processed"));
    if (!second.isEmpty())
        QVERIFY(block.insert(batch(second), &tracker, &runs));
    QVector<DataTransaction> out;
    QVERIFY(block.searchData(out, 0, ~0ULL));
    QCOMPARE(out.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(out.at(i).time, at(expected.at(i)));
    QCOMPARE(block.sampleCount(), expected.size());
    QCOMPARE(block.getStartTime(), at(startIndex));
    QCOMPARE(block.getEndTime(), at(endIndex));
    QVERIFY(block.isUnsaved());
    // The tracker saw the newest sample the block took.
    QCOMPARE(tracker.lastSample().time, at(*std::max_element(expected.begin(), expected.end())));
}

void tst_blockfile::fullBlockTakesNoMore()
{
    dataBlock block;
    QVector<DataTransaction> batch;
    for (int i = 0; i < dataBlock::maxSamplesPerBlock + 5; ++i)
        batch.append(sample(at(i), 1.0));
    int consumed = -1;
    QCOMPARE(block.insertFrom(batch, 0, nullptr, nullptr, &consumed), dataBlock::Inserted);
    QCOMPARE(consumed, dataBlock::maxSamplesPerBlock);
    QVERIFY(block.isFull());
    QCOMPARE(block.getEndTime(), at(dataBlock::maxSamplesPerBlock - 1));
    // insert reports a batch it could not take whole.
    QVERIFY(!block.insert({sample(at(0), 1.0), sample(at(999999), 1.0)}, nullptr, nullptr));
    QCOMPARE(block.sampleCount(), dataBlock::maxSamplesPerBlock);
}

void tst_blockfile::busyBlockStoresNothing()
{
    dataBlock block;
    QVERIFY(block.insert(records(2), nullptr, nullptr));
    QMutexLocker held(block.mutex());
    // Another thread finds the lock held for longer than the 200 ms wait.
    QTest::ignoreMessage(QtDebugMsg,
                         "<<<<<<<<< dataBlock::insert: mutex try lock timed out >>>>>>>>>");
    rfOnTracker tracker;
    QList<runRecord> runs;
    const bool inserted = std::async(std::launch::async, [&] {
                              return block.insert(records(3, at(10)), &tracker, &runs);
                          }).get();
    QVERIFY(!inserted);
    held.unlock();
    QCOMPARE(block.sampleCount(), 2);
    QCOMPARE(tracker.lastSample().time, quint64(0));
}

// A save shares the samples of an unsaved block; it drops them under the
// block's lock, however long another thread holds it (an insert changes the
// shared list in place under that lock).
void tst_blockfile::saveSamplesDroppedUnderTheLock()
{
    dataBlock block;
    QVERIFY(block.insert(records(5), nullptr, nullptr));
    dataBlock::saveState state;
    QVERIFY(block.takeSaveState(state, false));
    QCOMPARE(state.samples.size(), 5);
    std::atomic<bool> dropped{false};
    std::future<void> release;
    QMutexLocker held(block.mutex());
    release = std::async(std::launch::async, [&] {
        block.dropSaveSamples(state);
        dropped = true;
    });
    // Held well past the 200 ms that other block operations wait for it: the
    // drop does not happen meanwhile.
    QTest::qWait(700);
    QVERIFY(!dropped);
    held.unlock();
    QVERIFY(release.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
    QVERIFY(dropped);
    QVERIFY(state.samples.isEmpty());
    QVERIFY(block.insert(records(2, at(5)), nullptr, nullptr));
    QCOMPARE(block.sampleCount(), 7);
}

// A copy that unloads must not leave the original to write an empty file.
void tst_blockfile::copiesShareState()
{
    dataBlock original;
    QVERIFY(original.insert(records(10), nullptr, nullptr));
    QVERIFY(original.toFile(dir->path(), "block_1.corvanedata"));
    QVERIFY(original.insert(records(5, at(10)), nullptr, nullptr));
    QVERIFY(original.isUnsaved());

    dataBlock copy = original;
    QVERIFY(copy.unload());
    QVERIFY(!original.isLoaded());
    QVERIFY(!original.isUnsaved());
    QVERIFY(original.toFile(dir->path(), "block_1.corvanedata"));

    dataBlock back;
    QVERIFY(back.fromFile(dir->path(), path("block_1.corvanedata")));
    QCOMPARE(back.sampleCount(), 15);
    QCOMPARE(copy.sampleCount(), 15);
    QCOMPARE(copy.getEndTime(), at(14));
}

void tst_blockfile::unloadLifecycle()
{
    dataBlock block;
    QVERIFY(block.insert(records(4), nullptr, nullptr));
    QVERIFY(!block.unload()); // never written: nowhere to put the samples
    QVERIFY(block.isLoaded());

    QVERIFY(block.toFile(dir->path(), "block_1.corvanedata"));
    QVERIFY(block.insert(records(2, at(4)), nullptr, nullptr));
    QVERIFY(block.unload()); // writes the unsaved samples first
    QVERIFY(!block.isLoaded());
    QCOMPARE(block.sampleCount(), 6);
    QCOMPARE(block.getEndTime(), at(5));
    QVERIFY(block.unload());

    // Described from an index line: isFull reads the file to learn the count.
    dataBlock described;
    described.setFileInfo(dir->path(), path("block_1.corvanedata"), at(0), at(5));
    QCOMPARE(described.sampleCount(), 0);
    QVERIFY(!described.isFull());
    QCOMPARE(described.sampleCount(), 6);

    QVector<DataTransaction> out;
    QVERIFY(described.searchData(out, at(5), at(5))); // from = to: searched, nothing added
    QVERIFY(out.isEmpty());
    QVERIFY(described.searchData(out, at(0) - 10, at(0))); // first = to is searched
    QVERIFY(out.isEmpty());
    QVERIFY(!described.searchData(out, at(6), at(9))); // spans do not meet

    // The folder text of an index line need not name the file's folder: unsaved
    // samples still go back into the block's own file.
    const QString elsewhere = dir->filePath("elsewhere");
    dataBlock indexed;
    indexed.setFileInfo(elsewhere, path("block_1.corvanedata"), at(0), at(5));
    QVERIFY(indexed.insert(records(1, at(6)), nullptr, nullptr));
    QVERIFY(indexed.unload());
    QVERIFY(!QFileInfo::exists(elsewhere));
    dataBlock back;
    QVERIFY(back.fromFile(dir->path(), path("block_1.corvanedata")));
    QCOMPARE(back.sampleCount(), 7);
    QCOMPARE(back.getEndTime(), at(6));
}

// A block file that cannot be read, or only in part, takes no new samples and
// is never written over; what it holds stays readable.
void tst_blockfile::unreadableFileIsNeverOverwritten_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("kept");
    QTest::newRow("unknown version") << blockBytes(7, 5, records(5), 4) << 0;
    QTest::newRow("count above the block limit") << blockBytes(4, 20001, records(5), 4) << 5;
    QByteArray cut = blockBytes(4, 5, records(5), 4);
    cut.chop(10);
    QTest::newRow("cut mid-record") << cut << 4;
}

void tst_blockfile::unreadableFileIsNeverOverwritten()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, kept);
    writeFile(path("block_1.corvanedata"), bytes);
    dataBlock block;
    block.setFileInfo(dir->path(), path("block_1.corvanedata"), at(0), at(4));
    QVERIFY(block.isFull()); // takes no new samples
    int consumed = 0;
    QCOMPARE(block.insertFrom(records(2, at(10)), 0, nullptr, nullptr, &consumed),
             dataBlock::NotReadable);
    QVERIFY(!block.insert(records(1, at(2) + 1), nullptr, nullptr));
    QVERIFY(!block.toFile(dir->path(), "block_1.corvanedata"));
    QVector<DataTransaction> out;
    block.searchData(out, 0, ~0ULL);
    QCOMPARE(out.size(), kept);
    QVERIFY(block.unload());
    QCOMPARE(readFile(path("block_1.corvanedata")), bytes);
}

// A directory where the file belongs makes every write fail (even as root).
void tst_blockfile::failedWriteStaysUnsaved()
{
    QVERIFY(QDir(dir->path()).mkdir("block_1.corvanedata"));
    dataBlock block;
    QVERIFY(block.insert(records(3), nullptr, nullptr));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^UNABLE TO SAVE TO "));
    QVERIFY(!block.toFile(dir->path(), "block_1.corvanedata"));
    QVERIFY(block.isUnsaved());
    QVERIFY(block.isLoaded());
    QVERIFY(block.getPath().isEmpty());
}

QTEST_GUILESS_MAIN(tst_blockfile)
#include "tst_blockfile.moc"
