#include "downloadCore.h"

#include "Webservice.h"
#include "eventType.h"

#include <algorithm>
#include <limits>

Q_LOGGING_CATEGORY(lcDownload, "corvane.download", QtInfoMsg)

// ---------------------------------------------------------------- set-up

downloadCore::downloadCore()
{
    configure(Settings());
}

void downloadCore::configure(const Settings &s)
{
    cfg = s;
    cfg.maxSlice = qMax<quint64>(1, cfg.maxSlice);
    cfg.maxPlausible = qMax<qint64>(7, cfg.maxPlausible);
    sliceLimit = cfg.maxSlice;
    policy.configure(cfg.unreadableTries, cfg.unreadableWaitMs >= 0 ? cfg.unreadableWaitMs : cfg.reconnectDelayMs,
                     cfg.unreadableMinMs);
}

QVector<coreAction> downloadCore::takeActions()
{
    QVector<coreAction> a;
    a.swap(out);
    return a;
}

void downloadCore::act(coreAction::Kind k, const QString &text, int value)
{
    coreAction a;
    a.kind = k;
    a.text = text;
    a.value = value;
    out.append(a);
}

void downloadCore::setState(int s)
{
    connState = s;
    act(coreAction::State, QString(), s);
}

void downloadCore::send(const coreRequest &r, Phase p)
{
    qCDebug(lcDownload) << now << "send" << r.kind << r.query() << "phase" << p;
    ph = p;
    pendingOut = true;
    pendingRequest = r;
    sentAtMs = now;
    coreAction a;
    a.kind = coreAction::Send;
    a.request = r;
    a.time = ++serial;
    out.append(a);
}

void downloadCore::ask(eMessage kind, Phase p, quint64 index, quint64 limit, qint64 clear)
{
    coreRequest r;
    r.kind = kind;
    r.index = index;
    r.limit = limit;
    r.clear = clear;
    send(r, p);
}

void downloadCore::pause(int ms, Resume r)
{
    qCDebug(lcDownload) << now << "wait" << ms;
    ph = Pausing;
    resume = r;
    waiting = true;
    coreAction a;
    a.kind = coreAction::Wait;
    a.ms = qMax(0, ms);
    out.append(a);
}

void downloadCore::progress()
{
    coreAction a;
    a.kind = coreAction::Progress;
    a.a = int(dataNext);
    a.b = int(points);
    a.c = int(eventNext);
    a.d = int(events);
    out.append(a);
}

void downloadCore::tellRetrying()
{
    // The first item still retried, or nothing.
    QString text;
    for (int kind = 1; kind >= 0 && text.isEmpty(); --kind) {
        const std::deque<quint64> &held = kind ? heldEvents : heldSamples;
        for (size_t i = 0; i < held.size(); ++i) {
            if (!isHole(held[i]))
                continue;
            const int tries = policy.tries(unreadablePolicy::Kind(kind), holeKey(held[i]));
            text = QStringLiteral("Retrying unreadable %1 %2 (%3 tries)")
                       .arg(kind ? QStringLiteral("event") : QStringLiteral("samples at"))
                       .arg(i)
                       .arg(tries);
            break;
        }
    }
    act(coreAction::Retrying, text);
}

// ---------------------------------------------------------------- inputs

void downloadCore::connect(qint64 nowMs)
{
    now = nowMs;
    waiting = false;
    connState = 0;
    answeredSinceFailure = true;
    interrupted = Offline;
    ask(MsgInfo, Identifying);
}

void downloadCore::close()
{
    ph = Offline;
    pendingOut = false;
    waiting = false;
    store = nullptr;
    connState = 0;
    needClock = true;
    forgetIndices(nullptr);
}

void downloadCore::attachStore(coreStore *s)
{
    store = s;
    newestOfRun = 0;
    if (clock.known() && !needClock)
        takeStoreTimes();
}

void downloadCore::detachStore()
{
    store = nullptr;
}

void downloadCore::takeStoreTimes()
{
    // The store may hold samples of this run from before (an earlier run of
    // the program, or before it was attached again): the sensor, never told
    // they were taken, gives them again, and they are not stored twice.
    if (!store)
        return;
    const quint64 newest = store->newestSampleTime();
    if (newest >= clock.base())
        newestOfRun = qMax(newestOfRun, newest);
}

