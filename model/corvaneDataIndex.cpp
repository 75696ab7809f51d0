// The sensor index file "index.dat": saving, loading, restoring the backup
// copy after an interrupted save, and adopting files the index does not name.

#include "corvaneData.h"
#include "lockedShare.h"

#include "fileio.h"
#include "numberText.h"
#include "pathcheck.h"
#include "sensorIndexFormat.h"
#include "userprompt.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <QTextStream>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>

using namespace sensorIndexFormat;

namespace {

const QString indexHeader = QStringLiteral("Arc detect data file ;");
const QString indexVersion = QStringLiteral("V1.0.0");

QString configPath(const QString &folder)
{
    return joinPath(folder, configFileName + sensorConfigFileExtension);
}

QString recipesFolder(const QString &folder)
{
    return QDir::cleanPath(folder + QStringLiteral("/../") + recipeFolderName);
}

// Puts a batch of events into a start-ordered list in one pass. An event whose
// start the list holds, or an earlier event of the batch has, is left out.
// Returns the positions in the batch of the events taken.
QVector<int> mergeByStart(QVector<arcEvent> &list, QVector<arcEvent> &batch)
{
    // A batch in start order after every event of the list (a whole index read
    // into an empty store) is taken as it is.
    bool inOrder = batch.isEmpty() || list.isEmpty()
                   || list.last().getStart() < batch.first().getStart();
    for (int i = 1; inOrder && i < batch.size(); ++i)
        inOrder = batch.at(i - 1).getStart() < batch.at(i).getStart();
    if (inOrder) {
        QVector<int> taken(batch.size());
        std::iota(taken.begin(), taken.end(), 0);
        if (list.isEmpty()) {
            list.swap(batch);
        } else {
            list.reserve(list.size() + batch.size());
            for (arcEvent &e : batch)
                list.append(std::move(e));
        }
        return taken;
    }

    QVector<int> order(batch.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&batch](int a, int b) {
        return batch.at(a).getStart() < batch.at(b).getStart();
    });
    QVector<int> taken;
    QVector<arcEvent> merged;
    merged.reserve(list.size() + batch.size());
    int held = 0;
    for (int k = 0; k < order.size(); ++k) {
        const int i = order.at(k);
        const quint64 start = batch.at(i).getStart();
        if (k > 0 && batch.at(order.at(k - 1)).getStart() == start)
            continue;
        while (held < list.size() && list.at(held).getStart() < start)
            merged.append(std::move(list[held++]));
        if (held < list.size() && list.at(held).getStart() == start)
            continue;
        merged.append(std::move(batch[i]));
        taken.append(i);
    }
    while (held < list.size())
        merged.append(std::move(list[held++]));
    list.swap(merged);
    return taken;
}

// Bytes of an event line with its summaries (fewer only with tiny numbers and
// names), for reserving room: a line count that the bytes left cannot hold
// reserves no more than their share.
constexpr qint64 minEventLineBytes = 128;

// Raises number so that it is above the number of the named event file. A
// number near the top of the range is not followed: new names would run out
// (existing names are skipped when a name is chosen, so nothing is overwritten).
void raiseAbove(int &number, const QString &fileName)
{
    const qint64 n = fileNumber(fileName);
    if (n < 0 || n < number || n >= std::numeric_limits<int>::max() / 2)
        return;
    number = int(n + 1);
}

} // namespace

// ---------------------------------------------------------------------------
// Saving

namespace {

// One block as a save sees it.
struct blockEntry
{
    dataBlock block;
    dataBlock::saveState state; // samples only when the block has unsaved ones
    bool busy = false;          // its lock was not obtained
};

// Under the data lock: the state every block line needs, and the samples of the
// unsaved blocks (shared with the blocks, written outside the lock).
QVector<blockEntry> takeBlockEntries(QVector<dataBlock> &blocks)
{
    QVector<blockEntry> entries;
    entries.reserve(blocks.size());
    for (const dataBlock &b : qAsConst(blocks)) {
        blockEntry e;
        e.block = b;
        if (!b.isUnsaved() || !e.block.takeSaveState(e.state, false)) {
            e.busy = b.isUnsaved();
            e.state.fileName = b.getFileName();
            e.state.first = b.getStartTime();
            e.state.last = b.getEndTime();
            e.state.unsaved = false;
        }
        entries.append(e);
    }
    return entries;
}

// Writes the unsaved blocks' files and the block section; false when a block
// could not be written (it stays unsaved, and has no line while it has no file).
bool formatBlockSection(QByteArray &out, QVector<blockEntry> &entries, const QString &dataFolder,
                        const QString &folderText)
{
    QSet<QString> taken;
    for (const blockEntry &e : qAsConst(entries)) {
        if (!e.state.fileName.isEmpty())
            taken.insert(e.state.fileName.toLower());
    }
    const QDir dir(dataFolder);
    const QByteArray folderField = pathcheck::fieldSafe(folderText).toUtf8();
    QByteArray lines;
    int count = 0;
    bool ok = true;
    for (int i = 0; i < entries.size(); ++i) {
        blockEntry &e = entries[i];
        QString name = e.state.fileName;
        if (name.isEmpty()) {
            // The position's name, unless another block or file already has it.
            for (int n = i + 1;; ++n) {
                name = QStringLiteral("block_%1%2").arg(n).arg(dataBlock::fileExtension());
                if (!taken.contains(name.toLower()) && !dir.exists(name))
                    break;
            }
            taken.insert(name.toLower());
        }
        const bool written = !e.busy && (!e.state.unsaved || e.block.writeSaveState(dataFolder, name, e.state));
        e.block.dropSaveSamples(e.state); // the block's own samples are not held on to
        if (!written) {
            ok = false;
            if (!dir.exists(name))
                continue; // no file to name yet: the next save tries again
        }
        lines += "block;" + folderField + ';' + name.toUtf8() + ';';
        numberText::appendUnsigned(lines, e.state.first);
        lines += ';';
        numberText::appendUnsigned(lines, e.state.last);
        lines += '\n';
        ++count;
    }
    out += "Block Data;";
    numberText::appendSigned(out, count);
    out += '\n';
    out += lines;
    out += "End Blocks;\n";
    return ok;
}

} // namespace

