/*
 * Keeps one time span of recorded samples in memory, in a block file, or in both. A block
 * registered with setFileInfo holds only its path and span until something needs its samples;
 * readFile then brings them in, and unload writes unsaved changes back before letting them go.
 * Inserts raise a version number, and saving takes a snapshot under the data lock but writes it
 * under a separate file lock, so new samples can arrive during a write. The file lock is taken
 * before the data lock, and that order must hold everywhere or two threads can block each other.
 */
#include "dataBlock.h"

#include "rfOnTracker.h"
#include "runRecord.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

// The path, span and count outlive an unload, so a block can be sorted, ruled out of a search or
// counted without opening its file.
struct dataBlock::State
{
    // A new block has no file, so it starts as loaded and empty; otherwise the first insert would
    // try to read from an empty path.
    bool loaded = true;
    QVector<DataTransaction> samples;
    QString path;
    QString folder;
    QString fileName;
    int count = 0;
    // Atomic because isUnsaved reads it without taking the lock.
    std::atomic<bool> unsaved{false};
    // The file did not match its header: read-only, never written again.
    bool damaged = false;
    // Times of the earliest and latest sample, both inclusive. Until the first read of a
    // registered file they are the values given to setFileInfo.
    quint64 first = 0;
    quint64 last = 0;
    // Guards the samples and the fields that describe them. It is not recursive, so a method
    // holding it must release it before calling one that takes it.
    QMutex lock;
    // Changes of the samples, and the change whose samples the file holds.
    quint64 version = 0;
    // Equal to version when the file is up to date. With version 5 and savedVersion 3, the file
    // lacks the last two inserts.
    quint64 savedVersion = 0;
    // Held by whoever writes the file, before the lock: writes never overtake each other.
    QMutex fileLock;
};

