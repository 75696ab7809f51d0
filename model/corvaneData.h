#ifndef CORVANEDATA_H
#define CORVANEDATA_H

#include "abstractCorvaneData.h"
#include "arcEvent.h"
#include "dataBlock.h"
#include "lockedShare.h"
#include "rfOnTracker.h"
#include "runRecord.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QVector>

#include <functional>

namespace sensorIndexFormat {
class folderListing;
class indexFields;
class indexLines;
} // namespace sensorIndexFormat

// Everything recorded for one sensor of a session: samples in blocks, events,
// RF-on runs, the run tracker, configuration and recipe, and the sensor folder
// that keeps them.
//
// Locks: the data lock guards blocks, time span, runs, tracker, configuration,
// recipe, RF-on threshold and the unsaved flag; the event lock guards events,
// nextEventNumber and indexEventFiles. When both are needed the data lock is
// taken first; no operation takes a lock it already holds. Copies of a store
// share both locks (and, through the blocks, the samples).
class corvaneData : public abstractCorvaneData
{
public:
    static constexpr int maxSamplesPerBlock = dataBlock::maxSamplesPerBlock;

    corvaneData(const QString &folder, const QString &sensorSerial,
                const QString &chamberSerial, const QString &address, const QString &port);
    corvaneData(const corvaneData &other) = default;
    corvaneData &operator=(const corvaneData &other) = default;
    ~corvaneData() override = default;
    // A copy made under both locks, so that a save running on another thread
    // does not change the store while it is copied.
    corvaneData lockedCopy();

    // abstractCorvaneData
    bool addData(const QVector<DataTransaction> &samples) override;
    bool addEvent(quint64 start, int sampleInterval, const QVector<float> &voltage,
                  const QVector<float> &currentReal, const QVector<float> &currentImaginary,
                  eventType type) override;
    quint64 getStartTime() const override { return startTime; }
    quint64 getEndTime() const override { return endTime; }
    rfOnTracker *getRfOnTracker() override { return &tracker; }
    bool getEventPointersInInterval(quint64 start, quint64 end,
                                    QVector<arcEvent *> &out) override;
    bool getEventsInInterval(quint64 start, quint64 end, const QVector<eventType> &types,
                             QVector<arcEvent *> &out) override;
    bool getDataInInterval(quint64 start, quint64 end, QVector<DataTransaction> &out) override;
    // Runs visit on each event getEventsInInterval (reanalysed: getReanalysisEventsInInterval)
    // would point to, in start order, while the event lock is held: the saving thread cannot
    // write or unload an event meanwhile. visit must not call back into the store.
    void visitEventsInInterval(quint64 start, quint64 end, const QVector<eventType> &types,
                               bool reanalysed, const std::function<void(const arcEvent &)> &visit);
    QString getSensorSerial() const override { return sensorSerial; }
    QString getChamberSerial() const override { return chamberSerial; }
    bool setConfiguration(const sensorConfiguration &configuration, quint64 time) override;
    bool getConfiguration(sensorConfiguration &out, quint64 time) override;
    void setRecipe(const Recipe &recipe, bool save) override;
    bool getRecipe(Recipe &out) override;

    bool getCurrentConfiguration(sensorConfiguration &out);
    // Runs with start <= run start < end, in list order.
    QVector<runRecord> getRunsInInterval(quint64 start, quint64 end);
    bool hasUnsavedData();
    // Unloads every block but the last three and every saved event.
    bool unloadOldData();
    // Widens the time span to every block's first and last sample time.
    void updateTimeSpan();
    // Stores an adopted event in start-time order; false for a duplicate start.
    bool addRecoveredEvent(const arcEvent &event);
    // "Event_<nextEventNumber>.corvaneevent"; the number is not advanced. Caller holds the event lock.
    QString nextEventFileName() const;
    // The first "Event_<n>.corvaneevent" with n >= nextEventNumber that names no
    // existing file in the folder and no file of the last index read;
    // nextEventNumber becomes n (the caller advances it once the name is used).
    // Caller holds the event lock.
    QString nextFreeEventFileName();
    // Every "//" replaced by "/" in one pass.
    static QString cleanPath(const QString &path);

    // Identity and state
    QString getFolder() const { return folder; }
    QString getAddress() const { return address; }
    QString getPort() const { return port; }
    bool isConnected() const { return connected; }
    void setConnected(bool on) { connected = on; }
    double getRfOnThreshold();

    // For a reader that works apart from the store (an export): the events as they
    // are now, shared with the store rather than copied (the store copies on its
    // next change) and dropped under its event lock, and handles of the blocks
    // whose span meets [start, end].
    void eventsSnapshot(lockedShare<QVector<arcEvent>> &out);
    QVector<dataBlock> blocksMeeting(quint64 start, quint64 end);