bool corvaneData::saveIndex(const QString &baseFolder, const QString &sensorFolder,
                            const QString &indexPath)
{
    const QString dataFolder = cleanPath(baseFolder + QLatin1Char('/') + sensorFolder);
    const QString backupPath = backupPattern.arg(indexPath);

    if (indexPath.isEmpty() || !QDir(dataFolder).exists()) {
        qDebug() << "corvaneData::saveIndex: no sensor folder" << dataFolder;
        return false;
    }
    QMutexLocker saveLocker(saveMutex.data());
    indexWriteCache &cache = indexCache;
    if (cache.folderText != sensorFolder || cache.indexPath != indexPath) {
        cache = indexWriteCache();
        cache.folderText = sensorFolder;
        cache.indexPath = indexPath;
    }

    // Under the data lock only what changed is taken: the lists are shared, not
    // copied, and formatted, written and synced after the lock is released.
    QString serial;
    QString chamber;
    QString recipeName;
    sensorConfiguration config;
    bool keepBackup = false;
    int readVersion = 0;
    lockedShare<QList<runRecord>> runShare;
    QVector<blockEntry> blockEntries;
    {
        QMutexLocker locker(dataMutex.data());
        serial = sensorSerial;
        chamber = chamberSerial;
        config = configuration;
        if (!recipe.isEmpty())
            recipeName = recipe.name();
        unsaved = false; // a change made during the save sets it again
        keepBackup = keepIndexBackup;
        readVersion = rfOnEventVersion;
        runShare.takeLocked(dataMutex, runs);
        blockEntries = takeBlockEntries(blocks);
    }
    const QList<runRecord> &runList = runShare.get();

    // Run lines: new runs are added to the lines of earlier saves; all are made
    // again when the line version changes.
    if (runList.size() < cache.slot2Checked) {
        cache.slot2Checked = 0;
        cache.slot2Seen = false;
    }
    for (int i = cache.slot2Checked; i < runList.size() && !cache.slot2Seen; ++i)
        cache.slot2Seen = hasSlot2Values(runList.at(i));
    cache.slot2Checked = runList.size();
    const int version = readVersion != 0 || cache.slot2Seen ? 1 : 0;
    if (version != cache.runVersion || runList.size() < cache.runCount) {
        cache.runLines.clear();
        cache.runCount = 0;
        cache.runVersion = version;
        ++cache.generation;
    }
    if (cache.runCount < runList.size()) {
        for (int i = cache.runCount; i < runList.size(); ++i)
            appendRunLine(cache.runLines, runList.at(i), version);
        cache.runCount = runList.size();
        ++cache.generation;
    }
    runShare.release(); // the store's list is not held on to

    const bool configOk = config.saveToFile(configPath(dataFolder));

    QByteArray head;
    head += (indexHeader + indexVersion).toUtf8() + '\n';
    head += "Sensor Serial;" + pathcheck::fieldSafe(serial).toUtf8() + '\n';
    head += "Chamber Serial;" + pathcheck::fieldSafe(chamber).toUtf8() + '\n';
    head += QByteArray("Configuration Data;") + (configOk ? "OK" : "Error") + '\n';
    head += "End Block Config;\n";
    if (!recipeName.isEmpty())
        head += "Recipe Last Data;" + pathcheck::fieldSafe(recipeName).toUtf8() + '\n';

    QByteArray blockSection;
    const bool blocksOk = formatBlockSection(blockSection, blockEntries, dataFolder, sensorFolder);
    blockEntries.clear();

    // Event lines: events after those of earlier saves are added; all are made
    // again when an event was put before others.
    lockedShare<QVector<arcEvent>> eventShare;
    bool eventsOk = true;
    {
        QMutexLocker locker(eventMutex.data());
        if (eventsInsertedAt < cache.eventCount || events.size() < cache.eventCount) {
            cache.eventLines.clear();
            cache.eventCount = 0;
            cache.eventLineCount = 0;
            ++cache.generation;
        }
        eventsInsertedAt = std::numeric_limits<int>::max();
        eventsOk = writeEventFiles(cache.eventCount, dataFolder);
        eventShare.takeLocked(eventMutex, events);
    }
    const QVector<arcEvent> &eventList = eventShare.get();
    int next = cache.eventCount;
    for (; next < eventList.size() && !eventList.at(next).getPath().isEmpty(); ++next) {
        appendEventLine(cache.eventLines, eventList.at(next), sensorFolder);
        ++cache.eventLineCount;
    }
    if (next > cache.eventCount) {
        cache.eventCount = next;
        ++cache.generation;
    }
    // Lines after an event whose file could not be written are made again each time.
    QByteArray eventTail;
    int tailLines = 0;
    for (; next < eventList.size(); ++next) {
        if (!eventList.at(next).getPath().isEmpty()) {
            appendEventLine(eventTail, eventList.at(next), sensorFolder);
            ++tailLines;
        }
    }
    eventShare.release();

    QByteArray eventHead = "Event Data;";
    numberText::appendSigned(eventHead, cache.eventLineCount + tailLines);
    eventHead += '\n';
    const QByteArray eventEnd = "End Events;\n";
    const QByteArray *parts[] = {&head, &cache.runLines, &blockSection, &eventHead,
                                 &cache.eventLines, &eventTail, &eventEnd};
    qint64 size = 0;
    for (const QByteArray *part : parts)
        size += part->size();
    // An index holding what this save would write is not written again. The
    // first save of a store (after a load) compares with the file itself.
    const bool onDisk = QFileInfo(indexPath).size() == size;
    const auto remember = [&]() {
        cache.committedHead = head;
        cache.committedBlocks = blockSection;
        cache.committedTail = eventTail;
        cache.committedGeneration = cache.generation;
        cache.committedSize = size;
    };
    bool unchanged = onDisk && cache.committedSize == size
                     && cache.generation == cache.committedGeneration && head == cache.committedHead
                     && blockSection == cache.committedBlocks && eventTail == cache.committedTail;
    if (onDisk && cache.committedSize < 0) {
        QFile old(indexPath);
        unchanged = old.open(QIODevice::ReadOnly);
        for (const QByteArray *part : parts)
            unchanged = unchanged && old.read(part->size()) == *part;
        if (unchanged)
            remember();
    }
    bool committed = unchanged;
    if (!unchanged) {
        QSaveFile file(indexPath);
        bool written = file.open(QIODevice::WriteOnly);
        if (!written)
            qDebug() << "corvaneData::saveIndex: cannot write" << indexPath;
        for (const QByteArray *part : parts)
            written = written && file.write(*part) == part->size();
        // The committed index stays as a second name (no bytes copied) until the new
        // one is committed. An index that cannot be kept so is not replaced; a backup
        // that could not be put back is left alone.
        bool backedUp = false;
        if (written && !keepBackup && QFile::exists(indexPath)) {
            backedUp = keepCommittedFile(indexPath, backupPath);
            if (!backedUp) {
                qDebug() << "corvaneData::saveIndex: unable to back up" << indexPath;
                written = false;
            }
        }
        if (written) {
            committed = file.commit();
        } else if (file.isOpen()) {
            file.cancelWriting();
            file.commit();
        }
        if (!committed)
            qDebug() << "corvaneData::saveIndex: writing" << indexPath << "failed";
        if (committed && backedUp && !QFile::remove(backupPath))
            qDebug() << "Unable to delete backup file";
        if (committed)
            remember();
    }

    const bool ok = committed && configOk && blocksOk && eventsOk;
    if (!ok) {
        QMutexLocker locker(dataMutex.data());
        unsaved = true;
    }
    return ok;
}

