#ifndef ZELMOR_RAVIX_H
#define ZELMOR_RAVIX_H

#include "zelmor2_base.h"

// The multi-frequency sensor.
class zelmor_ravix : public zelmor2_base
{
public:
    explicit zelmor_ravix(usb_comm_device *link);
    ~zelmor_ravix() override;

    int getModelId() override { return 3; }
    int getSensorDataHR(double *sample, int *count, double *level, qint32 *fineTicks, quint32 *timeStamp,
                        int *packetsLeft) override;
    const char *getCapabilities() override;
    int setWaveformParameters(double, int, int, int) override { return -6; }
    void handlePacket(const quint8 *packet, int size) override;
    bool parseIdent(const quint8 *reply, int size) override;

protected:
    // Walks the blocks of a packet while capacity remains; withHarmonicPhase puts the
    // phase of each entry relative to the block's first entry in the second value.
    static int fillBlocks(const zelmor_packet &packet, double *sample, int requested, bool withHarmonicPhase);

    std::deque<zelmor_packet> spareQueue;
    quint8 lastType = 0;
};

#endif // ZELMOR_RAVIX_H
