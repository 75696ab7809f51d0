/*
 * Implements one measurement record: its arithmetic, channel lookup and binary stream format.
 * Records are averaged by adding them with += and dividing by their number, with frequency and
 * event counts treated apart from the other fields. getValue maps a channel number to a stored or
 * derived value. writeToStream and readFromStream share four layouts, so their field order and the
 * sizes in recordSize must change together.
 */
#include "DataTransaction.h"

#include <QDebug>

#include <cmath>
#include <new>
#include <type_traits>

// A member with its own copy constructor, such as a QString, would stop the build here.
static_assert(std::is_trivially_copyable<DataTransaction>::value,
              "DataTransaction must stay a bitwise-copyable value");

// Runs in step with channelUnits: index 6 is "Pulse Period" here and microseconds there. A channel
// added to one list needs the same place in the other.
const QStringList channelNames = {
    QStringLiteral("Voltage"),
    QStringLiteral("Current"),
    QStringLiteral("Current (Real)"),
    QStringLiteral("Current (Imaginary)"),
    QStringLiteral("Frequency"),
    QStringLiteral("Number of Pulses"),
    QStringLiteral("Pulse Period"),
    QStringLiteral("Pulse Frequency"),
    QStringLiteral("Pulse Duty Cycle"),
    QStringLiteral("P. Slot 1 On Time"),
    QStringLiteral("P. Slot 1 Voltage"),
    QStringLiteral("P. Slot 1 Voltage Max"),
    QStringLiteral("P. Slot 1 Voltage Min"),
    QStringLiteral("P. Slot 1 Current Avg"),
    QStringLiteral("P. Slot 1 Current Max"),
    QStringLiteral("P. Slot 1 Current Min"),
    QStringLiteral("P. Slot 2 On Time"),
    QStringLiteral("P. Slot 2 Voltage"),
    QStringLiteral("P. Slot 2 Voltage Max"),
    QStringLiteral("P. Slot 2 Voltage Min"),
    QStringLiteral("P. Slot 2 Current Avg"),
    QStringLiteral("P. Slot 2 Current Max"),
    QStringLiteral("P. Slot 2 Current Min"),
    QStringLiteral("Number of E11 events"),
    QStringLiteral("Number of E12 events"),
    QStringLiteral("Number of E13 events"),
    QStringLiteral("Number of E21 events"),
    QStringLiteral("Number of E22 events"),
    QStringLiteral("Number of E23 events"),
    QStringLiteral("Number of E31 events"),
    QStringLiteral("Number of E32 events"),
    QStringLiteral("Number of E33 events"),
    QStringLiteral("Number of EPE events"),
};

namespace {
// These must be defined above channelUnits, which copies them at program start; within a file,
// such globals are initialised from top to bottom.
const QString V = QStringLiteral("V");
const QString A = QStringLiteral("A");
const QString Hz = QStringLiteral("Hz");
const QString us = QString(QChar(0x00B5)) + QLatin1Char('s');
const QString pct = QStringLiteral("%");
const QString none;
} // namespace

const QStringList channelUnits = {
    V, A, A, A, Hz, none, us, Hz, pct,
    us, V, V, V, A, A, A,
    us, V, V, V, A, A, A,
    none, none, none, none, none, none, none, none, none, none,
};

const QString recipeFolderName = QStringLiteral("Recipes");
const QString defaultRecipeName = QStringLiteral("DefaultRecipe");
const QString sensorIndexFileName = QStringLiteral("index.dat");

quint64 microsecondsFromDateTime(const QDateTime &dateTime)
{
    return quint64(dateTime.toMSecsSinceEpoch()) * 1000u;
}

// Anything below a full millisecond is cut off: 1500999 gives 1500 ms, so a time converted here
// and back can lose up to 999 microseconds.
QDateTime dateTimeFromMicroseconds(quint64 us)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(us / 1000u));
}

DataTransaction::DataTransaction(quint64 t)
    : time(t)
{
}

// Frequency comes second here but last in the long constructor; as the neighbouring parameters are
// doubles too, a mix-up compiles unnoticed.
DataTransaction::DataTransaction(quint64 t, double f, double v, double re, double im)
    : time(t), frequency(f), voltage(v), currentReal(re), currentImaginary(im)
{
}

