/*
 * Adapts the shared sensor protocol to the single-frequency model. Incoming packets are sorted by
 * handlePacket into the base's data queue and qQueue; getSensorDataHR then lets the base's
 * readDataPacket do the shared work, with fillDunel decoding the packet's first frequency block
 * into the sample.
 */
#include "zelmor_dunel.h"

#include "zelmor_blocks.h"
#include "zelmor_bytes.h"

namespace {

const char dunelCapabilities[] = "Harmonics=1\nPulse=N\nMultipleFrequency=N\nVi=N\n";

// F of the first block, and with 5 or more values asked for also its first entry.
int fillDunel(const zelmor_packet &packet, double *sample, int requested)
{
    using namespace zelmor_blocks;
    block b;
    // In a "P" packet the block starts at 19 and four more bytes follow F, so its first entry
    // spans bytes 28 to 43; otherwise the block starts at 11 and the entry spans 16 to 31.
    if (!readBlock(packet, blockOffset(packet), packet[0] == 'P', b))
        return 0;
    sample[0] = b.first;
    // An entry cut off by the packet's end also yields F alone, leaving sample[1] to sample[4]
    // untouched.
    if (requested < 5 || b.entriesAvailable < 1)
        return 1;
    const entry e = entryAt(packet, b, 0);
    sample[1] = magnitude(e.first);
    sample[2] = 0.0;
    sample[3] = magnitude(e.second);
    sample[4] = phase(e, true);
    return 5;
}

} // namespace

zelmor_dunel::zelmor_dunel(usb_comm_device *link_) : zelmor2_base(link_)
{
    setModelName("Dunel", 5);
    maxCountSum = 1;
}

zelmor_dunel::~zelmor_dunel() = default;

const char *zelmor_dunel::getCapabilities()
{
    return dunelCapabilities;
}

bool zelmor_dunel::parseIdent(const quint8 *reply, int size)
{
    if (!zelmor2_base::parseIdent(reply, size))
        return false;
    if (!parseDunelEntries(reply, size))
        return false;
    // The last field occupies bytes 81 to 84, hence 85; a shorter reply is still accepted.
    if (size >= 85) {
        setSecondVersion(reply[75], reply[76]);
        tickRate1 = zelmor_bytes::u32(reply + 77);
        tickRate2 = zelmor_bytes::u32(reply + 81);
    } else {
        clearSecondVersion();
    }
    return true;
}

void zelmor_dunel::handlePacket(const quint8 *packet, int size)
{
    handleDunelPacket(packet, size, qQueue);
}

int zelmor_dunel::getSensorDataHR(double *sample, int *count, double *level, qint32 *fineTicks,
                                  quint32 *timeStamp, int *packetsLeft)
{
    return readDataPacket(sample, count, level, fineTicks, timeStamp, packetsLeft, lastType, true,
                          "Zelmor_ravix.cpp", fillDunel);
}

bool zelmor_dunel::sendQ()
{
    return writeLetter('q');
}
