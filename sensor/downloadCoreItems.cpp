#include "downloadCore.h"

#include "Webservice.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Store refusals in a row after which the next try waits a poll pause.
const int refusalsBeforePause = 3;

} // namespace

// ---------------------------------------------------------------- requests and replies

QString coreRequest::query() const
{
    switch (kind) {
    case MsgData: return QStringLiteral("index=%1&limit=%2").arg(index).arg(limit);
    case MsgEvents: return QStringLiteral("index=%1&binary=1").arg(index);
    case MsgFrame: return clear >= 0 ? QStringLiteral("clear_index=%1").arg(clear) : QString();
    default: return QString();
    }
}

coreReply readReply(const coreRequest &request, const QByteArray &body, qint64 maxPlausible)
{
    coreReply r;
    r.outcome = coreReply::Whole;
    const int nul = body.indexOf('\0');
    if ((nul < 0 ? body : body.left(nul)) == notFoundPage) {
        r.outcome = coreReply::NotFound;
        r.why = QStringLiteral("page missing");
        return r;
    }
    switch (request.kind) {
    case MsgFrame: {
        FrameWebservice f;
        if (!f.parse(body)) {
            r.outcome = coreReply::Unreadable;
            r.why = QStringLiteral("frame not readable");
            break;
        }
        r.points = f.numberOfPoints > maxPlausible ? -1 : f.numberOfPoints;
        r.events = f.numberOfEvents > maxPlausible ? -1 : f.numberOfEvents;
        break;
    }
    case MsgStatus: {
        StatusWebservice s;
        if (!s.parse(body, quint64(2) << 60)) {
            r.outcome = coreReply::Unreadable;
            r.why = QStringLiteral("status not readable");
            break;
        }
        r.uptime = s.uptime;
        break;
    }
    case MsgData:
        if (!sensorData::parseRecords(body, 0, r.records)) {
            r.outcome = coreReply::Unreadable;
            r.why = QStringLiteral("unreadable reply");
        }
        r.empty = r.outcome == coreReply::Whole && r.records.isEmpty();
        break;
    case MsgEvents: {
        if (body.isEmpty()) {
            r.empty = true;
            break;
        }
        EventWebservice e;
        if (!e.parse(body, 0)) {
            r.outcome = coreReply::Unreadable;
            r.why = QStringLiteral("unreadable reply");
            break;
        }
        r.event.time = e.time;
        r.event.timeIncrement = e.timeIncrement;
        r.event.voltage = e.voltage;
        r.event.currentIr = e.currentIr;
        r.event.currentIi = e.currentIi;
        r.event.typeName = e.typeName;
        break;
    }
    default: break;
    }
    return r;
}

// ---------------------------------------------------------------- items

void downloadCore::storeRefused()
{
    // Asked for again; after a few refusals in a row, after a pause.
    if (++storeRefusals >= refusalsBeforePause) {
        storeRefusals = 0;
        resumePhase = ph;
        pause(3 * cfg.pollPeriodMs, ResumeStep);
    }
}

