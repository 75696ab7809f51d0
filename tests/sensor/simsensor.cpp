/*
 * Simulates a sensor over a simulated clock and checks what a client stores from it. Samples and
 * events are numbered by running ids, and their contents are computed from the id, so the bodies
 * sent out and the values expected back come from the same formulas. Moving the clock makes
 * samples, and overflow, clear requests and restarts take them out of the buffer, each leaving a
 * fate behind. The store half keeps little more than ids and times: it rebuilds each incoming
 * record from its id, compares the two and keeps the first failure.
 */
#include "simsensor.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

// Debug lines of this category stay off unless a logging rule turns them on.
Q_LOGGING_CATEGORY(lcSim, "corvane.sim", QtWarningMsg)

namespace {

const char *const typeNames[10] = {"E11", "E12", "E13", "E21", "E22", "E23", "E31", "E32", "E33", "E_PE"};
// At scale 1 the 15-bit halves of an event id pass through float unchanged, which eventIdOf()
// relies on.
const float voltageScale = 1.0f;
const float currentScale = 0.001f;

// Writes into a buffer made large enough beforehand.
struct writer
{
    // Moves on with each character and is not checked against the buffer's end, so the caller must
    // reserve for the longest output.
    char *p;
    void text(const char *t)
    {
        while (*t)
            *p++ = *t++;
    }
    void integer(qint64 v)
    {
        char digits[24];
        char *d = digits + sizeof digits;
        // Negated as unsigned, so the lowest qint64 gets its magnitude 2^63 without signed
        // overflow.
        quint64 n = v < 0 ? 0 - quint64(v) : quint64(v);
        // The digits come out last first, hence filled from the end; do-while lets 0 still give
        // one digit.
        do {
            *--d = char('0' + n % 10);
            n /= 10;
        } while (n);
        if (v < 0)
            *--d = '-';
        while (d < digits + sizeof digits)
            *p++ = *d++;
    }
    // As QByteArray::number(v, 'g', 15) writes it, in 24 characters at most.
    void decimal(double v)
    {
        // Sixteenths below 1e9 have at most 13 significant digits: written whole.
        static const char *const fractions[16] = {"",   ".0625", ".125", ".1875", ".25", ".3125", ".375", ".4375",
                                                  ".5", ".5625", ".625", ".6875", ".75", ".8125", ".875", ".9375"};
        // Multiplying by 16 only shifts the binary exponent, so comparing with floor() is an exact
        // test for whole sixteenths.
        const double sixteenths = std::fabs(v) * 16;
        // NaN fails the floor comparison and infinity the size limit, so both go to Qt. So does
        // negative zero, whose sign the short path would lose.
        if (std::fabs(v) >= 1e9 || sixteenths != std::floor(sixteenths) || (v == 0 && std::signbit(v))) {
            text(QByteArray::number(v, 'g', 15).constData());
            return;
        }
        const qint64 n = qint64(sixteenths);
        if (v < 0)
            *p++ = '-';
        // For -2.75, n is 44: after the sign come 44 / 16 = 2 and fractions[12], ".75".
        integer(n / 16);
        text(fractions[n % 16]);
    }
};

// An event's raw traces, from its id: the first two voltage values carry the id.
void rawTraces(quint64 id, QVector<qint16> &v, QVector<qint16> &ir, QVector<qint16> &ii)
{
    // Between 6 and 10 points, so there is always room for the two that carry the id.
    const int n = int(6 + id % 5);
    v.reserve(n);
    ir.reserve(n);
    ii.reserve(n);
    for (int i = 0; i < n; ++i) {
        // Id 40000 gives 7232 and 1, as 1 * 32768 + 7232 = 40000. Two halves of 15 bits keep each
        // value non-negative in a qint16 and hold ids below 2^30.
        v.append(qint16(i == 0 ? id & 0x7fff : i == 1 ? (id >> 15) & 0x7fff : (id * 7 + quint64(i) * 3) % 2000));
        ir.append(qint16(int((quint64(i) * 11 + id) % 500) - 250));
        ii.append(qint16(-int((quint64(i) * 5 + id) % 300)));
    }
}

} // namespace