void downloadCore::clearRemaining(bool withdrawPending)
{
    if (connState != 2 || points < 0)
        return;
    userCleared = true;
    dataDone = true;
    eventsDone = true;
    if (withdrawPending && pendingOut && (ph == Fetching || ph == Settling)) {
        // Not sent yet: the download ends here instead.
        pendingOut = false;
        recount();
    }
}

void downloadCore::waitOver(qint64 nowMs, quint64 wallUs)
{
    now = nowMs;
    wall = wallUs;
    if (!waiting)
        return;
    waiting = false;
    switch (resume) {
    case ResumeInfo: ask(MsgInfo, Identifying); break;
    case ResumePoll: ph = Polling; ask(MsgFrame, Polling); break;
    case ResumeStep: ph = resumePhase; nextStep(); break;
    }
}

void downloadCore::replied(const coreReply &given, qint64 nowMs, quint64 wallUs)
{
    coreReply reply = given;
    if (reply.outcome == coreReply::Whole && reply.events > 2 * qMax<qint64>(0, reply.points) + 2
        && pendingRequest.kind == MsgFrame) {
        // Events go with their samples, at most two at one start: a count far
        // above the samples' is not believed.
        reply.events = -1;
    }
    now = nowMs;
    wall = wallUs;
    if (!pendingOut)
        return;
    pendingOut = false;
    const coreRequest asked = pendingRequest;
    if (reply.outcome == coreReply::Failed || reply.outcome == coreReply::TimedOut) {
        failed(reply);
        return;
    }
    answeredSinceFailure = true;
    failuresInRow = 0;
    roundTripMs = now - sentAtMs;
    if (reply.outcome == coreReply::Whole) {
        const bool longSilent = lastWholeMs && now - lastWholeMs > qMax(cfg.reconnectDelayMs, 10000);
        lastWholeMs = now;
        // Nothing could be read for long: the sensor may have restarted
        // meanwhile. Its start is read before samples or events are taken.
        if (longSilent && asked.kind != MsgStatus)
            needClock = true;
        if (longSilent && (asked.kind == MsgData || asked.kind == MsgEvents)) {
            repeatPending = true;
            resumePhase = ph;
            nextStep();
            return;
        }
    }
    if (reply.outcome == coreReply::NotFound && asked.kind != MsgEvents) {
        // A sensor without the service: asked again after a pause.
        qCDebug(lcDownload) << "no page for" << asked.kind;
        resumePhase = ph;
        repeatPending = true;
        pause(3 * cfg.pollPeriodMs, ResumeStep);
        return;
    }
    switch (ph) {
    case Identifying: identified(); return;
    case Clocking: clockRead(reply); return;
    case Polling:
        if (reply.outcome != coreReply::Whole) {
            ask(MsgFrame, Polling);
            return;
        }
        act(coreAction::StatusText, QStringLiteral("New Frame"));
        frameRead(reply);
        nextStep();
        return;
    case Recounting: recountRead(reply); return;
    case Acknowledging:
        acknowledged(reply.outcome == coreReply::Whole);
        act(coreAction::StatusText, QStringLiteral("New Frame"));
        if (reply.outcome == coreReply::Whole)
            frameRead(reply);
        nextStep();
        return;
    case Fetching:
    case Settling:
        if (reply.outcome != coreReply::Whole)
            unreadable(asked, reply);
        else if (asked.kind == MsgData)
            dataRead(asked, reply);
        else if (asked.kind == MsgEvents)
            eventRead(asked, reply);
        nextStep();
        return;
    default: return;
    }
}

// ---------------------------------------------------------------- failures

void downloadCore::failed(const coreReply &reply)
{
    const coreRequest asked = pendingRequest;
    qCDebug(lcDownload) << "request" << asked.kind << asked.query() << "failed" << reply.outcome;
    if (ph == Acknowledging) {
        // It may have been taken: what it covered may be gone, or still there.
        acknowledged(false);
    } else if (ph == Fetching || ph == Recounting || ph == Settling) {
        // The download goes on where it stopped once connected again, up to
        // the counts it began with.
        interrupted = ph;
        lastSliceDone = false;
    }
    act(coreAction::State, QString(), 0);
    needClock = true;
    const bool inRow = !answeredSinceFailure;
    answeredSinceFailure = false;
    ++failuresInRow;
    if (reply.outcome == coreReply::TimedOut) {
        connState = 0;
        act(coreAction::StatusText, QStringLiteral("Reconnecting"));
        ask(MsgInfo, Identifying);
        return;
    }
    // A sensor that does not answer at all is asked again after the reconnect
    // delay; a single failure between answers only after a short wait.
    pause(inRow ? cfg.reconnectDelayMs : cfg.retryDelayMs, ResumeInfo);
}

