/*
 * Simulates a sensor: an HTTP server for its samples, events, status, configuration and recipe,
 * plus a UDP responder for discovery. Samples are not stored but recomputed from their index, so
 * the waiting data is just the range from m_base up to m_generated; events do sit in a list, with
 * m_eventBase marking the first one not yet taken. Time moves lazily: update() turns elapsed wall
 * time into new samples and events, and handle() calls it before building a reply. A client reads
 * by offsets from m_base and then sends clear_index, which moves the marks forward and copies what
 * was taken into the acknowledged lists. Faults picked by takeFault() replace the reply or alter
 * its body or timing.
 */
#include "fakesensor.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QUrlQuery>
#include <QtEndian>

#include <algorithm>
#include <chrono>

namespace {

// The order matters: generateEvents() picks an entry by position, so reordering changes which type
// a given sample's event gets.
const char *const regularTypes[10] = {"E11", "E12", "E13", "E21", "E22",
                                      "E23", "E31", "E32", "E33", "E_PE"};

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// 15 significant digits are enough for the eighths and sixteenths that sampleFor() produces, so a
// client can compare parsed values for equality.
QByteArray num(double v)
{
    return QByteArray::number(v, 'g', 15);
}

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    default: return "Internal Server Error";
    }
}

} // namespace

// Leaves a sensor with a recipe, a configuration and one segment starting at sample 0. That first
// segment must exist from here on, since segmentFor() falls back to it and setRecipe() and
// restart() read the last one.
FakeSensor::FakeSensor(QObject *parent) : QObject(parent)
{
    m_recipeName = QStringLiteral("FakeRecipe");
    m_recipe = {{QStringLiteral("Ignite"), 3, 13560000}, {QStringLiteral("Etch"), 2, 13560000}};
    buildRecipeJson();
    m_segments.append({0, m_recipe, 50});

    m_config.insert(QStringLiteral("signal_base_threshold"), 500);
    m_config.insert(QStringLiteral("refresh_rate"), 100);
    m_config.insert(QStringLiteral("event_points"), 5000);
    m_config.insert(QStringLiteral("voltage_factor"), 0.02);
    m_config.insert(QStringLiteral("current_factor"), 0.000159);
    m_config.insert(QStringLiteral("frequency_limit"), QJsonArray{13000000, 14000000});
    m_config.insert(QStringLiteral("signal_lock"), QStringLiteral("V"));
    m_config.insert(QStringLiteral("noise_filter_length"), 25);
    m_config.insert(QStringLiteral("event_max_length_1"), 50);
    m_config.insert(QStringLiteral("event_min_amplitude_1"), 10);
    m_config.insert(QStringLiteral("event_max_length_2"), 100);
    m_config.insert(QStringLiteral("event_min_amplitude_2"), 20);
    m_config.insert(QStringLiteral("event_max_length_3"), 500);
    m_config.insert(QStringLiteral("event_min_amplitude_3"), 50);
    m_config.insert(QStringLiteral("capture_switch_on_events"), QStringLiteral("N"));
    m_config.insert(QStringLiteral("min_switch_off_length"), 1000);
    m_config.insert(QStringLiteral("glitch_period_time"), 9);
    m_config.insert(QStringLiteral("pulse_event_resolution"), 5000);
    m_config.insert(QStringLiteral("pulse_period_min"), 0);
    m_config.insert(QStringLiteral("pulse_period_max"), 0);
    m_config.insert(QStringLiteral("pulse_on_min"), 0);
    m_config.insert(QStringLiteral("pulse_on_max"), 0);
    m_config.insert(QStringLiteral("capture_all_pulses"), QStringLiteral("N"));
    m_config.insert(QStringLiteral("skip_start_time"), 3000);
    m_config.insert(QStringLiteral("ignore_time_after_start"), 0);

    // Boot time and live origin start out equal, so sample 0 belongs to uptime zero.
    m_bootWallMs = nowMs();
    m_liveFromMs = m_bootWallMs;
}

// Cuts the sockets loose while m_connections still exists; a disconnected signal raised during
// teardown would otherwise run the handler that edits the map.
FakeSensor::~FakeSensor()
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it)
        it.key()->disconnect(this);
}

// A repeated call is harmless: once the server listens it returns true and ignores the new port
// and address. Port 0 lets the system choose, and port() then tells which one it was.
bool FakeSensor::start(quint16 port, const QHostAddress &address)
{
    if (!m_server) {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &FakeSensor::onNewConnection);
    }
    return m_server->isListening() || m_server->listen(address, port);
}

quint16 FakeSensor::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QString FakeSensor::host() const
{
    return m_server ? m_server->serverAddress().toString() : QString();
}

bool FakeSensor::startDiscovery(quint16 port, const QHostAddress &address)
{
    if (!m_udp) {
        m_udp = new QUdpSocket(this);
        connect(m_udp, &QUdpSocket::readyRead, this, &FakeSensor::onDatagram);
    }
    // An already bound socket keeps its port, whatever port is asked for now.
    if (m_udp->state() == QAbstractSocket::BoundState)
        return true;
    return m_udp->bind(address, port);
}

quint16 FakeSensor::discoveryPort() const
{
    return m_udp ? m_udp->localPort() : 0;
}

// Step keys are numbered from 1 with two digits, so index 0 becomes step_01. The recipe POST
// handler reads the same key form back.
void FakeSensor::buildRecipeJson()
{
    QJsonObject r;
    r.insert(QStringLiteral("recipe_name"), m_recipeName);
    r.insert(QStringLiteral("number_of_steps"), m_recipe.size());
    for (int i = 0; i < m_recipe.size(); ++i) {
        QJsonObject s;
        s.insert(QStringLiteral("step_name"), m_recipe[i].name);
        s.insert(QStringLiteral("duration"), m_recipe[i].durationS);
        s.insert(QStringLiteral("frequency"), m_recipe[i].frequencyHz);
        s.insert(QStringLiteral("rfonoff_switch_time"), 3000);
        s.insert(QStringLiteral("noise_filter_lenght"), 32);
        r.insert(QStringLiteral("step_%1").arg(i + 1, 2, 10, QLatin1Char('0')), s);
    }
    m_recipeJson = QJsonDocument(r).toJson();
}

