/*
 * Streams one sensor's samples in time order while holding the samples of only one group of blocks
 * at once. The constructor does all the work on the store: it takes events and runs, counts the
 * samples per block and groups the blocks by overlapping time span. Later, readSamples copies,
 * sorts and hands over group after group, and readRuns walks the runs taken at the start.
 */
#include "storeExportSource.h"

#include "corvaneData.h"

#include <algorithm>

namespace {

bool sampleTimeLess(const DataTransaction &a, const DataTransaction &b)
{
    return a.time < b.time;
}

} // namespace

storeExportSource::storeExportSource(corvaneData *store, quint64 selectionStart,
                                     quint64 selectionEnd, quint64 dataStart, quint64 dataEnd,
                                     const QVector<eventType> &filter)
    : from(selectionStart), to(selectionEnd)
{
    store->eventsSnapshot(eventList);
    runList = store->getRunsInInterval(dataStart, dataEnd);
    const QVector<dataBlock> meeting = store->blocksMeeting(selectionStart, selectionEnd);

    // Count the samples of each block in the window; nothing is kept.
    QVector<blockPart> parts;
    for (int i = 0; i < meeting.size(); ++i) {
        blockPart p;
        p.block = meeting.at(i);
        p.index = i;
        int count = 0;
        if (!p.block.countSamples(from, to, &p.held, &count, &p.first, &p.last) || count == 0)
            continue;
        samples += unsigned(count);
        parts.append(p);
    }

    // Blocks whose spans meet (or touch) are read together and sorted, so that the
    // samples come in the order of one sort over all of them.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const blockPart &a, const blockPart &b) { return a.first < b.first; });
    quint64 groupLast = 0;
    for (const blockPart &p : qAsConst(parts)) {
        // Spans 10-20, 20-30 and 31-40 give two groups: 20 is not past 20, so the second block
        // joins, while 31 is past 30 and opens a new group.
        if (groups.isEmpty() || p.first > groupLast) {
            groups.append(QVector<blockPart>());
            groupLast = p.last;
        } else {
            // A block may end before an earlier one does: after 10-50, a block 20-30 must leave
            // the limit at 50.
            groupLast = qMax(groupLast, p.last);
        }
        groups.last().append(p);
    }
    // Back to store order, so that the stable sort in readSamples leaves samples of equal time in
    // block order.
    for (QVector<blockPart> &g : groups)
        std::sort(g.begin(), g.end(), [](const blockPart &a, const blockPart &b) { return a.index < b.index; });

    if (!filter.isEmpty()) {
        const QVector<arcEvent> &list = eventList.get();
        // The search needs the events ordered by start time; from is included, to is not.
        const auto begin = std::lower_bound(list.cbegin(), list.cend(), from,
                                            [](const arcEvent &e, quint64 t) { return e.getStart() < t; });
        for (auto it = begin; it != list.cend() && it->getStart() < to; ++it) {
            if (filter.contains(it->getType()))
                chosenEvents.append(&*it);
        }
    }
}

void storeExportSource::readSamples(const std::function<bool(const QVector<DataTransaction> &)> &f)
{
    QVector<DataTransaction> chunk;
    chunk.reserve(corvaneData::maxSamplesPerBlock);
    for (QVector<blockPart> &g : groups) {
        chunk.clear();
        for (blockPart &p : g)
            p.block.copySamples(chunk, from, to, p.held, nullptr);
        if (!std::is_sorted(chunk.cbegin(), chunk.cend(), sampleTimeLess))
            std::stable_sort(chunk.begin(), chunk.end(), sampleTimeLess);
        // A false result ends the reading. The chunk is reused for the next group, so its contents
        // last only for this call.
        if (!f(chunk))
            return;
    }
}

void storeExportSource::readRuns(const std::function<void(const runRecord &)> &f)
{
    for (const runRecord &r : qAsConst(runList))
        f(r);
}
