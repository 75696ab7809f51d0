#ifndef DOWNLOADCORE_H
#define DOWNLOADCORE_H

#include "DataTransaction.h"
#include "runClock.h"
#include "sensorProtocol.h"
#include "unreadablePolicy.h"

#include <QByteArray>
#include <QPair>
#include <QSet>
#include <QLoggingCategory>
#include <QString>
#include <QVector>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcDownload)

// One event as the sensor gives it; its time is the sensor's (from its start)
// in a reply, and the store's once placed.
struct sensorEvent
{
    quint64 time = 0;
    quint16 timeIncrement = 0;
    QVector<float> voltage;
    QVector<float> currentIr;
    QVector<float> currentIi;
    QString typeName;
    bool operator==(const sensorEvent &o) const
    {
        return time == o.time && timeIncrement == o.timeIncrement && voltage == o.voltage && currentIr == o.currentIr
               && currentIi == o.currentIi && typeName == o.typeName;
    }
};

// What the download core needs of the data store, called synchronously.
class coreStore
{
public:
    virtual ~coreStore() = default;
    // False, with nothing stored, when the samples could not be stored.
    virtual bool addSamples(const QVector<DataTransaction> &samples) = 0;
    enum EventResult { Stored, AlreadyHeld, Failed };
    // One event per start: the same event again is AlreadyHeld.
    virtual EventResult addEvent(const sensorEvent &event) = 0;
    // The newest sample or event time stored of this sensor, any run (0: none).
    virtual quint64 newestTime() = 0;
    // The newest sample time stored of this sensor (0: none).
    virtual quint64 newestSampleTime() = 0;
    // The samples stored in [from, to).
    virtual void samplesIn(quint64 from, quint64 to, QVector<DataTransaction> &out) = 0;
    // How many events stored start in [from, to).
    virtual int eventsIn(quint64 from, quint64 to) = 0;
};

// A request of the core: what to ask the sensor.
struct coreRequest
{
    eMessage kind = MsgNone;
    quint64 index = 0;  // data and events
    quint64 limit = 0;  // data
    qint64 clear = -1;  // frame: the clear index it acknowledges (-1: none)
    // The request's query text ("index=3&limit=20", "clear_index=44", ...).
    QString query() const;
    bool operator==(const coreRequest &o) const
    {
        return kind == o.kind && index == o.index && limit == o.limit && clear == o.clear;
    }
};

// What happened to a request.
struct coreReply
{
    enum Outcome {
        Whole,      // arrived and was read
        Unreadable, // arrived whole, cannot be read
        NotFound,   // the sensor's not-found page
        Failed,     // a network or HTTP error: says nothing about the item
        TimedOut    // no answer in time
    };
    Outcome outcome = Failed;
    // Frame: the counts (-1: not believed).
    qint64 points = -1;
    qint64 events = -1;
    // Status: the uptime in seconds.
    quint64 uptime = 0;
    // Data: the samples, times from the sensor's start; events: the event.
    // empty: the sensor has nothing at the index.
    QVector<DataTransaction> records;
    sensorEvent event;
    bool empty = false;
    QString why; // for the log
};

// Reads a reply body for the request (the byte path of the adapter and the
// simulation). Counts above maxPlausible are not believed.
coreReply readReply(const coreRequest &request, const QByteArray &body, qint64 maxPlausible);

// What the core asks its adapter to do, in order.
struct coreAction
{
    enum Kind {
        Send,        // send `request`; exactly one request of the core is out at a time
        Wait,        // call waitOver() after `ms`; nothing is sent meanwhile
        State,       // the connection state is now `value` (0, 1, 2)
        StatusText,  // `text` for the tile ("Connected", "New Frame", ...)
        Progress,    // downloadStatus(a, b, c, d)
        DataUpdated, // samples from `time` on were stored
        Retrying,    // `text`: an unreadable item is retried; empty once none is
        Skipped,     // the skipped counts went up to a (samples) and b (events)
        ReadConfig,  // read configuration and recipe again (a new run)
        SaveStart    // remember `text` as the sensor's start
    };
    Kind kind = Send;
    coreRequest request;
    int ms = 0;
    int value = 0;
    QString text;
    quint64 time = 0;
    int a = 0, b = 0, c = 0, d = 0;
};