// ---------------------------------------------------------------- phases

void downloadCore::identified()
{
    ask(MsgStatus, Clocking);
    if (connState == 0) {
        setState(1);
        act(coreAction::StatusText, QStringLiteral("Connected"));
        if (store)
            act(coreAction::ReadConfig);
    } else {
        // The answer to a retry: the state is told again.
        act(coreAction::State, QString(), connState);
    }
}

void downloadCore::clockRead(const coreReply &reply)
{
    if (reply.outcome != coreReply::Whole) {
        ask(MsgStatus, Clocking);
        return;
    }
    act(coreAction::StatusText, QStringLiteral("New Status"));
    const quint64 newest = store ? store->newestTime() : 0;
    bool evidence = restartEvidence;
    restartEvidence = false;
    if (evidence && runAliveUs && reply.uptime * 1000000 > wall - qMin(wall, runAliveUs) + runClock::sameStartToleranceUs) {
        // Up since before the run was last seen going on: what looked like a
        // new run came from elsewhere. Fetched again from the start.
        qCDebug(lcDownload) << "the uptime" << reply.uptime << "says the run went on";
        evidence = false;
        ackedTime = 0; // may have been taken from a reply from elsewhere
        forgetIndices("a restart the uptime does not bear out");
    }
    // A remembered run's newest are those the store holds after its start.
    const quint64 ofRun = clock.fromMemory() && newest >= clock.base() ? qMax(newestOfRun, newest) : newestOfRun;
    const runClock::Verdict v = clock.read(reply.uptime, wall, newest, ofRun, evidence,
                                           quint64(qMax<qint64>(0, roundTripMs) + 1) * 1000, runAliveUs);
    needClock = false;
    if (v == runClock::NewRun) {
        qCDebug(lcDownload) << "the sensor has restarted; new base" << clock.base();
        newRun();
    } else {
        if (v == runClock::FirstStart)
            oldestAtIndexZero = 0;
        takeStoreTimes();
        if (runFromStart && !runConfirmed && !unconfirmed.isEmpty()) {
            runConfirmed = true;
            QVector<DataTransaction> first;
            first.swap(unconfirmed);
            if (store && store->addSamples(first)) {
                for (const DataTransaction &r : qAsConst(first))
                    newestOfRun = qMax(newestOfRun, r.time);
                coreAction a;
                a.kind = coreAction::DataUpdated;
                a.time = first.first().time;
                out.append(a);
            } else {
                forgetIndices("the store did not take the first samples of the run");
            }
        }
    }
    if (v != runClock::SameRun) {
        coreAction a;
        a.kind = coreAction::SaveStart;
        a.text = clock.remember();
        out.append(a);
    }
    nextStep();
}

void downloadCore::newRun()
{
    forgetIndices("sensor restarted");
    runAliveUs = 0;
    oldestAtIndexZero = 0;
    runFromStart = true;
    runConfirmed = false;
    unconfirmed.clear();
    newestSeen = 0;
    // What it holds first is not known: a clear may have taken the first
    // samples of the new run.
    zeroTime = 0;
    newestOfRun = 0;
    newestEventOfRun = 0;
    ackedTime = 0;
    lastFramePoints = -1;
    moving = false;
    countStalled = false;
    shiftPerStep = 0;
    positionsAtMs = 0;
    stepUs = 0;
    points = 0;
    events = 0;
    interrupted = Offline;
    if (policy.any()) {
        policy.clear();
        tellRetrying();
    }
    if (store)
        act(coreAction::ReadConfig);
    if (connState == 2)
        setState(1);
}

