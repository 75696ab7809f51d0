#include <QtTest>

#include "corvaneData.h"
#include "storetestutil.h"

#include <QTemporaryDir>
#include <future>

using namespace storetest;

class tst_datastore : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void samplesBlocksAndRuns();
    void busyBlockStoresNothing();
    void intervalBorders_data();
    void intervalBorders();
    void queryThroughCopyThenSaveOriginal();
    void eventsAndTheirFiles();
    void eventsWithOneStart_data();
    void eventsWithOneStart();
    void recipeFiles();
    void recipeReadAgainKeepsTheRun_data();
    void recipeReadAgainKeepsTheRun();
    void emptyBlockFileLeavesTheSpan();

private:
    QScopedPointer<QTemporaryDir> dir;
    QString sensorFolder;
    QScopedPointer<corvaneData> store;
};

static bool addInBatches(corvaneData &store, const QVector<DataTransaction> &samples,
                         int batch = 20)
{
    bool ok = true;
    for (int i = 0; i < samples.size(); i += batch)
        ok = store.addData(samples.mid(i, batch)) && ok;
    return ok;
}

static QVector<float> trace(int n, float v) { return QVector<float>(n, v); }

void tst_datastore::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    sensorFolder = dir->filePath("KX507-1");
    QVERIFY(QDir().mkpath(sensorFolder));
    store.reset(new corvaneData(sensorFolder, "KX507-1", "CH-1", "127.0.0.1", "80"));
}

void tst_datastore::cleanup()
{
    store.reset();
    dir.reset();
}

// 25000 samples at 10 Hz in batches of 20, cycles of 30 s RF on and 7 s off under
// a recipe of 5 s and 10 s steps with a 2 s switch time. Sample i of a cycle has
// 50 + i volts, so every run has step averages 75 V (cycle samples 0..50) and
// 150.5 V (51..150), including the run that crosses the first block's end.
void tst_datastore::samplesBlocksAndRuns()
{
    QVERIFY(!store->addData({}));
    store->setRecipe(recipe({5, 10}, 2000), false);

    const int cycle = 370;
    const int total = 25000;
    QVector<DataTransaction> samples;
    for (int i = 0; i < total; ++i) {
        const int k = i % cycle;
        samples.append(sample(at(i), k < 300 ? 50.0 + k : 0.0));
    }
    QVERIFY(store->addData(samples.mid(0, 20)));
    QCOMPARE(store->getStartTime(), at(0)); // the construction time is dropped
    QCOMPARE(store->getEndTime(), at(19));
    QVERIFY(addInBatches(*store, samples.mid(20)));
    QCOMPARE(store->getEndTime(), at(total - 1));

    QCOMPARE(store->blockCount(), 2);
    QCOMPARE(store->blockAt(0).sampleCount(), dataBlock::maxSamplesPerBlock);
    QCOMPARE(store->blockAt(0).getEndTime(), at(dataBlock::maxSamplesPerBlock - 1));
    QCOMPARE(store->blockAt(1).sampleCount(), total - dataBlock::maxSamplesPerBlock);
    QCOMPARE(store->blockAt(1).getStartTime(), at(dataBlock::maxSamplesPerBlock));

    // A run closes 20 samples (2 s) after its first off-sample.
    int expectedRuns = 0;
    while (expectedRuns * cycle + 300 + 20 < total)
        ++expectedRuns;
    const QVector<runRecord> runs = store->getRunsInInterval(0, ~0ULL);
    QCOMPARE(runs.size(), expectedRuns);
    for (int k = 0; k < runs.size(); ++k) {
        QCOMPARE(runs.at(k).getStart(), at(k * cycle) - 100000);
        QCOMPARE(runs.at(k).getEnd(), at(k * cycle + 300));
        QCOMPARE(runs.at(k).stepCount(), 2);
        QCOMPARE(runs.at(k).stepAt(0).voltage, 75.0);
        QCOMPARE(runs.at(k).stepAt(1).voltage, 150.5);
    }

    // Re-sent samples are not stored twice; a new sample inside the full first
    // block's span still lands in a block and is found.
    QVERIFY(store->addData(samples.mid(100, 20)));
    QCOMPARE(store->blockAt(0).sampleCount(), dataBlock::maxSamplesPerBlock);
    QVERIFY(store->addData({sample(at(100) + 1, 1.0)}));
    QVector<DataTransaction> out;
    QVERIFY(store->getDataInInterval(at(100), at(101), out));
    QCOMPARE(out.size(), 2);
    QCOMPARE(out.at(1).time, at(100) + 1);
    QVERIFY(store->getDataInInterval(0, ~0ULL, out));
    QCOMPARE(out.size(), total + 1);
}