int corvaneData::runLineVersion()
{
    QMutexLocker locker(dataMutex.data());
    return writeVersion(rfOnEventVersion, runs);
}

bool corvaneData::writeRFONEventDataToFile(QTextStream &stream)
{
    QMutexLocker locker(dataMutex.data());
    writeRunLines(stream, runs, writeVersion(rfOnEventVersion, runs));
    return stream.status() == QTextStream::Ok;
}

bool corvaneData::writeBlockSection(QTextStream &stream, const QString &dataFolder,
                                    const QString &folderText)
{
    QVector<blockEntry> entries;
    {
        QMutexLocker locker(dataMutex.data());
        entries = takeBlockEntries(blocks);
    }
    QByteArray section;
    const bool ok = formatBlockSection(section, entries, dataFolder, folderText);
    stream << QString::fromUtf8(section);
    return ok && stream.status() == QTextStream::Ok;
}

bool corvaneData::writeEventFiles(int from, const QString &dataFolder)
{
    bool ok = true;
    for (int i = from; i < events.size(); ++i) {
        if (!events.at(i).getPath().isEmpty())
            continue;
        arcEvent &e = events[i];
        const QString name = cleanPath(nextFreeEventFileName()).remove(QLatin1Char('/'));
        if (nextEventNumber < std::numeric_limits<int>::max())
            ++nextEventNumber;
        if (!e.toFile(joinPath(dataFolder, name))) {
            ok = false;
            continue;
        }
        e.unloadIfSaved();
    }
    return ok;
}