void downloadCore::dataRead(const coreRequest &asked, const coreReply &reply)
{
    if (reply.records.isEmpty()) {
        if (asked.index >= dataNext || !isHole(heldSamples[size_t(asked.index)])) {
            // The sensor holds less than its frame said: the download ends at
            // what was fetched.
            qCDebug(lcDownload) << "no samples at index" << asked.index << "where some should wait";
            if (ph == Settling) {
                // The slice that was to show the positions before the
                // acknowledgement found nothing: none is sent, and the start
                // is read again.
                positionsUnsure = true;
                needClock = true;
            }
            dataDone = true;
            if (points > qint64(dataNext))
                points = qint64(dataNext);
            // A frame that keeps counting what is not there is read again only
            // after the reconnect delay now and then.
            if (++emptyInRow >= 3) {
                emptyInRow = 0;
                endDownload();
                act(coreAction::State, QString(), 0);
                needClock = true;
                pause(cfg.reconnectDelayMs, ResumeInfo);
            }
        }
        return;
    }
    emptyInRow = 0;
    // The spacing of the samples.
    for (int i = 1; i < reply.records.size(); ++i) {
        const quint64 a = reply.records[i - 1].time, b = reply.records[i].time;
        if (b > a && (stepUs == 0 || b - a < stepUs || reply.records.size() > 2))
            stepUs = b - a;
    }
    QVector<DataTransaction> fresh;
    const Fit fit = place(reply.records, asked, fresh);
    qCDebug(lcDownload) << "slice" << asked.index << asked.limit << "got" << reply.records.size()
                        << clock.place(reply.records.first().time) << clock.place(reply.records.last().time)
                        << "newest" << newestOfRun << "fit" << fit << "fresh" << fresh.size() << "next" << dataNext;
    if (fit == NewRun || fit == Again)
        return;
    if (!fresh.isEmpty() && runFromStart && !runConfirmed && newestOfRun == 0) {
        // The first samples of a run that began while connected: another
        // restart just after it would give the same first samples. Stored once
        // a status read after them shows the run went on.
        for (const DataTransaction &r : qAsConst(fresh)) {
            if (unconfirmed.isEmpty() || r.time > unconfirmed.last().time)
                unconfirmed.append(r);
        }
        needClock = true;
        fresh.clear();
    }
    if (!fresh.isEmpty()) {
        if (!store || !store->addSamples(fresh)) {
            qCDebug(lcDownload) << "the store did not take" << fresh.size() << "samples";
            storeRefused();
            return;
        }
        stored(fresh);
    }
    storeRefusals = 0;
    commitSlice();
    sliceLimit = qMin(sliceLimit * 2, cfg.maxSlice);
    // Samples after a hole read: the hole may be given up on.
    laterRead(heldSamples, unreadablePolicy::Sample, asked.index + quint64(reply.records.size()));
    releaseEvents();
    if (quint64(reply.records.size()) < asked.limit && asked.index + quint64(reply.records.size()) >= dataNext) {
        dataDone = true;
        if (points > qint64(dataNext))
            points = qint64(dataNext);
    }
}

