/*
 * Adds waveform control and waveform packets to the Ravix behaviour. Incoming packets reach
 * handlePacket first, which queues 'W' and 'Y'/'y' itself and hands the rest to the Ravix handler.
 * Reading goes through getSensorDataHR, which decodes data packets with the harmonic phase
 * switched on.
 */
#include "zelmor_quentar.h"

#include "zelmor_platform.h"

zelmor_quentar::zelmor_quentar(usb_comm_device *link_) : zelmor_ravix(link_)
{
    setModelName("Quentar", 7);
}

zelmor_quentar::~zelmor_quentar() = default;

int zelmor_quentar::setWaveform(bool on)
{
    if (on) {
        writeLetter('W');
    } else {
        writeLetter('N');
        writeLetter('p');
    }
    return 0;
}

int zelmor_quentar::setWaveformParameters(double x, int a, int b, int c)
{
    waveformParameters[0] = x;
    waveformParameters[1] = a;
    waveformParameters[2] = b;
    waveformParameters[3] = c;
    return 1;
}

double zelmor_quentar::getWaveformParameter(int index) const
{
    // An index outside 0 to 3 gives 0.0, which a caller can't tell from a stored zero.
    return index >= 0 && index < 4 ? waveformParameters[index] : 0.0;
}

void zelmor_quentar::handlePacket(const quint8 *packet, int size)
{
    if (!packet || size < 1)
        return;
    switch (packet[0]) {
    case 'W':
        lastDataTick = zelmor_platform::tick_count();
        appendBounded(wQueue, zelmor_packet(packet, packet + size));
        break;
    case 'Y':
    case 'y':
        // The byte kept is at index 3, so a packet of three bytes or fewer is dropped here and
        // doesn't reach the base handler.
        if (size > 3)
            appendBounded(byteQueue, packet[3]);
        break;
    default:
        zelmor_ravix::handlePacket(packet, size);
        break;
    }
}

int zelmor_quentar::getSensorDataHR(double *sample, int *count, double *level, qint32 *fineTicks,
                                    quint32 *timeStamp, int *packetsLeft)
{
    return readDataPacket(sample, count, level, fineTicks, timeStamp, packetsLeft, lastType, false,
                          "Zelmor_quentar.cpp",
                          [](const zelmor_packet &p, double *s, int n) { return fillBlocks(p, s, n, true); });
}
