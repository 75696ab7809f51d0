/*
 * Declares the model that reports itself as 1, built on zelmor2_base, which holds the link and the
 * data queue.
 */
#ifndef ZELMOR_DUNEL_H
#define ZELMOR_DUNEL_H

#include "zelmor2_base.h"

// The single-frequency sensor.
class zelmor_dunel : public zelmor2_base
{
public:
    explicit zelmor_dunel(usb_comm_device *link);
    ~zelmor_dunel() override;

    int getModelId() override { return 1; }
    int getSensorDataHR(double *sample, int *count, double *level, qint32 *fineTicks, quint32 *timeStamp,
                        int *packetsLeft) override;
    const char *getCapabilities() override;
    // The base's code for an operation the model does not support.
    int setWaveformParameters(double, int, int, int) override { return -6; }
    void handlePacket(const quint8 *packet, int size) override;
    bool parseIdent(const quint8 *reply, int size) override;

    bool sendQ();
    size_t queuedQPackets() const { return qQueue.size(); }

protected:
    std::deque<zelmor_packet> qQueue;
    std::deque<zelmor_packet> spareQueue;
    // Handed to readDataPacket by reference, so its value carries over between getSensorDataHR
    // calls.
    quint8 lastType = 0;
};

#endif // ZELMOR_DUNEL_H
