/*
 * Declares the Ravix variant that overrides packet handling to fill separate waveform queues, and
 * reading to include harmonic phase.
 */
#ifndef ZELMOR_QUENTAR_H
#define ZELMOR_QUENTAR_H

#include "zelmor_ravix.h"

// A Ravix with waveform packets and the harmonic phase.
class zelmor_quentar : public zelmor_ravix
{
public:
    explicit zelmor_quentar(usb_comm_device *link);
    ~zelmor_quentar() override;

    int getModelId() override { return 4; }
    int getSensorDataHR(double *sample, int *count, double *level, qint32 *fineTicks, quint32 *timeStamp,
                        int *packetsLeft) override;
    int setWaveform(bool on) override;
    int reservedSlot23(qint32, qint32, qint32) override { return 0; }
    int setWaveformParameters(double x, int a, int b, int c) override;
    void handlePacket(const quint8 *packet, int size) override;

    size_t queuedWaveformPackets() const { return wQueue.size(); }
    size_t queuedWaveformBytes() const { return byteQueue.size(); }
    double getWaveformParameter(int index) const;

protected:
    std::deque<zelmor_packet> waveformRecords;
    // Holds whole 'W' packets, with the type byte still at index 0.
    std::deque<zelmor_packet> wQueue;
    std::deque<quint8> byteQueue;
    // In the order x, a, b, c of setWaveformParameters; getWaveformParameter returns these
    // defaults until that is called.
    double waveformParameters[4] = {5.0, 12.0, 127.0, 14.0};
};

#endif // ZELMOR_QUENTAR_H