void downloadCore::forgetIndices(const char *why)
{
    if (why && (dataNext || eventNext))
        qCDebug(lcDownload) << "download indices reset:" << why;
    dataNext = 0;
    eventNext = 0;
    heldSamples.clear();
    heldEvents.clear();
    heldEventIds.clear();
    rechecks.clear();
    pendingEvents.clear();
    sliceLimit = cfg.maxSlice;
    seenIds.clear();
    eventsElsewhere = false;
    gapAllowed = false;
    relocateFrom = std::numeric_limits<quint64>::max();
    endDownload();
}

void downloadCore::endDownload()
{
    eventsDone = false;
    dataDone = false;
    userCleared = false;
    eventsUnsure = false;
    positionsUnsure = false;
    movedThisDownload = false;
    descendDone = false;
    recountEvents = -1;
    lastSliceDone = false;
    lastEventChecked = false;
    endCounted = false;
    descendLimit = std::numeric_limits<quint64>::max();
    emptyEventAt = std::numeric_limits<quint64>::max();
    recountPoints = -1;
    descending = false;
    relocations = 0;
    interrupted = Offline;
}

void downloadCore::restartSeen(const char *why)
{
    qCDebug(lcDownload) << "restart seen:" << why;
    restartEvidence = true;
    pendingEvents.clear();
    needClock = true;
}

void downloadCore::frameRead(const coreReply &reply)
{
    bool compared = false;
    if (reply.points >= 0 && lastFramePoints >= 0 && stepUs > 0 && now > lastFrameMs) {
        // The count stays where it was while samples are made: the sensor is
        // full and drops its oldest itself, so its indices move. (Compared
        // with a frame a few samples back.)
        const qint64 made = (now - lastFrameMs) * 1000 / qint64(stepUs);
        if (made >= 4) {
            // (A sensor that stopped making samples keeps its count too: only
            // one whose newer samples were seen meanwhile is full.)
            const bool stalled = reply.points < lastFramePoints + made / 2 && reply.points >= lastFramePoints - 1
                                 && newestSeen > lastFrameNewest;
            if (stalled && !countStalled)
                qCDebug(lcDownload) << "the sensor's count stays at" << reply.points;
            countStalled = stalled;
            if (stalled) {
                zeroTime = 0;
            } else if (moving) {
                // Room again (or no new samples): its indices stay.
                moving = false;
                shiftPerStep = 0;
            }
            compared = true;
        }
    }
    if (compared || lastFramePoints < 0 || reply.points < 0) {
        lastFramePoints = reply.points;
        lastFrameMs = now;
        lastFrameNewest = newestSeen;
    }
    // A count that cannot be believed, or a long backlog, is taken in
    // downloads of at most that many samples, each acknowledged on its own.
    // (Beyond what is held already: samples an unread item keeps from being
    // acknowledged do not stop the fetching.)
    const qint64 most = qMin<qint64>(cfg.maxPlausible, qint64(dataNext) + cfg.maxDownload);
    points = reply.points < 0 ? most : qMin(reply.points, most);
    events = reply.events;
    if (points >= 0 && quint64(points) < dataNext) {
        // Fewer wait than were fetched: the indices no longer point at the same
        // samples (a restart, or counts that were wrong). The start is read again.
        forgetIndices("sensor counters went back");
        needClock = true;
    }
}

void downloadCore::nextStep()
{
    if (waiting || pendingOut || ph == Offline)
        return;
    if (needClock || !clock.known()) {
        ask(MsgStatus, Clocking);
        return;
    }
    if (repeatPending) {
        repeatPending = false;
        send(pendingRequest, resumePhase);
        return;
    }
    if (interrupted != Offline) {
        // Connected again after a failure in a download: it goes on, and ends at
        // what was fetched.
        ph = interrupted == Recounting ? Fetching : interrupted;
        interrupted = Offline;
        if (ph == Acknowledging)
            ph = Polling;
    }
    switch (ph) {
    case Fetching: fetchNext(); return;
    case Settling: settleNext(); return;
    case Recounting: recount(); return;
    default: break;
    }
    // Polling.
    if (!store) {
        pause(3 * cfg.pollPeriodMs, ResumePoll);
        return;
    }
    if (points >= 0 && points <= 6 && !dueHole(nullptr, nullptr)) {
        ask(MsgFrame, Polling);
        return;
    }
    beginDownload();
}

