// Averaged readings: the input (after a model byte) is what the sensor sends
// while the tool averages the data packets it finds.

#include "fuzz_usb_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzusb::opened o = fuzzusb::openStreaming(data, size);
    if (!o.device)
        return 0;
    zelmor2_base *device = o.device.get();

    double a[zelmor2_base::maxAveragedHarmonics];
    double b[zelmor2_base::maxAveragedHarmonics];
    double c[zelmor2_base::maxAveragedHarmonics];
    double d[zelmor2_base::maxAveragedHarmonics];
    int harmonics = zelmor2_base::maxAveragedHarmonics;
    quint64 stamp = 0;
    qint32 value = 0;
    device->readAveragedValue(a, b, c, d, &harmonics, &stamp, &value);
    FUZZ_CHECK(harmonics >= 0 && harmonics <= zelmor2_base::maxAveragedHarmonics);
    harmonics = 4;
    float first = 0;
    device->readAveraged(a, nullptr, c, nullptr, &harmonics, &stamp, &first);
    FUZZ_CHECK(harmonics >= 0 && harmonics <= 4);
    return 0;
}
