/*
 * Adapts the shared sensor base class to one model. parseIdent takes the version and tick rates
 * from the identification reply, handlePacket passes incoming packets on together with this
 * class's queue, and getSensorDataHR hands fillCorvane to the base reader, which uses it to turn a
 * packet into sample values.
 */
#include "corvane_device.h"

#include "zelmor_blocks.h"
#include "zelmor_bytes.h"

namespace {

const char corvaneCapabilities[] = "Harmonics=1\nPulse=N\nMultipleFrequency=N\nVi=N\n";

// The two pulse values of a "P" packet, and the first block: F alone (1 or 2 asked
// for), F and the pulse values (3 or 4), or F, the first entry and the pulse values.
int fillCorvane(const zelmor_packet &packet, double *sample, int requested)
{
    using namespace zelmor_blocks;
    // Stay zero for packets of other types, yet still fill their places in the sample.
    float pulse1 = 0.0f;
    float pulse2 = 0.0f;
    if (packet[0] == 'P') {
        pulse1 = zelmor_bytes::f32(&packet[11]);
        pulse2 = zelmor_bytes::f32(&packet[15]);
    }
    block b;
    // Without a readable block only the pulse values can be given, and only to a caller with room
    // for two.
    if (!readBlock(packet, blockOffset(packet), false, b)) {
        if (requested < 2)
            return 0;
        sample[0] = pulse1;
        sample[1] = pulse2;
        return 2;
    }
    if (requested <= 2) {
        sample[0] = b.first;
        return 1;
    }
    if (requested <= 4 || b.entriesAvailable < 1) {
        sample[0] = b.first;
        sample[1] = pulse1;
        sample[2] = pulse2;
        return 3;
    }
    const entry e = entryAt(packet, b, 0);
    // The third value is a fixed zero. The list is cut to what was asked for: 5 gives everything
    // up to the phase and leaves out the pulses.
    const double values[7] = {b.first, magnitude(e.first), 0.0, magnitude(e.second), phase(e, false),
                              pulse1, pulse2};
    const int n = qMin(7, requested);
    for (int i = 0; i < n; ++i)
        sample[i] = values[i];
    return n;
}

} // namespace

corvane::corvane(usb_comm_device *link_) : zelmor2_base(link_)
{
    setModelName("Dunel", 5);
    maxCountSum = 1;
}

corvane::~corvane() = default;

const char *corvane::getCapabilities()
{
    return corvaneCapabilities;
}

bool corvane::parseIdent(const quint8 *reply, int size)
{
    if (!zelmor2_base::parseIdent(reply, size))
        return false;
    if (!parseDunelEntries(reply, size))
        return false;
    // Each field is read only if the reply reaches its end: 81 bytes give the version and
    // tickRate1, while tickRate2 needs 85 and is otherwise zero.
    if (size >= 77) {
        setSecondVersion(reply[75], reply[76]);
        tickRate1 = size >= 81 ? zelmor_bytes::u32(reply + 77) : 0;
        tickRate2 = size >= 85 ? zelmor_bytes::u32(reply + 81) : 0;
    } else {
        clearSecondVersion();
    }
    return true;
}

void corvane::handlePacket(const quint8 *packet, int size)
{
    handleDunelPacket(packet, size, qQueue);
}

int corvane::getSensorDataHR(double *sample, int *count, double *level, qint32 *fineTicks, quint32 *timeStamp,
                             int *packetsLeft)
{
    return readDataPacket(sample, count, level, fineTicks, timeStamp, packetsLeft, lastType, true,
                          "Zelmor_ravix.cpp", fillCorvane);
}

bool corvane::sendQ()
{
    return writeLetter('q');
}