namespace {

// Shared by all blocks. A visit to an unloaded file of an older layout adds two: visitSamples
// reads the header, then readFile opens the file again.
std::atomic<quint64> fileReadCount{0};

// Record layout 4, big-endian, 8-byte doubles: the bytes QDataStream writes
// for DataTransaction::writeToStream(4, ...) in its default settings.
inline void putI32(uchar *&p, qint32 v)
{
    // The put and get helpers take the pointer by reference and move it past the value, so the
    // order of the calls alone fixes the record layout.
    qToBigEndian(v, p);
    p += 4;
}
inline void putU64(uchar *&p, quint64 v)
{
    qToBigEndian(v, p);
    p += 8;
}
inline void putF64(uchar *&p, double v)
{
    quint64 u;
    // Copying the bytes keeps the exact bit pattern of the double, which a numeric conversion to
    // an integer would not.
    std::memcpy(&u, &v, 8);
    putU64(p, u);
}
inline qint32 getI32(const uchar *&p)
{
    const qint32 v = qFromBigEndian<qint32>(p);
    p += 4;
    return v;
}
inline quint64 getU64(const uchar *&p)
{
    const quint64 v = qFromBigEndian<quint64>(p);
    p += 8;
    return v;
}
inline double getF64(const uchar *&p)
{
    const quint64 u = getU64(p);
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

// One record takes 196 bytes: 40 for the time and four doubles, 12 for the pulse count and period,
// 52 for each of the two slots and 40 for the event counts. The time must stay first, because
// visitSamples reads it without decoding the rest.
void encodeRecord(const DataTransaction &s, uchar *p)
{
    putU64(p, s.time);
    putF64(p, s.frequency);
    putF64(p, s.voltage);
    putF64(p, s.currentReal);
    putF64(p, s.currentImaginary);
    putI32(p, s.numberOfPulses);
    putF64(p, s.pulsePeriod);
    putI32(p, s.slot1OnTime);
    for (int i = 0; i < 6; ++i)
        putF64(p, s.pulseSlot1[i]);
    putI32(p, s.slot2OnTime);
    for (int i = 0; i < 6; ++i)
        putF64(p, s.pulseSlot2[i]);
    for (int i = 0; i < 10; ++i)
        putI32(p, s.eventCounts[i]);
}

// Mirrors encodeRecord field by field; a change in one without the other shifts every value after
// it.
void decodeRecord(const uchar *p, DataTransaction &s)
{
    s.time = getU64(p);
    s.frequency = getF64(p);
    s.voltage = getF64(p);
    s.currentReal = getF64(p);
    s.currentImaginary = getF64(p);
    s.numberOfPulses = getI32(p);
    s.pulsePeriod = getF64(p);
    s.slot1OnTime = getI32(p);
    for (int i = 0; i < 6; ++i)
        s.pulseSlot1[i] = getF64(p);
    s.slot2OnTime = getI32(p);
    for (int i = 0; i < 6; ++i)
        s.pulseSlot2[i] = getF64(p);
    for (int i = 0; i < 10; ++i)
        s.eventCounts[i] = getI32(p);
}

// Writes a block file of the samples through a temporary file.
bool writeSamples(const QString &path, const QVector<DataTransaction> &list)
{
    // An empty list gives a valid file with a header and no records.
    const int n = list.size();
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        uchar header[dataBlock::headerSize];
        uchar *h = header;
        putI32(h, dataBlock::blockFileVersion);
        putI32(h, 0);
        putI32(h, n);
        ok = file.write(reinterpret_cast<const char *>(header), dataBlock::headerSize)
             == dataBlock::headerSize;
    }
    // Records are encoded in chunks and handed to the file chunk by chunk.
    const int chunkRecords = 1024;
    QByteArray buffer;
    buffer.resize(chunkRecords * dataBlock::recordSize);
    // With 2500 samples the chunks hold 1024, 1024 and 452 records. A short write clears ok and
    // ends the loop.
    for (int from = 0; ok && from < n; from += chunkRecords) {
        const int count = qMin(chunkRecords, n - from);
        uchar *p = reinterpret_cast<uchar *>(buffer.data());
        for (int r = 0; r < count; ++r, p += dataBlock::recordSize)
            encodeRecord(list.at(from + r), p);
        const qint64 bytes = qint64(count) * dataBlock::recordSize;
        ok = file.write(buffer.constData(), bytes) == bytes;
    }
    // QSaveFile replaces the target only in commit, so after a failure at any step the previous
    // block file is still there unchanged.
    if (!ok || !file.commit()) {
        qDebug() << "UNABLE TO SAVE TO " << path;
        return false;
    }
    return true;
}

QString fileNamePart(const QString &path)
{
    return QFileInfo(path).fileName();
}

bool timeLess(const DataTransaction &a, const DataTransaction &b)
{
    return a.time < b.time;
}

} // namespace

QString dataBlock::fileExtension()
{
    return QStringLiteral(".corvanedata");
}

quint64 dataBlock::fileReads()
{
    return fileReadCount.load();
}

// Bytes of one record in layouts 1 to 4 at double precision.
int dataBlock::recordBytes(qint32 layout)
{
    // The sizes of layouts 1 to 3 equal the running totals of encodeRecord after the currents, the
    // first slot and the second slot. The 0 for an unknown layout must be tested before anything
    // is divided by it.
    switch (layout) {
    case 1: return 40;
    case 2: return 104;
    case 3: return 156;
    case 4: return 196;
    default: return 0;
    }
}

// Decides how many records can be taken from a file and returns -1 for an unknown layout. The file
// is intact only when the header's count is in range and accounts for the body to the byte.
int dataBlock::recordsToRead(qint32 layout, qint32 count, qint64 fileSize, bool *intact)
{
    const int bytes = recordBytes(layout);
    if (bytes == 0) {
        if (intact)
            *intact = false;
        return -1;
    }
    const qint64 body = qMax<qint64>(0, fileSize - headerSize);
    const bool exact = count >= 0 && count <= maxSamplesPerBlock && body == qint64(count) * bytes;
    if (intact)
        *intact = exact;
    // A header counting 10 records of 196 bytes over a body of 1500 bytes gives 7, the whole
    // records present. The cap keeps a wrong header or an oversized file from filling more than
    // one block.
    return exact ? count : int(qMin<qint64>(body / bytes, maxSamplesPerBlock));
}