// The download protocol of one sensor without sockets or timers: fed what
// happened (a reply or its failure, a wait that ended), with the current
// monotonic and wall time, it answers with actions. One request of its own is
// out at a time.
//
// A download: the frame says what waits; the waiting events are fetched, then
// the samples slice by slice up to the last slice; the events are counted
// again and those counted since are fetched; then the last slice, which also
// shows that the run and the indices are still those of the samples fetched
// before; then the acknowledgement. Events are handed to the store only once
// samples of their run fetched after them showed that the run did not change.
class downloadCore
{
public:
    enum Phase {
        Offline,       // not connected; waits for connect()
        Identifying,   // the info request is out; its answer connects
        Clocking,      // the status request is out; its uptime gives the time base
        Polling,       // the frame poll is out (or its pause without a store)
        Fetching,      // events and slices up to the last slice
        Recounting,    // the frame before the acknowledgement is out
        Settling,      // the events counted since, then the last slice
        Acknowledging, // the clear request is out; its answer ends the download
        Pausing        // a wait runs; `resume` says what comes after it
    };

    struct Settings
    {
        int reconnectDelayMs = 10000;
        int pollPeriodMs = 500;
        // After a failure that followed an answer, the request is sent again
        // after this short wait (at most reconnectDelayMs); failures in a row
        // wait reconnectDelayMs.
        int retryDelayMs = 200;
        quint64 maxSlice = 20;
        qint64 maxPlausible = 1000000;
        // Samples a download takes at most before it acknowledges them.
        qint64 maxDownload = 2000;
        int unreadableTries = 10;
        int unreadableWaitMs = -1; // -1: reconnectDelayMs
        qint64 unreadableMinMs = 300000;
    };

    downloadCore();
    void configure(const Settings &s);
    const Settings &settings() const { return cfg; }
    // Put before the lines it logs ("sensor X at host: ").
    void setLogName(const QString &name) { logName = name; }

    // Inputs. nowMs is monotonic, wallUs the PC's clock (us since 1970).
    void connect(qint64 nowMs);
    void close();
    void attachStore(coreStore *store);
    void detachStore();
    void replied(const coreReply &reply, qint64 nowMs, quint64 wallUs);
    void waitOver(qint64 nowMs, quint64 wallUs);
    // The rest of the download is not fetched, and acknowledged with the rest
    // (a request of it not handed out yet is dropped).
    void clearRemaining();
    // A start remembered from an earlier run of the program (false: unusable).
    bool restoreStart(const QString &text) { return clock.restore(text); }

    // Outputs.
    QVector<coreAction> takeActions();
    // The adapter hands a Send action out: false when it no longer stands
    // (withdrawn since), and then it is not sent.
    bool handOut(const coreAction &send);
    // A request handed out waits for its reply.
    bool awaitsReply() const { return pendingOut && handedOut; }
    const coreRequest &pending() const { return pendingRequest; }

    // Inspection.
    Phase phase() const { return ph; }
    int state() const { return connState; }
    quint64 dataIndex() const { return dataNext; }
    int eventIndex() const { return int(eventNext); }
    qint64 framePoints() const { return points; }
    qint64 frameEvents() const { return events; }
    quint64 baseUs() const { return clock.base(); }
    quint64 uptime() const { return clock.lastUptime(); }
    int skippedSamples() const { return skipped[0]; }
    int skippedEvents() const { return skipped[1]; }
    int acknowledgements() const { return acks; }

private:
    // ---- requests and waits
    void send(const coreRequest &r, Phase p);
    void ask(eMessage kind, Phase p, quint64 index = 0, quint64 limit = 0, qint64 clear = -1);
    void askEvent(quint64 index, Phase p);
    void askSlice(quint64 index, quint64 limit, Phase p);
    enum Resume { ResumeInfo, ResumePoll, ResumeStep };
    void pause(int ms, Resume r);
    void setState(int s);
    void act(coreAction::Kind k, const QString &text = QString(), int value = 0);
    void progress();
    void tellRetrying();
    void failed(const coreReply &reply);

    // ---- phases
    void identified();
    void clockRead(const coreReply &reply);
    void frameRead(const coreReply &reply);
    void nextStep();
    void beginDownload();
    void fetchNext();
    void recount();
    bool askRecheck(Phase p);
    // The download holds at the next unreadable item: it goes past this many.
    bool holesFull() const;
    void recountRead(const coreReply &reply);
    void settleNext();
    // The one step that cannot be undone. It never covers a sample the store
    // does not hold, nor one whose events were not all fetched and stored.
    void acknowledge();
    // The acknowledgement cut to the samples the store holds after zeroTime.
    qint64 heldFromZero(qint64 j);
    // Its reply: confirmed, or lost (and whether it may still arrive late).
    void acknowledged(bool confirmed, bool timedOut = false);
    void endDownload();

