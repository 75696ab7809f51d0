#ifndef ABSTRACTCORVANEDATA_H
#define ABSTRACTCORVANEDATA_H

#include "DataTransaction.h"
#include "Recipe.h"
#include "eventType.h"
#include "sensorConfiguration.h"

#include <QString>
#include <QVector>

class arcEvent;
class rfOnTracker;

// How the sensor client, the views and the export reach one sensor's recorded
// data. Time intervals are half-open: start <= t < end.
class abstractCorvaneData
{
public:
    virtual ~abstractCorvaneData() = default;

    // Stores samples and feeds them to the run tracker. False, with nothing
    // stored, for an empty batch or when the samples could not be stored.
    virtual bool addData(const QVector<DataTransaction> &samples) = 0;
    // Stores a new event (in start-time order) and writes its event file at once.
    // One event per start: an event that differs from the one stored with its
    // start is stored at the next free microsecond after it; the same event
    // again is not stored (false).
    virtual bool addEvent(quint64 start, int sampleInterval, const QVector<float> &voltage,
                          const QVector<float> &currentReal,
                          const QVector<float> &currentImaginary, eventType type) = 0;
    virtual quint64 getStartTime() const = 0;
    virtual quint64 getEndTime() const = 0;
    virtual rfOnTracker *getRfOnTracker() = 0;
    // Pointers into the store's own event list, valid until that list next changes.
    virtual bool getEventPointersInInterval(quint64 start, quint64 end,
                                            QVector<arcEvent *> &out) = 0;
    virtual bool getEventsInInterval(quint64 start, quint64 end,
                                     const QVector<eventType> &types,
                                     QVector<arcEvent *> &out) = 0;
    virtual bool getDataInInterval(quint64 start, quint64 end,
                                   QVector<DataTransaction> &out) = 0;
    virtual QString getSensorSerial() const = 0;
    virtual QString getChamberSerial() const = 0;
    virtual bool setConfiguration(const sensorConfiguration &configuration, quint64 time) = 0;
    virtual bool getConfiguration(sensorConfiguration &out, quint64 time) = 0;
    virtual void setRecipe(const Recipe &recipe, bool save) = 0;
    virtual bool getRecipe(Recipe &out) = 0;
};

#endif