// The new recipe applies from the next sample on. update() has to come first: it makes the samples
// already due under the old recipe, so that m_generated is the right start for the new segment.
// The off length carries over from the previous segment.
void FakeSensor::setRecipe(const QString &name, const QVector<RecipeStep> &steps)
{
    update();
    m_recipeName = name;
    m_recipe = steps;
    buildRecipeJson();
    m_segments.append({m_generated, m_recipe, m_segments.last().offSamples});
}

// Monotonic, unlike nowMs(), so the stamps on requests and acknowledgements can be ordered and
// subtracted even when the wall clock is adjusted.
qint64 FakeSensor::steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---------------------------------------------------------------- clock and data

void FakeSensor::setSamplePeriodMs(int ms)
{
    // At least 1, because update() and sample() divide by the period.
    m_periodMs = std::max(1, ms);
}

// Starts over with the given number of samples already recorded, dropping all events. The boot
// time moves back to match: 600 samples at a period of 100 ms put the start 60 s ago, so uptime
// agrees with the sample times. Segments and the global id offset stay as they are.
void FakeSensor::setBacklog(qint64 samples)
{
    const qint64 now = nowMs();
    m_events.clear();
    m_eventBase = 0;
    m_base = 0;
    m_generated = 0;
    m_bootWallMs = now - samples * m_periodMs;
    m_liveFromMs = now;
    m_liveFromCount = samples;
    generateEvents(0, samples);
    m_generated = samples;
}

// update() runs under the old setting, so samples due until now are still made when going from
// live to paused. Resetting the origin afterwards means that time spent paused yields no samples.
void FakeSensor::setLive(bool live)
{
    update();
    m_live = live;
    m_liveFromMs = nowMs();
    m_liveFromCount = m_generated;
}

// Adds samples at once, on top of those the clock makes.
void FakeSensor::addSamples(qint64 count)
{
    update();
    generateEvents(m_generated, m_generated + count);
    m_generated += count;
    // The live target must rise by the same amount. With 10 samples made and 5 added, the target
    // would otherwise stay at 10, and the next 5 live samples would be swallowed until the clock
    // caught up.
    m_liveFromCount += count;
    // A sensor's uptime is never below the time of the newest sample it made:
    // samples made ahead of its clock move its start back.
    if (m_generated > 0)
        m_bootWallMs = std::min(m_bootWallMs, nowMs() - (m_generated - 1) * m_periodMs);
    dropOverflow();
}

// Affects samples generated from now on; events already in the list stay. A value of zero or less
// for every turns the regular events off.
void FakeSensor::setEventPattern(int every, int phase)
{
    m_eventEvery = every;
    m_eventPhase = phase;
}

// At least one sample with RF off separates two passes of the recipe; without it
// addSwitchOnEvents() would see no off-to-on edge between them.
void FakeSensor::setOffSamples(int samples)
{
    update();
    m_segments.append({m_generated, m_recipe, std::max(1, samples)});
}

// Acts like a reboot: sample indices, times and waiting events start again from zero, while
// configuration, recipe, acknowledged lists and the global event counter survive.
void FakeSensor::restart(qint64 backlog)
{
    update();
    // Global ids run on across the restart but skip one. After 100 samples with offset 0 the last
    // id is 99, the new offset is 101, and id 100 is never used.
    m_globalOffset += m_generated + 1;
    ++m_restarts;
    const qint64 now = nowMs();
    m_bootWallMs = now;
    m_generated = 0;
    m_base = 0;
    m_liveFromMs = now;
    m_liveFromCount = 0;
    m_events.clear();
    m_eventBase = 0;
    // Read before the segments are cleared, as the off length is kept nowhere else.
    const int off = m_segments.last().offSamples;
    m_segments.clear();
    m_segments.append({0, m_recipe, off});
    if (backlog > 0) {
        m_bootWallMs = now - backlog * m_periodMs;
        generateEvents(0, backlog);
        m_generated = backlog;
        m_liveFromCount = backlog;
    }
}

// Brings samples and events up to the present. There is no timer behind it, so methods that read
// or change the counters call it first.
void FakeSensor::update()
{
    if (!m_live)
        return;
    // Counted from a fixed origin rather than from the last call, so rounding does not add up.
    // With 20 samples at the origin, a period of 100 ms and 250 ms elapsed, the target is 20 + 2 =
    // 22. A clock set back gives a lower target, which the test below ignores.
    const qint64 target = m_liveFromCount + (nowMs() - m_liveFromMs) / m_periodMs;
    if (target > m_generated) {
        generateEvents(m_generated, target);
        m_generated = target;
    }
    dropOverflow();
}

// Zero means no limit; negative values are treated as zero.
void FakeSensor::setCapacity(qint64 samples)
{
    update();
    m_capacity = std::max<qint64>(0, samples);
    dropOverflow();
}

// Discards the oldest waiting samples beyond the capacity. With capacity 100, m_base 10 and 130
// generated, 120 wait, so m_base moves by 20 to 30. The event list is left alone: events of
// dropped samples go on waiting until an acknowledgement passes them.
void FakeSensor::dropOverflow()
{
    if (m_capacity <= 0 || m_generated - m_base <= m_capacity)
        return;
    const qint64 n = m_generated - m_base - m_capacity;
    m_base += n;
    m_overflowed += n;
}

