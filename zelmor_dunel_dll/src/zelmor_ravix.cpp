/*
 * Identifies the multi-frequency sensor, sorts its packets and turns them into sample values.
 * handlePacket queues 'D', 'H' and 'P' packets and passes other types to the base class.
 * getSensorDataHR hands fillBlocks to readDataPacket as the decoder, with harmonic phase off.
 */
#include "zelmor_ravix.h"

#include "zelmor_blocks.h"
#include "zelmor_bytes.h"

#include <complex>

namespace {

const char ravixCapabilities[] = "Pulse=Y\nMultipleFrequency=Y\nExt=Y\nVi=N\n";

} // namespace

zelmor_ravix::zelmor_ravix(usb_comm_device *link_) : zelmor2_base(link_)
{
    setModelName("Ravix", 5);
    maxCountSum = 31;
}

zelmor_ravix::~zelmor_ravix() = default;

const char *zelmor_ravix::getCapabilities()
{
    return ravixCapabilities;
}

bool zelmor_ravix::parseIdent(const quint8 *reply, int size)
{
    if (!zelmor2_base::parseIdent(reply, size))
        return false;
    if (!parseRavixEntries(reply, size))
        return false;
    // The size checks follow the last byte read: two version bytes end at index 82, and the 32-bit
    // rates end at 86 and 90. A reply of 88 bytes therefore sets tickRate1 from the data and
    // tickRate2 to 0.
    if (frequencyCount < 6 && size >= 83) {
        setSecondVersion(reply[81], reply[82]);
        tickRate1 = size >= 87 ? zelmor_bytes::u32(reply + 83) : 0;
        tickRate2 = size >= 91 ? zelmor_bytes::u32(reply + 87) : 0;
    } else {
        clearSecondVersion();
    }
    return true;
}

void zelmor_ravix::handlePacket(const quint8 *packet, int size)
{
    if (!packet || size < 1)
        return;
    switch (packet[0]) {
    case 'D':
    case 'H':
    case 'P':
        queueData(packet, size);
        break;
    default:
        zelmor2_base::handlePacket(packet, size);
        break;
    }
}

// Returns the number of doubles written, never more than requested. The packet must not be empty,
// because its type byte is read before any check.
int zelmor_ravix::fillBlocks(const zelmor_packet &packet, double *sample, int requested, bool withHarmonicPhase)
{
    using namespace zelmor_blocks;
    const bool skipPulseWord = packet[0] == 'P';
    int capacity = requested;
    int filled = 0;
    int offset = blockOffset(packet);
    while (offset < int(packet.size()) && capacity > 0) {
        block b;
        if (!readBlock(packet, offset, skipPulseWord, b))
            break;
        sample[filled++] = b.first;
        --capacity;
        float reference = 0.0f;
        if (withHarmonicPhase && b.entriesAvailable > 0) {
            const std::complex<float> z1 = entryAt(packet, b, 0).first;
            // Dividing the magnitude by z1 leaves a unit value whose angle is minus the phase of
            // z1.
            reference = std::arg(std::complex<float>(std::abs(z1)) / z1);
        }
        // An entry is written as four values or not at all. With requested at 6, a block's first
        // value and one entry use 5; a second entry no longer fits, and the last slot can take the
        // next block's first value.
        for (int k = 0; k < b.entriesAvailable && capacity >= 4; ++k) {
            const entry e = entryAt(packet, b, k);
            sample[filled++] = magnitude(e.first);
            // Entry k is turned back by k + 1 times the first entry's phase. With a first phase of
            // 30 degrees and a second of 100, k = 1 gives 100 - 60 = 40.
            if (withHarmonicPhase && k > 0)
                sample[filled++] = degrees(std::arg(std::polar(1.0f, float(k + 1) * reference) * e.first));
            else
                sample[filled++] = 0.0;
            sample[filled++] = magnitude(e.second);
            sample[filled++] = phase(e, true);
            capacity -= 4;
        }
        offset = b.next; // past the packet's end when the packet ends inside this block
    }
    return filled;
}

int zelmor_ravix::getSensorDataHR(double *sample, int *count, double *level, qint32 *fineTicks,
                                  quint32 *timeStamp, int *packetsLeft)
{
    return readDataPacket(sample, count, level, fineTicks, timeStamp, packetsLeft, lastType, false,
                          "Zelmor_ravix.cpp",
                          [](const zelmor_packet &p, double *s, int n) { return fillBlocks(p, s, n, false); });
}