    // ---- items
    void dataRead(const coreRequest &asked, const coreReply &reply);
    void eventRead(const coreRequest &asked, const coreReply &reply);
    // An event (or nothing) read at index i in the pass from the newest down.
    void descendStep(quint64 i, const sensorEvent *e);
    void unreadable(const coreRequest &asked, const coreReply &reply);
    enum Fit { Fits, Again, NewRun };
    // Where the slice's samples belong: `fresh` gets those to store.
    Fit place(const QVector<DataTransaction> &rel, const coreRequest &asked, QVector<DataTransaction> &fresh);
    Fit again();
    // A reply from another index.
    Fit elsewhere();
    // A reply that only the counts can tell.
    Fit countAgain();
    // Samples handed to the store.
    void stored(const QVector<DataTransaction> &samples);
    void forgetEventPlaces();
    void commitSlice();
    void markEvent(quint64 index, quint64 value, uint id = 0);
    static uint eventId(const sensorEvent &e);
    void appendHeld(bool data, quint64 value);
    // An item at `index` read: the holes before it may be given up on.
    void laterRead(const std::deque<quint64> &held, unreadablePolicy::Kind kind, quint64 index);
    void releaseEvents();
    // Held back until its run is shown; the same event once.
    void pend(const sensorEvent &e);
    // The events end at i against the count: true once downloads in a row
    // ended there.
    bool endAgainstCount(quint64 i);
    void storeRefused();
    void restartSeen(const char *why);
    void newRun();
    void forgetIndices(const char *why);
    void shiftIndices(quint64 by);
    void takeStoreTimes();
    bool dueHole(eMessage *kind, quint64 *index) const;
    quint64 lastHeldTime() const;
    quint64 newestHeldEvent() const;
    bool eventsAhead() const;

    // Marks in the lists of held samples and events: an item asked for that
    // could not be read (a hole, with its key), and one given up on.
    // The store puts events with one start at the microseconds after it.
    static constexpr quint64 twinSpreadUs = 16;
    static constexpr quint64 holeMark = quint64(1) << 63;
    static constexpr quint64 skipMark = quint64(1) << 62;
    static bool isHole(quint64 v) { return (v & holeMark) != 0; }
    static bool isTime(quint64 v) { return v != 0 && (v & (holeMark | skipMark)) == 0; }
    static quint64 holeKey(quint64 v) { return v & ~holeMark; }

    Settings cfg;
    QString logName;
    coreStore *store = nullptr;
    runClock clock;
    unreadablePolicy policy;
    QVector<coreAction> out;

    Phase ph = Offline;
    Resume resume = ResumeInfo;
    Phase resumePhase = Polling;  // the phase a wait returns to
    Phase interrupted = Offline;  // the download phase a failure cut
    int connState = 0;
    bool pendingOut = false;
    bool handedOut = false;       // the adapter sent it
    coreRequest pendingRequest;
    quint64 serial = 0;
    bool repeatPending = false;   // the request is sent again after the wait
    bool waiting = false;
    qint64 now = 0;
    quint64 wall = 0;
    bool answeredSinceFailure = true;
    qint64 lastWholeMs = 0;       // the last reply that could be read
    bool needClock = true;        // the status is read before anything is fetched
    bool restartEvidence = false; // the samples showed a new run
    quint64 runAliveUs = 0;       // wall time the run was last seen going on (0: not seen)