downloadCore::Fit downloadCore::place(const QVector<DataTransaction> &rel, const coreRequest &asked,
                                      QVector<DataTransaction> &fresh)
{
    staged.clear();
    stagedFrom = asked.index;
    const quint64 step = stepUs ? stepUs : 1000000;
    QVector<DataTransaction> abs(rel);
    for (DataTransaction &r : abs)
        r.time = clock.place(r.time);
    newestSeen = qMax(newestSeen, abs.last().time);
    if (asked.index == 0)
        zeroSeenAt = qMax(zeroSeenAt, abs.first().time);
    if (asked.index == 0 && probeClear >= 0) {
        const qint64 j = probeClear;
        probeClear = -1;
        if (abs.first().time == heldSamples[size_t(j) + 1]) {
            qCDebug(lcDownload) << "clear index" << j << "was taken";
            clearAsked = j;
            acknowledged(true);
            ph = Polling;
            return Again;
        }
        if (abs.first().time != heldSamples.front()) {
            forgetIndices("clear index unconfirmed");
            return Again;
        }
        qCDebug(lcDownload) << "clear index" << j << "was not taken";
    }
    if (asked.index == 0 && confirmFirst && !unconfirmed.isEmpty()) {
        // After a status read, the same samples at their times: the run went
        // on. (A full sensor may have dropped them since.)
        confirmFirst = false;
        for (const DataTransaction &r : qAsConst(abs)) {
            const auto it = std::lower_bound(unconfirmed.cbegin(), unconfirmed.cend(), r.time,
                                             [](const DataTransaction &d, quint64 t) { return d.time < t; });
            if (it != unconfirmed.cend() && it->time == r.time && !(*it == r)) {
                restartSeen("a first sample of the run is another now");
                return NewRun;
            }
        }
        runConfirmed = true;
        QVector<DataTransaction> first;
        first.swap(unconfirmed);
        if (!store || !store->addSamples(first)) {
            forgetIndices("the store did not take the first samples of the run");
            return Again;
        }
        stored(first);
    }
    if (asked.index == 0 && zeroTime && abs.first().time < zeroTime && abs.first().time >= clock.base())
        zeroTime = abs.first().time;
    // Where a sample fetched before lies in the slice, and where it was (the
    // newest such sample).
    const quint64 none = std::numeric_limits<quint64>::max();
    quint64 anchorWas = none, anchorAt = none;
    for (int k = abs.size(); k-- > 0 && anchorAt == none;) {
        for (size_t m = heldSamples.size(); m-- > 0;) {
            if (heldSamples[m] == abs[k].time) {
                anchorWas = m;
                anchorAt = asked.index + quint64(k);
                break;
            }
            if (isTime(heldSamples[m]) && heldSamples[m] < abs[k].time)
                break;
        }
    }
    if (anchorAt == none && asked.index > 0 && stepUs && !heldSamples.empty() && isTime(heldSamples.back())
        && abs.first().time > heldSamples.back() && abs.first().time <= heldSamples.back() + step + step / 2) {
        // It begins with the sample after the last one fetched: that one lies
        // just before it.
        anchorWas = heldSamples.size() - 1;
        anchorAt = asked.index - 1;
    }
    // Samples of this run already stored are the very ones stored at their
    // times; one that differs, or lies where the store leaves no room for it,
    // comes from a new run.
    QVector<DataTransaction> stored;
    if (newestOfRun && store && abs.first().time <= newestOfRun) {
        const quint64 from = abs.first().time > 2 * step ? abs.first().time - 2 * step : 0;
        store->samplesIn(from, qMin(abs.last().time, newestOfRun) + 2 * step + 1, stored);
    }
    for (const DataTransaction &r : qAsConst(abs)) {
        if (newestOfRun == 0 || r.time > newestOfRun)
            continue;
        const auto it = std::lower_bound(stored.cbegin(), stored.cend(), r.time,
                                          [](const DataTransaction &d, quint64 t) { return d.time < t; });
        if (it != stored.cend() && it->time == r.time) {
            if (!(*it == r)) {
                restartSeen("a sample differs from the one stored at its time");
                return NewRun;
            }
            // The run goes on: the sensor still holds a sample stored of it.
            runAliveUs = wall > quint64(roundTripMs) * 1000 ? wall - quint64(roundTripMs) * 1000 : 0;
            continue;
        }
        if (r.time <= ackedTime) {
            restartSeen("a sample older than one acknowledged");
            return NewRun;
        }
        // (The sample before must be of this run: the run began just after
        // the last sample of the one before.)
        const quint64 before = it != stored.cbegin() && (it - 1)->time >= clock.base() ? (it - 1)->time : 0;
        const quint64 after = it != stored.cend() ? it->time : 0;
        if (stepUs && before && after && after - before <= step + step / 2) {
            restartSeen("a sample between two stored ones");
            return NewRun;
        }
        fresh.append(r); // fills a hole
    }
    if (asked.index == 0 && oldestAtIndexZero && abs.first().time + step / 2 < oldestAtIndexZero) {
        // What the sensor holds first only moves on in one run (a reply for
        // index 0 may come from later, never from earlier).
        restartSeen("a sample older than the first the sensor held");
        return NewRun;
    }
    if (asked.index == 0 && heldSamples.empty() && !moving && !countStalled && (stepUs || runFromStart) && store
        && ((newestOfRun == 0 && runFromStart) || (newestOfRun && abs.first().time <= newestOfRun))) {
        // Positions found afresh: the oldest sample the sensor holds follows
        // the last one acknowledged (or begins its run), or every sample
        // between is stored (or gone for good). A reply that leaves out one
        // not stored may come from another index: taken when it says so
        // three times.
        const quint64 first = abs.first().time;
        // (Without an acknowledgement of this run, a bounded look back.)
        const quint64 lookBack = quint64(cfg.maxDownload) * 4 * step;
        const quint64 from = ackedTime ? ackedTime + 1 : qMax(clock.base(), first > lookBack ? first - lookBack : 0);
        QVector<DataTransaction> between;
        if (first > from)
            store->samplesIn(from, first, between);
        const quint64 origin = ackedTime ? ackedTime : from;
        quint64 expected = first > origin ? (first - origin + step / 2) / step : 0;
        if (ackedTime && expected > 0)
            --expected; // the acknowledged one is not between
        if (!stepUs)
            expected = first > origin ? 1 : 0; // the run's first sample is at its start
        if (quint64(between.size()) < expected) {
            if (zeroFirst != first) {
                zeroFirst = first;
                zeroSeen = 0;
            }
            if (++zeroSeen < 3) {
                qCDebug(lcDownload) << "index 0 begins after samples not stored; asked again";
                return again();
            }
        }
    }
    if (anchorAt != none && anchorAt != anchorWas) {
        // The last sample fetched lies elsewhere now.
        if (anchorAt > anchorWas) {
            // Indices never move up: this reply, or one before that the
            // positions were taken from, came from another index. Asked again;
            // when it keeps saying so, the positions are found afresh.
            qCDebug(lcDownload) << "a slice for index" << asked.index << "came from elsewhere; asked again";
            return elsewhere();
        }
        if (!countStalled) {
            // Indices move down only while the sensor is full, which its counts
            // show: until they do, the reply came from a later index.
            qCDebug(lcDownload) << "a slice for index" << asked.index << "lies" << anchorWas - anchorAt
                                << "later than asked, the sensor not full; asked again";
            return countAgain();
        }
        fromElsewhere = 0;
        const quint64 shift = anchorWas - anchorAt;
        qCDebug(lcDownload) << "the sensor's indices moved by" << shift;
        shiftIndices(shift);
        moving = true;
        movedThisDownload = true;
        // How far they move in one request, from how fast they moved since
        // their place was last seen: for the next slice and the acknowledgement.
        const qint64 since = positionsAtMs > 0 ? qMax<qint64>(1, now - positionsAtMs) : qMax<qint64>(1, roundTripMs);
        shiftPerStep = quint64(std::ceil(double(shift) * double(qMax<qint64>(1, roundTripMs)) / double(since)));
        positionsAtMs = now;
    } else if (anchorAt != none && moving && anchorAt == anchorWas && asked.index < anchorAt) {
        // Found where it was: the indices stopped moving, unless the counts
        // show the sensor still full (it drops one a sample period).
        if (!countStalled) {
            shiftPerStep = 0;
            moving = false;
        }
        positionsAtMs = now;
    } else if (anchorAt == none && asked.index < heldSamples.size() && isHole(heldSamples[size_t(asked.index)])) {
        // A hole asked for again must lie between the samples around it; when
        // it does not, the indices moved since it was asked for first.
        quint64 before = 0, after = 0;
        for (size_t k = size_t(asked.index); k-- > 0 && !before;)
            before = isTime(heldSamples[k]) ? heldSamples[k] : 0;
        for (size_t k = size_t(asked.index) + 1; k < heldSamples.size() && !after; ++k)
            after = isTime(heldSamples[k]) ? heldSamples[k] : 0;
        if ((before && abs.first().time <= before) || (after && abs.last().time >= after)) {
            qCDebug(lcDownload) << "the sample asked for at hole" << asked.index << "lies elsewhere";
            return elsewhere();
        }
    } else if (anchorAt == none && asked.index < dataNext && abs.first().time <= newestOfRun) {
        // Its place must agree with what was fetched at those indices.
        for (int k = 0; k < abs.size() && asked.index + quint64(k) < dataNext; ++k) {
            const quint64 held = heldSamples[size_t(asked.index) + size_t(k)];
            if (isTime(held) && held != abs[k].time) {
                // When it keeps saying so, the positions are found afresh.
                qCDebug(lcDownload) << "a slice for index" << asked.index << "does not match what was fetched there";
                return elsewhere();
            }
        }
    } else if (asked.index > dataNext) {
        return again();
    }
    if (anchorAt == none && stepUs && store && asked.index > 0 && asked.index <= heldSamples.size()) {
        // It must continue the sample read before its index (past the holes
        // between), or leave out only samples the store holds.
        size_t k = size_t(asked.index);
        quint64 unread = 0;
        for (; k > 0 && !isTime(heldSamples[k - 1]); --k)
            ++unread;
        const quint64 prev = k > 0 ? heldSamples[k - 1] : 0;
        const quint64 first = abs.first().time;
        if (prev && unread > 0 && first + step / 2 < prev + (unread + 1) * step) {
            // Fewer samples between than unread items: the unread ones were
            // placed while the indices moved. Found again from before them.
            const quint64 back = qMin(asked.index, unread + 2 + shiftPerStep);
            qCDebug(lcDownload) << "samples at index" << asked.index << "lie closer to the last read than"
                                << unread << "unread between; asking from" << asked.index - back;
            relocateFrom = asked.index - back;
            return again();
        }
        if (prev && first > prev + (unread + 1) * step + step / 2) {
            QVector<DataTransaction> between;
            store->samplesIn(prev + 1, first, between);
            const quint64 missing = (first - prev + step / 2) / step - 1;
            if (quint64(between.size()) < missing) {
                const quint64 back = qMin(asked.index, 2 * (missing - unread) + 2 + shiftPerStep);
                qCDebug(lcDownload) << "samples at index" << asked.index << "leave out" << missing - quint64(between.size())
                                    << "not stored; asking from" << asked.index - back;
                relocateFrom = asked.index - back;
                return again();
            }
        }
    }
    // The new samples must continue the last one fetched.
    const quint64 firstNewAt = [&]() {
        for (int k = 0; k < abs.size(); ++k) {
            if (abs[k].time > newestOfRun || newestOfRun == 0)
                return quint64(k);
        }
        return quint64(abs.size());
    }();
    if (firstNewAt < quint64(abs.size()) && newestOfRun != 0) {
        const quint64 t = abs[int(firstNewAt)].time;
        // Unread and skipped samples just before it leave a gap of their own.
        quint64 unread = 0;
        for (size_t k = qMin<size_t>(size_t(asked.index), heldSamples.size()); k > 0 && !isTime(heldSamples[k - 1]); --k)
            ++unread;
        if (t > newestOfRun + (unread + 1) * step + step / 2) {
            // Asked at index 0 again, it begins later: the sensor drops its
            // oldest itself (it is full), and it dropped those not fetched.
            // (Only its counts tell: replies for index 0 may come from later.)
            if (asked.index == 0 && (countStalled || clearedWhileFull)) {
                // Everything it held up to there was dropped.
                qCDebug(lcDownload) << "the sensor dropped samples before index 0";
                shiftIndices(heldSamples.size());
                moving = true;
                movedThisDownload = true;
                zeroGaps = 0;
            } else if (asked.index == 0) {
                // Nothing lies before it on the sensor, yet it does not continue
                // what was stored: the uptime tells whether the sensor restarted,
                // and frames whether it is full. When a status read and a count
                // since tell neither, a clear not sent by this run of the
                // program took them (one killed before it saved them, or
                // another client): the sensor holds them no more.
                if (zeroFirst != t) {
                    zeroFirst = t;
                    zeroSeen = 0;
                }
                if (++zeroSeen <= 3) {
                    needClock = true;
                    return countAgain();
                }
                const quint64 missing = (t - newestOfRun + step / 2) / step - 1;
                qCInfo(lcDownload).noquote() << logName << "about" << missing
                                             << "samples before the oldest the sensor holds are not stored: "
                                                "a clear from elsewhere took them";
                if (zeroTime)
                    zeroTime = t;
            } else {
                // The sensor dropped its oldest and its indices moved by about
                // the gap (or the reply came from elsewhere): asked again from
                // before where the last sample fetched should be.
                const quint64 missing = (t - newestOfRun + step / 2) / step - 1;
                // They may move as far again before the next reply.
                const quint64 back = qMin(asked.index, 2 * missing + 2 + shiftPerStep);
                qCDebug(lcDownload) << "samples at index" << asked.index << "do not continue the last one (about"
                                    << missing << "missing); asking from" << asked.index - back;
                relocateFrom = asked.index - back;
                return again();
            }
        }
    }
    if (asked.index == 0)
        oldestAtIndexZero = oldestAtIndexZero ? qMin(oldestAtIndexZero, abs.first().time) : abs.first().time;
    for (quint64 k = firstNewAt; k < quint64(abs.size()); ++k)
        fresh.append(abs[int(k)]);
    std::sort(fresh.begin(), fresh.end(), [](const DataTransaction &a, const DataTransaction &b) { return a.time < b.time; });
    staged = abs;
    relocations = 0;
    return Fits;
}