    // Inspection (copies of a block share its state with the stored block).
    int blockCount();
    dataBlock blockAt(int i);
    int eventCount();
    int runCount();

    // The sensor index file (save, load, recovery) and the reanalysis build on
    // the members below.

    // Sensor index file "index.dat" and folder recovery (corvaneDataIndex.cpp).
    // saveIndex writes the index (keeping "index.dat.bakup" while it writes), the
    // last configuration, every unsaved block and every event without a file;
    // false when any of them failed, and what failed stays unsaved.
    bool saveIndex(const QString &baseFolder, const QString &sensorFolder,
                   const QString &indexPath);
    // True when the index was read and named exactly the block and event files
    // present. It is rewritten when a file was adopted or a line not taken.
    bool loadIndex(const QString &baseFolder, const QString &sensorFolder,
                   const QString &indexPath);
    // Adopts every block and event file of the folder; true when the store then holds any.
    bool loadFromFolder(const QString &folder);
    // Adopts the block and event files of the folder that the last index did
    // not name; returns how many were adopted.
    int checkIntegrity(const QString &folder);
    static bool scanDataFolder(const QString &folder, int blocksInIndex, int eventsInIndex);
    bool writeRFONEventDataToFile(QTextStream &stream);
    void readRFONEventDataFromFile(const QStringList &fields, const QString &folder);
    bool writeBlockSection(QTextStream &stream, const QString &folder, const QString &folderText);
    int readBlockSection(QTextStream &stream, const QString &folder);
    bool writeEventSection(QTextStream &stream, const QString &folder, const QString &folderText);
    int readEventSection(QTextStream &stream, const QString &folder);
    // Run-line form this store writes: 0 plain "RFONEVENT", 1 "RFONEVENT_v1" with slot 2.
    int runLineVersion();

    // Reanalysis (corvaneDataReanalysis.cpp). Its runs and events are held apart
    // from the recorded ones and never written into "index.dat".
    bool setReanalysisConfiguration(const sensorConfiguration &configuration);
    sensorConfiguration *getReanalysisConfiguration();
    sensorConfiguration getAnalysisConfiguration();
    void reanalyseWithConfiguration(sensorConfiguration *configuration);
    bool setRFONThreshold(double volts);
    void reanalyseRuns();
    void reanalyseEventData();
    // The name saveReanalysisFile gives the file in the sensor's folder.
    static QString reanalysisFileName() { return QStringLiteral("reanalysis.dat"); }
    bool saveReanalysisFile(const sensorConfiguration &settings, const QString &baseFolder,
                            const QString &sensorFolder);
    bool loadReanalysisFile(const QString &folder, const QString &path);
    // Whether reanalysis results exist, and whether the session shows them. The
    // lists shown then are the results joined by what was recorded since: runs
    // closed after the runs were re-detected, and events whose start the
    // reanalysed events do not hold.
    bool hasReanalysisResults();
    bool isShowingReanalysis();
    void showReanalysis(bool on);
    QVector<runRecord> getReanalysisRunsInInterval(quint64 start, quint64 end);
    bool getReanalysisEventsInInterval(quint64 start, quint64 end,
                                       const QVector<eventType> &types,
                                       QVector<arcEvent *> &out);
    bool getReanalysisEventPointersInInterval(quint64 start, quint64 end,
                                              QVector<arcEvent *> &out);

private:
    // Position of the first event of a list (in start order) starting at or after t.
    static int firstEventAtOrAfter(const QVector<arcEvent> &list, quint64 t);
    // Pointers to the events of list (recorded or reanalysed) starting in
    // [start, end), in start order, joined by the events of the other list
    // (may be null) whose start the list does not hold: with types, those of one
    // of the types (true when any); without, every real event (true when the
    // lists hold any event). Takes the event lock.
    bool eventsOfList(QVector<arcEvent> &list, QVector<arcEvent> *joined, quint64 start,
                      quint64 end, const QVector<eventType> *types, QVector<arcEvent *> &out);
    // The walk of eventsOfList, handing each event to take; false when none was taken.
    bool walkEventsOfList(QVector<arcEvent> &list, QVector<arcEvent> *joined, quint64 start,
                          quint64 end, const QVector<eventType> *types,
                          const std::function<void(arcEvent &)> &take);
    void unloadOutsideWindow();
    // Event lock held by the caller.
    void condenseEvents();