    // The frame's counts of this download (-1: not believed, fetch to the end).
    qint64 points = 0;
    qint64 events = 0;
    quint64 dataNext = 0;  // next sample index to fetch
    quint64 eventNext = 0; // next event index to fetch
    quint64 sliceLimit = 20;
    bool eventsDone = false;  // an empty event reply ended the events
    bool dataDone = false;    // a short slice ended the samples
    bool userCleared = false; // the rest was cleared by command
    bool eventsUnsure = false; // an event counted could not be fetched in this pass
    bool positionsUnsure = false; // the slice before the acknowledgement found nothing
    // The samples and events the sensor holds, as far as fetched: index 0 is
    // its oldest. A hole (unreadable, not yet skipped) or a skip is marked.
    std::deque<quint64> heldSamples;
    std::deque<quint64> heldEvents;
    std::deque<uint> heldEventIds; // what each held event holds, to tell two apart
    // Event indices asked for again: a reply may have come from another index.
    QVector<quint64> rechecks;
    quint64 emptyEventAt = std::numeric_limits<quint64>::max(); // asked again after an empty reply
    int emptyEventTries = 0;
    bool lastEventChecked = false;
    QVector<DataTransaction> staged; // the slice being placed, from stagedFrom
    quint64 stagedFrom = 0;
    // The next slice is asked from there, to find the last sample fetched.
    quint64 relocateFrom = std::numeric_limits<quint64>::max();
    quint64 stepUs = 0;          // spacing of the samples
    quint64 newestOfRun = 0;     // newest sample stored of this run
    quint64 newestEventOfRun = 0; // newest event read of this run
    quint64 ackedTime = 0;       // the newest sample a confirmed clear covered in this run
    // The time of the sample the sensor holds first, as its clears say: no
    // earlier than the one it really holds first, and every sample between
    // is stored (0: not known, as while it drops its oldest itself). A reply
    // for index 0 comes from there or later: its first sample may lower it.
    quint64 zeroTime = 0;
    bool forgetAfterAck = false; // the positions disagreed with zeroTime
    bool moving = false;         // the sensor drops its oldest samples itself
    bool countStalled = false;   // its count stays while it makes samples: it is full
    quint64 oldestAtIndexZero = 0; // the oldest first sample of a reply for index 0 in this run
    bool runFromStart = false;   // the run began while connected: it is held from its start
    bool confirmFirst = false;   // its first sample is read again before its first samples are stored
    bool runConfirmed = false;   // a status read after its first samples showed it went on
    QVector<DataTransaction> unconfirmed; // its first samples, stored once it is
    int zeroGaps = 0;            // replies for index 0 in a row that begin after a gap
    bool clearedWhileFull = false; // the last clear was sent while the sensor dropped its oldest
    quint64 zeroFirst = 0;       // index 0 began with it, after a sample not stored,
    int zeroSeen = 0;            // in this many replies
    quint64 shiftPerStep = 0;    // how far its indices move in one request, of late
    qint64 positionsAtMs = 0;    // when the place of the samples fetched was last seen
    qint64 sentAtMs = 0;         // the request out was sent then
    qint64 roundTripMs = 0;      // of the last reply
    qint64 lastFramePoints = -1; // the count of the frame before (no clear between)
    qint64 lastFrameMs = 0;
    quint64 lastFrameNewest = 0; // the newest sample seen at that frame
    quint64 newestSeen = 0;      // the newest sample any reply held
    quint64 zeroSeenAt = 0;      // the newest that a reply for index 0 began with
    quint64 lastFrameZero = 0;   // that at the last frame compared
    int relocations = 0;         // slices in a row that did not fit
    int fromElsewhere = 0;       // slices in a row that showed the indices moved up
    qint64 recountPoints = -1;
    quint64 dataAtRecount = 0;
    bool descending = false;     // the events are fetched from the newest down
    bool movedThisDownload = false; // the sensor's indices moved in this download
    bool descendDone = false;
    qint64 recountEvents = -1;   // the events counted before the acknowledgement (-1: not believed)
    quint64 descendNext = 0;
    std::vector<std::pair<quint64, uint>> descendRead; // what it read at each index
    int descendDoubts = 0;       // in a row
    qint64 descendDoubtsAll = 0; // in the pass
    bool descendHole = false;    // an event of the pass could not be read
    quint64 descendLimit = std::numeric_limits<quint64>::max(); // then the acknowledgement stays before this
    bool lastSliceDone = false;
    QPair<quint64, quint64> endKey; // where the events ended against the count (index, event before)
    int endSeen = 0;                // in this many downloads in a row
    bool endCounted = false;        // this download counted
    QSet<uint> seenIds;             // the events read since the last clear, from any index
    bool eventsElsewhere = false;   // an event reply since then came from another index
    int eventsAsked = 0;          // in this download's fetching
    eMessage lastAsked = MsgNone; // events or data, last in the fetching
    qint64 clearAsked = -1;
    quint64 clearTime = 0;
    // A clear whose reply was lost: whether it was taken, the oldest sample
    // the sensor holds tells (read first in the next download).
    qint64 probeClear = -1;
    // The hole whose retry failed once (asked again at once).
    unreadablePolicy::Kind twiceKind = unreadablePolicy::Sample;
    quint64 twiceKey = 0;
    bool holeAskedLast = false;     // the last request of the fetching was a hole's
    // Events fetched but not yet shown to belong to the run of the samples.
    QVector<sensorEvent> pendingEvents;
    int storeRefusals = 0;
    int emptyInRow = 0;
    int skipped[2] = {0, 0};
    int acks = 0;
};

#endif
