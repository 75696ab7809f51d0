/*
 * Holds what one sensor has delivered: samples in a list of blocks, with the runs a tracker finds
 * in them, and events sorted by start, each written to a file of its own when there is a sensor
 * folder. addData and addEvent feed these; interval queries record the window asked for, by which
 * unloadOutsideWindow drops what is not needed. dataMutex guards blocks, runs, recipe and
 * configuration, eventMutex the event lists. Where both are held, the data lock comes first, and
 * condenseEvents and nextFreeEventFileName run under the event lock their callers hold.
 */
#include "corvaneData.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <exception>
#include <limits>

namespace {

bool sampleTimeLess(const DataTransaction &a, const DataTransaction &b)
{
    return a.time < b.time;
}

// True when the stored event holds what the sensor sent as the given one: the
// same type, spacing and traces (the start aside). The event file holds what
// was sent; an event without one is compared as it is in memory. An event that
// cannot be read counts as another one.
bool sameEvent(const arcEvent &stored, int sampleInterval, const QVector<float> &voltage,
               const QVector<float> &currentReal, const QVector<float> &currentImaginary,
               const eventType &type)
{
    // The comparison goes to the file because the type in memory may no longer be the one sent:
    // walkEventsOfList overwrites it through setType.
    arcEvent held = stored; // reading the file leaves the stored event as it is
    if (!held.getPath().isEmpty() && !held.isUnsaved()) {
        if (!held.fromFile(held.getPath()))
            return false;
    } else if (!held.isLoaded()) {
        return false;
    }
    const int n = qMin(voltage.size(), qMin(currentReal.size(), currentImaginary.size()));
    if (held.getFileType().name() != type.name() || held.getSampleInterval() != qMax(sampleInterval, 1)
        || held.sampleCount() != n)
        return false;
    const QVector<DataTransaction> raw = held.getFullSamples();
    for (int i = 0; i < n; ++i) {
        const DataTransaction &s = raw.at(i);
        if (s.voltage != double(voltage.at(i)) || s.currentReal != double(currentReal.at(i))
            || s.currentImaginary != double(currentImaginary.at(i)))
            return false;
    }
    return true;
}

} // namespace

corvaneData::corvaneData(const QString &folder, const QString &sensorSerial,
                         const QString &chamberSerial, const QString &address,
                         const QString &port)
    : sensorSerial(sensorSerial), chamberSerial(chamberSerial), address(address), port(port),
      connected(false), folder(folder), unsaved(false), viewStart(0), viewEnd(0),
      dataMutex(new QMutex), eventMutex(new QMutex), nextEventNumber(0), maxLoadedEvents(100)
{
    startTime = endTime = quint64(QDateTime::currentMSecsSinceEpoch()) * 1000ULL;
    configuration.setDefaults();
    rfOnThreshold = configuration.signalBaseThreshold;
    recipe.setDefault(1);
    events.reserve(1000);
}

// ---------------------------------------------------------------------------
// Samples

