#ifndef SENSORTESTUTIL_H
#define SENSORTESTUTIL_H

// Helpers shared by the sensor client tests.
#include "arcEvent.h"
#include "arcSensor.h"
#include "corvaneData.h"
#include "fakesensor.h"
#include "userprompt.h"

#include <cstdio>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVector>
#include <limits>
#include <memory>

// Records every box the core asks for and answers OK.
class scriptedPrompt : public userPrompt
{
public:
    scriptedPrompt() { userPrompt::setInstance(this); }
    ~scriptedPrompt() override { userPrompt::setInstance(nullptr); }
    int message(eIcon, const QString &title, const QString &text, int, int) override
    {
        titles << title;
        texts << text;
        return Ok;
    }
    std::unique_ptr<userProgress> progress(const QString &, bool, bool) override { return nullptr; }
    QStringList titles, texts;
};

// Collects the debug log while it lives.
class logCapture
{
public:
    logCapture() : previous(qInstallMessageHandler(&logCapture::handler)) { all().clear(); }
    ~logCapture() { qInstallMessageHandler(previous); }
    QStringList lines() const { return all(); }

private:
    static QStringList &all()
    {
        static QStringList l;
        return l;
    }
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        all() << message;
        // CORVANE_TEST_LOG=1 shows the captured lines too.
        static const bool show = qEnvironmentVariableIsSet("CORVANE_TEST_LOG");
        if (show)
            fprintf(stderr, "%s\n", qPrintable(message));
    }
    QtMessageHandler previous;
};

// A client with short waits.
inline void shortenWaits(arcSensor &s)
{
    s.setReplyTimeoutMs(300);
    s.setReconnectDelayMs(40);
    s.setPollPeriodMs(10);
}

// Everything but at most six samples acknowledged (what the next download
// takes), and the client polling again.
inline bool drained(FakeSensor &fake, arcSensor &sensor, int ms)
{
    return QTest::qWaitFor(
        [&] {
            // (The slice before an acknowledgement may take a sample or two
            // made after the events were counted: they wait for the next.)
            return fake.waitingSamples() <= 6 && fake.waitingEvents() == 0 && sensor.getState() == StateConnected
                   && sensor.getDownloadIndex() <= 6 && sensor.getEventsFetched() == 0;
        },
        ms);
}

inline QVector<DataTransaction> storedSamples(corvaneData &store)
{
    QVector<DataTransaction> out;
    store.getDataInInterval(0, std::numeric_limits<quint64>::max(), out);
    return out;
}

inline QVector<quint64> storedEventStarts(corvaneData &store)
{
    QVector<arcEvent *> events;
    store.getEventPointersInInterval(0, std::numeric_limits<quint64>::max(), events);
    QVector<quint64> out;
    for (arcEvent *e : events)
        out.append(e->getStart());
    return out;
}

// A stored event and the fake's id of it, read back from its first voltage
// sample (the fake's raw value is (id * 7) % 2000 - 1000 at scale 0.01).
struct storedEvent
{
    quint64 start = 0;
    qint64 id = -1;
};

inline QVector<storedEvent> storedEvents(corvaneData &store)
{
    QVector<arcEvent *> events;
    store.getEventPointersInInterval(0, std::numeric_limits<quint64>::max(), events);
    QVector<storedEvent> out;
    for (arcEvent *e : events) {
        storedEvent s;
        s.start = e->getStart();
        QVector<DataTransaction> samples = e->getFullSamples();
        if (samples.isEmpty())
            samples = e->getSamples();
        if (!samples.isEmpty()) {
            const int raw = qRound(samples.first().voltage * 100);
            s.id = ((qint64(raw) + 1000) * 1143) % 2000; // 1143 = 7^-1 modulo 2000
        }
        out.append(s);
    }
    return out;
}

// Compares what the sensor had acknowledged with what the store holds. The
// sample's unique id travels in numberOfPulses; within one run of the sensor
// every stored time must lie at one fixed offset from the sensor's time, so the
// store keeps each run in the sensor's order. (Between two runs the order rests
// on two start times known to one second, the resolution of the uptime.)
struct storeCheck
{
    int served = 0, stored = 0, lost = 0, duplicated = 0, misplaced = 0, valueErrors = 0;
    QString summary() const
    {
        return QStringLiteral("served %1, stored %2, lost %3, duplicated %4").arg(served).arg(stored).arg(lost).arg(duplicated);
    }
    bool clean() const { return lost == 0 && duplicated == 0 && misplaced == 0 && valueErrors == 0; }
};

inline storeCheck checkSamples(const QVector<FakeSensor::Sample> &acked, const QVector<DataTransaction> &stored)
{
    storeCheck c;
    c.served = acked.size();
    QHash<qint64, int> seen;
    for (const DataTransaction &d : stored) {
        if (++seen[d.numberOfPulses] > 1)
            ++c.duplicated;
    }
    QHash<qint64, const DataTransaction *> byId;
    for (const DataTransaction &d : stored)
        byId.insert(d.numberOfPulses, &d);
    qint64 lastIndex = -1;
    qint64 offset = 0;
    for (const FakeSensor::Sample &s : acked) {
        const DataTransaction *d = byId.value(qint32(s.globalId), nullptr);
        if (!d) {
            ++c.lost;
            continue;
        }
        ++c.stored;
        const qint64 o = qint64(d->time) - s.timeMs * 1000;
        if (s.index <= lastIndex || lastIndex < 0)
            offset = o; // a new run of the sensor
        else if (o != offset)
            ++c.misplaced;
        lastIndex = s.index;
        if (d->voltage != s.voltage || d->currentReal != s.currentIr || d->currentImaginary != s.currentIi
            || d->pulsePeriod != s.pulsePeriod || d->slot1OnTime != s.slot1OnTime
            || d->pulseSlot1[1] != s.slot1[1] || d->slot2OnTime != s.slot2OnTime
            || d->pulseSlot2[5] != s.slot2[5] || d->eventCounts[9] != s.counters[9])
            ++c.valueErrors;
    }
    return c;
}

// Events: each acknowledged event stored once, at one fixed offset per run
// (twins with one start just after each other).
inline storeCheck checkEvents(const QVector<FakeSensor::Event> &acked, const QVector<storedEvent> &stored)
{
    storeCheck c;
    c.served = acked.size();
    QHash<qint64, int> count;
    QHash<qint64, quint64> startOf;
    for (const storedEvent &e : stored) {
        if (++count[e.id] > 1)
            ++c.duplicated;
        startOf.insert(e.id, e.start);
    }
    qint64 offset = 0;
    qint64 previous = 0;
    for (int i = 0; i < acked.size(); ++i) {
        const qint64 id = acked[i].globalId % 2000;
        if (!count.contains(id)) {
            ++c.lost;
            continue;
        }
        ++c.stored;
        const qint64 o = qint64(startOf.value(id)) - acked[i].timeUs;
        const bool newRun = i == 0 || acked[i].run != acked[i - 1].run;
        if (!newRun && acked[i].timeUs == acked[i - 1].timeUs) {
            // A twin of the event before (the same start): stored a few
            // microseconds after it, the store keeping one event per start.
            if (o <= previous || o > previous + 1000)
                ++c.misplaced;
        } else if (newRun) {
            offset = o;
        } else if (o != offset) {
            ++c.misplaced;
        }
        previous = o;
    }
    return c;
}

#endif