// Covers the samples from fromIndex up to but not including toIndex, so consecutive calls neither
// repeat nor miss an event. Switch-on events are made first and thus come before a regular event
// of the same sample.
void FakeSensor::generateEvents(qint64 fromIndex, qint64 toIndex)
{
    addSwitchOnEvents(fromIndex, toIndex);
    if (m_eventEvery <= 0)
        return;
    qint64 k = fromIndex;
    if (k < m_eventPhase)
        k = m_eventPhase;
    // Rounds k up to the next sample of the pattern. With a phase of 3, one event in 10 samples
    // and k = 15, the remainder is 2, so k becomes 15 + 8 = 23.
    const qint64 rem = (k - m_eventPhase) % m_eventEvery;
    if (rem)
        k += m_eventEvery - rem;
    // The type follows from the sample index, not from a running counter: sample 23 with a spacing
    // of 10 gives entry 2, E13.
    for (; k < toIndex; k += m_eventEvery)
        addEventAt(k, QLatin1String(regularTypes[(k / m_eventEvery) % 10]));
}

// The sample may lie in the future; waitingEvents() hides the event until that sample has been
// generated. A negative time asks for one derived from the sample index.
void FakeSensor::addEvent(qint64 sampleIndex, const QString &typeName, qint64 timeUs)
{
    update();
    addEventAt(sampleIndex, typeName, timeUs);
}

// Adds one event of each type in m_switchOnTypes where RF goes from off to on.
void FakeSensor::addSwitchOnEvents(qint64 fromIndex, qint64 toIndex)
{
    if (m_switchOnTypes.isEmpty())
        return;
    const qint64 periodUs = qint64(m_periodMs) * 1000;
    for (qint64 k = std::max<qint64>(fromIndex, 0); k < toIndex; ++k) {
        // Looks at the previous sample even when it belongs to an earlier batch, so an edge on a
        // batch border is found once. Sample 0 counts as an edge if RF is on there.
        if (!sample(k).rfOn || (k > 0 && sample(k - 1).rfOn))
            continue;
        // Worked out before the loop because addEventAt() advances m_eventGlobal; the events of
        // one edge thereby share time and spacing.
        const int spacing = int(2 + m_eventGlobal % 3);
        for (const QString &type : qAsConst(m_switchOnTypes))
            addEventAt(k, type, k * periodUs, spacing);
    }
}

// Builds an event whose waveform depends only on its global id and inserts it in sample order. A
// negative timeUs or spacingUs means derive it here.
void FakeSensor::addEventAt(qint64 sampleIndex, const QString &typeName, qint64 timeUs, int spacingUs)
{
    const qint64 periodUs = qint64(m_periodMs) * 1000;
    Event e;
    e.sampleIndex = sampleIndex;
    e.globalId = m_eventGlobal++;
    e.run = m_restarts;
    // Places the event early within its sample, shifted a little by id. At a period of 100 ms,
    // sample 5 and id 12 give 500000 + 5000 + 120 = 505120 us. The id part stays below a tenth of
    // the period, so the time never leaves its sample.
    e.timeUs = timeUs >= 0 ? timeUs : sampleIndex * periodUs + periodUs / 20 + (e.globalId % 1000) * periodUs / 10000;
    e.typeName = typeName;
    e.spacingUs = quint16(spacingUs >= 0 ? spacingUs : 2 + e.globalId % 3);
    const int n = int(8 + e.globalId % 5);
    for (int i = 0; i < n; ++i) {
        e.rawV.append(qint16((e.globalId * 7 + i * 3) % 2000 - 1000));
        e.rawIr.append(qint16((i * 11) % 500 - 250));
        e.rawIi.append(qint16(-((i * 5) % 300)));
    }
    // In sample order, after the events of the same sample; never among the
    // events already taken.
    int at = m_events.size();
    while (at > m_eventBase && m_events[at - 1].sampleIndex > sampleIndex)
        --at;
    m_events.insert(at, e);
}

// Searches from the newest segment back, so when two segments start at the same index, as after
// two settings with no sample in between, the later one wins.
const FakeSensor::Segment &FakeSensor::segmentFor(qint64 index) const
{
    for (int i = m_segments.size() - 1; i > 0; --i) {
        if (m_segments[i].fromIndex <= index)
            return m_segments[i];
    }
    return m_segments.first();
}

// Recomputes a sample of the current run from its index. What is served and what acknowledge()
// records agree because both come through here with the same settings.
FakeSensor::Sample FakeSensor::sample(qint64 index) const
{
    const Segment &seg = segmentFor(index);
    Sample s = sampleFor(index - seg.fromIndex, m_globalOffset, seg.recipe, seg.offSamples, 1000 / m_periodMs);
    // sampleFor counts from the segment's start; the time and id count from the run's.
    s.index = index;
    // sampleFor() was given the distance from the segment's start. For index 230 in a segment from
    // 200 it saw 30, and the id has to be put back to the offset plus 230.
    s.globalId = m_globalOffset + index;
    s.timeMs = index * m_periodMs;
    return s;
}

