#include "runClock.h"

#include <QStringList>

runClock::Verdict runClock::read(quint64 uptime, quint64 wallNowUs, quint64 newestStoredUs, quint64 newestOfRunUs,
                                 bool restartSeen, quint64 latencyUs, quint64 aliveUs)
{
    const quint64 upUs = uptime * 1000000;
    const quint64 derived = wallNowUs > upUs ? wallNowUs - upUs : 1;
    // The uptime counts whole seconds and was read while the request was out:
    // the sensor started after this.
    const quint64 earliest = derived > latencyUs + 1000000 ? derived - latencyUs - 1000000 : 0;
    Verdict verdict = FirstStart;
    if (known()) {
        // The clocks drift apart only while the sensor runs: the allowance grows
        // with the uptime it counted since the start was derived, never with the
        // time the program was off.
        const quint64 counted = uptime > firstUptimeS ? uptime - firstUptimeS : 0;
        // (Two reads of one run differ by up to the uptime's resolution and
        // the drift: both.)
        const quint64 tolerance = sameStartToleranceUs + counted * 1000000 / driftDivisor;
        // (Samples of the run so far given after this run's latest start show
        // that it is that run: a restart loses them.)
        const bool later = (derived > derivedUs && derived - derivedUs > tolerance)
                           || (latestStartUs && earliest > latestStartUs + counted * 1000000 / driftDivisor + 2000
                               && aliveUs <= derived);
        // A remembered start must not lie much earlier either (the PC's clock
        // may have been set back since).
        const bool earlier = remembered && derivedUs > derived && derivedUs - derived > tolerance;
        // In one run the uptime is never below the sensor's time of the newest
        // sample or event it gave.
        const bool behind = newestOfRunUs > baseUs && upUs + 1000000 <= newestOfRunUs - baseUs;
        if (!later && !earlier && !behind && !restartSeen && uptime >= uptimeS) {
            uptimeS = uptime;
            remembered = false;
            latestStartUs = latestStartUs ? qMin(latestStartUs, derived) : derived;
            return SameRun;
        }
        verdict = NewRun;
    }
    quint64 base = derived;
    if (verdict == NewRun) {
        // The start is known to a second only, and the run before may have been
        // placed late or have drifted, so its first samples could fall among
        // the last ones stored: they are placed after everything stored. Much
        // farther back than that, the PC's clock was set back: the start stays.
        const quint64 allowed = sameStartToleranceUs + (baseUs - derivedUs)
                                + (newestStoredUs > baseUs ? (newestStoredUs - baseUs) / driftDivisor : 0);
        if (newestStoredUs >= derived && newestStoredUs - derived < allowed)
            base = newestStoredUs + 1;
    }
    baseUs = base;
    derivedUs = derived;
    derivedAtUs = wallNowUs;
    latestStartUs = derived;
    firstUptimeS = uptime;
    uptimeS = uptime;
    remembered = false;
    return verdict;
}

QString runClock::remember() const
{
    QString text = QStringLiteral("%1;%2;%3").arg(baseUs).arg(firstUptimeS).arg(derivedAtUs);
    if (baseUs != derivedUs)
        text += QStringLiteral(";%1").arg(baseUs - derivedUs);
    return text;
}

bool runClock::restore(const QString &text)
{
    const QStringList f = text.split(QLatin1Char(';'));
    if (f.size() != 3 && f.size() != 4)
        return false;
    bool ok[4] = {false, false, false, true};
    const quint64 base = f[0].toULongLong(&ok[0]);
    const quint64 uptime = f[1].toULongLong(&ok[1]);
    const quint64 derivedAt = f[2].toULongLong(&ok[2]);
    const quint64 after = f.size() == 4 ? f[3].toULongLong(&ok[3]) : 0;
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || base == 0 || after >= base)
        return false;
    baseUs = base;
    derivedUs = base - after;
    latestStartUs = 0;
    derivedAtUs = derivedAt;
    firstUptimeS = uptime;
    uptimeS = uptime;
    remembered = true;
    return true;
}
