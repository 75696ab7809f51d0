#include "downloadCore.h"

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
    handedOut = false;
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

bool downloadCore::handOut(const coreAction &send)
{
    if (!pendingOut || send.time != serial)
        return false;
    handedOut = true;
    return true;
}

void downloadCore::clearRemaining()
{
    if (connState != 2 || points < 0)
        return;
    userCleared = true;
    dataDone = true;
    eventsDone = true;
    if (pendingOut && !handedOut && (ph == Fetching || ph == Settling)) {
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
        acknowledged(false, reply.outcome == coreReply::TimedOut);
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
    if (reply.outcome == coreReply::TimedOut) {
        connState = 0;
        act(coreAction::StatusText, QStringLiteral("Reconnecting"));
        ask(MsgInfo, Identifying);
        return;
    }
    // A sensor that does not answer at all is asked again after the reconnect
    // delay; a single failure between answers only after a short wait.
    pause(inRow ? cfg.reconnectDelayMs : qMin(cfg.retryDelayMs, cfg.reconnectDelayMs), ResumeInfo);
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
        oldestAtIndexZero = 0; // so may this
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
            // A second restart moments later, too soon for the uptime to
            // tell, gives a first sample at the same time: the first sample
            // is read again.
            confirmFirst = true;
            relocateFrom = 0;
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
    confirmFirst = false;
    unconfirmed.clear();
    newestSeen = 0;
    zeroSeenAt = 0;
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
    heldSamples.clear();
    probeClear = -1;
    forgetEventPlaces();
    pendingEvents.clear();
    sliceLimit = cfg.maxSlice;
    seenIds.clear();
    eventsElsewhere = false;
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
            // one whose newer samples were seen meanwhile, or whose oldest
            // moved on, is full.)
            const bool stalled = reply.points < lastFramePoints + made / 2 && reply.points >= lastFramePoints - 1
                                 && (newestSeen > lastFrameNewest || zeroSeenAt > lastFrameZero);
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
        lastFrameZero = zeroSeenAt;
    }
    // A count that cannot be believed, or a long backlog, is taken in
    // downloads of at most that many samples, each acknowledged on its own.
    // (Beyond what is held already: samples an unread item keeps from being
    // acknowledged do not stop the fetching.)
    const qint64 most = qMin<qint64>(cfg.maxPlausible, qint64(dataNext) + cfg.maxDownload);
    points = reply.points < 0 ? most : qMin(reply.points, most);
    events = reply.events;
    const quint64 probed = probeClear >= 0 ? quint64(probeClear) + 1 : 0; // it may have taken as many
    if (points >= 0 && quint64(points) + probed < dataNext) {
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
    if (probeClear >= 0) {
        relocateFrom = std::numeric_limits<quint64>::max();
        askSlice(0, 2, Fetching);
        return;
    }
    if (askRecheck(Fetching))
        return;
    eMessage holeKind = MsgNone;
    quint64 holeIndex = 0;
    // Holes and the rest take turns: retries never hold the download.
    const bool holeTurn = !holeAskedLast;
    holeAskedLast = false;
    if (holeTurn && dueHole(&holeKind, &holeIndex)) {
        holeAskedLast = true;
        // (Two samples while their spacing is not known: one shows nothing.)
        if (holeKind == MsgEvents)
            askEvent(holeIndex, Fetching);
        else
            askSlice(holeIndex, stepUs ? 1 : 2, Fetching);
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
