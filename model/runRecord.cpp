/*
 * Keeps one run's figures and answers for its steps by value, giving a null record instead of an
 * error where no step fits.
 */
#include "runRecord.h"

runRecord::runRecord()
    : start(0), end(15), averageVoltage(0.0), averageCurrent(0.0)
{
}

runRecord::runRecord(quint64 start, quint64 end, double averageVoltage, double averageCurrent)
    : start(start), end(end), averageVoltage(averageVoltage), averageCurrent(averageCurrent)
{
}

runRecord::runRecord(quint64 start, quint64 end, const QVector<DataTransaction> &stepStatistics,
                     const Recipe &recipe)
    : start(start), end(end), stepStatistics(stepStatistics), averageVoltage(0.0),
      averageCurrent(0.0), recipe(recipe)
{
}

DataTransaction runRecord::stepAt(int i) const
{
    if (i < 0 || i >= stepStatistics.size())
        return DataTransaction();
    return stepStatistics.at(i);
}

DataTransaction runRecord::averageStep() const
{
    DataTransaction sum;
    unsigned n = 0;
    // Null records enter neither the sum nor the divisor: with three steps of which one is null,
    // the sum of two is divided by 2.
    for (const DataTransaction &s : stepStatistics) {
        if (s.isNull())
            continue;
        sum += s;
        ++n;
    }
    if (n == 0)
        return DataTransaction();
    return sum / n;
}
