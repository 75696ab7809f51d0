#include "unreadablePolicy.h"


void unreadablePolicy::configure(int tries, qint64 waitMs, qint64 minMs)
{
    maxTries = qMax(1, tries);
    retryWaitMs = qMax<qint64>(0, waitMs);
    minimumMs = qMax<qint64>(0, minMs);
}

int unreadablePolicy::find(Kind kind, quint64 after) const
{
    const Hole *h = list.constData();
    for (int i = 0, n = list.size(); i < n; ++i) {
        if (h[i].after == after && h[i].kind == kind)
            return i;
    }
    return -1;
}

unreadablePolicy::Verdict unreadablePolicy::failed(Kind kind, quint64 after, qint64 nowMs)
{
    int i = find(kind, after);
    if (i < 0) {
        Hole h;
        h.kind = kind;
        h.after = after;
        h.firstMs = nowMs;
        if (list.size() >= maxKept)
            list.removeFirst();
        list.append(h);
        i = list.size() - 1;
    }
    Hole &h = list[i];
    ++h.tries;
    h.lastMs = nowMs;
    // A try counts against it only when an item after it read since the try
    // before: while the whole service fails, nothing is given up.
    if (h.laterRead || h.tries == 1)
        ++h.triesAfterRead;
    const bool readSince = h.laterRead;
    h.laterRead = false;
    if (h.triesAfterRead >= maxTries && nowMs - h.firstMs >= minimumMs && readSince) {
        list.remove(i);
        skippedKeys.append(qMakePair(int(kind), after));
        if (skippedKeys.size() > maxKept)
            skippedKeys.removeFirst();
        return Skip;
    }
    return Retry;
}

bool unreadablePolicy::wasSkipped(Kind kind, quint64 after) const
{
    return skippedKeys.contains(qMakePair(int(kind), after));
}

void unreadablePolicy::askedElsewhere(Kind kind, quint64 after, qint64 nowMs)
{
    const int i = find(kind, after);
    if (i >= 0)
        list[i].lastMs = nowMs;
}

void unreadablePolicy::laterRead(Kind kind, quint64 after)
{
    const int i = find(kind, after);
    if (i >= 0)
        list[i].laterRead = true;
}

void unreadablePolicy::resolved(Kind kind, quint64 after)
{
    const int i = find(kind, after);
    if (i >= 0)
        list.remove(i);
}

bool unreadablePolicy::due(Kind kind, quint64 after, qint64 nowMs) const
{
    const int i = find(kind, after);
    return i < 0 || nowMs - list[i].lastMs >= retryWaitMs;
}

QVector<unreadablePolicy::Hole> unreadablePolicy::holes(Kind kind) const
{
    QVector<Hole> out;
    for (const Hole &h : list) {
        if (h.kind == kind)
            out.append(h);
    }
    return out;
}

int unreadablePolicy::tries(Kind kind, quint64 after) const
{
    const int i = find(kind, after);
    return i < 0 ? 0 : list[i].tries;
}