// Depends on its arguments alone, so equal arguments give equal samples. The recipe steps play one
// after another with RF on, then offSamples with RF off, and the cycle repeats.
FakeSensor::Sample FakeSensor::sampleFor(qint64 index, qint64 globalOffset,
                                         const QVector<RecipeStep> &recipe, int offSamples,
                                         int samplesPerSecond)
{
    Sample s;
    s.index = index;
    s.globalId = globalOffset + index;
    s.timeMs = index * (1000 / std::max(1, samplesPerSecond));
    qint64 onSamples = 0;
    for (const RecipeStep &st : recipe)
        onSamples += qint64(std::max(0, st.durationS)) * samplesPerSecond;
    // An empty recipe, or one whose durations are all zero or negative, leaves RF off throughout.
    if (onSamples > 0) {
        // For steps of 3 s and 2 s, 10 samples a second and 50 off samples the cycle is 100 long.
        // Index 235 has phase 35; taking off the 30 samples of the first step leaves 5, which lies
        // in the second step, and the voltage becomes 50 + 10 + 0.375 = 60.375. Phases 50 to 99
        // pass both steps and stay off.
        qint64 phase = index % (onSamples + offSamples);
        for (int i = 0; i < recipe.size() && phase >= 0; ++i) {
            const qint64 len = qint64(std::max(0, recipe[i].durationS)) * samplesPerSecond;
            if (phase < len) {
                s.step = i;
                s.rfOn = true;
                break;
            }
            phase -= len;
        }
    }
    // Dyadic values: they survive the decimal text exactly.
    s.voltage = s.rfOn ? 50 + 10 * s.step + (index % 8) * 0.125 : 0.5 + (index % 3) * 0.125;
    s.currentIr = (index % 16) * 0.0625;
    s.currentIi = -(index % 4) * 0.25;
    s.pulsePeriod = 1000 + index % 10;
    s.slot1OnTime = int(100 + index % 7);
    // Slot order, which dataBody() relies on: voltage average, maximum, minimum, then current
    // average, maximum, minimum. slot2 uses the same order.
    s.slot1[0] = s.voltage;
    s.slot1[1] = s.voltage + 1;
    s.slot1[2] = s.voltage - 1;
    s.slot1[3] = 0.5;
    s.slot1[4] = 0.75;
    s.slot1[5] = 0.25;
    s.slot2OnTime = int(index % 3);
    s.slot2[0] = 1;
    s.slot2[1] = 2;
    s.slot2[2] = 0.5;
    s.slot2[3] = 0.125;
    s.slot2[4] = 0.25;
    s.slot2[5] = 0.0625;
    for (int c = 0; c < 10; ++c)
        s.counters[c] = int((index / 100 + c) % 4);
    return s;
}

qint64 FakeSensor::generatedSamples()
{
    update();
    return m_generated;
}

qint64 FakeSensor::waitingSamples()
{
    update();
    return m_generated - m_base;
}

// Stops at the first event whose sample does not exist yet, which works because the waiting part
// of the list is kept in sample order.
int FakeSensor::waitingEvents()
{
    update();
    int end = m_eventBase;
    while (end < m_events.size() && m_events[end].sampleIndex < m_generated)
        ++end;
    return end - m_eventBase;
}

// Includes events already taken and those placed on future samples, back to the last restart or
// backlog.
QVector<FakeSensor::Event> FakeSensor::allEvents() const
{
    return m_events;
}

qint64 FakeSensor::uptimeSeconds() const
{
    return (nowMs() - m_bootWallMs) / 1000;
}

void FakeSensor::setConfigThresholdRaw(double sensorUnits)
{
    m_config.insert(QStringLiteral("signal_base_threshold"), sensorUnits);
}

// The index counts from m_base and is inclusive: 99 takes 100 samples. A larger index than is
// waiting takes what there is, and a negative one is ignored without being counted.
void FakeSensor::acknowledge(qint64 clearIndex)
{
    if (clearIndex < 0)
        return;
    ++m_clearsApplied;
    const qint64 n = std::min(clearIndex + 1, m_generated - m_base);
    m_ackedSamples.reserve(m_ackedSamples.size() + int(n));
    // The samples are copied before m_base moves, since their indices are relative to it.
    for (qint64 i = 0; i < n; ++i)
        m_ackedSamples.append(sample(m_base + i));
    m_base += n;
    // Events leave together with their samples; one belonging to a sample still waiting stays.
    while (m_eventBase < m_events.size() && m_events[m_eventBase].sampleIndex < m_base)
        m_ackedEvents.append(m_events[m_eventBase++]);
    // Records running totals rather than the amount of this call, so an entry gives the length of
    // both lists at that moment.
    m_ackLog.append({steadyNs(), m_ackedSamples.size(), m_ackedEvents.size()});
}

// ---------------------------------------------------------------- faults

void FakeSensor::injectFault(Fault fault, const QString &pathFilter, int count)
{
    // A deadline of 0 marks a fault limited by count; takeFault() tells the two kinds apart by it.
    m_pendingFaults.append({fault, pathFilter, count, 0});
}

void FakeSensor::injectFaultFor(Fault fault, const QString &pathFilter, int ms)
{
    // The count of 1 plays no part here: a timed fault hits all matching requests until its
    // deadline.
    m_pendingFaults.append({fault, pathFilter, 1, nowMs() + std::max(0, ms)});
}

// The rhythm follows the total request count, which is not reset here. Set to 5 after 7 requests,
// the first fault falls on request 10.
void FakeSensor::setPeriodicFaults(int every, const QList<Fault> &cycle)
{
    m_faultEvery = every;
    m_faultCycle = cycle;
    m_faultCycleIndex = 0;
}