dataBlock::dataBlock() : d(new State) {}

// Registers a file without opening it. The span given here serves searches until readFile replaces
// it with the times of the samples actually found.
bool dataBlock::setFileInfo(const QString &folder, const QString &path, quint64 first,
                            quint64 last)
{
    d->loaded = false;
    d->damaged = false;
    d->samples = QVector<DataTransaction>();
    d->folder = folder;
    d->path = path;
    d->fileName = fileNamePart(path);
    d->first = first;
    d->last = last;
    return true;
}

quint64 dataBlock::getStartTime() const { return d->first; }
quint64 dataBlock::getEndTime() const { return d->last; }
bool dataBlock::isLoaded() const { return d->loaded; }
bool dataBlock::isUnsaved() const { return d->unsaved; }
int dataBlock::sampleCount() const { return d->count; }
QString dataBlock::getPath() const { return d->path; }
QString dataBlock::getFolder() const { return d->folder; }
QString dataBlock::getFileName() const { return d->fileName; }
// Hands out the block's own lock. A caller holding it must not call visitSamples or what builds on
// it, which would wait for it forever.
QMutex *dataBlock::mutex() const { return &d->lock; }

bool dataBlock::operator<(const dataBlock &other) const
{
    return d->first < other.d->first;
}

// Looks only at the first and last entry, so the times must be in ascending order.
bool dataBlock::acceptsData(const QVector<quint64> &times) const
{
    if (times.isEmpty())
        return false;
    return acceptsSpan(times.first(), times.last());
}

bool dataBlock::acceptsSpan(quint64 smallest, quint64 largest) const
{
    // Overlap with both ends included: a block from 100 to 200 accepts the span 200 to 300 but not
    // 201 to 300.
    return largest >= d->first && smallest <= d->last;
}

bool dataBlock::isFull()
{
    // A registered block has a count of 0 until it is read, which says nothing about its file, so
    // the file is read before deciding.
    if (d->count == 0 && !d->loaded)
        reload();
    if (!d->loaded && d->count == 0 && !d->path.isEmpty())
        return true; // unreadable: it takes no new samples
    // Adding samples would lead to rewriting a damaged file, so such a block reports itself full
    // whatever its count.
    if (d->damaged)
        return true;
    return d->count >= maxSamplesPerBlock;
}

// True only when every sample was dealt with; a block that fills up part way returns false, though
// the samples before that point stay in it.
bool dataBlock::insert(const QVector<DataTransaction> &samples, rfOnTracker *tracker,
                       QList<runRecord> *runs)
{
    int consumed = 0;
    const eInsertResult r = insertFrom(samples, 0, tracker, runs, &consumed);
    return r == Inserted && consumed == samples.size();
}