void downloadCore::beginDownload()
{
    eventsAsked = 0;
    lastAsked = MsgNone;
    eventsDone = false;
    dataDone = false;
    lastSliceDone = false;
    recountPoints = -1;
    descending = false;
    setState(2);
    ph = Fetching;
    fetchNext();
}

bool downloadCore::dueHole(eMessage *kind, quint64 *index) const
{
    for (size_t i = 0; i < heldEvents.size(); ++i) {
        if (isHole(heldEvents[i]) && policy.due(unreadablePolicy::Event, holeKey(heldEvents[i]), now)) {
            if (kind)
                *kind = MsgEvents;
            if (index)
                *index = i;
            return true;
        }
    }
    for (size_t i = 0; i < heldSamples.size(); ++i) {
        if (isHole(heldSamples[i]) && policy.due(unreadablePolicy::Sample, holeKey(heldSamples[i]), now)) {
            if (kind)
                *kind = MsgData;
            if (index)
                *index = i;
            return true;
        }
    }
    return false;
}

void downloadCore::askEvent(quint64 index, Phase p)
{
    ask(MsgEvents, p, index);
    progress();
}

void downloadCore::askSlice(quint64 index, quint64 limit, Phase p)
{
    // While the sensor's indices move, a slice starts before the last sample
    // fetched by as far as they moved, and its place in the reply tells where
    // to go on.
    if (relocateFrom != std::numeric_limits<quint64>::max()) {
        index = relocateFrom;
        limit = qMin(cfg.maxSlice, sliceLimit);
        relocateFrom = std::numeric_limits<quint64>::max();
    } else if (moving && index == dataNext && index > 0 && isTime(heldSamples.back())) {
        const quint64 back = qMin(qMin(index, 1 + 2 * shiftPerStep), cfg.maxSlice / 2);
        index -= back;
        limit = qMin(limit + back, cfg.maxSlice);
    }
    ask(MsgData, p, index, qMax<quint64>(1, limit));
    act(coreAction::State, QString(), 2);
    progress();
}

void downloadCore::fetchNext()
{
    if (askRecheck(Fetching))
        return;
    eMessage holeKind = MsgNone;
    quint64 holeIndex = 0;
    if (dueHole(&holeKind, &holeIndex)) {
        if (holeKind == MsgEvents)
            askEvent(holeIndex, Fetching);
        else
            askSlice(holeIndex, 1, Fetching);
        return;
    }
    const bool full = holesFull();
    const bool eventsLeft = !eventsDone && (events < 0 || eventNext < quint64(events)) && !full && !eventsAhead();
    const quint64 left = points < 0 ? cfg.maxSlice : (quint64(points) > dataNext ? quint64(points) - dataNext : 0);
    const bool dataLeft = !dataDone && !full && left > 0;
    // Events and slices take turns after the first two events, so that a long
    // list of events does not hold the samples of a sensor that drops its oldest.
    if (eventsLeft && (!dataLeft || lastAsked != MsgEvents || eventsAsked < 2)) {
        ++eventsAsked;
        lastAsked = MsgEvents;
        askEvent(eventNext, Fetching);
        return;
    }
    if (dataLeft) {
        lastAsked = MsgData;
        askSlice(dataNext, qMin(qMin(left, cfg.maxSlice), sliceLimit), Fetching);
        return;
    }
    recount();
}

bool downloadCore::holesFull() const
{
    if (!policy.any())
        return false;
    int n = 0;
    for (quint64 v : heldSamples)
        n += isHole(v) ? 1 : 0;
    for (quint64 v : heldEvents)
        n += isHole(v) ? 1 : 0;
    return n >= unreadablePolicy::maxHoles;
}

bool downloadCore::askRecheck(Phase p)
{
    while (!rechecks.isEmpty()
           && (rechecks.first() >= heldEvents.size() || !isTime(heldEvents[size_t(rechecks.first())])))
        rechecks.removeFirst();
    if (rechecks.isEmpty() || descending)
        return false;
    askEvent(rechecks.first(), p);
    return true;
}

void downloadCore::recount()
{
    dataAtRecount = dataNext;
    ask(MsgFrame, Recounting);
}