// Drops all connections and refuses new ones for a while, then listens again at the same address
// and port.
void FakeSensor::refuseFor(int ms)
{
    if (!m_server || !m_server->isListening())
        return;
    // Both must be read before close(), after which the server no longer reports them.
    const QHostAddress address = m_server->serverAddress();
    const quint16 port = m_server->serverPort();
    m_server->close();
    // A copy of the keys, because the loop removes entries from the map.
    const QList<QTcpSocket *> open = m_connections.keys();
    for (QTcpSocket *s : open) {
        m_connections.remove(s);
        // Disconnected before the abort, so the handler for closed sockets does not run; m_open is
        // therefore set to zero by hand below.
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    m_open = 0;
    QTimer::singleShot(std::max(0, ms), this, [this, address, port]() { m_server->listen(address, port); });
}

void FakeSensor::clearFaults()
{
    m_pendingFaults.clear();
    m_faultEvery = 0;
    m_faultCycle.clear();
}

// Counts the request and picks its fault. Pending faults are tried in the order they were added
// and the first match wins; the periodic cycle gets its turn only if none matches. An empty filter
// matches any request.
FakeSensor::Fault FakeSensor::takeFault(const QString &target)
{
    ++m_requestCount;
    for (int i = 0; i < m_pendingFaults.size(); ++i) {
        Pending &p = m_pendingFaults[i];
        if (p.untilMs > 0 && nowMs() >= p.untilMs) {
            // Stepping i back makes the loop look at the entry that slides into the freed place.
            m_pendingFaults.removeAt(i--);
            continue;
        }
        if (p.filter.isEmpty() || target.contains(p.filter)) {
            // Copied out first, as p refers into the list and is invalid once the entry is
            // removed.
            const Fault f = p.fault;
            if (p.untilMs == 0 && --p.count <= 0)
                m_pendingFaults.removeAt(i);
            return f;
        }
    }
    if (m_faultEvery > 0 && !m_faultCycle.isEmpty() && m_requestCount % m_faultEvery == 0)
        return m_faultCycle[m_faultCycleIndex++ % m_faultCycle.size()];
    return NoFault;
}

// ---------------------------------------------------------------- bodies

QByteArray FakeSensor::notFoundPage()
{
    return QByteArrayLiteral("<html><body><h1>HTTP/1.0 404 - File Not Found</h1></body></html>");
}

QByteArray FakeSensor::infoBody() const
{
    QByteArray b = "{\n";
    b += "\"serial_number\":\"" + m_serial.toLatin1() + "\",\n";
    b += "\"sensor_type\":\"KX507\",\n";
    b += "\"firmware\":\"2.4.1\",\n";
    b += "\"firmware_rev\":\"B\",\n";
    b += "\"fpga_rev\":\"7\",\n";
    b += "\"frequency\":[" + QByteArray::number(m_minFrequency) + ","
         + QByteArray::number(m_maxFrequency) + "],\n";
    b += "\"build_date\":\"2024-01-01\"\n";
    b += "}";
    return b;
}

// The uptime override goes into the JSON as it stands, so it must bring its own quotes if a string
// is wanted.
QByteArray FakeSensor::statusBody() const
{
    const QByteArray uptime = m_uptimeOverride.isEmpty()
                                  ? "\"" + QByteArray::number(uptimeSeconds()) + "\""
                                  : m_uptimeOverride;
    // RF is the state of the newest sample; before the first sample it reads as off.
    const bool rf = m_generated > 0 && sample(m_generated - 1).rfOn;
    QByteArray b = "{\"pcb_temperature\":35.5,\"sensor_temperature\":30.25,"
                   "\"configuration_access\":\"none\",\"uptime\":";
    b += uptime;
    b += ",\"sensor_time\":\" "
         + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1()
         + " \",\"RF\":" + (rf ? "1" : "0") + ",\"fifo_resets\":0}";
    return b;
}

// With m_base 200 and 250 generated the reply says start 200, end 249 and 50 points. When nothing
// waits, end is one below start. Extra or overridden point counts change number_of_points alone,
// so a test can make it disagree with start and end.
QByteArray FakeSensor::frameBody()
{
    const qint64 points = m_generated - m_base;
    const int events = waitingEvents();
    qint64 reported = points + m_extraPoints;
    if (m_framePointsLeft > 0) {
        --m_framePointsLeft;
        reported = m_framePoints;
    }
    QByteArray b = "{\"start\":\"" + QByteArray::number(m_base) + "\",\"end\":\""
                   + QByteArray::number(m_base + points - 1) + "\",\"max_transaction_points\":100,"
                   + "\"number_of_points\":" + QByteArray::number(reported)
                   + ",\"number_of_events\":" + QByteArray::number(events + m_extraEvents) + "}";
    return b;
}

// Serves samples from an offset relative to m_base. With 50 waiting, index 40 and limit 100 give
// the last 10. An index outside the waiting range or a limit of zero gives empty columns, not an
// error.
QByteArray FakeSensor::dataBody(qint64 index, qint64 limit, bool shortColumns)
{
    const qint64 avail = m_generated - m_base;
    qint64 n = 0;
    if (index >= 0 && index < avail && limit > 0)
        n = std::min(limit, avail - index);
    QVector<Sample> s;
    s.reserve(int(n));
    for (qint64 i = 0; i < n; ++i) {
        s.append(sample(m_base + index + i));
        // m_brokenSamples holds absolute indices. One such sample in the block shortens the whole
        // reply's voltage column, so a request that leaves it out still succeeds.
        shortColumns = shortColumns || m_brokenSamples.contains(m_base + index + i);
    }

    QByteArray b = "{\n";
    auto column = [&](const char *name, auto value, bool cut) {
        b += '"';
        b += name;
        b += "\":[";
        // A cut column lacks its last value, which leaves it one shorter than the others.
        const int count = cut && !s.isEmpty() ? s.size() - 1 : s.size();
        for (int i = 0; i < count; ++i) {
            if (i)
                b += ',';
            b += value(s[i]);
        }
        b += "],\n";
    };
    column("Time_ms", [](const Sample &x) { return QByteArray::number(x.timeMs); }, false);
    column("Voltage", [](const Sample &x) { return num(x.voltage); }, shortColumns);
    column("Current_Ir", [](const Sample &x) { return num(x.currentIr); }, false);
    column("Current_Ii", [](const Sample &x) { return num(x.currentIi); }, false);
    // Carries the global id, so a reader can spot gaps and repeats, also across a restart.
    column("nPulses", [](const Sample &x) { return QByteArray::number(x.globalId); }, false);
    column("P_Period", [](const Sample &x) { return num(x.pulsePeriod); }, false);
    // The old names apply to the first slot's columns; the values behind them are the same.
    const bool old = m_oldColumnNames;
    column(old ? "P_T_on" : "P_1T_on", [](const Sample &x) { return QByteArray::number(x.slot1OnTime); }, false);
    column(old ? "P_V_max" : "P_1V_max", [](const Sample &x) { return num(x.slot1[1]); }, false);
    column(old ? "P_V_min" : "P_1V_min", [](const Sample &x) { return num(x.slot1[2]); }, false);
    column(old ? "P_V" : "P_1V_avg", [](const Sample &x) { return num(x.slot1[0]); }, false);
    column(old ? "P_I_max" : "P_1I_max", [](const Sample &x) { return num(x.slot1[4]); }, false);
    column(old ? "P_I_min" : "P_1I_min", [](const Sample &x) { return num(x.slot1[5]); }, false);
    column(old ? "P_I" : "P_1I_avg", [](const Sample &x) { return num(x.slot1[3]); }, false);
    if (m_optionalColumns) {
        column("P_2T_on", [](const Sample &x) { return QByteArray::number(x.slot2OnTime); }, false);
        column("P_2V_max", [](const Sample &x) { return num(x.slot2[1]); }, false);
        column("P_2V_min", [](const Sample &x) { return num(x.slot2[2]); }, false);
        column("P_2V_avg", [](const Sample &x) { return num(x.slot2[0]); }, false);
        column("P_2I_max", [](const Sample &x) { return num(x.slot2[4]); }, false);
        column("P_2I_min", [](const Sample &x) { return num(x.slot2[5]); }, false);
        column("P_2I_avg", [](const Sample &x) { return num(x.slot2[3]); }, false);
        const char *counterNames[10] = {"E_11", "E_12", "E_13", "E_21", "E_22",
                                        "E_23", "E_31", "E_32", "E_33", "E_PE"};
        for (int c = 0; c < 10; ++c)
            column(counterNames[c], [c](const Sample &x) { return QByteArray::number(x.counters[c]); }, false);
    }
    b += "}";
    return b;
}

// Little-endian layout: a 21-byte head with time, two scales, spacing, point count and name
// length, then the name, then 6 bytes a point. E11 with 8 points takes 21 + 3 + 48 = 72 bytes. The
// name is cut to 255 because its length has one byte.
QByteArray FakeSensor::eventBinary(const Event &e)
{
    const QByteArray name = e.typeName.toLatin1().left(255);
    const int n = e.rawV.size();
    QByteArray b(21 + name.size() + 6 * n, '\0');
    uchar *p = reinterpret_cast<uchar *>(b.data());
    qToLittleEndian<qint64>(e.timeUs, p);
    qToLittleEndian<float>(e.voltageScale, p + 8);
    qToLittleEndian<float>(e.currentScale, p + 12);
    qToLittleEndian<quint16>(e.spacingUs, p + 16);
    qToLittleEndian<quint16>(quint16(n), p + 18);
    p[20] = uchar(name.size());
    memcpy(p + 21, name.constData(), size_t(name.size()));
    uchar *q = p + 21 + name.size();
    for (int i = 0; i < n; ++i) {
        qToLittleEndian<qint16>(e.rawV[i], q);
        qToLittleEndian<qint16>(e.rawIr[i], q + 2);
        qToLittleEndian<qint16>(e.rawIi[i], q + 4);
        q += 6;
    }
    return b;
}

// Unlike the binary form, which sends raw integers and their scales, this one sends scaled values.
// They are multiplied as float and printed with 9 digits, enough to restore a float exactly.
QByteArray FakeSensor::eventText(const Event &e, bool quotedType)
{
    auto list = [&](const QVector<qint16> &raw, float scale) {
        QByteArray t = "[";
        for (int i = 0; i < raw.size(); ++i) {
            if (i)
                t += ',';
            t += QByteArray::number(double(float(raw[i]) * scale), 'g', 9);
        }
        return t + "]";
    };
    QByteArray b = "{\r\n\"Time_us\":" + QByteArray::number(e.timeUs) + ",\r\n";
    b += "\"Time_Increment_us\":" + QByteArray::number(e.spacingUs) + ",\r\n";
    b += "\"Voltage\":" + list(e.rawV, e.voltageScale) + ",\r\n";
    b += "\"Current_Ir\":" + list(e.rawIr, e.currentScale) + ",\r\n";
    b += "\"Current_Ii\":" + list(e.rawIi, e.currentScale) + "\r\n";
    const QByteArray name = e.typeName.toLatin1();
    b += "\"type\":" + (quotedType ? "\"" + name + "\"" : name) + "\r\n}";
    return b;
}

QByteArray FakeSensor::configBody() const
{
    return QJsonDocument(m_config).toJson();
}

QByteArray FakeSensor::recipeBody() const
{
    return m_recipeJson;
}

// ---------------------------------------------------------------- HTTP

void FakeSensor::onNewConnection()
{
    while (QTcpSocket *s = m_server->nextPendingConnection()) {
        m_connections.insert(s, Connection());
        connect(s, &QTcpSocket::readyRead, this, &FakeSensor::onReadyRead);
        connect(s, &QTcpSocket::disconnected, this, [this, s]() {
            // Requests on this socket that were never answered no longer count as open.
            m_open -= m_connections.value(s).open;
            m_connections.remove(s);
            s->deleteLater();
        });
    }
}

// Collects bytes until a whole request is there, then handles it and goes on, since one read may
// bring part of a request or several at once.
void FakeSensor::onReadyRead()
{
    QTcpSocket *s = qobject_cast<QTcpSocket *>(sender());
    if (!s || !m_connections.contains(s))
        return;
    Connection &c = m_connections[s];
    c.buffer += s->readAll();
    for (;;) {
        const int headerEnd = c.buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = c.buffer.left(headerEnd).split('\n');
        Request r;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        QByteArray target = first.value(1);
        qint64 length = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            r.headers.insert(name, value);
            if (name == "content-length")
                length = value.toLongLong();
        }
        // Headers are complete but the body is not; nothing has been removed from the buffer, so
        // the next read parses the headers again.
        if (c.buffer.size() < headerEnd + 4 + length)
            return;
        r.body = c.buffer.mid(headerEnd + 4, int(length));
        // Taken out before handle() runs, so the next round starts at the following request.
        c.buffer.remove(0, headerEnd + 4 + int(length));
        const int q = target.indexOf('?');
        r.hadQuestionMark = q >= 0;
        r.path = QString::fromLatin1(q >= 0 ? target.left(q) : target);
        if (r.path.startsWith(QLatin1Char('/')))
            r.path.remove(0, 1);
        r.query = q >= 0 ? QString::fromLatin1(target.mid(q + 1)) : QString();
        // Counted as open until respond() sends the reply, which makes m_maxOpen the highest
        // number of requests in flight at once.
        ++c.open;
        ++m_open;
        m_maxOpen = std::max(m_maxOpen, m_open);
        handle(s, r);
        // A fault may have dropped the connection inside handle(); c would then refer to a removed
        // map entry, so the loop must not touch it again.
        if (!m_connections.contains(s))
            return;
    }
}

