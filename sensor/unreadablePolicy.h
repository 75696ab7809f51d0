#ifndef UNREADABLEPOLICY_H
#define UNREADABLEPOLICY_H

#include <QPair>
#include <QVector>
#include <QtGlobal>

// When an item whose reply arrives whole but cannot be read is asked for
// again, and when it is given up. A slice is narrowed to single samples first;
// a single sample or an event is then a hole: the download goes on past it,
// the hole is asked for again now and then, and skipped only after it stayed
// unreadable for `tries` replies over at least `minMs`, each after an item
// after it read (a passing fault of the whole service skips nothing). Holes are keyed by what does not change when the sensor numbers its
// items afresh: the time of the item before them (and the kind).
class unreadablePolicy
{
public:
    enum Kind { Sample = 0, Event = 1 };
    struct Hole
    {
        Kind kind = Sample;
        quint64 after = 0;    // time of the item before it (0: none)
        int tries = 0;
        qint64 firstMs = 0;   // first unreadable reply, monotonic ms
        qint64 lastMs = 0;    // last one
        bool laterRead = false;   // an item after it read since its last try
        int triesAfterRead = 0;   // tries with an item after it read before them
    };
    enum Verdict { Retry, Skip };

    void configure(int tries, qint64 waitMs, qint64 minMs);
    qint64 waitMs() const { return retryWaitMs; }

    // A slice of `limit` samples could not be read: the limit to ask for
    // instead (1 when it is a single sample already).
    static quint64 narrowed(quint64 limit) { return limit > 1 ? limit / 2 : 1; }

    // An unreadable reply for the item after `after`: Skip when it is due.
    Verdict failed(Kind kind, quint64 after, qint64 nowMs);
    // An item after the hole read.
    void laterRead(Kind kind, quint64 after);
    // Asked for again, and the reply was another item's: the wait starts
    // again, the try does not count.
    void askedElsewhere(Kind kind, quint64 after, qint64 nowMs);
    // The item read, or it is gone from the sensor: forgotten.
    void resolved(Kind kind, quint64 after);
    bool isHole(Kind kind, quint64 after) const { return find(kind, after) >= 0; }
    // It was skipped before (asked for again after its place was forgotten).
    bool wasSkipped(Kind kind, quint64 after) const;
    // The hole may be asked for again (its last try is a wait ago).
    bool due(Kind kind, quint64 after, qint64 nowMs) const;
    // Holes of this kind, oldest first.
    QVector<Hole> holes(Kind kind) const;
    bool any() const { return !list.isEmpty(); }
    // Holes a download goes past at most; past them it holds at the next one.
    static constexpr int maxHoles = 64;
    void clear()
    {
        list.clear();
        skippedKeys.clear();
    }
    // Unreadable replies of the hole so far (0: none known).
    int tries(Kind kind, quint64 after) const;

private:
    int find(Kind kind, quint64 after) const;

    // Holes remembered at most (also those whose place was forgotten).
    static constexpr int maxKept = 4 * maxHoles;
    int maxTries = 10;
    qint64 retryWaitMs = 10000;
    qint64 minimumMs = 300000;
    QVector<Hole> list;
    QVector<QPair<int, quint64>> skippedKeys; // the latest, at most maxKept
};

#endif