void downloadCore::recountRead(const coreReply &reply)
{
    if (reply.outcome != coreReply::Whole) {
        ask(MsgFrame, Recounting);
        return;
    }
    recountPoints = reply.points;
    if (reply.points >= 0 && quint64(reply.points) < dataAtRecount) {
        frameRead(reply);
        setState(1);
        ph = Polling;
        nextStep();
        return;
    }
    // The events counted now include every event of the samples counted now.
    if (reply.events < 0) {
        events = -1;
        eventsDone = false;
    } else if (reply.events > events || events < 0) {
        events = reply.events;
        eventsDone = false;
    }
    recountEvents = reply.events;
    ph = Settling;
    settleNext();
}

void downloadCore::settleNext()
{
    if (movedThisDownload && !descendDone) {
        // The indices moved in this download, and the events' with them:
        // fetched from the newest counted down, none is passed over.
        descendDone = true;
        lastSliceDone = false;
        if (recountEvents < 0)
            eventsUnsure = true;
        descending = recountEvents > 0;
        descendNext = quint64(qMax<qint64>(0, recountEvents));
        descendDoubts = 0;
        descendDoubtsAll = 0;
        descendHole = false;
        descendLimit = std::numeric_limits<quint64>::max();
        descendRead.assign(size_t(descendNext), {0, 0});
    }
    if (descending) {
        if (descendNext > 0) {
            askEvent(descendNext - 1, Settling);
            return;
        }
        descending = false;
        eventsDone = true;
        heldEvents.clear();
        heldEventIds.clear();
        rechecks.clear();
        eventNext = 0;
        // Each index read, in order, no event twice (one read twice: the
        // sensor dropped one meanwhile, and the indices are not known).
        bool whole = true;
        for (size_t k = 0; k < descendRead.size() && whole; ++k) {
            whole = descendRead[k].first != 0;
            if (whole && k > 0)
                whole = descendRead[k - 1].first <= descendRead[k].first && descendRead[k - 1] != descendRead[k];
        }
        if (descendHole) {
            const quint64 last = descendRead.empty() ? 0 : descendRead.front().first;
            descendLimit = last > stepUs ? last - stepUs : 0;
        }
        if (descendDoubtsAll > 0) {
            // A reply of the pass came from elsewhere: others may have, unseen.
            eventsUnsure = true;
        }
        if (!eventsUnsure && whole) {
            // Every event counted was read: they are the events the sensor
            // holds, at these indices.
            for (const auto &r : descendRead)
                markEvent(eventNext, r.first, r.second);
            lastEventChecked = true;
        }
        // Otherwise the next download fetches them in order, and finds its place.
        descendRead.clear();
    }
    if (!eventsDone && (events < 0 || eventNext < quint64(events)) && !eventsAhead()) {
        if (holesFull()) {
            eventsUnsure = true;
        } else {
            askEvent(eventNext, Settling);
            return;
        }
    }
    if (askRecheck(Settling))
        return;
    if (!userCleared && !descending && eventNext > 0 && !lastEventChecked) {
        // The last event may have come from another index: asked once more.
        lastEventChecked = true;
        rechecks.append(eventNext - 1);
        if (askRecheck(Settling))
            return;
    }
    if (!userCleared) {
        // One slice more, the last request before the acknowledgement, shows
        // that the run and the positions are still those of the samples
        // fetched, and that the events just fetched belong to them.
        if (!lastSliceDone) {
            lastSliceDone = true;
            // From the last sample read (not a hole), as wide as slices read.
            size_t last = heldSamples.size();
            while (last > 0 && !isTime(heldSamples[last - 1]))
                --last;
            if (last > 0) {
                askSlice(last - 1, qMin(cfg.maxSlice, sliceLimit), Settling);
                return;
            }
        }
    }
    acknowledge();
}

quint64 downloadCore::newestHeldEvent() const
{
    quint64 t = 0;
    for (auto it = heldEvents.rbegin(); it != heldEvents.rend(); ++it) {
        if (isTime(*it)) {
            t = *it;
            break;
        }
    }
    return t;
}

bool downloadCore::eventsAhead() const
{
    if (eventsElsewhere)
        return false; // every event counted is read: where they lie is not known
    // The newest event read lies after the last sample read: the events after
    // it belong to samples not fetched yet.
    const quint64 e = newestHeldEvent();
    const quint64 s = lastHeldTime();
    return e && s && e >= s + (stepUs ? stepUs : 1000000);
}