// Each slot array holds voltage, its maximum and minimum, then average, maximum and minimum
// current; getValue relies on this order.
DataTransaction::DataTransaction(quint64 t, double v, double re, double im,
                                 qint32 pulses, double period, qint32 s1On,
                                 double s1V, double s1VMax, double s1VMin,
                                 double s1CAvg, double s1CMax, double s1CMin,
                                 qint32 s2On,
                                 double s2V, double s2VMax, double s2VMin,
                                 double s2CAvg, double s2CMax, double s2CMin,
                                 qint32 e11, qint32 e12, qint32 e13, qint32 e21, qint32 e22,
                                 qint32 e23, qint32 e31, qint32 e32, qint32 e33, qint32 epe,
                                 double f)
    : time(t), frequency(f), voltage(v), currentReal(re), currentImaginary(im),
      numberOfPulses(pulses), pulsePeriod(period), slot1OnTime(s1On), slot2OnTime(s2On),
      pulseSlot1{s1V, s1VMax, s1VMin, s1CAvg, s1CMax, s1CMin},
      pulseSlot2{s2V, s2VMax, s2VMin, s2CAvg, s2CMax, s2CMin},
      eventCounts{e11, e12, e13, e21, e22, e23, e31, e32, e33, epe}
{
}

// 32-bit two's complement arithmetic without signed overflow.
static inline qint32 wrapAdd(qint32 a, qint32 b)
{
    return qint32(quint32(a) + quint32(b));
}

// Reads a wrapped sum as unsigned, which doubles the usable range: 1500000000 added twice wraps to
// -1294967296, is read as 3000000000 and divided by 2 gives 1500000000 again.
static inline qint32 unsignedDiv(qint32 a, unsigned n)
{
    return qint32(quint32(a) / n);
}

// Time is summed too, so that dividing by the record count gives the mean time. Frequency is not
// summed and stays that of the left-hand record.
DataTransaction &DataTransaction::operator+=(const DataTransaction &o)
{
    time += o.time;
    voltage += o.voltage;
    currentReal += o.currentReal;
    currentImaginary += o.currentImaginary;
    numberOfPulses = wrapAdd(numberOfPulses, o.numberOfPulses);
    pulsePeriod += o.pulsePeriod;
    slot1OnTime = wrapAdd(slot1OnTime, o.slot1OnTime);
    slot2OnTime = wrapAdd(slot2OnTime, o.slot2OnTime);
    for (int i = 0; i < 6; ++i) {
        pulseSlot1[i] += o.pulseSlot1[i];
        pulseSlot2[i] += o.pulseSlot2[i];
    }
    for (int i = 0; i < 10; ++i)
        eventCounts[i] = wrapAdd(eventCounts[i], o.eventCounts[i]);
    return *this;
}

// Unlike with /=, the result has frequency 0, and dividing by 0 gives a default record that keeps
// no event counts.
DataTransaction DataTransaction::operator/(unsigned n) const
{
    if (n == 0)
        return DataTransaction();
    DataTransaction r(*this);
    r /= n;
    r.frequency = 0;
    return r;
}

DataTransaction &DataTransaction::operator/=(unsigned n)
{
    if (n == 0) {
        // Nothing to divide by: the divided fields become 0.
        const double keepFrequency = frequency;
        // Division leaves the event counts as totals, so like frequency they are carried across
        // the reset.
        qint32 keepCounts[10];
        std::copy(eventCounts, eventCounts + 10, keepCounts);
        *this = DataTransaction();
        frequency = keepFrequency;
        std::copy(keepCounts, keepCounts + 10, eventCounts);
        return *this;
    }
    const double d = double(n);
    time /= n;
    voltage /= d;
    currentReal /= d;
    currentImaginary /= d;
    numberOfPulses = unsignedDiv(numberOfPulses, n);
    pulsePeriod /= d;
    slot1OnTime = unsignedDiv(slot1OnTime, n);
    slot2OnTime = unsignedDiv(slot2OnTime, n);
    for (int i = 0; i < 6; ++i) {
        pulseSlot1[i] /= d;
        pulseSlot2[i] /= d;
    }
    return *this;
}

// Frequency is not compared, so isNull ignores it as well. A NaN in a compared field makes a
// record unequal even to itself.
bool DataTransaction::operator==(const DataTransaction &o) const
{
    if (time != o.time || voltage != o.voltage || currentReal != o.currentReal
        || currentImaginary != o.currentImaginary || numberOfPulses != o.numberOfPulses
        || pulsePeriod != o.pulsePeriod || slot1OnTime != o.slot1OnTime
        || slot2OnTime != o.slot2OnTime)
        return false;
    for (int i = 0; i < 6; ++i) {
        if (pulseSlot1[i] != o.pulseSlot1[i] || pulseSlot2[i] != o.pulseSlot2[i])
            return false;
    }
    for (int i = 0; i < 10; ++i) {
        if (eventCounts[i] != o.eventCounts[i])
            return false;
    }
    return true;
}

bool DataTransaction::isNull() const
{
    return *this == DataTransaction();
}

double DataTransaction::currentMagnitude() const
{
    return std::sqrt(currentReal * currentReal + currentImaginary * currentImaginary);
}

double DataTransaction::getValue(eCorvaneValueType channel) const
{
    return getValue(int(channel));
}

