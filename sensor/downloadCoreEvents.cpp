#include "downloadCore.h"

#include "eventType.h"

#include <QSet>

// Events: fetched in order, checked against the events around them, read
// again from the newest down when the indices moved, and held back until a
// later slice of their run.

void downloadCore::eventRead(const coreRequest &asked, const coreReply &reply)
{
    const quint64 i = asked.index;
    const bool holeRetry = i < heldEvents.size() && isHole(heldEvents[size_t(i)]);
    if (reply.empty) {
        if (descending) {
            descendStep(i, nullptr);
            return;
        }
        if (rechecks.contains(i)) {
            // An event fetched before is gone: the sensor lost what it held
            // (a restart?). Nothing is acknowledged; the start is read again.
            rechecks.removeAll(i);
            positionsUnsure = true;
            needClock = true;
            return;
        }
        if (holeRetry) {
            // Gone from the sensor, unless events after it are still held
            // there: events go only with their samples, the oldest first.
            for (size_t k = size_t(i) + 1; k < heldEvents.size(); ++k) {
                if (isTime(heldEvents[k]) && !moving && !countStalled) {
                    eventsElsewhere = true;
                    policy.askedElsewhere(unreadablePolicy::Event, holeKey(heldEvents[size_t(i)]), now);
                    return;
                }
            }
            policy.resolved(unreadablePolicy::Event, holeKey(heldEvents[size_t(i)]));
            tellRetrying();
            heldEvents[size_t(i)] = skipMark;
            return;
        }
        if (i == eventNext && events > qint64(i) && (emptyEventAt != i || ++emptyEventTries < 3)) {
            // The count says more wait: asked again before the events end
            // there (a reply may have come from another index).
            if (emptyEventAt != i)
                emptyEventTries = 1;
            emptyEventAt = i;
            return;
        }
        if (i == eventNext) {
            // Empty replies may have come from another index: where the latest
            // count says more wait, the acknowledgement does not pass; where
            // there is none, only when downloads in a row end at the same
            // event and no event reply came from elsewhere.
            if (ph == Settling && recountEvents > qint64(i))
                eventsUnsure = true;
            else if (ph == Settling && recountEvents < 0 && !endAgainstCount(i))
                eventsUnsure = true;
            eventsDone = true;
            events = qint64(eventNext);
        }
        return;
    }
    if (!eventTypeNames::instance()->contains(reply.event.typeName)) {
        qCInfo(lcDownload).noquote() << QStringLiteral("Invalid event type received: %1").arg(reply.event.typeName);
        markEvent(i, skipMark);
        return;
    }
    sensorEvent e = reply.event;
    e.time = clock.place(e.time);
    seenIds.insert(eventId(e));
    if (ackedTime && e.time <= ackedTime) {
        restartSeen("an event older than one acknowledged");
        return;
    }
    if (descending) {
        descendStep(i, &e);
        return;
    }
    const uint id = eventId(e);
    if (!descending && !holeRetry) {
        // Two indices cannot give the same event: one of the two replies came
        // from another index. The events are fetched again from the lower.
        for (size_t m = 0; m < heldEventIds.size(); ++m) {
            if (m != i && heldEventIds[m] == id && heldEvents[m] == e.time) {
                const quint64 from = qMin<quint64>(m, i);
                qCDebug(lcDownload) << "event" << i << "is the one fetched at" << m << "; fetched again from" << from;
                eventsElsewhere = true;
                heldEvents.resize(size_t(from));
                heldEventIds.resize(size_t(from));
                eventNext = from;
                rechecks.clear();
                pend(e);
                return;
            }
        }
        const int r = rechecks.indexOf(i);
        if (r >= 0 && i < heldEventIds.size()) {
            // Checked again: the same event twice in a row settles the index.
            if (heldEventIds[size_t(i)] == id && heldEvents[size_t(i)] == e.time) {
                rechecks.remove(r);
                laterRead(heldEvents, unreadablePolicy::Event, i);
            } else {
                // Another event there: the sensor's events may have changed
                // below it too (a restart the clock could not tell).
                eventsElsewhere = true;
                for (quint64 k = 0; k < i; ++k) {
                    if (isTime(heldEvents[size_t(k)]) && !rechecks.contains(k))
                        rechecks.append(k);
                }
            }
            heldEventIds[size_t(i)] = id;
            heldEvents[size_t(i)] = e.time;
            pend(e);
            return;
        }
        // Events come in the order of their samples; one that starts before
        // the one before may be the sensor's own, or a reply from a later
        // index: the one before is checked again.
        if (i == eventNext && i > 0 && isTime(heldEvents[size_t(i - 1)]) && e.time < heldEvents[size_t(i - 1)]
            && !rechecks.contains(i - 1)) {
            rechecks.append(i - 1);
            eventsElsewhere = true;
        }
    }
    if (holeRetry) {
        // It must lie between the events read around it, and be neither.
        bool fits = true;
        for (size_t k = size_t(i); k-- > 0 && fits;) {
            if (isTime(heldEvents[k])) {
                fits = heldEvents[k] <= e.time && heldEventIds[k] != id;
                break;
            }
        }
        for (size_t k = size_t(i) + 1; k < heldEvents.size() && fits; ++k) {
            if (isTime(heldEvents[k])) {
                fits = e.time <= heldEvents[k] && heldEventIds[k] != id;
                break;
            }
        }
        if (!fits) {
            eventsElsewhere = true;
            pend(e);
            policy.askedElsewhere(unreadablePolicy::Event, holeKey(heldEvents[size_t(i)]), now);
            // This reply or those around it came from elsewhere (or the events
            // moved with the samples): all are fetched again in order.
            forgetEventPlaces();
            return;
        }
        policy.resolved(unreadablePolicy::Event, holeKey(heldEvents[size_t(i)]));
        tellRetrying();
    }
    laterRead(heldEvents, unreadablePolicy::Event, i);
    if (!descending)
        markEvent(i, e.time, id);
    pend(e);
}