downloadCore::Fit downloadCore::again()
{
    // Asked again (from relocateFrom when set), after a short wait when it
    // keeps not fitting.
    if (ph == Settling)
        lastSliceDone = false;
    if (!stepUs)
        sliceLimit = qMax<quint64>(sliceLimit, 2); // to learn the samples' spacing
    if (++relocations >= 5) {
        relocations = 0;
        resumePhase = ph;
        pause(cfg.retryDelayMs, ResumeStep);
    }
    return Again;
}

downloadCore::Fit downloadCore::elsewhere()
{
    // When it keeps saying so, the positions are found afresh.
    if (++fromElsewhere >= 2) {
        fromElsewhere = 0;
        heldSamples.clear();
        dataNext = 0;
        relocateFrom = std::numeric_limits<quint64>::max();
    }
    return again();
}

downloadCore::Fit downloadCore::countAgain()
{
    // Whether the sensor is full only its counts tell: after a few such
    // replies the download ends and a frame counts again.
    if (++zeroGaps < 3)
        return again();
    zeroGaps = 0;
    qCDebug(lcDownload) << "counting again";
    endDownload();
    ask(MsgFrame, Polling);
    return Again;
}

void downloadCore::stored(const QVector<DataTransaction> &samples)
{
    for (const DataTransaction &r : samples)
        newestOfRun = qMax(newestOfRun, r.time);
    coreAction a;
    a.kind = coreAction::DataUpdated;
    a.time = samples.first().time;
    out.append(a);
}