    quint64 startTime;
    quint64 endTime;
    sensorConfiguration configuration;
    Recipe recipe;
    QVector<dataBlock> blocks;
    QVector<arcEvent> events;
    QList<runRecord> runs;
    sensorConfiguration analysisConfiguration;
    sensorConfiguration reanalysisConfiguration;
    rfOnTracker tracker;
    QString sensorSerial;
    QString chamberSerial;
    QString address;
    QString port;
    bool connected;
    double rfOnThreshold;
    QString folder;
    bool unsaved;
    quint64 viewStart;
    quint64 viewEnd;
    QSet<QString> indexBlockFiles;
    QSet<QString> indexEventFiles;
    QSharedPointer<QMutex> dataMutex;
    QSharedPointer<QMutex> eventMutex;
    int nextEventNumber;
    int maxLoadedEvents;

    // Index and reanalysis helpers (corvaneDataIndex.cpp, corvaneDataReanalysis.cpp).
    bool parseRunLine(const sensorIndexFormat::indexFields &fields, const QString &folder,
                      runRecord &out, int &version);
    void readRunLine(const sensorIndexFormat::indexFields &fields, const QString &folder);
    Recipe runRecipe(const QString &name, const QString &folder);
    int readBlockLines(sensorIndexFormat::indexLines &lines, const QString &folder);
    // Event lines up to "End Events"; the folder's listing tells which files exist.
    int readEventLines(QTextStream &stream, const QString &folder, QVector<arcEvent> &target,
                       bool indexNames);
    int readEventLines(QTextStream &stream, const QString &folder,
                       sensorIndexFormat::folderListing &listing, QVector<arcEvent> &target,
                       bool indexNames);
    // declared: the count the section's head gives (room is made for it).
    // The listing learns which of its entries the taken lines name (indexNames).
    int readEventLines(sensorIndexFormat::indexLines &lines, const QString &folder,
                       sensorIndexFormat::folderListing &listing,
                       QVector<arcEvent> &target, bool indexNames, quint64 declared = 0);
    static bool scanDataFolder(const QString &folder,
                               const sensorIndexFormat::folderListing &listing,
                               int blocksInIndex, int eventsInIndex);
    bool folderHasUnindexedFiles(const sensorIndexFormat::folderListing &listing);
    int checkIntegrity(const QString &folder, const sensorIndexFormat::folderListing &listing);
    // Widens the span of every block whose file was written at or after
    // indexWritten (ms since the epoch: after the index was committed) to the
    // samples in its file.
    void takeSpansFromNewerBlockFiles(qint64 indexWritten);
    // Every sample of block i in time order, read for a run walk (a block not
    // loaded before, and not one of the last three, is unloaded again).
    QVector<DataTransaction> walkSamples(int i);

    // Writes the events from position `from` on that have no file yet; false when
    // any failed. Event lock held by the caller.
    bool writeEventFiles(int from, const QString &dataFolder);

    // What earlier saves formatted and wrote (corvaneDataIndex.cpp), so that a save
    // formats only what changed and rewrites no file whose content it holds.
    // Guarded by saveMutex, which a save holds from start to end.
    struct indexWriteCache
    {
        QString folderText;
        QString indexPath;
        int runVersion = -1;
        int runCount = 0;       // runs whose lines runLines holds
        QByteArray runLines;
        int slot2Checked = 0;   // runs looked at for slot-2 values
        bool slot2Seen = false;
        int eventCount = 0;     // events (each with its file) whose lines eventLines holds
        int eventLineCount = 0;
        QByteArray eventLines;
        quint64 generation = 0; // changes of runLines and eventLines
        // The parts of the index last committed.
        QByteArray committedHead;
        QByteArray committedBlocks;
        QByteArray committedTail;
        quint64 committedGeneration = 0;
        qint64 committedSize = -1;
    };
    indexWriteCache indexCache;
    QSharedPointer<QMutex> saveMutex = QSharedPointer<QMutex>(new QMutex);
    // Lowest position at which an event was put before others since the last
    // save (their lines move); guarded by the event lock.
    int eventsInsertedAt = 0;

    // Run-line version read last (per store); guarded by the data lock.
    int rfOnEventVersion = 0;
    // Set when a backup could not be put back: saves then leave "index.dat.bakup" alone.
    bool keepIndexBackup = false;
    // Recipes of run lines by name, for one load.
    QHash<QString, Recipe> runRecipes;
    // The type names of the index or reanalysis file being read; guarded by the event lock.
    eventTypeReader fileTypeNames;
    // Reanalysis results: runs under the data lock, events under the event lock.
    QList<runRecord> reanalysisRuns;
    // Recorded runs from this position on came after the runs were re-detected.
    int runsJoinedFrom = 0;
    QVector<arcEvent> reanalysisEvents;
    bool runsReanalysed = false;
    bool eventsReanalysed = false;
    bool reanalysisShown = false;
};

#endif