bool corvaneData::addData(const QVector<DataTransaction> &samples)
{
    const int n = samples.size();
    if (n == 0)
        return false;

    quint64 smallest = std::numeric_limits<quint64>::max();
    quint64 largest = 0;
    for (const DataTransaction &s : samples) {
        smallest = qMin(smallest, s.time);
        largest = qMax(largest, s.time);
    }

    QMutexLocker locker(dataMutex.data());
    tracker.setThreshold(float(rfOnThreshold));
    const bool hadBlocks = !blocks.isEmpty();

    int taken = 0;
    bool failed = false;

    // A batch overlapping a block's span goes into the first such block.
    for (int i = 0; i < blocks.size(); ++i) {
        if (!blocks[i].acceptsSpan(smallest, largest))
            continue;
        int consumed = 0;
        const dataBlock::eInsertResult r =
            blocks[i].insertFrom(samples, 0, &tracker, &runs, &consumed);
        // This can return outright as nothing has been taken yet; in the loop below a time-out
        // must still go through the update of the time span, since earlier parts of the batch may
        // be stored.
        if (r == dataBlock::LockTimedOut)
            return false; // nothing stored
        if (r == dataBlock::Inserted)
            taken = consumed;
        break; // an unreadable block takes nothing: the other paths get the batch
    }

    // The rest goes to the last block until it is full, then into new blocks.
    while (taken < n) {
        // insertFrom reports through consumed how many samples it took from index taken on, so the
        // stored part is always the front of the batch. A last block that took nothing, for a
        // reason other than a time-out, is left as it is and a new block follows.
        if (!blocks.isEmpty() && !blocks.last().isFull()) {
            int consumed = 0;
            const dataBlock::eInsertResult r =
                blocks.last().insertFrom(samples, taken, &tracker, &runs, &consumed);
            if (r == dataBlock::LockTimedOut) {
                failed = true;
                break;
            }
            if (r == dataBlock::Inserted && consumed > 0) {
                taken += consumed;
                continue;
            }
        }
        dataBlock block;
        int consumed = 0;
        block.insertFrom(samples, taken, &tracker, &runs, &consumed);
        blocks.append(block);
        taken += consumed;
    }

    if (taken > 0) {
        quint64 lo = smallest;
        quint64 hi = largest;
        // Part of the batch was not stored, so the span is taken anew from the stored front: times
        // 10, 20, 30, 40 with two taken move the end to 20 at most, not 40.
        if (taken < n) {
            lo = std::numeric_limits<quint64>::max();
            hi = 0;
            for (int i = 0; i < taken; ++i) {
                lo = qMin(lo, samples.at(i).time);
                hi = qMax(hi, samples.at(i).time);
            }
        }
        // The constructor's span is merely the current time, so the first batch replaces it
        // instead of widening it. That is why hadBlocks is noted before anything is inserted.
        if (!hadBlocks) {
            startTime = lo;
            endTime = hi;
        } else {
            startTime = qMin(startTime, lo);
            endTime = qMax(endTime, hi);
        }
    }
    return !failed && taken == n;
}

// Collects block by block, then sorts only when needed, as samples of different blocks can overlap
// in time. The stable sort keeps samples with equal times in the order the blocks gave them. The
// inner scope must end before unloadOutsideWindow, which locks dataMutex itself and would
// otherwise wait forever on this thread's own lock.
bool corvaneData::getDataInInterval(quint64 start, quint64 end, QVector<DataTransaction> &out)
{
    viewStart = start;
    viewEnd = end;
    out.clear();
    {
        QMutexLocker locker(dataMutex.data());
        for (int i = 0; i < blocks.size(); ++i) {
            dataBlock &b = blocks[i];
            const bool wasLoaded = b.isLoaded();
            b.searchData(out, start, end);
            // A block read back only for this query and not wholly inside the
            // window goes again at once (unloadOutsideWindow would drop it anyway).
            if (!wasLoaded && i < blocks.size() - 3 && (b.getStartTime() < start || b.getEndTime() > end))
                b.unload();
        }
    }
    if (!std::is_sorted(out.cbegin(), out.cend(), sampleTimeLess))
        std::stable_sort(out.begin(), out.end(), sampleTimeLess);
    unloadOutsideWindow();
    return !out.isEmpty();
}

// Blocks stay when wholly inside the window, and the last three stay in any case; with three or
// fewer blocks the loop does not run. Events go by their start alone, and unsaved ones stay
// because unloadIfSaved refuses them. The two locks are taken one after the other, not nested.
void corvaneData::unloadOutsideWindow()
{
    {
        QMutexLocker locker(dataMutex.data());
        const int keep = 3;
        for (int i = 0; i < blocks.size() - keep; ++i) {
            dataBlock &b = blocks[i];
            if (b.getStartTime() < viewStart || b.getEndTime() > viewEnd)
                b.unload();
        }
    }
    QMutexLocker locker(eventMutex.data());
    for (int i = 0; i < events.size(); ++i) {
        arcEvent &e = events[i];
        if (e.getStart() < viewStart || e.getStart() > viewEnd)
            e.unloadIfSaved();
    }
}