// A batch the store cannot take is reported and leaves no trace, so the caller
// can send it again.
void tst_datastore::busyBlockStoresNothing()
{
    QVERIFY(store->addData(stream("50x20")));
    const quint64 end = store->getEndTime();
    dataBlock block = store->blockAt(0);
    QMutexLocker held(block.mutex());
    QTest::ignoreMessage(QtDebugMsg,
                         "<<<<<<<<< dataBlock::insert: mutex try lock timed out >>>>>>>>>");
    QVector<DataTransaction> later;
    for (int i = 20; i < 40; ++i)
        later.append(sample(at(i), 50.0));
    QVERIFY(!std::async(std::launch::async, [&] { return store->addData(later); }).get());
    held.unlock();
    QCOMPARE(store->getEndTime(), end);
    QCOMPARE(store->blockCount(), 1);
    QCOMPARE(store->blockAt(0).sampleCount(), 20);
    QCOMPARE(store->getRfOnTracker()->lastSample().time, at(19));
    QVERIFY(store->addData(later)); // the retry stores it
    QCOMPARE(store->blockAt(0).sampleCount(), 40);
}

// Samples at every index 0..59, events at indexes 10, 20 and 30, one run whose
// start (0.1 s before its first on-sample) is exactly index 20.
void tst_datastore::intervalBorders_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("samples");
    QTest::addColumn<QVector<int>>("eventIndexes");
    QTest::addColumn<int>("runs");
    QTest::newRow("[10, 20)") << 10 << 20 << 10 << QVector<int>{10} << 0;
    QTest::newRow("[20, 30)") << 20 << 30 << 10 << QVector<int>{20} << 1;
    QTest::newRow("[20, 20)") << 20 << 20 << 0 << QVector<int>{} << 0;
    QTest::newRow("[0, 60)") << 0 << 60 << 60 << QVector<int>{10, 20, 30} << 1;
}

void tst_datastore::intervalBorders()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, samples);
    QFETCH(QVector<int>, eventIndexes);
    QFETCH(int, runs);

    store->setRecipe(recipe({1}, 1000), false);
    QVERIFY(store->addData(stream("0x21 50x10 0x29")));
    QCOMPARE(store->getRunsInInterval(0, ~0ULL).first().getStart(), at(20));
    for (int i : {30, 10, 20})
        QVERIFY(store->addEvent(at(i), 1, trace(4, 100), trace(4, 1), trace(4, 0),
                                eventType(QStringLiteral("E21"))));

    QVector<DataTransaction> data;
    store->getDataInInterval(at(from), at(to), data);
    QCOMPARE(data.size(), samples);
    if (samples > 0) {
        QCOMPARE(data.first().time, at(from));
        QCOMPARE(data.last().time, at(to - 1));
    }

    const QVector<eventType> types{eventType(QStringLiteral("E21")), eventType(QStringLiteral("E11"))};
    QVector<arcEvent *> events;
    QCOMPARE(store->getEventsInInterval(at(from), at(to), types, events), !eventIndexes.isEmpty());
    QCOMPARE(events.size(), eventIndexes.size());
    for (int i = 0; i < events.size(); ++i)
        QCOMPARE(events.at(i)->getStart(), at(eventIndexes.at(i)));
    QVERIFY(store->getEventPointersInInterval(at(from), at(to), events));
    QCOMPARE(events.size(), eventIndexes.size());
    QVERIFY(!store->getEventsInInterval(at(0), at(60), {}, events));
    QVERIFY(events.isEmpty());

    QCOMPARE(store->getRunsInInterval(at(from), at(to)).size(), runs);
}

