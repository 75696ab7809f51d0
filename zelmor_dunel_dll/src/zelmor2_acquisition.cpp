// Acquisition control of zelmor2_base: stream, settings record, rate, frequency
// counts, samples and averaged readings.

#include "zelmor2_base.h"

#include "zelmor_blocks.h"
#include "zelmor_bytes.h"
#include "zelmor_platform.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace zelmor_bytes;

namespace {

// Truncation toward zero, kept within qint32 (NaN gives 0).
qint32 truncateToInt(double v)
{
    // NaN is the only value unequal to itself and would slip through both range tests. The limits
    // come before the cast because converting an out-of-range double to an integer is undefined.
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return qint32(v);
}

} // namespace

// Turns the fine ticks of getSensorDataHR() into whole steps and keeps the remainder in tickCarry
// for later calls. With F for fineTicksPerStep and an empty carry, an increment of 2F + 3 gives 2
// steps and leaves 3. coarse stays untouched when no samples came.
int zelmor2_base::getSensorData(double *sample, int *count, double *level, int *coarse, quint32 *timeStamp,
                                int *moreFlag)
{
    int delivered = count ? *count : 0;
    qint32 fine = 0;
    int left = 0;
    const int result = getSensorDataHR(sample, &delivered, level, &fine, timeStamp, &left);
    if (coarse && delivered > 0) {
        // The carry stays within one step either way, so it cannot run away
        // however many increments of one sign arrive.
        int steps = fine / fineTicksPerStep;
        tickCarry += fine % fineTicksPerStep;
        if (tickCarry > fineTicksPerStep) {
            ++steps;
            tickCarry -= fineTicksPerStep;
        } else if (tickCarry < -fineTicksPerStep) {
            --steps;
            tickCarry += fineTicksPerStep;
        }
        *coarse = steps;
    }
    // 0 means more packets are queued, 1 that the queue is empty and samples were delivered.
    // Otherwise the caller's value is kept, which is how waitForData() recognises an empty poll.
    if (moreFlag) {
        if (left > 0)
            *moreFlag = 0;
        else if (delivered > 0)
            *moreFlag = 1;
    }
    if (count)
        *count = delivered;
    return result;
}

// Polls getSensorData() until its flag comes back as 0 or 1, pausing rateMs between polls. Gives
// -1 when a poll fails or the timeout is reached.
int zelmor2_base::waitForData(double *sample, int *count, double *level, int *coarse, quint32 *timeStamp)
{
    const int requested = count ? *count : 0;
    const quint32 timeout = quint32(zelmor_settings::waitForDataTimeoutMs());
    // Elapsed time is taken as an unsigned difference, which stays right when the tick counter
    // wraps.
    const quint32 start = zelmor_platform::tick_count();
    quint64 paused = 0;
    for (;;) {
        if (count)
            *count = requested; // an empty poll must not shrink the next one's request
        // getSensorData() writes only 0 or 1 here, so a remaining 100 means that nothing arrived.
        int flag = 100;
        if (getSensorData(sample, count, level, coarse, timeStamp, &flag) <= 0)
            return -1;
        if (flag == 0 || flag == 1)
            return 1;
        // Pauses are summed besides reading the clock, with at least 1 ms per round so that a rate
        // of 0 still runs out. With a timeout of 1000 and a rate of 300, the fourth empty poll
        // reaches 1200 and ends the wait.
        paused += qMax<quint32>(rateMs, 1);
        if (paused >= timeout || zelmor_platform::tick_count() - start >= timeout) {
            if (count)
                *count = 0;
            return -1;
        }
        zelmor_platform::sleep_ms(rateMs);
    }
}

bool zelmor2_base::sendCommandA(quint8 value)
{
    if (!link)
        return false;
    const quint8 command[2] = {'A', value};
    writeCommand(command, 2);
    return true;
}

bool zelmor2_base::startStream()
{
    if (!link)
        return false;
    writeLetter('L');
    return true;
}

bool zelmor2_base::stopStream()
{
    if (!link)
        return false;
    writeLetter('N');
    return true;
}

// Keeps the values in memory only; nothing is sent, although an open link is required.
bool zelmor2_base::setAuxValues(quint8 byte, double a, double b, double c)
{
    if (!link)
        return false;
    auxByte = byte;
    auxValues[0] = a;
    auxValues[1] = b;
    auxValues[2] = c;
    return true;
}

bool zelmor2_base::getAuxValues(quint8 *byte, double *a, double *b, double *c)
{
    if (!link)
        return false;
    if (byte)
        *byte = auxByte;
    if (a)
        *a = auxValues[0];
    if (b)
        *b = auxValues[1];
    if (c)
        *c = auxValues[2];
    return true;
}