bool corvaneData::writeEventSection(QTextStream &stream, const QString &dataFolder,
                                    const QString &folderText)
{
    QMutexLocker locker(eventMutex.data());
    const bool ok = writeEventFiles(0, dataFolder);
    QByteArray lines;
    int count = 0;
    for (const arcEvent &e : qAsConst(events)) {
        if (e.getPath().isEmpty())
            continue;
        appendEventLine(lines, e, folderText);
        ++count;
    }
    stream << "Event Data;" << count << '\n' << QString::fromUtf8(lines) << "End Events;" << '\n';
    return ok && stream.status() == QTextStream::Ok;
}

// ---------------------------------------------------------------------------
// Loading

bool corvaneData::loadIndex(const QString &baseFolder, const QString &sensorFolder,
                            const QString &indexPath)
{
    QElapsedTimer timer;
    timer.start();
    const QString dataFolder = cleanPath(baseFolder + QLatin1Char('/') + sensorFolder);
    const QString backupPath = backupPattern.arg(indexPath);

    // A backup left by an interrupted save replaces an index that is missing or
    // incomplete. A complete index is newer than the backup and is kept.
    if (QFile::exists(backupPath)) {
        if (QFile::exists(indexPath) && indexIsComplete(indexPath)) {
            qDebug() << "corvaneData::loadIndex: index complete, backup not needed" << backupPath;
        } else {
            userPrompt *prompt = userPrompt::instance();
            const bool removed = !QFile::exists(indexPath) || QFile::remove(indexPath);
            if (!removed)
                prompt->warn(QStringLiteral("Unable to remove current Index"),
                             QStringLiteral("unable to remove current Index"));
            const bool copied = removed && copyFileSafely(backupPath, indexPath);
            if (!copied)
                prompt->warn(QStringLiteral("Unable to overwrite"),
                             QStringLiteral("unable to overwrite"));
            if (!removed || !copied) {
                prompt->warn(
                    QStringLiteral("Error in recovery process"),
                    QStringLiteral("There seems to have been an error in saving data, the recovery "
                                   "process ran into some trouble that might be caused by file "
                                   "access rights (is your session in a write only folder ?), or "
                                   "full disk.\n The Corvane software will now launch a deeper "
                                   "recovery program which might take a while to get done."));
                QMutexLocker locker(dataMutex.data());
                keepIndexBackup = true;
            }
        }
    }

    QFile file(indexPath);
    if (!file.open(QIODevice::ReadOnly)) {
        checkIntegrity(dataFolder);
        saveIndex(baseFolder, sensorFolder, indexPath);
        qDebug().noquote() << QStringLiteral(
                                  " === %1 not found! Recreating the file Time elapsed: %2 ms "
                                  "=================")
                                  .arg(sensorIndexFileName)
                                  .arg(timer.elapsed());
        return false;
    }

    qint64 indexWritten = 0;
    const bool writtenKnown = fileio::modifiedAt(indexPath, indexWritten);
    QByteArray bytes = file.readAll();
    file.close();
    // Carriage returns are dropped, as a read in text mode drops them.
    if (std::memchr(bytes.constData(), '\r', size_t(bytes.size()))) {
        char *out = bytes.data();
        for (int i = 0; i < bytes.size(); ++i) {
            if (bytes.at(i) != '\r')
                *out++ = bytes.at(i);
        }
        bytes.truncate(int(out - bytes.constData()));
    }
    if (!bytes.isEmpty() && !bytes.endsWith('\n')) {
        // The file ends inside a line: that line is incomplete and not read.
        qDebug() << "corvaneData::loadIndex:" << indexPath << "ends inside a line";
        bytes.truncate(bytes.lastIndexOf('\n') + 1);
    }
    {
        QMutexLocker locker(dataMutex.data());
        runRecipes.clear();
    }
    {
        QMutexLocker locker(eventMutex.data());
        fileTypeNames = eventTypeReader();
    }
    // The folder is listed once; the listing answers which files exist.
    folderListing listing(dataFolder);
    indexLines lines(bytes);
    indexFields fields;
    textSpan line;
    int blockLines = 0;
    int eventLines = 0;
    const int blocksBefore = blockCount();
    const int eventsBefore = eventCount();
    while (lines.next(line)) {
        if (!line.contains(";")) {
            qDebug().noquote() << "Line doesn't contain ; ->" << line.toString();
            continue;
        }
        fields.split(line);
        const textSpan &first = fields.at(0);
        if (first.contains("Sensor Serial")) {
            const QString serial = fields.value(1).toString();
            if (pathcheck::checkComponent(serial, "corvaneData::loadIndex")) {
                QMutexLocker locker(dataMutex.data());
                sensorSerial = serial;
            }
        } else if (first.contains("Chamber Serial")) {
            QMutexLocker locker(dataMutex.data());
            chamberSerial = fields.value(1).toString();
        } else if (line.contains(runKeyText)) {
            try {
                readRunLine(fields, dataFolder);
            } catch (const std::bad_alloc &) {
                qDebug() << "readRFONEventDataFromFile -> bad allocation detected";
            }
        } else if (first.contains("Configuration Data")) {
            QMutexLocker locker(dataMutex.data());
            if (fields.last().contains("OK"))
                configuration.loadFromFile(configPath(dataFolder));
            else
                configuration.setDefaults();
        } else if (first.contains("Recipe Last Data")) {
            const QString name = fields.value(1).toString();
            Recipe loaded;
            {
                QMutexLocker locker(dataMutex.data());
                loaded = recipe;
            }
            if (name == defaultRecipeName) {
                loaded.setDefault(1);
            } else {
                const QString path = Recipe::recipeFilePath(recipesFolder(dataFolder), name);
                if (!path.isEmpty())
                    loaded.loadFromFile(path); // leaves the recipe as it was on failure
            }
            QMutexLocker locker(dataMutex.data());
            recipe = loaded;
            tracker.setRecipe(recipe);
        } else if (first.contains("Block Data")) {
            blockLines += readBlockLines(lines, dataFolder);
        } else if (first.contains("Event Data")) {
            {
                QMutexLocker locker(eventMutex.data());
                eventsInsertedAt = 0; // lines may go anywhere among the events held
            }
            eventLines += readEventLines(lines, dataFolder, listing, events, true,
                                         toULongLong(fields.value(1)));
        }
    }

    // Blocks written after the index was committed (a crash before the next
    // save) hold samples beyond the span their line gives.
    if (writtenKnown)
        takeSpansFromNewerBlockFiles(indexWritten);

    // A folder that could not be listed is not compared with the index: its lines
    // were looked at one by one, and no file is adopted (the listing said so).
    const bool complete = listing.isListed()
                          && scanDataFolder(dataFolder, listing, blockLines, eventLines)
                          && !folderHasUnindexedFiles(listing);
    // The index is rewritten when a file was adopted or one of its lines was
    // not taken; files that cannot be adopted leave it as it is.
    bool stale = false;
    if (!complete) {
        const bool linesTaken = blockCount() - blocksBefore == blockLines
                                && eventCount() - eventsBefore == eventLines;
        stale = (listing.isListed() && checkIntegrity(dataFolder, listing) > 0) || !linesTaken;
    }
    if (complete) {
        updateTimeSpan();
        qDebug().noquote() << QStringLiteral(
                                  " === %1 Loaded successfully! Time elapsed: %2 ms "
                                  "================= ")
                                  .arg(sensorIndexFileName)
                                  .arg(timer.elapsed());
    } else if (!stale) {
        if (listing.isListed())
            qDebug().noquote() << "corvaneData::loadIndex: files in" << dataFolder
                               << "that the index does not name could not be adopted";
    } else {
        saveIndex(baseFolder, sensorFolder, indexPath);
        qDebug().noquote() << QStringLiteral(
                                  " ========== %1 Loaded, but some files where missing from the "
                                  "index file. Time elapsed: %2 ms ================= ")
                                  .arg(sensorIndexFileName)
                                  .arg(timer.elapsed());
    }
    QMutexLocker locker(dataMutex.data());
    rfOnThreshold = configuration.signalBaseThreshold;
    return complete;
}