// Adds samples from index from on, until the list ends or the block is full. consumed counts the
// samples passed over as duplicates too, so from + consumed is where a caller can carry on with
// another block. It stays 0 when the lock or the file fails.
dataBlock::eInsertResult dataBlock::insertFrom(const QVector<DataTransaction> &samples, int from,
                                               rfOnTracker *tracker, QList<runRecord> *runs,
                                               int *consumed)
{
    if (consumed)
        *consumed = 0;
    if (!d->lock.tryLock(lockWaitMs)) {
        qDebug() << "<<<<<<<<< dataBlock::insert: mutex try lock timed out >>>>>>>>>";
        return LockTimedOut;
    }
    if (!d->loaded)
        readFile(d->folder, d->path);
    // readFile can fail and still leave a damaged block loaded, so both flags are tested.
    if (!d->loaded || d->damaged) {
        d->lock.unlock();
        qDebug() << "dataBlock::insert: block file cannot be read" << d->path;
        return NotReadable;
    }

    QVector<DataTransaction> &list = d->samples;
    const bool wasEmpty = list.isEmpty();
    quint64 first = d->first;
    quint64 last = d->last;
    int i = qMax(from, 0);
    const int n = samples.size();
    for (; i < n; ++i) {
        const DataTransaction &s = samples.at(i);
        bool add = true;
        if (list.isEmpty() || s.time > list.last().time) {
            add = true;
        } else {
            // Not newer than the last one: keep it only when its time is new.
            for (int k = list.size() - 1; k >= 0; --k) {
                if (list.at(k).time == s.time) {
                    add = false;
                    break;
                }
            }
        }
        if (!add)
            continue;
        // Tested after the duplicate check, so a duplicate does not stop a full block; only a
        // sample that needs room does, and it is left unconsumed.
        if (list.size() >= maxSamplesPerBlock)
            break;
        if (list.isEmpty()) {
            first = last = s.time;
        } else {
            // A late sample can move the start back, yet it is appended at the end. The list in
            // memory is therefore not always in time order; readFile sorts it on the next read,
            // and corvaneData::walkSamples sorts its own copy.
            first = qMin(first, s.time);
            last = qMax(last, s.time);
        }
        // Capacity starts at 1024 and then doubles, up to maxSamplesPerBlock.
        if (list.size() == list.capacity()) // grow, but never beyond a full block
            list.reserve(qMin(maxSamplesPerBlock, qMax(1024, 2 * list.capacity())));
        list.append(s);
        // The tracker sees only samples that were added, in the order they were added.
        if (tracker)
            tracker->processSample(s, runs);
    }
    if (wasEmpty && list.isEmpty()) {
        // nothing held: keep the span as it was
    } else {
        d->first = first;
        d->last = last;
    }
    d->count = list.size();
    d->unsaved = true;
    // Marks any snapshot taken earlier as out of date, so writeSaveState leaves the block unsaved
    // after writing it.
    ++d->version;
    d->lock.unlock();
    if (consumed)
        *consumed = i - qMax(from, 0);
    return Inserted;
}

// Appends to out the samples with from <= time < to. A false result means no overlap, a lock
// timeout or an unreadable file; true can still come with nothing appended.
bool dataBlock::searchData(QVector<DataTransaction> &out, quint64 from, quint64 to)
{
    if (d->first > to || d->last < from)
        return false;
    if (!d->lock.tryLock(lockWaitMs)) {
        qDebug() << "<<<<<<<<< dataBlock::searchData: mutex try lock timed out >>>>>>>>>>";
        return false;
    }
    if (!d->loaded)
        readFile(d->folder, d->path);
    // The test is on loaded and not on readFile's result, so the samples recovered from a damaged
    // file are still found.
    if (!d->loaded) {
        d->lock.unlock();
        return false;
    }
    for (const DataTransaction &s : qAsConst(d->samples)) {
        if (s.time >= from && s.time < to)
            out.append(s);
    }
    d->lock.unlock();
    return true;
}

// Takes the lock. Unloaded blocks of layout 4 are decoded from their mapped file
// record by record; other layouts are read whole and let go again.
bool dataBlock::visitSamples(quint64 from, quint64 to, int limit, int *held,
                             const std::function<void(const DataTransaction &)> &visit)
{
    // Waits for the lock without a time limit, unlike the insert and search methods. visit runs
    // with the lock held, so it must not call back into methods of this block that take it.
    QMutexLocker locker(&d->lock);
    if (!d->loaded && !d->path.isEmpty()) {
        QFile file(d->path);
        uchar header[headerSize];
        if (file.open(QIODevice::ReadOnly)
            && file.read(reinterpret_cast<char *>(header), headerSize) == headerSize) {
            ++fileReadCount;
            const uchar *h = header;
            const qint32 version = getI32(h);
            getI32(h);
            const qint32 n = getI32(h);
            if (version == blockFileVersion) {
                // The records readFile would keep.
                const int complete = recordsToRead(version, n, file.size(), nullptr);
                // The limit counts records from the start of the file, before the time filter:
                // with a limit of 100, records after the hundredth are not looked at even if fewer
                // matched.
                const int count = limit < 0 ? complete : qMin(limit, complete);
                const uchar *mapped = count > 0 ? file.map(headerSize, qint64(count) * recordSize) : nullptr;
                if (count > 0 && !mapped)
                    return false;
                DataTransaction s;
                for (int r = 0; r < count; ++r) {
                    const uchar *p = mapped + qint64(r) * recordSize;
                    // The time alone decides whether the record is decoded, so records outside the
                    // range cost one 8-byte read.
                    const quint64 t = qFromBigEndian<quint64>(p);
                    if (t < from || t >= to)
                        continue;
                    decodeRecord(p, s);
                    visit(s);
                }
                // The number of records in the file, whatever the limit and the time range. The
                // block itself stays unloaded.
                if (held)
                    *held = complete;
                return true;
            }
        }
    }
    const bool wasLoaded = d->loaded;
    if (!wasLoaded)
        readFile(d->folder, d->path);
    if (!d->loaded)
        return false;
    const int n = limit < 0 ? d->samples.size() : qMin(limit, d->samples.size());
    if (held)
        *held = d->samples.size();
    const DataTransaction *s = d->samples.constData();
    for (int i = 0; i < n; ++i) {
        if (s[i].time >= from && s[i].time < to)
            visit(s[i]);
    }
    // Only samples read in for this visit are let go; a block that was loaded before stays loaded.
    if (!wasLoaded && !d->unsaved) {
        d->samples = QVector<DataTransaction>();
        d->loaded = false;
    }
    return true;
}