void FakeSensor::handle(QTcpSocket *socket, Request r)
{
    update();
    // The question mark is added even without a query, so a filter ending in one still matches a
    // bare path.
    r.fault = takeFault(r.path + QLatin1Char('?') + r.query);
    r.steadyNs = steadyNs();
    // Logged with its fault before any reply, so requests that get no answer appear as well.
    m_requests.append(r);
    const Fault fault = r.fault;
    const QUrlQuery query(r.query);
    const QString path = r.path.toLower();
    const bool post = r.method == "POST";
    const QByteArray json = "application/json";
    const QByteArray text = "text/plain";

    if (fault == Reset) {
        // Part of a reply, then the connection is reset: the client cannot
        // take it for a stale keep-alive connection and quietly resend.
        m_open -= m_connections.value(socket).open;
        m_connections.remove(socket);
        socket->disconnect(this);
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"start\"");
        socket->flush();
        socket->abort();
        socket->deleteLater();
        return;
    }
    // The connection stays up and the request remains counted in m_open until the socket closes.
    if (fault == NeverAnswer)
        return;
    if (fault == Close) {
        m_open -= m_connections.value(socket).open;
        m_connections.remove(socket);
        socket->disconnect(this);
        socket->disconnectFromHost();
        socket->deleteLater();
        return;
    }
    if (fault == HttpError404) {
        respond(socket, 404, notFoundPage(), "text/html", NoFault);
        return;
    }
    if (fault == HttpError500) {
        respond(socket, 500, "error", text, NoFault);
        return;
    }
    // Status 200 with an error page as body: the client can notice it from the content, not from
    // the status.
    if (fault == NotFoundPage) {
        respond(socket, 200, notFoundPage(), "text/html", NoFault);
        return;
    }

    QByteArray body;
    QByteArray type = json;
    if (path == QLatin1String("service/info.cgi")) {
        body = infoBody();
        type = text;
    } else if (path == QLatin1String("service/status.cgi")) {
        body = fault == Malformed ? QByteArray("{\"uptime\":\"12") : statusBody();
    } else if (path == QLatin1String("service/frame.cgi")) {
        // The acknowledgement comes before frameBody(), so the reply describes what is left. It
        // also stands when respond() then truncates, delays or withholds the reply; a client that
        // repeats the request would clear further samples. A malformed frame clears nothing.
        if (fault != Malformed && query.hasQueryItem(QStringLiteral("clear_index"))) {
            bool ok = false;
            const qint64 n = query.queryItemValue(QStringLiteral("clear_index")).toLongLong(&ok);
            ++m_clearRequests;
            if (ok)
                acknowledge(n);
        }
        body = fault == Malformed ? QByteArray("{\"number_of_points\":") : frameBody();
    } else if (path == QLatin1String("service/pulsedata.cgi")
               || path == QLatin1String("service/databis.cgi")) {
        // With this off, only databis.cgi serves the data, in the same form.
        if (!m_pulseDataAvailable && path == QLatin1String("service/pulsedata.cgi")) {
            respond(socket, 404, notFoundPage(), "text/html", NoFault);
            return;
        }
        body = dataBody(query.queryItemValue(QStringLiteral("index")).toLongLong(),
                        query.queryItemValue(QStringLiteral("limit")).toLongLong(), fault == Malformed);
        type = text;
    } else if (path == QLatin1String("service/events.cgi") && !post) {
        const int k = query.queryItemValue(QStringLiteral("index")).toInt();
        // Past the last waiting event the reply is an empty body with status 200.
        if (k < 0 || k >= waitingEvents()) {
            respond(socket, 200, QByteArray(), "application/octet-stream", fault);
            return;
        }
        // A copy, so a changed type affects this reply and not the stored event. The index counts
        // from the first event not yet taken.
        Event e = m_events[m_eventBase + k];
        if (fault == UnknownEventType)
            e.typeName = QStringLiteral("E_XX");
        // A missing type needs the text form, where its line can be cut out of the body.
        const bool textForm = m_textEvents || fault == MissingEventType;
        body = textForm ? eventText(e, m_quotedType) : eventBinary(e);
        type = textForm ? text : QByteArray("application/octet-stream");
        if (fault == MissingEventType) {
            const int at = body.lastIndexOf("\"type\":");
            body.remove(at, body.indexOf("\r\n", at) + 2 - at);
        }
        if (fault == Malformed || m_brokenEventSamples.contains(e.sampleIndex))
            body.chop(body.size() / 2);
    } else if (path == QLatin1String("service/config.cgi")) {
        if (post) {
            const QJsonDocument d = QJsonDocument::fromJson(r.body);
            if (!d.isObject()) {
                respond(socket, 400, "bad configuration", text, NoFault);
                return;
            }
            const QJsonObject o = d.object();
            for (auto it = o.begin(); it != o.end(); ++it) {
                // Posted keys are merged into the configuration and the others keep their values;
                // this one key is stored under the name that a GET returns.
                if (it.key() == QLatin1String("signalLock"))
                    m_config.insert(QStringLiteral("signal_lock"), it.value());
                else
                    m_config.insert(it.key(), it.value());
            }
        }
        body = fault == Malformed ? QByteArray("{\"signal_base_threshold\":") : configBody();
    } else if (path == QLatin1String("service/recipe.cgi")) {
        if (post) {
            const QJsonDocument d = QJsonDocument::fromJson(r.body);
            if (!d.isObject()) {
                respond(socket, 400, "bad recipe", text, NoFault);
                return;
            }
            const QJsonObject o = d.object();
            QVector<RecipeStep> steps;
            // Reading stops at the first missing number: with step_01 and step_03 posted, only the
            // first is taken.
            for (int i = 1; i <= 40; ++i) {
                const QJsonValue v = o.value(QStringLiteral("step_%1").arg(i, 2, 10, QLatin1Char('0')));
                if (!v.isObject())
                    break;
                const QJsonObject s = v.toObject();
                steps.append({s.value(QStringLiteral("step_name")).toString(),
                              s.value(QStringLiteral("duration")).toInt(),
                              s.value(QStringLiteral("frequency")).toInt()});
            }
            setRecipe(o.value(QStringLiteral("recipe_name")).toString(), steps);
            // Must follow setRecipe(), which builds its own JSON; a later GET then returns the
            // posted bytes unchanged.
            m_recipeJson = r.body;
        }
        body = fault == Malformed ? QByteArray("{\"recipe_name\":") : recipeBody();
    } else if (path == QLatin1String("service/eventtrigger.cgi") && post) {
        m_lastTrigger = r.body;
        // Placed on the next sample to be made, so the event is not offered until that sample
        // exists.
        addEventAt(m_generated, QStringLiteral("SNAP"));
        body = "{\r\n\"trigger\":\"OK\"\r\n}";
    } else {
        respond(socket, 404, notFoundPage(), "text/html", NoFault);
        return;
    }
    respond(socket, 200, body, type, fault);
}