Recipe corvaneData::runRecipe(const QString &name, const QString &dataFolder)
{
    // The built-in recipe is kept under its own name.
    const QString key = name.isEmpty() ? defaultRecipeName : name;
    {
        QMutexLocker locker(dataMutex.data());
        const auto it = runRecipes.constFind(key);
        if (it != runRecipes.constEnd())
            return it.value();
    }
    Recipe r;
    r.setDefault(1);
    if (key != defaultRecipeName) {
        const QString path = Recipe::recipeFilePath(recipesFolder(dataFolder), key);
        if (!path.isEmpty())
            r.loadFromFile(path); // stays the built-in recipe when the file cannot be read
    }
    QMutexLocker locker(dataMutex.data());
    runRecipes.insert(key, r);
    return r;
}

bool corvaneData::parseRunLine(const indexFields &f, const QString &dataFolder, runRecord &out,
                               int &version)
{
    if (f.size() < 4)
        return false;
    version = keyVersion(f.at(0));
    const quint64 start = toULongLong(f.at(1));
    const quint64 end = toULongLong(f.at(2));

    if (f.size() == 4) {
        DataTransaction step;
        step.voltage = toDouble(f.at(3));
        out = runRecord(start, end, QVector<DataTransaction>{step}, runRecipe(QString(), dataFolder));
        return true;
    }

    const uint wanted = toUInt(f.at(3));
    const int perStep = version == 1 ? stepFieldsV1 : stepFieldsV0;
    const int available = (f.size() - 5) / perStep;
    // Never more steps than the line carries.
    const int n = int(qMin<qint64>(qint64(wanted), qint64(available)));
    if (uint(n) < wanted)
        qDebug() << "readRFONEventDataFromFile: run line holds" << n << "of" << wanted << "steps";

    QVector<DataTransaction> steps;
    steps.reserve(n);
    int k = 5;
    for (int i = 0; i < n; ++i) {
        DataTransaction s;
        s.voltage = toDouble(f.at(k++));
        s.currentImaginary = toDouble(f.at(k++));
        s.currentReal = toDouble(f.at(k++));
        s.numberOfPulses = toInt(f.at(k++));
        s.slot1OnTime = toInt(f.at(k++));
        s.pulsePeriod = toDouble(f.at(k++));
        for (double &v : s.pulseSlot1)
            v = toDouble(f.at(k++));
        if (version == 1) {
            s.slot2OnTime = toInt(f.at(k++));
            for (double &v : s.pulseSlot2)
                v = toDouble(f.at(k++));
        }
        steps.append(s);
    }
    const textSpan &name = f.at(4);
    const QString recipeName = name.equals("DefaultRecipe") ? defaultRecipeName : name.toString();
    out = runRecord(start, end, steps, runRecipe(recipeName, dataFolder));
    return true;
}