bool dataBlock::copySamples(QVector<DataTransaction> &out, quint64 from, quint64 to, int limit,
                            int *held)
{
    return visitSamples(from, to, limit, held, [&out](const DataTransaction &s) { out.append(s); });
}

// When nothing matches, count is 0, first is the largest quint64 and last is 0, so the count must
// be checked before the times are used.
bool dataBlock::countSamples(quint64 from, quint64 to, int *held, int *count, quint64 *first,
                             quint64 *last)
{
    int n = 0;
    quint64 lo = std::numeric_limits<quint64>::max();
    quint64 hi = 0;
    const bool ok = visitSamples(from, to, -1, held, [&](const DataTransaction &s) {
        ++n;
        lo = qMin(lo, s.time);
        hi = qMax(hi, s.time);
    });
    *count = n;
    *first = lo;
    *last = hi;
    return ok;
}

// Takes a consistent snapshot under the lock for writeSaveState to write later. Without
// withSamples it does not read the file, and it carries samples only when there are unsaved ones.
bool dataBlock::takeSaveState(saveState &out, bool withSamples)
{
    if (!d->lock.tryLock(lockWaitMs)) {
        qDebug() << "<<<<<<<<< dataBlock::toFile: mutex try lock timed out >>>>>>>>>";
        return false;
    }
    // An unloaded block is read back first, so it is never written empty.
    if (withSamples && !d->loaded)
        readFile(d->folder, d->path);
    const bool ok = !withSamples || (d->loaded && !d->damaged);
    if (ok) {
        out.fileName = d->fileName;
        out.first = d->first;
        out.last = d->last;
        out.unsaved = d->unsaved;
        // QVector shares its data, so this is cheap under the lock; the copy is made only if
        // either side changes while both hold it.
        out.samples = withSamples || d->unsaved ? d->samples : QVector<DataTransaction>();
        out.version = d->version;
    } else {
        qDebug() << "dataBlock::toFile: samples cannot be read, not writing" << d->path;
    }
    d->lock.unlock();
    return ok;
}

bool dataBlock::writeSaveState(const QString &folder, const QString &fileName,
                               const saveState &state)
{
    const QString path = QStringLiteral("%1/%2").arg(folder, fileName);
    // Held through the whole write, while the data lock is taken only briefly before and after it.
    QMutexLocker fileLocker(&d->fileLock);
    {
        QMutexLocker locker(&d->lock);
        // With version 5 already saved at this path, a snapshot of version 3 arriving late is
        // skipped and reported as success, since writing it would lose samples.
        if (d->path == path && d->savedVersion > state.version)
            return true; // a later state is in the file already
    }
    if (!writeSamples(path, state.samples))
        return false;
    QMutexLocker locker(&d->lock);
    if (d->folder != folder)
        d->folder = folder;
    if (d->fileName != fileName)
        d->fileName = fileName;
    if (d->path != path)
        d->path = path;
    d->savedVersion = state.version;
    // If samples came in during the write, version has moved on and the block stays unsaved for
    // the next save.
    d->unsaved = d->version != state.version;
    return true;
}