bool corvaneData::unloadOldData()
{
    {
        QMutexLocker locker(dataMutex.data());
        for (int i = 0; i < blocks.size() - 3; ++i)
            blocks[i].unload();
    }
    QMutexLocker locker(eventMutex.data());
    for (int i = 0; i < events.size(); ++i)
        events[i].unloadIfSaved();
    return true;
}

void corvaneData::updateTimeSpan()
{
    QMutexLocker locker(dataMutex.data());
    for (const dataBlock &b : qAsConst(blocks)) {
        if (b.sampleCount() == 0 && b.getStartTime() == 0 && b.getEndTime() == 0)
            continue; // no samples and no span known
        startTime = qMin(startTime, b.getStartTime());
        endTime = qMax(endTime, b.getEndTime());
    }
}

// A run belongs to the interval in which it starts: one starting exactly at end is left out, and
// so is one that began earlier and reaches into the interval.
QVector<runRecord> corvaneData::getRunsInInterval(quint64 start, quint64 end)
{
    QVector<runRecord> out;
    QMutexLocker locker(dataMutex.data());
    for (const runRecord &r : qAsConst(runs)) {
        if (r.getStart() >= start && r.getStart() < end)
            out.append(r);
    }
    return out;
}

bool corvaneData::hasUnsavedData()
{
    QMutexLocker dataLocker(dataMutex.data());
    if (unsaved) {
        qDebug() << "Unsaved data: summaryOutdated";
        return true;
    }
    for (const dataBlock &b : qAsConst(blocks)) {
        if (b.isUnsaved())
            return true;
    }
    QMutexLocker eventLocker(eventMutex.data());
    for (const arcEvent &e : qAsConst(events)) {
        if (e.isUnsaved())
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Events

QString corvaneData::cleanPath(const QString &path)
{
    QString p = path;
    return p.replace(QLatin1String("//"), QLatin1String("/"));
}

QString corvaneData::nextEventFileName() const
{
    return QStringLiteral("Event_%1%2").arg(nextEventNumber).arg(arcEvent::fileExtension());
}

// Counts nextEventNumber up past names found in the index set or on disk and leaves it at the
// number it returns; addEvent moves on by one after storing. The set is searched in lower case, so
// names differing only in case count as the same.
QString corvaneData::nextFreeEventFileName()
{
    const QDir dir(folder);
    for (;;) {
        const QString name = nextEventFileName().remove(QLatin1Char('/'));
        const bool known = indexEventFiles.contains(name.toLower());
        if (!known && (folder.isEmpty() || !QFileInfo::exists(dir.filePath(name))))
            return name;
        if (nextEventNumber == std::numeric_limits<int>::max())
            return name;
        ++nextEventNumber;
    }
}

// Saves and unloads the last maxLoadedEvents entries of the list: with a limit of 100 and 200
// events, indices 100 to 199. At exactly 100 events it still does nothing. toFile returns at once
// for an event already saved under its own path and fails for one without a path, which then stays
// in memory.
void corvaneData::condenseEvents()
{
    if (events.size() <= maxLoadedEvents)
        return;
    for (int i = events.size() - maxLoadedEvents; i < events.size(); ++i) {
        arcEvent &e = events[i];
        if (e.isEmpty())
            continue;
        if (e.toFile(e.getPath())) {
            if (!e.unloadIfSaved())
                qDebug() << "Condense Events: Failed to unload unsaved data exists -> "
                         << e.getPath();
        } else {
            qDebug() << "Condense Events: Can't unload";
        }
    }
}

bool corvaneData::addEvent(quint64 start, int sampleInterval, const QVector<float> &voltage,
                           const QVector<float> &currentReal,
                           const QVector<float> &currentImaginary, eventType type)
{
    // The recipe belongs to the data lock, which is never taken under the event lock.
    int window = 0;
    {
        // Copied out in a scope of its own, so that the data lock is released before the event
        // lock is taken.
        QMutexLocker locker(dataMutex.data());
        if (!recipe.isEmpty() && !recipe.isDefault())
            window = recipe.noiseFilterLength(0);
        else
            window = int(analysisConfiguration.noiseFilterLength);
    }

    QMutexLocker locker(eventMutex.data());
    if (events.size() % maxLoadedEvents == 0)
        condenseEvents();

    int pos = firstEventAtOrAfter(events, start);
    if (pos < events.size() && events.at(pos).getStart() == start) {
        // One event per start. The same event again (fetched twice) is not
        // stored; another one goes to the next free microsecond after it.
        const quint64 wanted = start;
        QString holders;
        // Walks on through consecutive starts. With events at 100, 101 and 103, a different event
        // wanted at 100 is stored at 102. Comparing at each step also finds an event that was
        // moved on an earlier fetch. Afterwards pos is the first event later than start, which the
        // insertion below needs.
        for (; pos < events.size() && events.at(pos).getStart() == start; ++pos) {
            if (sameEvent(events.at(pos), sampleInterval, voltage, currentReal, currentImaginary, type))
                return false;
            if (start == std::numeric_limits<quint64>::max())
                return false;
            if (!holders.isEmpty())
                holders += QStringLiteral(", ");
            holders += events.at(pos).getType().name();
            ++start;
        }
        qDebug().noquote() << QStringLiteral("corvaneData::addEvent: %1 %2 starts at %3 like the stored %4: "
                                             "stored at the next free microsecond, %5")
                                  .arg(sensorSerial, type.name())
                                  .arg(wanted)
                                  .arg(holders)
                                  .arg(start);
    }

    const QString name = nextFreeEventFileName();
    const QString path = cleanPath(folder + QLatin1Char('/') + name);

    const char *placement = " append event";
    try {
        const arcEvent event(start, qMax(sampleInterval, 1), voltage, currentReal,
                             currentImaginary, type, window);
        if (events.isEmpty()) {
            events.append(event);
            pos = 0;
        } else if (start < events.first().getStart()) {
            placement = " pre pend event";
            events.prepend(event);
            pos = 0;
            // eventsInsertedAt keeps the lowest index at which an event went in ahead of others;
            // from there on, positions in events have shifted. Appending shifts nothing and leaves
            // it alone.
            eventsInsertedAt = 0;
        } else if (start > events.last().getStart()) {
            events.append(event);
            pos = events.size() - 1;
            if (events.size() % maxLoadedEvents == 0)
                condenseEvents();
        } else {
            placement = " insert event";
            events.insert(pos, event); // before the later neighbour
            eventsInsertedAt = qMin(eventsInsertedAt, pos);
        }
    } catch (const std::exception &e) {
        qDebug() << "Exception caught: bool corvaneData::addEvent(arcEvent event) -> " << e.what()
                 << placement;
        if (qstrcmp(placement, " insert event") == 0) {
            qDebug() << "Private Event size: " << events.size();
            qDebug() << "Private Event index: " << pos;
        }
        return false;
    } catch (...) {
        qDebug() << "Exception caught: bool corvaneData::addEvent(arcEvent event) -> " << "unknown"
                 << placement;
        return false;
    }

    // Taken by index only now, since an insertion can move the elements. Without a folder, or when
    // the write fails, the event stays in memory with its unsaved mark and the method still
    // returns true.
    arcEvent &stored = events[pos];
    if (folder.isEmpty()) {
        qDebug() << "corvaneData::addEvent: no sensor folder, event kept in memory";
    } else if (stored.toFile(path)) {
        stored.unloadIfSaved();
    }
    ++nextEventNumber;
    return true;
}

// Unlike addEvent, this refuses a start already taken without comparing the events or shifting the
// new one, and it inserts the event as it comes, without giving it a new file name.
bool corvaneData::addRecoveredEvent(const arcEvent &event)
{
    QMutexLocker locker(eventMutex.data());
    const int pos = firstEventAtOrAfter(events, event.getStart());
    if (pos < events.size() && events.at(pos).getStart() == event.getStart())
        return false;
    const bool atEnd = pos == events.size();
    try {
        events.insert(pos, event);
        if (!atEnd)
            eventsInsertedAt = qMin(eventsInsertedAt, pos);
    } catch (const std::bad_alloc &) {
        qDebug() << (atEnd ? "Bad allocation caught add event(arcEvent) append"
                           : "Bad allocation caught add event(arcEvent) insert");
        return false;
    }
    if (atEnd && events.size() % maxLoadedEvents == 0)
        condenseEvents();
    return true;
}

// The pointers in out lead into the events vector. They are good only until it is changed, as an
// insertion may move its elements, and the event lock is no longer held when the caller uses them.
bool corvaneData::getEventsInInterval(quint64 start, quint64 end,
                                      const QVector<eventType> &types, QVector<arcEvent *> &out)
{
    return eventsOfList(events, nullptr, start, end, &types, out);
}

bool corvaneData::getEventPointersInInterval(quint64 start, quint64 end,
                                             QVector<arcEvent *> &out)
{
    return eventsOfList(events, nullptr, start, end, nullptr, out);
}

int corvaneData::firstEventAtOrAfter(const QVector<arcEvent> &list, quint64 t)
{
    const auto it = std::lower_bound(list.cbegin(), list.cend(), t,
                                     [](const arcEvent &e, quint64 v) { return e.getStart() < v; });
    return int(it - list.cbegin());
}

bool corvaneData::eventsOfList(QVector<arcEvent> &list, QVector<arcEvent> *joined, quint64 start,
                               quint64 end, const QVector<eventType> *types,
                               QVector<arcEvent *> &out)
{
    out.clear();
    const bool any = walkEventsOfList(list, joined, start, end, types,
                                      [&out](arcEvent &e) { out.append(&e); });
    // With a type filter the result says whether something matched; without one it says only that
    // there are events at all, even if out is empty.
    return types ? any : !list.isEmpty() || (joined && !joined->isEmpty());
}

// Goes through one or two lists sorted by start, from start up to but not including end, and hands
// each accepted event to take. The event lock is held all along, so take must not call a method
// that locks eventMutex. With a filter the effective type decides; without one, isEvent does. An
// empty filter matches nothing.
bool corvaneData::walkEventsOfList(QVector<arcEvent> &list, QVector<arcEvent> *joined,
                                   quint64 start, quint64 end, const QVector<eventType> *types,
                                   const std::function<void(arcEvent &)> &take)
{
    viewStart = start;
    viewEnd = end;
    if (types && types->isEmpty())
        return false;
    QMutexLocker locker(eventMutex.data());
    bool any = false;
    arcEvent *data = list.data();
    arcEvent *other = joined ? joined->data() : nullptr;
    const int otherSize = joined ? joined->size() : 0;
    int i = firstEventAtOrAfter(list, start);
    int j = joined ? firstEventAtOrAfter(*joined, start) : 0;
    // Both lists in start order: merged, the list's event first on a shared start.
    for (;;) {
        const bool inList = i < list.size() && data[i].getStart() < end;
        const bool inOther = j < otherSize && other[j].getStart() < end;
        arcEvent *next = nullptr;
        if (inList && (!inOther || data[i].getStart() <= other[j].getStart())) {
            // The joined list's event with the same start is skipped before the type filter, so it
            // does not step in when the list's own event is rejected. Starts 10 and 30 merged with
            // 10 and 20 give the list's 10, then 20, then 30.
            if (inOther && other[j].getStart() == data[i].getStart())
                ++j;
            next = &data[i++];
        } else if (inOther) {
            next = &other[j++];
        } else {
            break;
        }
        arcEvent &e = *next;
        if (types) {
            const eventType t = e.getType();
            if (!types->contains(t))
                continue;
            e.setType(t);
        } else if (!e.isEvent()) {
            continue;
        }
        take(e);
        any = true;
    }
    return any;
}

void corvaneData::visitEventsInInterval(quint64 start, quint64 end, const QVector<eventType> &types,
                                        bool reanalysed,
                                        const std::function<void(const arcEvent &)> &visit)
{
    // The flag is read under the data lock, which is released before the walk takes the event
    // lock. Unless eventsReanalysed is set, the request falls back to the plain events. Otherwise
    // reanalysisEvents is the leading list, so its version hides the recorded event with the same
    // start.
    if (reanalysed) {
        QMutexLocker locker(dataMutex.data());
        reanalysed = eventsReanalysed;
    }
    if (reanalysed)
        walkEventsOfList(reanalysisEvents, &events, start, end, &types,
                         [&visit](arcEvent &e) { visit(e); });
    else
        walkEventsOfList(events, nullptr, start, end, &types, [&visit](arcEvent &e) { visit(e); });
}

// ---------------------------------------------------------------------------
// Configuration and recipe

bool corvaneData::setConfiguration(const sensorConfiguration &config, quint64)
{
    // The time argument is not used: one configuration is held and replaced. The new threshold
    // reaches the tracker with the next addData, which sets it before inserting.
    QMutexLocker locker(dataMutex.data());
    configuration = config;
    unsaved = true;
    rfOnThreshold = config.signalBaseThreshold;
    return true;
}

bool corvaneData::getConfiguration(sensorConfiguration &out, quint64)
{
    QMutexLocker locker(dataMutex.data());
    out = configuration;
    return true;
}

bool corvaneData::getCurrentConfiguration(sensorConfiguration &out)
{
    QMutexLocker locker(dataMutex.data());
    out = configuration;
    return true;
}

// The data lock covers only the change in memory and is released before the disk is touched, so
// samples can go on arriving while the file is written.
void corvaneData::setRecipe(const Recipe &newRecipe, bool save)
{
    {
        QMutexLocker locker(dataMutex.data());
        recipe = newRecipe;
        tracker.setRecipe(newRecipe);
    }
    if (!save)
        return;
    if (folder.isEmpty()) {
        // Without a sensor folder there is no session folder to keep recipes in.
        qDebug() << "corvaneData::setRecipe: no sensor folder, recipe" << newRecipe.name()
                 << "not written";
        return;
    }
    const QString recipes = QDir::cleanPath(folder + QStringLiteral("/../") + recipeFolderName);
    QDir().mkpath(recipes);
    // The name comes from the sensor: a name that may not be a file name is refused.
    const QString path = Recipe::recipeFilePath(recipes, newRecipe.name());
    if (!path.isEmpty())
        newRecipe.saveToFile(path);
}

bool corvaneData::getRecipe(Recipe &out)
{
    QMutexLocker locker(dataMutex.data());
    if (recipe.isEmpty())
        return false;
    out = recipe;
    return true;
}

double corvaneData::getRfOnThreshold()
{
    QMutexLocker locker(dataMutex.data());
    return rfOnThreshold;
}

// ---------------------------------------------------------------------------
// Inspection

int corvaneData::blockCount()
{
    QMutexLocker locker(dataMutex.data());
    return blocks.size();
}

// value() gives a default-constructed block for an index out of range, so the caller need not
// check against a count that may have changed since.
dataBlock corvaneData::blockAt(int i)
{
    QMutexLocker locker(dataMutex.data());
    return blocks.value(i);
}

int corvaneData::eventCount()
{
    QMutexLocker locker(eventMutex.data());
    return events.size();
}

int corvaneData::runCount()
{
    QMutexLocker locker(dataMutex.data());
    return runs.size();
}

void corvaneData::eventsSnapshot(lockedShare<QVector<arcEvent>> &out)
{
    out.take(eventMutex, events);
}

// Both ends count: a block that ends exactly at start or begins exactly at end is included. The
// result holds block objects copied under the lock.
QVector<dataBlock> corvaneData::blocksMeeting(quint64 start, quint64 end)
{
    QVector<dataBlock> out;
    QMutexLocker locker(dataMutex.data());
    for (const dataBlock &b : qAsConst(blocks)) {
        if (b.getStartTime() <= end && b.getEndTime() >= start)
            out.append(b);
    }
    return out;
}

// Both locks are held together so that blocks and events come from the same moment. The order,
// data before event, matches hasUnsavedData; reversing it in one place could leave two threads
// waiting for each other.
corvaneData corvaneData::lockedCopy()
{
    QMutexLocker dataLocker(dataMutex.data());
    QMutexLocker eventLocker(eventMutex.data());
    return *this; // copied before the locks are released
}