// A query through a copy of the store must not leave the original to write a
// block file without its samples.
void tst_datastore::queryThroughCopyThenSaveOriginal()
{
    const int total = 3 * dataBlock::maxSamplesPerBlock + 5000;
    QVector<DataTransaction> samples;
    for (int i = 0; i < total; ++i)
        samples.append(sample(at(i), 1.0));
    QVERIFY(store->addData(samples));
    QCOMPARE(store->blockCount(), 4);
    for (int b = 0; b < 4; ++b)
        QVERIFY(store->blockAt(b).toFile(sensorFolder, QStringLiteral("block_%1.corvanedata").arg(b + 1)));
    QVERIFY(!store->hasUnsavedData());

    // Re-sent samples of the first block mark it unsaved.
    QVERIFY(store->addData(samples.mid(5, 20)));
    QVERIFY(store->blockAt(0).isUnsaved());
    QVERIFY(store->hasUnsavedData());

    corvaneData copy = *store;
    const dataBlock second = store->blockAt(1);
    QVector<DataTransaction> out;
    QVERIFY(copy.getDataInInterval(second.getStartTime(), second.getEndTime() + 1, out));
    QCOMPARE(out.size(), dataBlock::maxSamplesPerBlock);
    // Only the blocks wholly inside the window and the last three stay in memory.
    QVERIFY(!store->blockAt(0).isLoaded());
    QVERIFY(store->blockAt(1).isLoaded());
    QVERIFY(store->blockAt(3).isLoaded());

    QVERIFY(store->blockAt(0).toFile(sensorFolder, "block_1.corvanedata"));
    dataBlock back;
    QVERIFY(back.fromFile(sensorFolder, QDir(sensorFolder).filePath("block_1.corvanedata")));
    QCOMPARE(back.sampleCount(), dataBlock::maxSamplesPerBlock);
    QVERIFY(store->getDataInInterval(0, ~0ULL, out));
    QCOMPARE(out.size(), total);
    QVERIFY(!store->hasUnsavedData());
}

void tst_datastore::eventsAndTheirFiles()
{
    QDir folder(sensorFolder);
    // A file already in the folder is never overwritten by a new event.
    QFile foreign(folder.filePath("Event_1.corvaneevent"));
    QVERIFY(foreign.open(QIODevice::WriteOnly));
    foreign.write("not ours");
    foreign.close();

    Recipe r = recipe({1}, 1000);
    r.setNoiseFilterLength(0, 16);
    store->setRecipe(r, false);
    const eventType e12(QStringLiteral("E12"));
    QVERIFY(store->addEvent(at(30), 0, trace(8, 100), trace(8, 1), trace(8, 0), e12));
    QVERIFY(store->addEvent(at(10), 2, trace(8, 100), trace(8, 1), trace(8, 0), e12));
    QVERIFY(!store->addEvent(at(10), 2, trace(8, 100), trace(8, 1), trace(8, 0), e12));
    QVERIFY(store->addEvent(at(20), 2, trace(8, 100), trace(8, 1), trace(8, 0), e12));
    QCOMPARE(store->eventCount(), 3);

    QCOMPARE(folder.entryList({"Event_*"}, QDir::Files, QDir::Name),
             QStringList({"Event_0.corvaneevent", "Event_1.corvaneevent", "Event_2.corvaneevent",
                          "Event_3.corvaneevent"}));
    QFile check(folder.filePath("Event_1.corvaneevent"));
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(check.readAll(), QByteArray("not ours"));

    QVector<arcEvent *> events;
    QVERIFY(store->getEventPointersInInterval(0, ~0ULL, events));
    QCOMPARE(events.size(), 3);
    const QStringList names{"Event_2.corvaneevent", "Event_3.corvaneevent", "Event_0.corvaneevent"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(events.at(i)->getStart(), at(10 * (i + 1)));
        QCOMPARE(events.at(i)->fileName(), names.at(i));
        QVERIFY(!events.at(i)->isLoaded()); // written at once, samples dropped
        QCOMPARE(events.at(i)->filterWindow(), 16);
    }
    QCOMPARE(events.at(2)->getSampleInterval(), 1); // interval 0 becomes 1
    QCOMPARE(events.at(0)->getSamples().size(), 8 / (16 / 2)); // read back from its file
    QVERIFY(!store->hasUnsavedData());
}