bool dataBlock::toFile(const QString &folder, const QString &fileName)
{
    saveState state;
    const bool ok = takeSaveState(state, true) && writeSaveState(folder, fileName, state);
    dropSaveSamples(state);
    return ok;
}

// Ends the sharing with the block's list. While the snapshot still holds the vector, the next
// insert has to copy all the samples first.
void dataBlock::dropSaveSamples(saveState &state)
{
    if (state.samples.isEmpty())
        return;
    // However long the lock is held: the samples are kept until it is free.
    QMutexLocker locker(&d->lock);
    state.samples = QVector<DataTransaction>();
}

// Writes the samples to path; on success the block is saved there. Caller holds both locks.
bool dataBlock::writePath(const QString &path)
{
    if (!writeSamples(path, d->samples))
        return false;
    d->path = path;
    d->savedVersion = d->version;
    d->unsaved = false;
    return true;
}

bool dataBlock::fromFile(const QString &folder, const QString &path)
{
    return readFile(folder, path);
}

bool dataBlock::reload()
{
    return readFile(d->folder, d->path);
}

// Reads the block file. Does not take the lock: callers either hold it or own
// the only copy. On a file that cannot be opened or whose header is invalid
// the block is left empty and unloaded, keeping its path, so that nothing is
// ever written over a file that could not be read.
bool dataBlock::readFile(const QString &folder, const QString &path)
{
    // The old state is cleared before the file is opened, so unsaved samples must be written or
    // snapshotted before a reload.
    d->samples = QVector<DataTransaction>();
    d->unsaved = false;
    d->loaded = false;
    d->damaged = false;
    d->folder = folder;
    d->path = path;
    d->fileName = fileNamePart(path);

    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qDebug() << "dataBlock::fromFile: cannot open" << path;
        return false;
    }
    ++fileReadCount;
    const qint64 size = file.size();
    uchar header[headerSize];
    if (size < headerSize || file.read(reinterpret_cast<char *>(header), headerSize) != headerSize) {
        qDebug() << "dataBlock::fromFile: file too short" << path;
        return false;
    }
    const uchar *hp = header;
    const qint32 version = getI32(hp);
    getI32(hp); // reserved
    const qint32 n = getI32(hp);
    const int recBytes = recordBytes(version);
    bool intact = false;
    const int complete = recordsToRead(version, n, size, &intact);
    if (complete < 0) {
        qDebug() << "dataBlock::fromFile: unknown block file version" << version << path;
        return false;
    }

    // Filled apart from the block's state and handed over only once the records are decoded and
    // sorted.
    QVector<DataTransaction> list;
    int got = 0;
    if (version == 4) {
        // Fast path: decode the records straight from the mapped file, or
        // chunk by chunk where the file cannot be mapped.
        list.resize(complete);
        DataTransaction *dest = list.data();
        const qint64 bytes = qint64(complete) * recordSize;
        const uchar *mapped = complete > 0 ? file.map(headerSize, bytes) : nullptr;
        if (mapped) {
            const uchar *p = mapped;
            for (int r = 0; r < complete; ++r, p += recordSize)
                decodeRecord(p, dest[r]);
            got = complete;
            file.unmap(const_cast<uchar *>(mapped));
        } else {
            const int chunkRecords = 1024;
            QByteArray buffer;
            buffer.resize(chunkRecords * recordSize);
            while (got < complete) {
                const int want = qMin(chunkRecords, complete - got);
                const qint64 read = file.read(buffer.data(), qint64(want) * recordSize);
                if (read <= 0)
                    break;
                // Only whole records are decoded; a partial one at the end of a short read is
                // dropped and the loop ends there.
                const int records = int(read / recordSize);
                const uchar *p = reinterpret_cast<const uchar *>(buffer.constData());
                for (int r = 0; r < records; ++r, p += recordSize)
                    decodeRecord(p, dest[got + r]);
                got += records;
                if (records < want)
                    break;
            }
        }
        // Cuts off the default records that were sized for but not read.
        list.resize(got);
    } else {
        list.reserve(complete);
        // Older layouts go through QDataStream one record at a time, stopping at the first that
        // cannot be read; got then falls short of complete and the block is marked damaged below.
        QByteArray bytes = file.read(qint64(complete) * recBytes);
        QDataStream in(bytes);
        for (int r = 0; r < bytes.size() / recBytes; ++r) {
            DataTransaction s;
            if (!s.readFromStream(version, in))
                break;
            list.append(s);
            ++got;
        }
    }
    file.close();

    // The stable sort keeps samples of equal time in file order. The first and last entries then
    // give the span.
    if (!std::is_sorted(list.cbegin(), list.cend(), timeLess))
        std::stable_sort(list.begin(), list.end(), timeLess);
    d->samples = list;
    d->loaded = true;
    d->count = list.size();
    // A file without records keeps the span the block had before.
    if (!list.isEmpty()) {
        d->first = list.first().time;
        d->last = list.last().time;
    }
    // The recovered samples stay loaded and readable although the result is false; the flag keeps
    // insertFrom from changing them and takeSaveState from handing them out for a full save.
    if (!intact || got < complete) {
        d->damaged = true;
        qDebug() << "dataBlock::fromFile: block file truncated or damaged," << got
                 << "samples read from" << path << "whose header counts" << n;
        return false;
    }
    return true;
}

