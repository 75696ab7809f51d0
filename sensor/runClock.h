#ifndef RUNCLOCK_H
#define RUNCLOCK_H

#include <QString>
#include <QtGlobal>

// The time base of the sensor's current run. The sensor counts its samples'
// times from its start and tells its uptime in whole seconds; the start is
// derived from the PC's clock and the uptime, and kept for the whole run so
// that every sample of one run has the same offset. A new run is what the
// uptime says (it went back, or the start moved by more than the clocks
// drift apart), or what the caller saw in the samples. No I/O: the caller
// reads and writes the remembered start.
class runClock
{
public:
    enum Verdict {
        FirstStart, // no run known before: the base is the start as derived
        SameRun,    // the base of the run so far stays
        NewRun      // a restart: the base is new, placed after everything stored
    };

    // A status read: the sensor's uptime in seconds at wallNowUs (the PC's
    // clock, us since 1970). newestStoredUs is the newest sample or event time
    // the store holds of this sensor (any run); newestOfRunUs the newest it
    // holds of the run so far (0: none). restartSeen: the samples showed a new
    // run whatever the uptime says.
    // latencyUs: how long the request was out (the uptime was read within it).
    // aliveUs: when the sensor last gave samples of the run so far (0: not
    // known); after the latest start this read allows, the run is the same.
    Verdict read(quint64 uptimeS, quint64 wallNowUs, quint64 newestStoredUs, quint64 newestOfRunUs,
                 bool restartSeen, quint64 latencyUs = 0, quint64 aliveUs = 0);

    bool known() const { return baseUs != 0; }
    quint64 base() const { return baseUs; }
    // The time of a sample or event whose sensor time is relUs.
    quint64 place(quint64 relUs) const { return baseUs + relUs; }
    quint64 lastUptime() const { return uptimeS; }
    // True when the base came from remember() and no status has been read yet.
    bool fromMemory() const { return remembered; }

    // "base;uptime;derivedAt" and, when the base lies after the derived start,
    // ";microseconds after". restore() takes such a text (false: not one).
    QString remember() const;
    bool restore(const QString &text);
    void forget() { *this = runClock(); }

    // The drift allowance between two derivations of one run's start, and the
    // one-second resolution of the uptime.
    static constexpr quint64 sameStartToleranceUs = 1500000;
    static constexpr quint64 driftDivisor = 5000; // 200 ppm

private:
    quint64 baseUs = 0;      // the run's time base (the derived start, or later)
    quint64 derivedUs = 0;   // the start as derived when the run was first seen
    quint64 derivedAtUs = 0; // when
    // The latest the run can have started, from every read of it: a read
    // whose earliest start lies after it is of a new run.
    quint64 latestStartUs = 0;
    quint64 firstUptimeS = 0;
    quint64 uptimeS = 0;     // read last in this run
    bool remembered = false;
};

#endif
