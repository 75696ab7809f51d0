/*
 * Declares one sensor model on top of the shared base class, overriding identification, packet
 * handling and sample reading, and keeping its own packet queue.
 */
#ifndef CORVANE_DEVICE_H
#define CORVANE_DEVICE_H

#include "zelmor2_base.h"

// The Corvane sensor: a Dunel with its own sample layout and version block.
class corvane : public zelmor2_base
{
public:
    explicit corvane(usb_comm_device *link);
    ~corvane() override;

    int getModelId() override { return 1; }
    int getSensorDataHR(double *sample, int *count, double *level, qint32 *fineTicks, quint32 *timeStamp,
                        int *packetsLeft) override;
    const char *getCapabilities() override;
    // Ignores its arguments and returns -6 in every case.
    int setWaveformParameters(double, int, int, int) override { return -6; }
    void handlePacket(const quint8 *packet, int size) override;
    bool parseIdent(const quint8 *reply, int size) override;

    bool sendQ();
    // Counts what is waiting in qQueue, the queue that handlePacket lends to the base class.
    size_t queuedQPackets() const { return qQueue.size(); }

protected:
    std::deque<zelmor_packet> qQueue;
    std::deque<zelmor_packet> spareQueue;
    quint8 lastType = 0;
};

#endif // CORVANE_DEVICE_H