double DataTransaction::getValue(int channel) const
{
    switch (channel) {
    case Voltage: return voltage;
    case Current: return currentMagnitude();
    case CurrentReal: return currentReal;
    case CurrentImaginary: return currentImaginary;
    case Frequency: return frequency;
    case NumberOfPulses: return numberOfPulses;
    case PulsePeriod: return pulsePeriod;
    // The period is in microseconds: 50 gives 1000000 / 50 = 20000 Hz. The test prevents a
    // division by zero and also yields 0 for a negative or NaN period.
    case PulseFrequency: return pulsePeriod > 0 ? 1000000.0 / pulsePeriod : 0.0;
    case PulseDutyCycle:
        // On times of 10 and 15 in a period of 50 give 25 * 100 / 50 = 50 percent.
        return pulsePeriod > 0 ? double(wrapAdd(slot1OnTime, slot2OnTime)) * 100.0 / pulsePeriod
                               : 0.0;
    case Slot1OnTime: return slot1OnTime;
    case Slot2OnTime: return slot2OnTime;
    default: break;
    }
    // The subtraction needs the channels of each group to be consecutive in the enum and in array
    // order. A channel outside the groups and the switch gives 0.
    if (channel >= Slot1Voltage && channel <= Slot1CurrentMin)
        return pulseSlot1[channel - Slot1Voltage];
    if (channel >= Slot2Voltage && channel <= Slot2CurrentMin)
        return pulseSlot2[channel - Slot2Voltage];
    if (channel >= E11Events && channel <= EPEEvents)
        return eventCounts[channel - E11Events];
    return 0.0;
}

// In double precision layouts 1 to 4 take 40, 104, 156 and 196 bytes, in single precision 24, 60,
// 88 and 128. The sizes hold only for a stream set to the same precision.
int DataTransaction::recordSize(int layout, QDataStream::FloatingPointPrecision precision)
{
    const int f = precision == QDataStream::SinglePrecision ? 4 : 8;
    const int common = 8 + 4 * f;
    switch (layout) {
    case 1: return common;
    case 2: return common + 4 + 4 + f + 6 * f;
    case 3: return common + 4 + f + 4 + 6 * f + 4 + 6 * f;
    case 4: return common + 4 + f + 4 + 6 * f + 4 + 6 * f + 10 * 4;
    default: return common;
    }
}

bool DataTransaction::writeToStream(int layout, QDataStream &s) const
{
    s << qint64(time) << frequency << voltage << currentReal << currentImaginary;
    switch (layout) {
    case 1:
        break;
    case 2:
        // Layout 2 has the on time before the period, layouts 3 and 4 after it; the reader mirrors
        // this.
        s << numberOfPulses << slot1OnTime << pulsePeriod;
        for (double v : pulseSlot1)
            s << v;
        break;
    case 3:
    case 4:
        s << numberOfPulses << pulsePeriod << slot1OnTime;
        for (double v : pulseSlot1)
            s << v;
        s << slot2OnTime;
        for (double v : pulseSlot2)
            s << v;
        if (layout == 4) {
            for (qint32 c : eventCounts)
                s << c;
        }
        break;
    default:
        // The common fields are already in the stream by now, although the layout is refused.
        return false;
    }
    return s.status() == QDataStream::Ok;
}

bool DataTransaction::readFromStream(int layout, QDataStream &s)
{
    // Reads into a copy: a stream error leaves this record untouched, and fields that the layout
    // lacks keep their old values.
    DataTransaction r(*this);
    qint64 t = 0;
    s >> t >> r.frequency >> r.voltage >> r.currentReal >> r.currentImaginary;
    r.time = quint64(t);
    bool known = true;
    switch (layout) {
    case 1:
        break;
    case 2:
        s >> r.numberOfPulses >> r.slot1OnTime >> r.pulsePeriod;
        for (double &v : r.pulseSlot1)
            s >> v;
        break;
    case 3:
    case 4:
        s >> r.numberOfPulses >> r.pulsePeriod >> r.slot1OnTime;
        for (double &v : r.pulseSlot1)
            s >> v;
        s >> r.slot2OnTime;
        for (double &v : r.pulseSlot2)
            s >> v;
        if (layout == 4) {
            for (qint32 &c : r.eventCounts)
                s >> c;
        }
        break;
    default:
        known = false;
        break;
    }
    if (s.status() != QDataStream::Ok)
        return false;
    *this = r;
    // With an unknown layout the common fields have been taken over even though the result is
    // false.
    return known;
}

QVector<quint64> DataTransaction::getTimeVector(const QVector<DataTransaction> &records)
{
    QVector<quint64> times;
    try {
        // Reserving only saves regrowth; if it fails, the loop still tries to grow the vector as
        // it appends.
        times.reserve(records.size());
    } catch (const std::bad_alloc &) {
        qDebug() << "DataTransaction::getTimeVector -> bad allocation detected";
    }
    for (const DataTransaction &r : records)
        times.append(r.time);
    return times;
}
