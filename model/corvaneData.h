#ifndef CORVANEDATA_H
#define CORVANEDATA_H

#include "abstractCorvaneData.h"
#include "arcEvent.h"
#include "dataBlock.h"
#include "rfOnTracker.h"
#include "runRecord.h"

#include <QList>
#include <QMutex>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QVector>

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

    // Inspection (copies of a block share its state with the stored block).
    int blockCount();
    dataBlock blockAt(int i);
    int eventCount();
    int runCount();

    // The sensor index file (save, load, recovery) and the reanalysis build on
    // the members below.

private:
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
};

#endif
