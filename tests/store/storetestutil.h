#ifndef STORETESTUTIL_H
#define STORETESTUTIL_H

#include "DataTransaction.h"
#include "Recipe.h"

#include <QStringList>
#include <QVector>
#include <cmath>

namespace storetest {

// A realistic epoch time (2023-11-14) so that run starts minus 0.1 s stay positive.
constexpr quint64 t0 = 1700000000000000ULL;
constexpr quint64 period = 100000; // 10 Hz

inline quint64 at(int i) { return t0 + quint64(i) * period; }

inline DataTransaction sample(quint64 t, double voltage)
{
    DataTransaction s(t, 13560000.0, voltage, voltage / 100.0, -voltage / 200.0);
    return s;
}

// A 10 Hz stream from a pattern of segments "<voltage>x<count>" and "gap<count>",
// e.g. "100x30 0x15 gap20 nanx3 infx1". Sample i has time at(i); gaps skip indexes.
inline QVector<DataTransaction> stream(const QString &pattern, int *length = nullptr)
{
    QVector<DataTransaction> out;
    int i = 0;
    for (const QString &seg : pattern.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (seg.startsWith(QLatin1String("gap"))) {
            i += seg.mid(3).toInt();
            continue;
        }
        const QStringList parts = seg.split(QLatin1Char('x'));
        double v = parts.at(0).toDouble();
        if (parts.at(0) == QLatin1String("nan"))
            v = std::nan("");
        else if (parts.at(0) == QLatin1String("inf"))
            v = HUGE_VAL;
        for (int k = 0; k < parts.at(1).toInt(); ++k, ++i)
            out.append(sample(at(i), v));
    }
    if (length)
        *length = i;
    return out;
}

// A recipe with the given step durations (s) and RF on-off switch time (ms).
inline Recipe recipe(const QVector<int> &durations, int switchMs, const QString &name = "R1")
{
    Recipe r;
    r.setDefault(0);
    r.setName(name);
    for (int i = 0; i < durations.size(); ++i) {
        r.addStep();
        r.setStepName(i, QStringLiteral("S%1").arg(i + 1));
        r.setDuration(i, durations.at(i));
        r.setRfOnOffSwitchTime(i, switchMs);
        r.setNoiseFilterLength(i, 32);
    }
    return r;
}

} // namespace storetest

#endif