void tst_datastore::eventsWithOneStart_data()
{
    // A second event with the start of a stored E_ON (8 samples of 100 V, 2 us apart).
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("interval");
    QTest::addColumn<float>("volts");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("stored");
    QTest::newRow("the same event again") << "E_ON" << 2 << 100.0f << 8 << false;
    QTest::newRow("another type") << "E22" << 2 << 100.0f << 8 << true;
    QTest::newRow("another trace") << "E_ON" << 2 << 100.5f << 8 << true;
    QTest::newRow("another spacing") << "E_ON" << 3 << 100.0f << 8 << true;
    QTest::newRow("a longer trace") << "E_ON" << 2 << 100.0f << 9 << true;
}

void tst_datastore::eventsWithOneStart()
{
    // One event per start: an event that differs from the one stored with its
    // start goes to the next free microsecond after it; the same event again
    // (fetched twice) is not stored twice, also when its twin moved.
    QFETCH(QString, type);
    QFETCH(int, interval);
    QFETCH(float, volts);
    QFETCH(int, length);
    QFETCH(bool, stored);
    const eventType eOn(QStringLiteral("E_ON"));
    const quint64 start = at(10);
    QVERIFY(store->addEvent(start, 2, trace(8, 100), trace(8, 1), trace(8, 0), eOn));
    QVERIFY(store->addEvent(start + 1, 2, trace(8, 50), trace(8, 1), trace(8, 0), eOn)); // a neighbour
    if (stored)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("stored at the next free microsecond"));
    QCOMPARE(store->addEvent(start, interval, trace(length, volts), trace(length, 1), trace(length, 0),
                             eventType(type)),
             stored);
    // Fetched again, the first and the second are both found.
    QVERIFY(!store->addEvent(start, 2, trace(8, 100), trace(8, 1), trace(8, 0), eOn));
    QVERIFY(!store->addEvent(start, interval, trace(length, volts), trace(length, 1), trace(length, 0),
                             eventType(type)));
    QVERIFY(!store->addEvent(start + 1, 2, trace(8, 50), trace(8, 1), trace(8, 0), eOn));

    QVector<quint64> expected{start, start + 1};
    if (stored)
        expected.append(start + 2);
    QVector<arcEvent *> events;
    QVERIFY(store->getEventPointersInInterval(0, ~0ULL, events));
    QVector<quint64> starts;
    for (arcEvent *e : events)
        starts.append(e->getStart());
    QCOMPARE(starts, expected);
    QCOMPARE(QDir(sensorFolder).entryList({"Event_*"}, QDir::Files).size(), expected.size());
    if (stored) {
        arcEvent *moved = events.at(2);
        QCOMPARE(moved->getType().name(), type);
        QCOMPARE(moved->getSampleInterval(), interval);
        const QVector<DataTransaction> samples = moved->getFullSamples();
        QCOMPARE(samples.size(), length);
        QCOMPARE(samples.first().time, start + 2);
        QCOMPARE(samples.first().voltage, double(volts));
    }

    // Written and read back with the same starts.
    QVERIFY(store->saveIndex(dir->path(), "KX507-1", sensorFolder + "/index.dat"));
    corvaneData back(sensorFolder, "KX507-1", "CH-1", "127.0.0.1", "80");
    QVERIFY(back.loadIndex(dir->path(), "KX507-1", sensorFolder + "/index.dat"));
    events.clear();
    QVERIFY(back.getEventPointersInInterval(0, ~0ULL, events));
    starts.clear();
    for (arcEvent *e : events)
        starts.append(e->getStart());
    QCOMPARE(starts, expected);
    if (stored) {
        QCOMPARE(events.at(2)->getType().name(), type);
        QCOMPARE(events.at(2)->getFullSamples().first().voltage, double(volts));
    }
}