// One sample as the wire carries it. Both sample() and dataBody() start from this, so the expected
// and the sent values cannot drift apart.
struct simSensor::values
{
    // Counted from the start of the sample's life, not from any calendar time.
    qint64 timeMs = 0;
    double voltage = 0, currentIr = 0, currentIi = 0, pulsePeriod = 0;
    qint64 pulses = 0;
    int slot1OnTime = 0, slot2OnTime = 0;
    double slot1[6] = {0, 0, 0, 0, 0, 0}; // V avg, V max, V min, I avg, I max, I min
    double slot2[6] = {0, 0, 0, 0, 0, 0};
    int counters[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// All chance comes from rng, so the order of its draws matters: an added or moved call changes
// every later event and clock rate for the same seed.
simSensor::simSensor(quint64 seed, const Setup &setup, quint64 now)
    : cfg(setup), rng(seed ^ 0x5e45a7c0ffee1234ull), periodUs(quint64(setup.periodMs) * 1000), nowUs(now)
{
    lifeRecord first;
    // The random part of a second keeps the sensor's whole seconds from lining up with the PC's.
    first.startUs = now - cfg.uptimeS * 1000000 - rng() % 1000000;
    // Sensor microseconds per PC microsecond, within 100 ppm of 1. At 1.0001 the sensor gains 0.36
    // s in an hour.
    first.rate = 1 + (double(rng() % 200001) - 100000) * 1e-9;
    // Id 0 means none. make() numbers samples by sampleFates.size(), so that vector must already
    // hold one entry for id 0 here.
    first.firstId = 1;
    lives.push_back(first);
    // Sample k falls due at k periods, with k = 0 at the start, hence the + 1: 250 ms into a life
    // with a 100 ms period, samples 0, 1 and 2 are due.
    const qint64 due = sensorUs(now) / qint64(periodUs) + 1;
    // Only the backlog is made, not the whole uptime. With 1000 due and a backlog of 50, id 1 is
    // sample number 950, and kBase keeps that shift for turning ids into sample numbers.
    lives[0].kBase = firstK = nextK = std::max<qint64>(0, due - cfg.backlog);
    make(due);
}

// Valid for the current life only, and pcUs must not lie before its start, as the subtraction is
// unsigned. madeAt() is the way back.
qint64 simSensor::sensorUs(quint64 pcUs) const
{
    const lifeRecord &l = lives.back();
    return qint64(double(pcUs - l.startUs) * l.rate);
}

quint64 simSensor::uptimeS() const
{
    return quint64(sensorUs(nowUs)) / 1000000;
}

void simSensor::advanceTo(quint64 now)
{
    // The clock never runs backwards; an earlier or equal time changes nothing.
    if (now <= nowUs)
        return;
    nowUs = now;
    make(sensorUs(now) / qint64(periodUs) + 1);
}

// Makes the samples from nextK up to but not including due, then pushes out the oldest if the
// buffer is over capacity.
void simSensor::make(qint64 due)
{
    // Chance of an event per sample: 2 events a second at a 100 ms period give 0.2. Twins come on
    // top of this rate.
    const double p = cfg.eventsPerSecond * double(periodUs) * 1e-6;
    for (qint64 k = nextK; k < due; ++k) {
        const quint64 id = sampleFates.size();
        sampleFates.push_back(Held);
        // The top 53 bits scaled by 2^-53 give a number from 0 up to but not including 1, so p = 0
        // never makes an event and p = 1 always does.
        if (double(rng() >> 11) * 0x1.0p-53 >= p)
            continue;
        // Twins share sample and start time and differ only by id, which gives the store two
        // events with one start.
        const int n = double(rng() >> 11) * 0x1.0p-53 < cfg.twinShare ? 2 : 1;
        for (int i = 0; i < n; ++i) {
            // A quarter period after the sample plus 0 to 66 us: with a 10 ms period, k = 8 gives
            // 80000 + 2500 + 11 = 82511 us.
            eventList.push_back({id, quint64(k) * periodUs + periodUs / 4 + quint64(k % 7) * 11, life()});
            eventFates.push_back(Held);
            // Taken after the push, so event ids start at 1: eventList is read at id - 1,
            // eventFates at id.
            heldEvents.push_back(eventList.size());
        }
    }
    nextK = std::max(nextK, due);
    if (points() > cfg.capacity)
        drop(points() - cfg.capacity, Overflowed);
}

// The n oldest samples and their events leave the buffer; a sample's fate set
// before stays, an event's is its sample's.
void simSensor::drop(qint64 n, Fate fate)
{
    // Asking for more than is held empties the buffer.
    n = std::min(n, points());
    // Must be read before firstK moves, since it is worked out from it.
    const quint64 oldest = oldestHeld();
    for (qint64 i = 0; i < n; ++i) {
        // clear() has already marked its samples, and those marks must survive.
        if (sampleFates[oldest + quint64(i)] == Held)
            sampleFates[oldest + quint64(i)] = fate;
    }
    firstK += n;
    const quint64 newOldest = oldest + quint64(n);
    // Held events are in the order of their samples, so those to go are all at the front.
    while (!heldEvents.empty() && eventList[heldEvents.front() - 1].sample < newOldest) {
        eventFates[heldEvents.front()] = sampleFates[eventList[heldEvents.front() - 1].sample];
        heldEvents.pop_front();
    }
}

void simSensor::restart()
{
    // Has to come before the new life is added, because drop() finds its ids through the last
    // entry of lives.
    drop(points(), Restarted);
    lifeRecord l;
    l.startUs = nowUs;
    l.rate = 1 + (double(rng() % 200001) - 100000) * 1e-9;
    // Ids run on across restarts while sample numbers start again at 0. That keeps lives sorted by
    // firstId, as lifeOfSample() needs.
    l.firstId = sampleFates.size();
    lives.push_back(l);
    firstK = nextK = 0;
    // Until the next served(), any clear counts as unmeant, since it was based on the buffer
    // before the restart.
    restartedSince = true;
    // Sample 0 is due at the very moment of the start.
    make(1);
}

QVector<quint64> simSensor::sampleIds(qint64 index, qint64 limit) const
{
    QVector<quint64> ids;
    // An index outside the buffer or a limit below 1 gives an empty list, not an error.
    if (index < 0 || index >= points() || limit <= 0)
        return ids;
    const qint64 n = std::min(limit, points() - index);
    // Held samples all belong to the current life and have consecutive ids, so the index, counted
    // from the oldest, is simply added.
    for (qint64 i = 0; i < n; ++i)
        ids.append(oldestHeld() + quint64(index + i));
    return ids;
}

quint64 simSensor::eventId(qint64 index) const
{
    // Index 0 is the oldest held event; out of range gives 0, which is no event's id.
    return index >= 0 && index < events() ? heldEvents[size_t(index)] : 0;
}

// clear_index=n drops the samples 0..n and their events. Those beyond the
// oldest id at the request served before plus n moved into the range since
// (the sensor dropped its oldest meanwhile); after a restart none was meant.
void simSensor::clear(qint64 n)
{
    if (n < 0)
        return;
    // The index is inclusive: n = 0 drops one sample.
    const qint64 count = std::min(n + 1, points());
    const quint64 oldest = oldestHeld();
    for (qint64 i = 0; i < count; ++i) {
        const quint64 id = oldest + quint64(i);
        // Say id 100 was oldest when served and n is 5, so 100 to 105 were meant. If two have
        // overflowed since, the range is now 102 to 107, and 106 and 107 are marked
        // ClearedUnmeant.
        sampleFates[id] = !restartedSince && id <= clearRef + quint64(n) ? Cleared : ClearedUnmeant;
    }
    // The fates are already set, so drop() only passes them on to the events and moves the
    // buffer's start.
    drop(count, Cleared);
}

void simSensor::served()
{
    // With an empty buffer the reference is the next id to be made, which will be the oldest once
    // it exists.
    clearRef = points() > 0 ? oldestHeld() : sampleFates.size();
    restartedSince = false;
}

quint64 simSensor::oldestHeld() const
{
    const lifeRecord &l = lives.back();
    // 0 stands for an empty buffer.
    return points() > 0 ? l.firstId + quint64(firstK - l.kBase) : 0;
}

int simSensor::lifeOfSample(quint64 id) const
{
    // Finds the first life that begins after the id and steps back one: with first ids 1 and 501,
    // id 500 is in life 0 and 501 in life 1. Ids below 1 have no life.
    const auto it = std::upper_bound(lives.begin(), lives.end(), id,
                                     [](quint64 v, const lifeRecord &l) { return v < l.firstId; });
    return int(it - lives.begin()) - 1;
}

// PC time at which the sample fell due, undoing the rate of its own life rather than the current
// one.
quint64 simSensor::madeAt(quint64 sampleId) const
{
    const lifeRecord &l = lives[size_t(lifeOfSample(sampleId))];
    const quint64 k = quint64(l.kBase) + (sampleId - l.firstId);
    return l.startUs + quint64(double(k * periodUs) / l.rate);
}

// ---------------------------------------------------------------- records

simSensor::values simSensor::valuesOf(quint64 id) const
{
    const int lifeNo = lifeOfSample(id);
    const lifeRecord &l = lives[size_t(lifeNo)];
    const qint64 k = l.kBase + qint64(id - l.firstId);
    values s;
    s.timeMs = k * cfg.periodMs;
    // The numbers with a fraction below are multiples of 1/16, exact in binary, so they survive
    // the trip through text and take the short path in decimal().
    s.voltage = double(id);
    s.currentIr = lifeNo + 0.5;
    // From 0 down to -15.75. When k is a multiple of 64 this is negative zero, the case decimal()
    // hands to Qt.
    s.currentIi = -double(k % 64) * 0.25;
    s.pulses = qint64(id);
    s.pulsePeriod = 1000 + double(id % 97);
    s.slot1OnTime = int(100 + id % 7);
    const double half = double(id) * 0.5;
    const double s1[6] = {half, half + 1, half - 1, 0.5, 0.75, 0.25};
    std::copy(s1, s1 + 6, s.slot1);
    // Otherwise these fields stay 0, matching a body from dataBody() without those columns.
    if (cfg.optionalColumns) {
        s.slot2OnTime = int(id % 3);
        const double s2[6] = {1 + double(id % 5), 2, 0.5, 0.125, 0.25, 0.0625};
        std::copy(s2, s2 + 6, s.slot2);
        // Changes every 100 samples: id 250 gives counter 3 the value (2 + 3) % 4 = 1.
        for (int c = 0; c < 10; ++c)
            s.counters[c] = int((id / 100 + quint64(c)) % 4);
    }
    return s;
}

DataTransaction simSensor::sample(quint64 id) const
{
    const values s = valuesOf(id);
    // The time is in microseconds since the life's start; whoever compares it with a stored sample
    // must replace it first.
    return DataTransaction(quint64(s.timeMs) * 1000, s.voltage, s.currentIr, s.currentIi, qint32(s.pulses),
                           s.pulsePeriod, s.slot1OnTime, s.slot1[0], s.slot1[1], s.slot1[2], s.slot1[3], s.slot1[4],
                           s.slot1[5], s.slot2OnTime, s.slot2[0], s.slot2[1], s.slot2[2], s.slot2[3], s.slot2[4],
                           s.slot2[5], s.counters[0], s.counters[1], s.counters[2], s.counters[3], s.counters[4],
                           s.counters[5], s.counters[6], s.counters[7], s.counters[8], s.counters[9], 0.0);
}

sensorEvent simSensor::event(quint64 id) const
{
    QVector<qint16> v, ir, ii;
    rawTraces(id, v, ir, ii);
    sensorEvent e;
    // The id must be from 1 to the number of events made; nothing here checks it.
    e.time = eventList[id - 1].relUs;
    // Must stay the same formula as the spacing in eventBody(), or each stored event would fail
    // its comparison.
    e.timeIncrement = quint16(2 + id % 3);
    e.voltage.reserve(v.size());
    e.currentIr.reserve(v.size());
    e.currentIi.reserve(v.size());
    for (int i = 0; i < v.size(); ++i) {
        e.voltage.append(float(v[i]) * voltageScale);
        e.currentIr.append(float(ir[i]) * currentScale);
        e.currentIi.append(float(ii[i]) * currentScale);
    }
    e.typeName = QLatin1String(typeNames[id % 10]);
    return e;
}

// Undoes rawTraces(): 7232 and 1 give 40000 again. Returns 0 when the values cannot be an id.
quint64 simSensor::eventIdOf(const sensorEvent &e)
{
    // Tested before the casts, since converting a float of -1 or less to an unsigned type is
    // undefined.
    if (e.voltage.size() < 2 || e.voltage[0] < 0 || e.voltage[1] < 0 || e.voltage[0] >= 32768)
        return 0;
    const quint64 id = quint64(e.voltage[0]) + (quint64(e.voltage[1]) << 15);
    // A value with a fraction changes in the cast and back, so it is refused.
    return float(quint64(e.voltage[0])) == e.voltage[0] && float(quint64(e.voltage[1])) == e.voltage[1] ? id : 0;
}

// ---------------------------------------------------------------- bodies

void simSensor::appendNumber(QByteArray &b, double v)
{
    char buffer[32];
    writer w{buffer};
    w.decimal(v);
    b.append(buffer, int(w.p - buffer));
}

QByteArray simSensor::dataBody(const QVector<quint64> &ids) const
{
    QVector<values> s;
    s.reserve(ids.size());
    for (quint64 id : ids)
        s.append(valuesOf(id));
    // At most 30 columns, names of 10 characters, values of 24.
    QByteArray b(32 + 30 * (17 + 25 * s.size()), Qt::Uninitialized);
    // The 17 per column are a 10-character name and 7 characters of punctuation and newline; the
    // 25 are a value and its comma.
    writer w{b.data()};
    w.text("{\n");
    // Whole numbers as they are, the rest as QByteArray::number(v, 'g', 15).
    auto column = [&](const char *name, auto value) {
        w.text("\"");
        w.text(name);
        w.text("\":[");
        for (int i = 0; i < s.size(); ++i) {
            if (i)
                *w.p++ = ',';
            // The type of the field picks the format at compile time, so a column of ints never
            // goes through double.
            const auto v = value(s[i]);
            if constexpr (std::is_floating_point<decltype(v)>::value)
                w.decimal(v);
            else
                w.integer(v);
        }
        w.text("],\n");
    };
    column("Time_ms", [](const values &x) { return x.timeMs; });
    column("Voltage", [](const values &x) { return x.voltage; });
    column("Current_Ir", [](const values &x) { return x.currentIr; });
    column("Current_Ii", [](const values &x) { return x.currentIi; });
    column("nPulses", [](const values &x) { return x.pulses; });
    column("P_Period", [](const values &x) { return x.pulsePeriod; });
    // The older names differ for the slot 1 columns only.
    const bool old = cfg.oldColumnNames;
    column(old ? "P_T_on" : "P_1T_on", [](const values &x) { return x.slot1OnTime; });
    // The slot arrays hold average, maximum, minimum, while the columns go maximum, minimum,
    // average, hence the indices 1, 2, 0 and 4, 5, 3.
    column(old ? "P_V_max" : "P_1V_max", [](const values &x) { return x.slot1[1]; });
    column(old ? "P_V_min" : "P_1V_min", [](const values &x) { return x.slot1[2]; });
    column(old ? "P_V" : "P_1V_avg", [](const values &x) { return x.slot1[0]; });
    column(old ? "P_I_max" : "P_1I_max", [](const values &x) { return x.slot1[4]; });
    column(old ? "P_I_min" : "P_1I_min", [](const values &x) { return x.slot1[5]; });
    column(old ? "P_I" : "P_1I_avg", [](const values &x) { return x.slot1[3]; });
    if (cfg.optionalColumns) {
        column("P_2T_on", [](const values &x) { return x.slot2OnTime; });
        column("P_2V_max", [](const values &x) { return x.slot2[1]; });
        column("P_2V_min", [](const values &x) { return x.slot2[2]; });
        column("P_2V_avg", [](const values &x) { return x.slot2[0]; });
        column("P_2I_max", [](const values &x) { return x.slot2[4]; });
        column("P_2I_min", [](const values &x) { return x.slot2[5]; });
        column("P_2I_avg", [](const values &x) { return x.slot2[3]; });
        const char *counterNames[10] = {"E_11", "E_12", "E_13", "E_21", "E_22",
                                        "E_23", "E_31", "E_32", "E_33", "E_PE"};
        for (int c = 0; c < 10; ++c)
            column(counterNames[c], [c](const values &x) { return x.counters[c]; });
    }
    w.text("}");
    // Cuts the buffer to what was written; the uninitialized rest must not go out.
    b.resize(int(w.p - b.constData()));
    return b;
}

QByteArray simSensor::eventBody(quint64 id, bool text, bool quotedType) const
{
    QVector<qint16> v, ir, ii;
    rawTraces(id, v, ir, ii);
    const qint64 timeUs = qint64(eventList[id - 1].relUs);
    const quint16 spacing = quint16(2 + id % 3);
    const QByteArray name = typeNames[id % 10];
    if (text) {
        auto list = [](const QVector<qint16> &raw, float scale) {
            QByteArray t = "[";
            for (int i = 0; i < raw.size(); ++i) {
                if (i)
                    t += ',';
                // Multiplied as float, as event() does, then written with 9 significant digits,
                // enough to get the same float back.
                t += QByteArray::number(double(float(raw[i]) * scale), 'g', 9);
            }
            return t + "]";
        };
        QByteArray b = "{\r\n\"Time_us\":" + QByteArray::number(timeUs) + ",\r\n";
        b += "\"Time_Increment_us\":" + QByteArray::number(spacing) + ",\r\n";
        b += "\"Voltage\":" + list(v, voltageScale) + ",\r\n";
        b += "\"Current_Ir\":" + list(ir, currentScale) + ",\r\n";
        b += "\"Current_Ii\":" + list(ii, currentScale) + "\r\n";
        // quotedType chooses between "E21" in quotes and a bare E21.
        b += "\"type\":" + (quotedType ? "\"" + name + "\"" : name) + "\r\n}";
        return b;
    }
    const int n = v.size();
    // 21 bytes of header, the type name, then 6 bytes a point: a 3-letter type with 6 points takes
    // 21 + 3 + 36 = 60.
    QByteArray b(21 + name.size() + 6 * n, '\0');
    uchar *p = reinterpret_cast<uchar *>(b.data());
    qToLittleEndian<qint64>(timeUs, p);
    qToLittleEndian<float>(voltageScale, p + 8);
    qToLittleEndian<float>(currentScale, p + 12);
    qToLittleEndian<quint16>(spacing, p + 16);
    qToLittleEndian<quint16>(quint16(n), p + 18);
    p[20] = uchar(name.size());
    memcpy(p + 21, name.constData(), size_t(name.size()));
    // The name's length can put the points at odd addresses, which qToLittleEndian() allows.
    uchar *q = p + 21 + name.size();
    // Points are interleaved, three qint16 each, not one trace after the other.
    for (int i = 0; i < n; ++i, q += 6) {
        qToLittleEndian<qint16>(v[i], q);
        qToLittleEndian<qint16>(ir[i], q + 2);
        qToLittleEndian<qint16>(ii[i], q + 4);
    }
    return b;
}

QByteArray simSensor::frameBody(qint64 points, qint64 events) const
{
    // The fixed text is 90 characters and the four numbers take at most 20 each, 170 in all.
    QByteArray b(192, Qt::Uninitialized);
    writer w{b.data()};
    w.text("{\"start\":\"");
    // Start and end are sample numbers within the current life, so they fall back after a restart.
    // End is inclusive and is start - 1 when nothing is held. The two counts are the caller's and
    // need not match them.
    w.integer(firstK);
    w.text("\",\"end\":\"");
    w.integer(nextK - 1);
    w.text("\",\"max_transaction_points\":100,\"number_of_points\":");
    w.integer(points);
    w.text(",\"number_of_events\":");
    w.integer(events);
    w.text("}");
    b.resize(int(w.p - b.constData()));
    return b;
}

QByteArray simSensor::statusBody() const
{
    // Only the uptime changes; a drop in it is how a restart shows here.
    return "{\"pcb_temperature\":35.5,\"sensor_temperature\":30.25,\"configuration_access\":\"none\",\"uptime\":\""
           + QByteArray::number(uptimeS()) + "\",\"sensor_time\":\" 2024-01-01 00:00:00 \",\"RF\":1,\"fifo_resets\":0}";
}

QByteArray simSensor::infoBody()
{
    return "{\n\"serial_number\":\"SIM-0001\",\n\"sensor_type\":\"KX507\",\n\"firmware\":\"2.4.1\",\n"
           "\"firmware_rev\":\"B\",\n\"fpga_rev\":\"7\",\n\"frequency\":[1000000,300000000],\n"
           "\"build_date\":\"2024-01-01\"\n}";
}

// ---------------------------------------------------------------- store

bool simStore::addSamples(const QVector<DataTransaction> &in)
{
    for (const DataTransaction &d : in) {
        const quint64 id = simSensor::sampleIdOf(d);
        // Must come before sample(), which needs an id that was made.
        if (id == 0 || id > sensor.samplesMade()) {
            fail(QStringLiteral("check 2: stored a sample the sensor did not make (nPulses %1)").arg(d.numberOfPulses));
            continue;
        }
        DataTransaction made = sensor.sample(id);
        const quint64 rel = made.time;
        // The time is the store's to choose, so it is taken over before comparing and checked by
        // offset below.
        made.time = d.time;
        if (made != d) {
            fail(QStringLiteral("check 2: sample %1 stored with values the sensor did not give it").arg(id));
            continue;
        }
        const int life = sensor.lifeOfSample(id);
        const qint64 offset = qint64(d.time - rel);
        // The first sample stored from a life sets its offset; try_emplace returns that one for
        // all later samples.
        const qint64 known = lifeOffset.try_emplace(life, offset).first->second;
        if (known != offset)
            fail(QStringLiteral("check 3: sample %1 of life %2 stored %3 us off the life's other samples")
                     .arg(id).arg(life).arg(offset - known));
        if (++count(sampleCount, id) > 1)
            fail(QStringLiteral("check 1: sample %1 stored twice").arg(id));
        const auto placed = samples.try_emplace(d.time, id);
        // The same id at the same time is left to check 1; this one is for two different samples.
        if (!placed.second && placed.first->second != id)
            fail(QStringLiteral("check 3: samples %1 and %2 stored at one time").arg(placed.first->second).arg(id));
        auto span = lifeSpan.try_emplace(life, d.time, d.time).first;
        span->second.first = std::min(span->second.first, d.time);
        span->second.second = std::max(span->second.second, d.time);
        newest = std::max(newest, d.time);
        newestSample = std::max(newestSample, d.time);
        newestMadeAt = std::max(newestMadeAt, sensor.madeAt(id));
        // Only entries that really went into the map are logged, so dropAfter() finds a map entry
        // for each.
        if (placed.second)
            log.push_back({false, d.time, id});
    }
    // Failed checks show in failure, not in the result.
    return true;
}

// Takes the store back to its first n log entries and returns the ones undone. With n at or above
// the log's size nothing is lost.
std::vector<simStore::entry> simStore::dropAfter(size_t n)
{
    std::vector<entry> lost(log.begin() + qint64(std::min(n, log.size())), log.end());
    log.resize(std::min(n, log.size()));
    for (const entry &e : lost) {
        if (e.event) {
            events.erase(e.time);
            --eventCount[e.id];
            eventTime[e.id] = 0;
        } else {
            samples.erase(e.time);
            --sampleCount[e.id];
        }
    }
    // The maps are ordered by time, so the last key is the newest.
    newestSample = samples.empty() ? 0 : samples.rbegin()->first;
    newest = std::max(newestSample, events.empty() ? 0 : events.rbegin()->first);
    newestMadeAt = samples.empty() ? 0 : sensor.madeAt(samples.rbegin()->second);
    // A span cannot be shrunk from the lost entries alone, so all are rebuilt. In time order, the
    // first sample of a life sets its begin and each later one moves its end.
    lifeSpan.clear();
    for (const auto &s : samples) {
        auto span = lifeSpan.try_emplace(sensor.lifeOfSample(s.second), s.first, s.first).first;
        span->second.second = s.first;
    }
    // A life with no samples left forgets its offset, so its next stored sample may set another.
    for (auto it = lifeOffset.begin(); it != lifeOffset.end();)
        it = lifeSpan.count(it->first) ? std::next(it) : lifeOffset.erase(it);
    return lost;
}

coreStore::EventResult simStore::addEvent(const sensorEvent &e)
{
    const quint64 id = simSensor::eventIdOf(e);
    if (id == 0 || id > sensor.eventsMade()) {
        fail(QStringLiteral("check 2: stored an event the sensor did not make (%1 at %2)").arg(e.typeName).arg(e.time));
        return Failed;
    }
    sensorEvent made = sensor.event(id);
    // As with samples, the time is left out of the comparison.
    made.time = e.time;
    if (!(made == e)) {
        fail(QStringLiteral("check 2: event %1 stored with values the sensor did not give it").arg(id));
        return Failed;
    }
    quint64 t = e.time;
    // One event per microsecond: a taken time moves the event on to the next free one. Twins at
    // 5000 end up at 5000 and 5001, and sending either again with 5000 meets its id on the way and
    // adds nothing.
    for (auto it = events.find(t); it != events.end() && it->first == t; ++it, ++t) {
        if (it->second == id)
            return AlreadyHeld;
    }
    events.emplace(t, id);
    log.push_back({true, t, id});
    // Reached by an event stored before under a time this search did not pass.
    if (++count(eventCount, id) > 1)
        fail(QStringLiteral("check 1: event %1 stored twice").arg(id));
    eventTime.resize(std::max<size_t>(eventTime.size(), id + 1));
    eventTime[id] = t;
    qCDebug(lcSim) << "event" << id << "stored at" << t;
    newest = std::max(newest, t);
    return Stored;
}

void simStore::samplesIn(quint64 from, quint64 to, QVector<DataTransaction> &out)
{
    out.clear();
    // Also guards the loop below, which would never meet its end with the bounds reversed.
    if (from >= to)
        return;
    // The range includes from and leaves out to.
    const auto first = samples.lower_bound(from), last = samples.lower_bound(to);
    out.reserve(int(std::distance(first, last)));
    for (auto it = first; it != last; ++it) {
        // Values are computed again from the id; only the time is the stored one.
        DataTransaction d = sensor.sample(it->second);
        d.time = it->first;
        out.append(d);
    }
}

int simStore::eventsIn(quint64 from, quint64 to)
{
    int n = 0;
    for (auto it = events.lower_bound(from); it != events.end() && it->first < to; ++it)
        ++n;
    return n;
}

quint8 &simStore::count(std::vector<quint8> &v, quint64 id)
{
    // Grows by half as much again, so rising ids do not resize each time; new counters start at 0.
    // Growing invalidates references returned earlier.
    if (v.size() <= id)
        v.resize(id + 1 + v.size() / 2);
    return v[id];
}

void simStore::fail(const QString &m)
{
    // Only the first failure is kept, as later ones may just follow from it.
    if (failure.isEmpty())
        failure = m;
}