// Sends the complete record from the stored fields, so each setter changes its own field and
// resends everything. Only the low 16 bits of levelCode and settingsWord go out.
bool zelmor2_base::sendSettings()
{
    if (!link)
        return false;
    quint8 record[15];
    record[0] = 's';
    record[1] = triggerFlag ? 8 : 0;
    record[2] = 0;
    put32(record + 3, settingsValueA);
    put32(record + 7, settingsValueB);
    put16(record + 11, quint16(levelCode));
    put16(record + 13, quint16(settingsWord));
    return writeCommand(record, 15);
}

// Fields are stored before sending and keep the new values even if the write fails. The 'p'
// follows only a successful record with a nonzero settingsValueB.
bool zelmor2_base::setSettings(bool flag, quint32 word, double percent, quint32 valueA, quint32 valueB)
{
    if (!link)
        return false;
    triggerFlag = flag;
    settingsWord = word;
    // 100 percent corresponds to 8192, cut toward zero: 50 gives 4096 and 33.3 gives 2727.
    // readDataPacket() applies the inverse scale to its level.
    levelCode = truncateToInt(percent * 8192 / 100);
    settingsValueA = valueA;
    settingsValueB = valueB;
    const bool sent = sendSettings();
    if (sent && settingsValueB != 0)
        return writeLetter('p');
    return sent;
}

bool zelmor2_base::setSettingsFlag(bool flag)
{
    if (!link)
        return false;
    triggerFlag = flag;
    return sendSettings();
}

bool zelmor2_base::setSettingsLevel(qint32 code)
{
    if (!link)
        return false;
    levelCode = code;
    return sendSettings();
}

bool zelmor2_base::setSettingsValueA(quint32 value)
{
    if (!link)
        return false;
    settingsValueA = value;
    const bool sent = sendSettings();
    if (sent && settingsValueB != 0)
        return writeLetter('p');
    return sent;
}

bool zelmor2_base::setSettingsValueB(quint32 value)
{
    if (!link)
        return false;
    settingsValueB = value;
    return sendSettings();
}

bool zelmor2_base::setSettingsWord(quint32 word)
{
    if (!link)
        return false;
    settingsWord = word;
    return sendSettings();
}

quint32 zelmor2_base::getSettingsWord()
{
    return settingsWord;
}

// Accepts 0 or 10 to 5000 ms, sent low byte first: 1000 is 0x03E8 and goes out as E8, 03.
bool zelmor2_base::setRate(quint32 ms)
{
    if (!link || !(ms == 0 || (ms >= 10 && ms <= 5000)))
        return false;
    const quint8 command[3] = {'R', quint8(ms), quint8(ms >> 8)};
    if (!writeCommand(command, 3))
        return false;
    // Changed only after a successful write, because waitForData() uses rateMs as its pause.
    rateMs = ms;
    return true;
}

bool zelmor2_base::sendX(quint8 value)
{
    if (!link)
        return false;
    const quint8 command[2] = {'x', value};
    const bool sent = writeCommand(command, 2);
    if (sent)
        xValue = value;
    return sent;
}

// Clears the local counts only; sendFrequencyCounts() passes them on to the sensor.
bool zelmor2_base::clearFrequencyCounts()
{
    if (!link)
        return false;
    std::memset(frequencyCounts, 0, sizeof frequencyCounts);
    return true;
}

bool zelmor2_base::setFrequencyCount(int index, quint32 value)
{
    if (!link || index < 0 || quint32(index) >= frequencyCount || index >= frequencyTableSize)
        return false;
    if (value > frequencyTable[index].maxCount)
        return false;
    frequencyCounts[index] = value;
    return true;
}

// Sends 'F', the number of entries and one byte per count, then requests a new ident reply to
// refresh the parsed state. Counts of 1, 0, 2 go out as 'F', 3, 1, 0, 2. A sum above maxCountSum
// is refused before anything is written.
bool zelmor2_base::sendFrequencyCounts()
{
    if (!link)
        return false;
    const quint32 n = qMin<quint32>(frequencyCount, frequencyTableSize);
    quint8 command[2 + frequencyTableSize];
    command[0] = 'F';
    command[1] = quint8(n);
    quint64 sum = 0;
    for (quint32 k = 0; k < n; ++k) {
        command[2 + k] = quint8(frequencyCounts[k]);
        sum += frequencyCounts[k];
    }
    if (n != 0 && sum > maxCountSum)
        return false;
    if (!writeCommand(command, int(n) + 2))
        return false;
    if (!writeLetter('i'))
        return false;
    usb_comm_device::packet_buffer packet;
    qint32 size = 0;
    // Packets that arrive ahead of the reply go through handlePacket() instead of being lost. The
    // reply itself never reaches this callback, so it is handled separately below.
    auto handle = [this](const quint8 *p, int s) { handlePacket(p, s); };
    if (!awaitPacket('i', packet, &size, handle))
        return false;
    handlePacket(packet, size);
    return true;
}

