#ifndef DATABLOCK_H
#define DATABLOCK_H

#include "DataTransaction.h"

#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <functional>

class rfOnTracker;
class runRecord;

// Up to maxSamplesPerBlock samples of one sensor with a block file of their own.
// A dataBlock is a small handle: all its copies share one state (samples,
// loaded and unsaved flags, span, count, file) guarded by one lock, so an
// operation through any copy is seen by all of them.
class dataBlock
{
public:
    static constexpr int maxSamplesPerBlock = 20000;
    static constexpr int lockWaitMs = 200;
    static constexpr qint32 blockFileVersion = 4;
    // Bytes of one record in layout 4 and of the file header.
    static constexpr int recordSize = 196;
    static constexpr int headerSize = 12;
    static QString fileExtension(); // ".corvanedata"

    // Bytes of one record of a block file layout (1 to 4); 0 for another layout.
    static int recordBytes(qint32 layout);
    // Records to read from a block file: the header's count when the file holds
    // exactly that many records, otherwise the complete records it holds (at
    // most a block's worth); intact tells which. -1 for an unknown layout.
    static int recordsToRead(qint32 layout, qint32 count, qint64 fileSize, bool *intact);

    // Block files opened for reading by any block so far (for tests and benchmarks).
    static quint64 fileReads();

    // Outcome of an insert, for callers that must tell a busy block from an unreadable one.
    enum eInsertResult { Inserted, LockTimedOut, NotReadable };

    dataBlock();

    // Describes a block known from the sensor index without reading its file.
    bool setFileInfo(const QString &folder, const QString &path, quint64 first, quint64 last);

    quint64 getStartTime() const;
    quint64 getEndTime() const;

    // True when the sorted, non-empty list of times overlaps the block's span.
    bool acceptsData(const QVector<quint64> &times) const;
    // Same test for a batch whose smallest and largest times are given.
    bool acceptsSpan(quint64 smallest, quint64 largest) const;

    // count >= maxSamplesPerBlock; an unloaded block whose count is not known
    // reads its file first. A block whose file cannot be read, or only in
    // part, counts as full.
    bool isFull();

    // Adds the new samples (dropping any whose time is already held) and feeds
    // each added sample to the tracker. False when the lock was not obtained,
    // the block's file could not be read, or the block filled up before the
    // whole batch was taken.
    bool insert(const QVector<DataTransaction> &samples, rfOnTracker *tracker,
                QList<runRecord> *runs);
    // Takes samples[from...] in order until the block holds maxSamplesPerBlock
    // samples; *consumed tells how many entries were taken (stored or dropped
    // as duplicates).
    eInsertResult insertFrom(const QVector<DataTransaction> &samples, int from,
                             rfOnTracker *tracker, QList<runRecord> *runs, int *consumed);

    // Appends the samples with from <= time < to; false when the spans do not
    // meet, the lock was not obtained or the samples cannot be read.
    bool searchData(QVector<DataTransaction> &out, quint64 from, quint64 to);

    // Appends the samples with from <= time < to among the first limit samples the
    // block holds (all of them when limit is negative). An unloaded block stays
    // unloaded: its file is decoded straight into out. *held gets the number of
    // samples the block held. Waits for the block's lock; false when the samples
    // cannot be read.
    bool copySamples(QVector<DataTransaction> &out, quint64 from, quint64 to, int limit, int *held);
    // The same without copying: how many samples, and their smallest and largest time.
    bool countSamples(quint64 from, quint64 to, int *held, int *count, quint64 *first,
                      quint64 *last);

    // What a save writes of a block: its name and span and, when it holds samples
    // its file does not, those samples (shared with the block, not copied).
    struct saveState
    {
        QString fileName;
        quint64 first = 0;
        quint64 last = 0;
        bool unsaved = false;
        QVector<DataTransaction> samples;
        quint64 version = 0;
    };
    // Takes the save state under the block's lock, reading the file first when
    // withSamples is set and the block is not loaded. False when the lock was not
    // obtained or the samples cannot be read.
    bool takeSaveState(saveState &out, bool withSamples);
    // Writes the samples of a save state to "folder/fileName" (through a temporary
    // file) without holding the block's lock, unless a later write of the block
    // came first. The block counts as saved there when it took no sample since.
    bool writeSaveState(const QString &folder, const QString &fileName, const saveState &state);
    // Drops the samples of a save state under the block's lock, which guards the
    // changes in place of the samples they share (see lockedShare.h).
    void dropSaveSamples(saveState &state);

    // Writes the block file "folder/fileName" (through a temporary file).
    bool toFile(const QString &folder, const QString &fileName);
    // Reads the block file at path. False when the file cannot be opened, its
    // layout is unknown, or its header count does not match its size; the
    // complete records it holds are then kept, and the block takes no new
    // samples and is never written (its file stays as it is).
    bool fromFile(const QString &folder, const QString &path);
    bool reload();
    // Saves unsaved samples, then frees them; true when unloaded afterwards.
    bool unload();

    // Threshold run search over the block's own samples.
    bool searchRFONEvents(QList<runRecord> &runs, double threshold);

    bool operator<(const dataBlock &other) const;

    bool isLoaded() const;
    bool isUnsaved() const;
    int sampleCount() const;
    QString getPath() const;
    QString getFolder() const;
    QString getFileName() const;
    // True when the block shares its state with other (one is a copy of the other).
    bool sharesStateWith(const dataBlock &other) const { return d == other.d; }
    // The block's own lock (tests hold it to make the block busy).
    QMutex *mutex() const;

private:
    struct State;
    bool readFile(const QString &folder, const QString &path);
    bool visitSamples(quint64 from, quint64 to, int limit, int *held,
                      const std::function<void(const DataTransaction &)> &visit);
    bool writePath(const QString &path);

    QSharedPointer<State> d;
};

#endif
