// Data packets: the input (after a model byte) is what the sensor streams;
// the tool takes samples until nothing is left.

#include "fuzz_usb_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzusb::opened o = fuzzusb::openStreaming(data, size);
    if (!o.device)
        return 0;
    zelmor2_base *device = o.device.get();
    fakeusb::fake_sensor *sensor = o.sensor.get();

    // Each call takes at least one byte of the input or finds nothing left.
    for (size_t round = 0; round <= size; ++round) {
        double sample[64];
        int count = round % 3 == 0 ? 0 : (round % 2 ? 64 : 3);
        double level = 0;
        qint32 fine = 0;
        int coarse = 0;
        quint32 stamp = 0;
        int left = 0;
        int more = 0;
        const int result = round % 2
            ? device->getSensorDataHR(sample, &count, &level, &fine, &stamp, &left)
            : device->getSensorData(sample, &count, &level, &coarse, &stamp, &more);
        FUZZ_CHECK(count >= 0 && count <= 64);
        if (result <= 0 || (device->queuedDataPackets() == 0 && sensor->out.empty()))
            break;
    }
    return 0;
}