// Gives the memory back once the samples are safe in the file. A block without a path refuses, as
// its samples exist nowhere else, and a failed write leaves them loaded and unsaved.
bool dataBlock::unload()
{
    if (!d->loaded)
        return true;
    if (d->path.isEmpty())
        return false;
    // A write of the file under way ends first.
    if (!d->fileLock.tryLock(lockWaitMs)) {
        qDebug() << "<<<<<<<<< dataBlock::unload: file lock try lock timed out >>>>>>>>>>";
        return false;
    }
    if (!d->lock.tryLock(lockWaitMs)) {
        d->fileLock.unlock();
        qDebug() << "<<<<<<<<< dataBlock::unload: mutex try lock timed out >>>>>>>>>>";
        return false;
    }
    // Unsaved samples go to the block's own file.
    const bool ok = !d->unsaved || writePath(d->path);
    if (ok) {
        d->loaded = false;
        d->samples = QVector<DataTransaction>();
    }
    d->lock.unlock();
    d->fileLock.unlock();
    return ok;
}

// Finds runs within this block alone. A run ends at the first sample below the threshold, without
// the gap that corvaneData::reanalyseRuns allows.
bool dataBlock::searchRFONEvents(QList<runRecord> &runs, double threshold)
{
    if (!d->lock.tryLock(lockWaitMs)) {
        qDebug() << "<<<<<<<<<< dataBlock::searchRFONEvents: mutex try lock timed out >>>>>>>>>>";
        return false;
    }
    if (!d->loaded)
        readFile(d->folder, d->path);
    bool open = false;
    quint64 start = 0;
    double sumV = 0.0;
    double sumI = 0.0;
    double n = 0.0;
    for (const DataTransaction &s : qAsConst(d->samples)) {
        if (!open) {
            if (s.voltage >= threshold) {
                open = true;
                start = s.time;
                sumV = s.voltage;
                sumI = s.currentMagnitude();
                n = 1.0;
            }
            continue;
        }
        // The closing sample counts in the means. With a threshold of 100 and voltages 50, 120,
        // 130, 40, the run goes from the second to the fourth sample with a mean of 290 / 3, about
        // 96.7.
        sumV += s.voltage;
        sumI += s.currentMagnitude();
        n += 1.0;
        if (s.voltage < threshold) {
            runs.append(runRecord(start, s.time, sumV / n, sumI / n));
            open = false;
        }
    }
    // unload takes this lock itself, so it has to be free before the call. A run still open at the
    // last sample is not recorded.
    d->lock.unlock();
    unload();
    return true;
}
