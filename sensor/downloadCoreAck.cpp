#include "downloadCore.h"

#include <algorithm>
#include <limits>

// The end of a download: the events counted again and those counted since
// fetched, one slice more, then the acknowledgement.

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
        forgetEventPlaces();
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
    // (Events given up on, or unreadable and asked for again, were met too:
    // the acknowledgement stays before the latter.)
    const qint64 givenUp = std::count_if(heldEvents.begin(), heldEvents.end(),
                                         [](quint64 v) { return v == skipMark || isHole(v); });
    if (j >= 0 && eventsElsewhere && !moving && !countStalled && !userCleared && recountEvents >= 0
        && seenIds.size() + givenUp < recountEvents) {
        // Event replies came from other indices: their places say nothing,
        // but every event counted must have been seen (the sensor drops none
        // itself), wherever it was read.
        qCDebug(lcDownload) << "seen" << seenIds.size() << "of" << recountEvents << "events counted";
        j = -1;
        // Their places are not known: all are read again.
        forgetEventPlaces();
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

void downloadCore::acknowledged(bool confirmed, bool timedOut)
{
    const qint64 j = clearAsked;
    clearAsked = -1;
    if (!confirmed && j >= 0 && !timedOut && !moving && !countStalled && !userCleared && !forgetAfterAck
        && size_t(j) + 1 < heldSamples.size() && isTime(heldSamples.front()) && isTime(heldSamples[size_t(j) + 1])) {
        // Its reply lost, yet done with (one that timed out may still be on
        // its way): the oldest sample the sensor holds tells whether it was
        // taken, instead of fetching everything again.
        qCDebug(lcDownload) << "whether clear index" << j << "was taken is read at index 0";
        probeClear = j;
        return;
    }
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
    forgetEventPlaces();
    if (moving || userCleared) {
        // Where the rest lies is found again by time.
        heldSamples.clear();
        dataNext = 0;
    }
    endDownload();
    lastFramePoints = -1;
}