void downloadCore::descendStep(quint64 i, const sensorEvent *e)
{
    // From the newest down, while the sensor drops its oldest, each read
    // gives the event just before the one read above it, that one again, or
    // (when it dropped several at once) one read before: never one past an
    // event stored, never nothing below an event. Otherwise one of the two
    // replies came from elsewhere: the one above is read again, then this one.
    const quint64 above = i + 1 < descendRead.size() ? descendRead[size_t(i) + 1].first : 0;
    bool doubt = false;
    if (!e)
        doubt = above != 0;
    else if (above && store && e->time + twinSpreadUs < above && store->eventsIn(e->time + twinSpreadUs + 1, above) > 0)
        doubt = true;
    if (e)
        pend(*e); // an event of the sensor's, wherever it lies
    if (doubt && ++descendDoubts < 4 && ++descendDoubtsAll < 2 * qint64(descendRead.size()) + 8) {
        qCDebug(lcDownload) << "event" << i << "does not follow the one read above it; reading that again";
        eventsElsewhere = true;
        if (above) {
            descendRead[size_t(i) + 1] = {0, 0};
            descendNext = i + 2;
        }
        return;
    }
    if (doubt)
        eventsUnsure = true;
    descendDoubts = 0;
    if (e && i < descendRead.size())
        descendRead[size_t(i)] = {e->time, eventId(*e)};
    if (descendNext > 0)
        --descendNext;
}

bool downloadCore::endAgainstCount(quint64 i)
{
    // Not while event replies came from other indices since the last clear.
    if (eventsElsewhere) {
        endSeen = 0;
        endCounted = true;
        return false;
    }
    // Every event seen since the last clear, from whatever index, lies below it.
    QSet<uint> below;
    for (size_t k = 0; k < i && k < heldEventIds.size(); ++k)
        below.insert(heldEventIds[k]);
    if (!below.contains(seenIds)) {
        endSeen = 0;
        endCounted = true;
        return false;
    }
    const QPair<quint64, quint64> key(i, i > 0 && i <= heldEvents.size() ? heldEvents[size_t(i) - 1] : 0);
    if (!endCounted) {
        endCounted = true;
        endSeen = key == endKey ? endSeen + 1 : 1;
        endKey = key;
    }
    return endSeen >= 3;
}

void downloadCore::pend(const sensorEvent &e)
{
    for (const sensorEvent &p : qAsConst(pendingEvents)) {
        if (p == e)
            return;
    }
    pendingEvents.append(e);
}

uint downloadCore::eventId(const sensorEvent &e)
{
    uint h = qHash(e.typeName);
    h = h * 31 + e.timeIncrement;
    for (const QVector<float> *v : {&e.voltage, &e.currentIr, &e.currentIi}) {
        for (float f : *v)
            h = h * 31 + qHash(f);
    }
    return h;
}

void downloadCore::markEvent(quint64 i, quint64 value, uint id)
{
    if (i < heldEvents.size()) {
        heldEvents[size_t(i)] = value;
        heldEventIds[size_t(i)] = id;
    } else if (i == heldEvents.size()) {
        heldEvents.push_back(value);
        heldEventIds.push_back(id);
    }
    eventNext = qMax<quint64>(eventNext, heldEvents.size());
    if (isTime(value))
        newestEventOfRun = qMax(newestEventOfRun, value);
}

void downloadCore::releaseEvents()
{
    // The samples just read were fetched after these events and belong to the
    // run so far: so do the events.
    QVector<sensorEvent> keep;
    for (const sensorEvent &e : qAsConst(pendingEvents)) {
        const coreStore::EventResult r = store ? store->addEvent(e) : coreStore::Failed;
        if (r == coreStore::Failed)
            keep.append(e);
    }
    pendingEvents.swap(keep);
}