void corvaneData::readRunLine(const indexFields &fields, const QString &dataFolder)
{
    runRecord run;
    int version = 0;
    if (!parseRunLine(fields, dataFolder, run, version))
        return;
    QMutexLocker locker(dataMutex.data());
    rfOnEventVersion = version;
    runs.append(run);
}

void corvaneData::readRFONEventDataFromFile(const QStringList &fields, const QString &dataFolder)
{
    const QByteArray line = fields.join(QLatin1Char(';')).toUtf8();
    indexFields f;
    f.split(textSpan{line.constData(), line.size()});
    readRunLine(f, dataFolder);
}

int corvaneData::readBlockSection(QTextStream &stream, const QString &dataFolder)
{
    indexLines lines(stream);
    return readBlockLines(lines, dataFolder);
}

int corvaneData::readBlockLines(indexLines &lines, const QString &dataFolder)
{
    int count = 0;
    indexFields f;
    textSpan line;
    QMutexLocker locker(dataMutex.data());
    while (lines.next(line)) {
        if (line.contains("End Blocks"))
            break;
        if (!line.contains("block"))
            continue;
        ++count;
        f.split(line);
        const QString name = f.value(2).toString();
        if (!isDataFileName(name, dataBlock::fileExtension(), "corvaneData::readBlockSection"))
            continue;
        if (indexBlockFiles.contains(name.toLower())) {
            qDebug() << "corvaneData::readBlockSection: block named twice" << name;
            continue;
        }
        const QString path = joinPath(dataFolder, name);
        dataBlock block;
        if (f.size() >= 5) {
            const quint64 first = toULongLong(f.at(3));
            const quint64 last = toULongLong(f.at(4));
            if (blocks.isEmpty()) {
                startTime = first;
                endTime = last;
            } else {
                startTime = qMin(startTime, first);
                endTime = qMax(endTime, last);
            }
            block.setFileInfo(dataFolder, path, first, last);
        } else {
            if (!block.fromFile(dataFolder, path))
                continue;
            if (blocks.isEmpty()) {
                startTime = block.getStartTime();
                endTime = block.getEndTime();
            }
        }
        blocks.append(block);
        indexBlockFiles.insert(name.toLower());
    }
    return count;
}

int corvaneData::readEventSection(QTextStream &stream, const QString &dataFolder)
{
    {
        QMutexLocker locker(eventMutex.data());
        eventsInsertedAt = 0; // lines may go anywhere among the events held
    }
    return readEventLines(stream, dataFolder, events, true);
}

int corvaneData::readEventLines(QTextStream &stream, const QString &dataFolder,
                                QVector<arcEvent> &target, bool indexNames)
{
    folderListing listing(dataFolder);
    return readEventLines(stream, dataFolder, listing, target, indexNames);
}

int corvaneData::readEventLines(QTextStream &stream, const QString &dataFolder,
                                folderListing &listing, QVector<arcEvent> &target, bool indexNames)
{
    indexLines lines(stream);
    return readEventLines(lines, dataFolder, listing, target, indexNames);
}