void downloadCore::forgetEventPlaces()
{
    heldEvents.clear();
    heldEventIds.clear();
    rechecks.clear();
    eventNext = 0;
}

void downloadCore::commitSlice()
{
    // The slice's samples now stand at their indices.
    for (int k = 0; k < staged.size(); ++k) {
        const quint64 i = stagedFrom + quint64(k);
        if (i < heldSamples.size()) {
            if (isHole(heldSamples[size_t(i)])) {
                policy.resolved(unreadablePolicy::Sample, holeKey(heldSamples[size_t(i)]));
                tellRetrying();
            }
            heldSamples[size_t(i)] = staged[k].time;
        } else if (i == heldSamples.size()) {
            heldSamples.push_back(staged[k].time);
        }
    }
    dataNext = qMax<quint64>(dataNext, heldSamples.size());
    staged.clear();
}

void downloadCore::shiftIndices(quint64 by)
{
    zeroTime = 0;
    // The sensor dropped its `by` oldest samples, and the events tied to them.
    quint64 dropped = 0;
    for (quint64 i = 0; i < by && !heldSamples.empty(); ++i) {
        if (isTime(heldSamples.front()))
            dropped = heldSamples.front();
        if (isHole(heldSamples.front()))
            policy.resolved(unreadablePolicy::Sample, holeKey(heldSamples.front()));
        heldSamples.pop_front();
    }
    dataNext = dataNext > by ? dataNext - by : 0;
    dataAtRecount = dataAtRecount > by ? dataAtRecount - by : 0;
    Q_UNUSED(dropped)
    // Which events went with them is not known: before the acknowledgement
    // the events are fetched from the newest down.
}