void FakeSensor::respond(QTcpSocket *socket, int status, const QByteArray &body,
                         const QByteArray &contentType, Fault fault)
{
    // The request has already taken effect by now, but the client sees the connection close
    // without a reply.
    if (fault == ServeThenClose) {
        m_open -= m_connections.value(socket).open;
        m_connections.remove(socket);
        socket->disconnect(this);
        socket->disconnectFromHost();
        socket->deleteLater();
        emit requestServed(QString());
        return;
    }
    QByteArray payload = body;
    // Cut before Content-Length is written, so the HTTP message is consistent and just its content
    // is incomplete: of 101 bytes, 51 remain.
    if (fault == Truncated)
        payload.chop(std::max(1, payload.size() / 2));
    QByteArray msg = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n";
    msg += "Content-Type: " + contentType + "\r\n";
    msg += "Content-Length: " + QByteArray::number(payload.size()) + "\r\n";
    msg += "Connection: keep-alive\r\n\r\n";
    msg += payload;
    // A delayed reply may outlive its socket. The guard covers a deleted socket, and the map
    // lookup one that was dropped but not yet deleted.
    QPointer<QTcpSocket> guard(socket);
    auto send = [this, guard, msg]() {
        if (!guard || !m_connections.contains(guard.data()))
            return;
        Connection &c = m_connections[guard.data()];
        if (c.open > 0) {
            --c.open;
            --m_open;
        }
        guard->write(msg);
    };
    // A slow fault uses its own delay in place of the general latency, not on top of it.
    if (fault == Slow)
        QTimer::singleShot(m_slowDelayMs, this, send);
    else if (m_latencyMs > 0)
        QTimer::singleShot(m_latencyMs, this, send);
    else
        send();
    // With a delay this signal comes before the reply is actually written.
    emit requestServed(QString());
}