int corvaneData::readEventLines(indexLines &lines, const QString &dataFolder,
                                folderListing &listing, QVector<arcEvent> &target,
                                bool indexNames, quint64 declared)
{
    int count = 0;
    // The section's events in file order, put in start order once read. Room for
    // the lines the section declares, as far as the bytes left can hold them.
    QVector<arcEvent> read;
    QStringList names;
    QVector<int> entries; // each one's entry in the listing
    const int room = int(qMin<quint64>(declared, quint64(lines.remaining() / minEventLineBytes)));
    read.reserve(room);
    names.reserve(room);
    entries.reserve(room);
    // Names are single path components: the folder part of every path is the same.
    const QString prefix = joinPath(dataFolder, QString());
    indexFields f;
    textSpan line;
    QMutexLocker locker(eventMutex.data());
    while (lines.next(line)) {
        if (line.contains("End Events"))
            break;
        if (!line.contains("Event"))
            continue;
        ++count;
        f.split(line);
        const QString name = f.value(2).toString();
        raiseAbove(nextEventNumber, name);
        if (!isDataFileName(name, arcEvent::fileExtension(), "corvaneData::readEventSection"))
            continue;
        const QString path = prefix + name;
        arcEvent e;
        bool stored = false;
        const int entry = listing.find(name);
        if (f.size() < 6) {
            // No summaries: the event comes from its file, read once in the open (a
            // later line naming it would give the same start, which the first holds).
            if (!listing.firstRead(name)) {
                qDebug() << "corvaneData::readEventSection: event file named twice" << name;
            } else if (listing.isNotAFile(entry)) {
                // A FIFO would hold the open for good: nothing opens it.
                qDebug().noquote() << "corvaneData::readEventSection: unreadable event file, not a "
                                      "regular file:" << path;
            } else {
                qDebug() << "read event data from file";
                if (e.fromFile(path)) {
                    e.unload();
                    stored = true;
                } else {
                    qDebug() << "failed event";
                }
            }
        } else {
            const quint64 start = toULongLong(f.at(3));
            const eventType type = fileTypeNames.type(f.at(4).toString(), f.size() > 5 ? toInt(f.at(5)) : 0);
            const int window = f.size() > 6 ? int(toUInt(f.at(6))) : 1;
            if (f.size() > 21) {
                e.setSummaries(toULongLong(f.at(7)), toDouble(f.at(8)), toDouble(f.at(9)),
                               toDouble(f.at(10)), toDouble(f.at(11)), toULongLong(f.at(12)),
                               toDouble(f.at(13)), toDouble(f.at(14)), toDouble(f.at(15)),
                               toDouble(f.at(16)), toULongLong(f.at(17)), toDouble(f.at(18)),
                               toDouble(f.at(19)), toDouble(f.at(20)), toDouble(f.at(21)));
            }
            if (!e.initFromSummary(path, start, type, window)) {
                qDebug() << "Failed event load from summary;";
            } else if (listing.exists(entry, name)) {
                stored = true;
            } else {
                qDebug().noquote() << "Unable to find :" << path;
            }
        }
        if (stored) {
            read.append(std::move(e));
            names.append(lowerName(name));
            entries.append(entry);
        }
    }
    // The first line of a start holds.
    const QVector<int> taken = mergeByStart(target, read);
    if (indexNames) {
        for (int i : taken) {
            indexEventFiles.insert(names.at(i));
            listing.setNamed(entries.at(i));
        }
    }
    return count;
}

// ---------------------------------------------------------------------------
// Folder comparison and adoption

bool corvaneData::scanDataFolder(const QString &folder, int blocksInIndex, int eventsInIndex)
{
    return scanDataFolder(folder, folderListing(folder), blocksInIndex, eventsInIndex);
}

bool corvaneData::scanDataFolder(const QString &folder, const folderListing &listing,
                                 int blocksInIndex, int eventsInIndex)
{
    const int eventFiles = listing.filesEndingIn(arcEvent::fileExtension());
    const int blockFiles = listing.filesEndingIn(dataBlock::fileExtension());
    qDebug().noquote() << QStringLiteral(
                              "%1 scanned. Found %2/%3 Events and %4/%5 Blocks inside the index "
                              "file")
                              .arg(folder)
                              .arg(eventsInIndex)
                              .arg(eventFiles)
                              .arg(blockFiles)
                              .arg(blocksInIndex);
    return blockFiles == blocksInIndex && eventFiles == eventsInIndex;
}

void corvaneData::takeSpansFromNewerBlockFiles(qint64 indexWritten)
{
    QVector<int> newer;
    QStringList paths;
    {
        QMutexLocker locker(dataMutex.data());
        for (int i = 0; i < blocks.size(); ++i) {
            const dataBlock &b = blocks.at(i);
            if (b.isLoaded() || b.getPath().isEmpty())
                continue;
            qint64 written = 0;
            if (fileio::modifiedAt(b.getPath(), written) && written >= indexWritten) {
                newer.append(i);
                paths.append(b.getPath());
            }
        }
    }
    for (int k = 0; k < newer.size(); ++k) {
        quint64 first = 0;
        quint64 last = 0;
        if (!blockFileSpan(paths.at(k), first, last))
            continue;
        QMutexLocker locker(dataMutex.data());
        dataBlock &b = blocks[newer.at(k)];
        if (b.isLoaded())
            continue;
        if (first >= b.getStartTime() && last <= b.getEndTime())
            continue;
        first = qMin(first, b.getStartTime());
        last = qMax(last, b.getEndTime());
        qDebug() << "corvaneData::loadIndex: block file newer than the index" << paths.at(k);
        b.setFileInfo(b.getFolder(), b.getPath(), first, last);
        startTime = qMin(startTime, first);
        endTime = qMax(endTime, last);
    }
}