void downloadCore::appendHeld(bool data, quint64 value)
{
    if (data) {
        heldSamples.push_back(value);
        ++dataNext;
    } else {
        markEvent(eventNext, value, 0);
    }
}

void downloadCore::laterRead(const std::deque<quint64> &held, unreadablePolicy::Kind kind, quint64 index)
{
    for (quint64 k = 0; k < index && k < held.size(); ++k) {
        if (isHole(held[size_t(k)]))
            policy.laterRead(kind, holeKey(held[size_t(k)]));
    }
}

void downloadCore::unreadable(const coreRequest &asked, const coreReply &reply)
{
    if (asked.kind == MsgData && asked.limit > 1) {
        // Narrowed first, so that only what cannot be read is ever skipped.
        sliceLimit = unreadablePolicy::narrowed(asked.limit);
        if (ph == Settling)
            lastSliceDone = false;
        qCInfo(lcDownload).noquote() << QStringLiteral("%1 samples at index %2 cannot be read (%3); asking for %4")
                                            .arg(asked.limit)
                                            .arg(asked.index)
                                            .arg(reply.why)
                                            .arg(sliceLimit);
        return;
    }
    if (asked.kind != MsgData && asked.kind != MsgEvents)
        return; // a frame or status is asked for again
    if (ph == Settling && asked.kind == MsgData && lastSliceDone) {
        // The slice before the acknowledgement did not show where the samples
        // lie: nothing is acknowledged in this download.
        positionsUnsure = true;
        return;
    }
    const bool data = asked.kind == MsgData;
    if (!data)
        rechecks.removeAll(asked.index); // read before: not asked again for this
    std::deque<quint64> &held = data ? heldSamples : heldEvents;
    quint64 &next = data ? dataNext : eventNext;
    const unreadablePolicy::Kind kind = data ? unreadablePolicy::Sample : unreadablePolicy::Event;
    const quint64 i = asked.index;
    if (descending) {
        // Not read in this pass: the acknowledgement stays before the event
        // read last in it (at index 0 it lies below this one, or this one is
        // gone with its sample).
        if (descendNext > 0)
            --descendNext;
        descendHole = true;
        return;
    }
    if (i > next || (i < next && !isHole(held[size_t(i)])))
        return; // not the item the download is at
    quint64 key;
    if (i < next) {
        key = holeKey(held[size_t(i)]);
    } else {
        // Keyed by the last item read before it and how far after it it lies;
        // with none held, by the newest of the run (the sensor dropped those
        // before it).
        quint64 anchor = data ? newestOfRun : newestEventOfRun, distance = 0;
        for (size_t k = size_t(i); k-- > 0;) {
            ++distance;
            if (isTime(held[k])) {
                anchor = held[k];
                break;
            }
        }
        key = anchor + distance + 1;
    }
    if (policy.wasSkipped(kind, key)) {
        // Given up on before its place was forgotten.
        if (i < next)
            held[size_t(i)] = skipMark;
        else {
            appendHeld(data, skipMark);
        }
        return;
    }
    if (i < next && !(twiceKind == kind && twiceKey == key)) {
        // A hole asked for again: a try counts when it fails twice in a row
        // (a fault every few requests would meet it each time). It is asked
        // for again at once.
        twiceKind = kind;
        twiceKey = key;
        if (data)
            askSlice(i, asked.limit, ph);
        else
            askEvent(i, ph);
        return;
    }
    twiceKey = 0;
    const unreadablePolicy::Verdict v = policy.failed(kind, key, now);
    qCInfo(lcDownload).noquote() << QStringLiteral("%1%2 %3 cannot be read (%4)")
                                        .arg(logName, data ? QStringLiteral("samples at") : QStringLiteral("event"))
                                        .arg(i)
                                        .arg(reply.why);
    if (v == unreadablePolicy::Skip) {
        ++skipped[data ? 0 : 1];
        qCWarning(lcDownload).noquote() << QStringLiteral("%1skipped %2 %3, unreadable for long while a later one "
                                                          "reads (%4 samples and %5 events skipped so far)")
                                               .arg(logName,
                                                    data ? QStringLiteral("1 sample at index") : QStringLiteral("event"))
                                               .arg(i)
                                               .arg(skipped[0])
                                               .arg(skipped[1]);
        if (i < next)
            held[size_t(i)] = skipMark;
        else {
            appendHeld(data, skipMark);
        }
        coreAction a;
        a.kind = coreAction::Skipped;
        a.a = skipped[0];
        a.b = skipped[1];
        out.append(a);
        tellRetrying();
        return;
    }
    if (i == next) {
        // The download goes on past it; it is asked for again now and then.
        appendHeld(data, holeMark | key);
    }
    tellRetrying();
}