// Empties dataQueue and averages the entries of its packets. maxHarmonics is the limit on entry
// and the usable count on return; words needs room for two values. If no packet is long enough the
// result is still true, and the averages, averageFirst and stamp are left as they were.
bool zelmor2_base::doSyncRed(double *averagesA, double *averagesB, double *averagesC, double *averagesD,
                             int *maxHarmonics, quint16 *words, quint64 *stamp, float *averageFirst)
{
    if (!maxHarmonics || !words || !link)
        return false;

    // requestStatus() is what fills the queue, since packets read ahead of its reply are handled
    // on the way. The first try is immediate, and up to 99 more follow with 10 ms pauses.
    for (int tries = 0; dataQueue.empty() && tries < 100; ++tries) {
        if (tries > 0)
            zelmor_platform::sleep_ms(10);
        if (!requestStatus()) {
            std::printf("doSyncRed failed.");
            return false;
        }
    }

    int harmonics = qBound(0, *maxHarmonics, int(maxAveragedHarmonics));
    double sums[maxAveragedHarmonics][4] = {};
    double sumFirst = 0.0;
    int packets = 0;
    while (!dataQueue.empty()) {
        const zelmor_packet packet = std::move(dataQueue.front());
        dataQueue.pop_front();
        const int size = int(packet.size());
        if (size < 11) // too short for its fields: not counted
            continue;
        ++packets;
        const quint16 word0 = u16(&packet[7]);
        // Bytes 3 and 4 are used when the word at 7 is zero. Each packet overwrites words, so the
        // last counted one decides.
        words[0] = word0 != 0 ? word0 : u16(&packet[3]);
        words[1] = u16(&packet[9]);
        const int offset = zelmor_blocks::blockOffset(packet);
        zelmor_blocks::block b;
        if (offset < size - 3 && zelmor_blocks::readBlock(packet, offset, false, b)) {
            sumFirst += b.first;
            // entries follow F directly
            harmonics = qMin(harmonics, qMin(b.count, b.entriesAvailable));
            // harmonics can only shrink: a limit of 8 with blocks of 5 and then 3 entries ends at
            // 3. Rows beyond the final value hold partial sums and are not copied out.
            for (int i = 0; i < harmonics; ++i) {
                const quint8 *p = &packet[size_t(b.entriesStart + zelmor_blocks::entrySize * i)];
                for (int j = 0; j < 4; ++j)
                    sums[i][j] += f32(p + 4 * j);
            }
        }
    }
    *maxHarmonics = harmonics;
    if (packets > 0) {
        for (int i = 0; i < harmonics; ++i) {
            if (averagesA)
                averagesA[i] = sums[i][0] / packets;
            // averagesD is filled only together with averagesB, while averagesC does not depend on
            // it.
            if (averagesB) {
                averagesB[i] = sums[i][1] / packets;
                if (averagesC)
                    averagesC[i] = sums[i][2] / packets;
                if (averagesD)
                    averagesD[i] = sums[i][3] / packets;
            } else if (averagesC) {
                averagesC[i] = sums[i][2] / packets;
            }
        }
        if (averageFirst)
            *averageFirst = float(sumFirst / packets);
        if (stamp)
            *stamp = 0;
    }
    return true;
}

bool zelmor2_base::readAveraged(double *averagesA, double *averagesB, double *averagesC, double *averagesD,
                                int *maxHarmonics, quint64 *stamp, float *averageFirst)
{
    // doSyncRed() refuses a null words pointer, so a local pair receives the values and is then
    // dropped.
    quint16 words[2] = {0, 0};
    return doSyncRed(averagesA, averagesB, averagesC, averagesD, maxHarmonics, words, stamp, averageFirst);
}

bool zelmor2_base::readAveragedValue(double *averagesA, double *averagesB, double *averagesC, double *averagesD,
                                     int *maxHarmonics, quint64 *stamp, qint32 *value)
{
    float first = 0.0f;
    const bool result = readAveraged(averagesA, averagesB, averagesC, averagesD, maxHarmonics, stamp, &first);
    if (value)
        *value = truncateToInt(first);
    return result;
}