// ---------------------------------------------------------------- UDP

void FakeSensor::onDatagram()
{
    while (m_udp->hasPendingDatagrams()) {
        QByteArray d(int(std::max<qint64>(m_udp->pendingDatagramSize(), 0)), '\0');
        QHostAddress from;
        quint16 fromPort = 0;
        const qint64 got = m_udp->readDatagram(d.data(), d.size(), &from, &fromPort);
        // A query holds RQ, a 4-byte address and a 2-byte port, both big-endian, 8 bytes in all.
        // Shorter datagrams and failed reads, which return -1, are skipped.
        if (got < 8 || !d.startsWith("RQ"))
            continue;
        const uchar *p = reinterpret_cast<const uchar *>(d.constData());
        const quint32 ip = qFromBigEndian<quint32>(p + 2);
        const quint16 replyPort = qFromBigEndian<quint16>(p + 6);
        // A zero address means answer the sender's. The port is taken from the query in either
        // case: bytes 1F 90 mean 8080.
        const QHostAddress to = ip ? QHostAddress(ip) : from;
        QByteArray reply = "RPCORV" + m_serial.toLatin1().left(20);
        // The serial, cut to 20 characters, ends with a zero byte that is sent as part of the
        // reply.
        reply.append('\0');
        m_udp->writeDatagram(reply, to, replyPort);
        ++m_datagramsAnswered;
    }
}