bool corvaneData::folderHasUnindexedFiles(const folderListing &listing)
{
    const QString blockExtension = dataBlock::fileExtension();
    const QString eventExtension = arcEvent::fileExtension();
    QString lower;
    QMutexLocker dataLocker(dataMutex.data());
    QMutexLocker eventLocker(eventMutex.data());
    const QVector<dirlisting::entry> &entries = listing.entries();
    for (int i = 0; i < entries.size(); ++i) {
        const dirlisting::entry &e = entries.at(i);
        // An entry an event line names as it is has that line's name in the index.
        if (!folderListing::isPlainFile(e) || listing.isNamed(i))
            continue;
        if (endsWithIgnoringCase(e.name, blockExtension)) {
            lowerName(e.name, lower);
            if (!indexBlockFiles.contains(lower))
                return true;
        } else if (endsWithIgnoringCase(e.name, eventExtension)) {
            lowerName(e.name, lower);
            if (!indexEventFiles.contains(lower))
                return true;
        }
    }
    return false;
}

int corvaneData::checkIntegrity(const QString &folder)
{
    return checkIntegrity(folder, folderListing(folder));
}

int corvaneData::checkIntegrity(const QString &folder, const folderListing &listing)
{
    std::unique_ptr<userProgress> progress =
        userPrompt::instance()->progress(QStringLiteral("Integrity check"), true, false);
    // A folder that could not be listed shows no file to adopt (its listing said why).
    if (!listing.isListed())
        return 0;
    progress->setRange(0, 100);

    // The files of the folder, in the order it lists them.
    QStringList entries;
    for (const dirlisting::entry &e : listing.entries()) {
        if (folderListing::isPlainFile(e))
            entries.append(e.name);
    }
    const int total = entries.size();
    int looked = 0;
    int eventFiles = 0;
    int orphanEvents = 0;
    int blockFiles = 0;
    int orphanBlocks = 0;
    int adopted = 0;
    // Orphan events read, put in start order together once the folder is scanned.
    QVector<arcEvent> found;
    QStringList foundNames;
    for (const QString &name : entries) {
        if (progress->wasCanceled()) {
            qDebug().noquote()
                << QStringLiteral("Data recovery canceled, %1 blocks recovered.").arg(looked);
            break;
        }
        ++looked;
        if (looked % 100 == 0) {
            progress->setValue(int(qint64(looked) * 100 / total));
            progress->setLabelText(
                QStringLiteral("Some files where found missing from the index file. Please, wait "
                               "until the software recovers them. \n Orphan data scanned: %1/%2")
                    .arg(looked)
                    .arg(total));
            progress->processEvents();
        }
        const QString lower = lowerName(name);
        const QString path = joinPath(folder, name);
        if (lower.endsWith(arcEvent::fileExtension())) {
            ++eventFiles;
            bool known = false;
            {
                QMutexLocker locker(eventMutex.data());
                known = indexEventFiles.contains(lower);
            }
            if (known)
                continue;
            ++orphanEvents;
            arcEvent e;
            if (!e.fromFile(path)) {
                qDebug().noquote() << "event recovery impossible" << path;
                continue;
            }
            e.unload();
            found.append(e);
            foundNames.append(name);
        } else if (lower.endsWith(dataBlock::fileExtension())) {
            ++blockFiles;
            {
                QMutexLocker locker(dataMutex.data());
                if (indexBlockFiles.contains(lower))
                    continue;
            }
            ++orphanBlocks;
            dataBlock block;
            if (!block.fromFile(folder, path)) {
                // The complete records before the damage are kept.
                if (!block.isLoaded() || block.sampleCount() == 0) {
                    qDebug().noquote() << "block recovery impossible" << path;
                    continue;
                }
                qDebug().noquote() << "block partly recovered" << path << block.sampleCount();
            }
            QMutexLocker locker(dataMutex.data());
            blocks.append(block);
            indexBlockFiles.insert(lower);
            locker.unlock();
            block.unload();
            ++adopted;
        }
    }
    {
        QMutexLocker locker(eventMutex.data());
        const QVector<int> taken = mergeByStart(events, found);
        if (!taken.isEmpty())
            eventsInsertedAt = 0; // adopted events may go anywhere among those held
        QVector<bool> adoptedEvent(foundNames.size(), false);
        for (int i : taken) {
            adoptedEvent[i] = true;
            indexEventFiles.insert(foundNames.at(i).toLower());
        }
        for (int i = 0; i < foundNames.size(); ++i) {
            raiseAbove(nextEventNumber, foundNames.at(i));
            // Another file holds the event of that start: this one stays unnamed.
            if (!adoptedEvent.at(i))
                qDebug().noquote() << "event file not adopted, its start is held already"
                                   << joinPath(folder, foundNames.at(i));
        }
        adopted += taken.size();
    }
    qDebug().noquote() << QStringLiteral("Found %1/%2 Orphan Events and %3/%4 Orphan Blocks")
                              .arg(orphanEvents)
                              .arg(eventFiles)
                              .arg(orphanBlocks)
                              .arg(blockFiles);
    if (adopted > 0) {
        QMutexLocker locker(dataMutex.data());
        unsaved = true;
    }
    updateTimeSpan();
    return adopted;
}

bool corvaneData::loadFromFolder(const QString &folder)
{
    checkIntegrity(folder);
    return blockCount() > 0 || eventCount() > 0;
}
