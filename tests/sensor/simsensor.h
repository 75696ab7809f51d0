#ifndef SIMSENSOR_H
#define SIMSENSOR_H

#include "downloadCore.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <deque>
#include <map>
#include <random>
#include <vector>

// The simulation's trace ("corvane.sim").
Q_DECLARE_LOGGING_CATEGORY(lcSim)

// A sensor in virtual time for the download simulation. Time is the PC's
// clock in microseconds; the sensor counts its own time from the start of its
// current life, with a drift of its own per life. Every sample and event gets
// an id (from 1, over all lives) from which its values are derived, so the
// model keeps little: the range of samples held and the ids of the events
// held. It remembers what became of every sample and event it made.
class simSensor
{
public:
    struct Setup
    {
        int periodMs = 20;               // 10..100
        qint64 capacity = qint64(1) << 40; // samples held at most
        double eventsPerSecond = 1;
        double twinShare = 0.1;          // events with a second one at their start
        bool optionalColumns = true;     // the data reply's slot 2 and counter columns
        bool oldColumnNames = false;     // "P_T_on" ... instead of "P_1T_on" ...
        qint64 backlog = 0;              // samples waiting at the start
        quint64 uptimeS = 3600;          // of the first life at the start
    };
    // What became of a sample or event.
    enum Fate : quint8 {
        Held,           // still on the sensor (or never made)
        Cleared,        // a clear_index removed it that the client meant
        ClearedUnmeant, // a clear_index removed it after it moved into the cleared range
        Overflowed,     // the full buffer dropped it
        Restarted       // lost with the buffer at a restart
    };

    simSensor(quint64 seed, const Setup &setup, quint64 nowUs);
    const Setup &setup() const { return cfg; }

    // The sensor at nowUs (never before its current time): makes the samples
    // due and drops its oldest when full.
    void advanceTo(quint64 nowUs);
    // A new life from now: buffer emptied, uptime and times from 0.
    void restart();
    quint64 now() const { return nowUs; }
    quint64 uptimeS() const;
    int life() const { return int(lives.size()) - 1; }

    // What a request sees when it is served.
    qint64 points() const { return nextK - firstK; }
    qint64 events() const { return qint64(heldEvents.size()); }
    QVector<quint64> sampleIds(qint64 index, qint64 limit) const;
    quint64 eventId(qint64 index) const; // 0: none
    void clear(qint64 n);
    // A request was served: the reference of the next clear_index.
    void served();

    // Records as the sensor gives them (times from the start of its life).
    DataTransaction sample(quint64 id) const;
    sensorEvent event(quint64 id) const;
    static quint64 sampleIdOf(const DataTransaction &d) { return d.numberOfPulses > 0 ? quint64(d.numberOfPulses) : 0; }
    static quint64 eventIdOf(const sensorEvent &e);

    // Reply bodies, byte for byte as the sensor writes them.
    QByteArray dataBody(const QVector<quint64> &ids) const;
    QByteArray eventBody(quint64 id, bool text, bool quotedType) const;
    QByteArray frameBody(qint64 points, qint64 events) const;
    QByteArray statusBody() const;
    static QByteArray infoBody();
    // Appends v as QByteArray::number(v, 'g', 15) writes it.
    static void appendNumber(QByteArray &b, double v);

    // The ledger.
    quint64 samplesMade() const { return quint64(sampleFates.size()) - 1; }
    quint64 eventsMade() const { return quint64(eventList.size()); }
    Fate sampleFate(quint64 id) const { return Fate(sampleFates[id]); }
    Fate eventFate(quint64 id) const { return Fate(eventFates[id]); }
    int lifeOfSample(quint64 id) const;
    int lifeOfEvent(quint64 id) const { return eventList[id - 1].life; }
    quint64 sampleOfEvent(quint64 id) const { return eventList[id - 1].sample; }
    quint64 madeAt(quint64 sampleId) const; // PC time
    quint64 oldestHeld() const;             // sample id, 0: none
    quint64 newestMade() const { return samplesMade(); }

private:
    struct lifeRecord
    {
        quint64 startUs = 0; // PC time of the start
        double rate = 1;     // sensor microseconds per PC microsecond
        qint64 kBase = 0;    // the first sample of this life that got an id
        quint64 firstId = 0;
    };
    struct eventRecord
    {
        quint64 sample = 0;
        quint64 relUs = 0;
        int life = 0;
    };
    struct values; // a sample's columns
    values valuesOf(quint64 id) const;
    qint64 sensorUs(quint64 pcUs) const;
    void make(qint64 k);
    void drop(qint64 n, Fate fate);

    Setup cfg;
    std::mt19937_64 rng;
    quint64 periodUs;
    quint64 nowUs;
    std::vector<lifeRecord> lives;
    qint64 firstK = 0; // held: [firstK, nextK) of the current life
    qint64 nextK = 0;
    std::deque<quint64> heldEvents;
    std::vector<quint8> sampleFates{Held}; // by id; id 0 unused
    std::vector<quint8> eventFates{Held};
    std::vector<eventRecord> eventList;    // by id - 1
    quint64 clearRef = 1;       // the oldest sample id when the last request was served
    bool restartedSince = false; // a restart since then
};

// The simulation's store: samples by time, events one per start (another
// event with the same start goes to the next free microsecond). Records are
// kept by their sensor id. It checks each record as it comes: made by the
// sensor with these values, at one offset per life, and stored once.
class simStore : public coreStore
{
public:
    explicit simStore(const simSensor &s) : sensor(s) {}

    bool addSamples(const QVector<DataTransaction> &samples) override;
    EventResult addEvent(const sensorEvent &e) override;
    quint64 newestTime() override { return newest; }
    quint64 newestSampleTime() override { return newestSample; }
    void samplesIn(quint64 from, quint64 to, QVector<DataTransaction> &out) override;
    int eventsIn(quint64 from, quint64 to) override;

    // What the store took, in order; a killed program loses what it took
    // after its last save.
    struct entry
    {
        bool event = false;
        quint64 time = 0;
        quint64 id = 0;
    };
    size_t entries() const { return log.size(); }
    std::vector<entry> dropAfter(size_t n);

    int samplesStored(quint64 id) const { return id < sampleCount.size() ? sampleCount[id] : 0; }
    int eventsStored(quint64 id) const { return id < eventCount.size() ? eventCount[id] : 0; }

    QString failure; // the first check that failed
    std::map<int, qint64> lifeOffset; // stored time - sensor time, by life
    std::map<int, std::pair<quint64, quint64>> lifeSpan; // first and last sample time, by life
    std::vector<quint64> eventTime;   // by id
    quint64 newestMadeAt = 0;         // when the sensor made the newest sample stored

private:
    static quint8 &count(std::vector<quint8> &v, quint64 id);
    void fail(const QString &m);

    const simSensor &sensor;
    std::map<quint64, quint64> samples; // time -> id
    std::map<quint64, quint64> events;
    std::vector<quint8> sampleCount, eventCount;
    std::vector<entry> log;
    quint64 newest = 0;
    quint64 newestSample = 0;
};

#endif