// The sensor names the recipe: a name that is no plain file name is not written.
void tst_datastore::recipeFiles()
{
    store->setRecipe(recipe({1}, 1000, "Etch A"), true);
    store->setRecipe(recipe({1}, 1000, "../../escape"), true);
    QCOMPARE(QDir(dir->filePath("Recipes")).entryList(QDir::Files), QStringList{"Etch A.recipe"});
    QVERIFY(!QFile::exists(QDir(dir->path()).filePath("../escape.recipe")));
    Recipe got;
    QVERIFY(store->getRecipe(got));
    QCOMPARE(got.name(), QStringLiteral("../../escape"));
    QCOMPARE(store->getRfOnTracker()->recipeName(), got.name());

    store->setRecipe(Recipe(), false);
    QVERIFY(!store->getRecipe(got));

    // A store without a folder keeps the recipe and writes no file anywhere.
    const QString name = QStringLiteral("NoFolder-%1").arg(QCoreApplication::applicationPid());
    const QString stray = QStringLiteral("/Recipes/%1.recipe").arg(name);
    const bool rootFolderWasThere = QFileInfo::exists(QStringLiteral("/Recipes"));
    corvaneData memoryOnly(QString(), "KX507-2", "CH-1", "127.0.0.1", "80");
    memoryOnly.setRecipe(recipe({1}, 1000, name), true);
    const bool written = QFile::exists(stray);
    // Undo only what a faulty store would have made.
    QFile::remove(stray);
    if (!rootFolderWasThere)
        QDir().rmdir(QStringLiteral("/Recipes"));
    QVERIFY(!written);
    QVERIFY(memoryOnly.getRecipe(got));
    QCOMPARE(got.name(), name);
}

// Three 10 s steps at 100, 110 and 120 V. The client reads the recipe again
// after a time-out: the same recipe, read again mid-run, leaves the run's step
// averages as they are; another recipe restarts the cycle.
void tst_datastore::recipeReadAgainKeepsTheRun_data()
{
    QTest::addColumn<QString>("again"); // "", "same", "copy" or "other"
    QTest::addColumn<bool>("unchanged");
    QTest::newRow("same recipe object") << "same" << true;
    QTest::newRow("equal recipe read back from its file") << "copy" << true;
    QTest::newRow("another recipe") << "other" << false;
}

void tst_datastore::recipeReadAgainKeepsTheRun()
{
    QFETCH(QString, again);
    QFETCH(bool, unchanged);
    const Recipe steps = recipe({10, 10, 10}, 1000);
    const QVector<DataTransaction> run = stream("100x100 110x100 120x100 0x30");

    auto stepVoltages = [&](const QString &reread) {
        corvaneData s(sensorFolder, "KX507-1", "CH-1", "127.0.0.1", "80");
        s.setRecipe(steps, false);
        for (int i = 0; i < run.size(); i += 20) {
            if (i == 160 && reread == "same")
                s.setRecipe(steps, false);
            if (i == 160 && reread == "copy") {
                Recipe back;
                const QString path = dir->filePath("again.recipe");
                if (steps.saveToFile(path) && back.loadFromFile(path))
                    s.setRecipe(back, false);
            }
            if (i == 160 && reread == "other")
                s.setRecipe(recipe({10, 10, 10}, 1000, "R2"), false);
            s.addData(run.mid(i, 20));
        }
        QStringList out;
        const QVector<runRecord> runs = s.getRunsInInterval(0, ~0ULL);
        for (const runRecord &r : runs) {
            for (int k = 0; k < r.stepCount(); ++k)
                out << QString::number(r.stepAt(k).voltage, 'f', 1);
        }
        return out;
    };
    const QStringList plain = stepVoltages(QString());
    // A step ends at its first sample of the next voltage, which counts in it.
    QCOMPARE(plain, (QStringList{"100.1", "110.1", "120.0"}));
    QCOMPARE(stepVoltages(again) == plain, unchanged);
}

// A block file without samples, found in the folder, must not stretch the
// store's time span back to the epoch.
void tst_datastore::emptyBlockFileLeavesTheSpan()
{
    dataBlock full;
    QVERIFY(full.insert(stream("1x20"), nullptr, nullptr));
    QVERIFY(full.toFile(sensorFolder, "block_1.corvanedata"));
    QVERIFY(dataBlock().toFile(sensorFolder, "block_2.corvanedata"));

    corvaneData found(sensorFolder, "KX507-1", "CH-1", "127.0.0.1", "80");
    QVERIFY(found.loadFromFolder(sensorFolder));
    QCOMPARE(found.getStartTime(), at(0));
    QVERIFY(found.getEndTime() >= at(19));
}

QTEST_GUILESS_MAIN(tst_datastore)
#include "tst_datastore.moc"