quint64 downloadCore::lastHeldTime() const
{
    for (auto it = heldSamples.rbegin(); it != heldSamples.rend(); ++it) {
        if (isTime(*it))
            return *it;
    }
    return 0;
}

void downloadCore::acknowledge()
{
    // The acknowledgement covers only samples the store holds and whose events
    // were all fetched and stored: up to the first sample not yet read, before
    // the first event not yet read, never past an event still waiting for its
    // run to be shown, and only samples counted when the events were.
    // Only samples fetched before the events were counted: the events of
    // those made since may not have been counted.
    quint64 bound = qMin(dataNext, dataAtRecount);
    if (userCleared)
        releaseEvents();
    quint64 eventLimit = std::numeric_limits<quint64>::max();
    for (size_t i = 0; i < heldEvents.size(); ++i) {
        if (isHole(heldEvents[i])) {
            quint64 before = 0;
            for (size_t k = i; k-- > 0;) {
                if (isTime(heldEvents[k])) {
                    before = heldEvents[k];
                    break;
                }
            }
            // An event happens during a sample: the one before the hole, and
            // so the hole's sample, lie after the samples more than a step
            // before it.
            eventLimit = before > stepUs ? before - stepUs : 0;
            break;
        }
    }
    for (const sensorEvent &e : qAsConst(pendingEvents))
        eventLimit = qMin(eventLimit, e.time > stepUs ? e.time - stepUs : 0);
    eventLimit = qMin(eventLimit, descendLimit);
    if (!eventsDone && (events < 0 || eventNext < quint64(events))) {
        // Events left for the next download: only samples a step before the
        // newest event read have all theirs.
        const quint64 e = newestHeldEvent();
        eventLimit = qMin(eventLimit, e > stepUs ? e - stepUs + 1 : 0);
    }
    qint64 j = -1;
    for (quint64 i = 0; i < bound && i < heldSamples.size(); ++i) {
        const quint64 v = heldSamples[i];
        if (isHole(v))
            break;
        if (isTime(v) && v >= eventLimit)
            break;
        j = qint64(i);
    }
    if (eventsUnsure || positionsUnsure || !unconfirmed.isEmpty())
        j = -1;
    const qint64 givenUp = std::count(heldEvents.begin(), heldEvents.end(), skipMark);
    if (j >= 0 && eventsElsewhere && !moving && !countStalled && !userCleared && recountEvents >= 0
        && seenIds.size() + givenUp < recountEvents) {
        // Event replies came from other indices: their places say nothing,
        // but every event counted must have been seen (the sensor drops none
        // itself), wherever it was read.
        qCDebug(lcDownload) << "seen" << seenIds.size() << "of" << recountEvents << "events counted";
        j = -1;
        // Their places are not known: all are read again.
        heldEvents.clear();
        heldEventIds.clear();
        rechecks.clear();
        eventNext = 0;
    }
    if (userCleared && points > 0)
        j = points - 1;
    if (j >= 0 && !userCleared)
        j = heldFromZero(j);
    if (moving && j >= 0 && !userCleared) {
        // The indices may move again before the acknowledgement arrives: the
        // last samples fetched are left to the next download.
        j -= qint64(2 * shiftPerStep + 1);
    }
    qCDebug(lcDownload) << "acknowledging up to index" << j << "of" << dataNext << "fetched; bound" << bound
                        << "events" << eventNext << "pending" << pendingEvents.size() << "event limit" << eventLimit
                        << "held" << heldSamples.size() << (heldSamples.empty() ? 0 : heldSamples.front())
                        << "moving" << moving << "unsure" << eventsUnsure << positionsUnsure;
    if (lcDownload().isDebugEnabled() && j >= 0) {
        QString around;
        for (qint64 k = qMax<qint64>(0, j - 3); k < j + 6 && size_t(k) < heldSamples.size(); ++k)
            around += QString::number(k) + QLatin1Char(':') + QString::number(heldSamples[size_t(k)] % 100000000) + QLatin1Char(' ');
        qCDebug(lcDownload).noquote() << "held around the acknowledgement" << around;
    }
    setState(1);
    if (j < 0) {
        qCDebug(lcDownload) << "nothing to acknowledge";
        endDownload();
        ask(MsgFrame, Polling);
        return;
    }
    clearAsked = j;
    clearTime = 0;
    // A full sensor drops its oldest while the clear is on its way: the first
    // samples after it may be gone by then.
    clearedWhileFull = moving || countStalled;
    for (qint64 i = qMin<qint64>(j, qint64(heldSamples.size()) - 1); i >= 0; --i) {
        if (isTime(heldSamples[size_t(i)])) {
            clearTime = heldSamples[size_t(i)];
            break;
        }
    }
    ask(MsgFrame, Acknowledging, 0, 0, j);
}

qint64 downloadCore::heldFromZero(qint64 j)
{
    // The clear takes the j + 1 oldest samples the sensor holds. Whatever the
    // replies said of their places, those are the samples from zeroTime on
    // while it drops none itself: each must be stored (or skipped).
    if (!zeroTime || moving || countStalled || !stepUs || !store)
        return j;
    const quint64 step = stepUs;
    qint64 skips = 0;
    for (qint64 i = 0; i <= j && size_t(i) < heldSamples.size(); ++i)
        skips += heldSamples[size_t(i)] == skipMark ? 1 : 0;
    QVector<DataTransaction> have;
    store->samplesIn(zeroTime > step / 2 ? zeroTime - step / 2 : 0, zeroTime + quint64(j) * step + step / 2 + 1, have);
    int h = 0;
    for (qint64 k = 0; k <= j; ++k) {
        const quint64 t = zeroTime + quint64(k) * step;
        while (h < have.size() && have[h].time + step / 2 < t)
            ++h;
        if (h < have.size() && have[h].time <= t + step / 2) {
            ++h;
            continue;
        }
        if (skips > 0) {
            --skips;
            continue;
        }
        qCDebug(lcDownload) << "the store lacks sample" << k << "after the last clear; acknowledging up to" << k - 1;
        if (t <= newestOfRun) {
            // Not one still to fetch: the positions disagree with the clears.
            positionsUnsure = k == 0;
            forgetAfterAck = true;
        }
        return k - 1;
    }
    return j;
}

void downloadCore::acknowledged(bool confirmed)
{
    const qint64 j = clearAsked;
    clearAsked = -1;
    if (j >= 0) {
        // Taken or not, nothing before the samples it covers is left unstored.
        if (zeroTime && !moving && !countStalled && stepUs && !userCleared)
            zeroTime += quint64(j + 1) * stepUs;
        else if (confirmed && !moving && !countStalled && stepUs && clearTime && !userCleared)
            zeroTime = clearTime + stepUs;
        else
            zeroTime = 0;
    }
    if (forgetAfterAck) {
        forgetAfterAck = false;
        forgetIndices("the positions did not agree with the clears");
        if (confirmed && j >= 0) {
            ++acks;
            endSeen = 0;
            ackedTime = qMax(ackedTime, zeroTime ? zeroTime - stepUs : clearTime);
        }
        return;
    }
    if (!confirmed || j < 0) {
        // Taken or not: fetched again from the start; what the store holds is
        // not stored twice.
        forgetIndices("clear index unconfirmed");
        return;
    }
    ++acks;
    seenIds.clear();
    eventsElsewhere = false;
    endSeen = 0;
    newestOfRun = qMax(newestOfRun, clearTime); // what a clear covers is stored
    ackedTime = qMax(ackedTime, zeroTime ? qMin(clearTime, zeroTime - stepUs) : clearTime);
    const quint64 n = quint64(j) + 1;
    for (quint64 i = 0; i < n && !heldSamples.empty(); ++i)
        heldSamples.pop_front();
    dataNext = dataNext > n ? dataNext - n : 0;
    // The events of the samples taken went with them; which of those fetched
    // after them stay is not known to the event: they are fetched again (the
    // store holds them already).
    heldEvents.clear();
    heldEventIds.clear();
    rechecks.clear();
    eventNext = 0;
    if (moving || userCleared) {
        // Where the rest lies is found again by time.
        heldSamples.clear();
        heldEvents.clear();
        heldEventIds.clear();
        dataNext = 0;
        eventNext = 0;
    }
    endDownload();
    lastFramePoints = -1;
}

