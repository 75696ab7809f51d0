// Memory reads: the input is everything the sensor sends after it was opened,
// while the tool reads its identity, settings and frequency blocks.

#include "fuzz_usb_support.h"

#include "sensorfrequency.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzusb::opened o = fuzzusb::openStreaming(data, size);
    if (!o.device)
        return 0;
    // "g" gets no answer of its own: the input is all there is to read.
    o.sensor->script = [](fakeusb::fake_sensor &, const QByteArray &cmd) { return cmd.startsWith('g'); };

    quint8 buffer[zelmor2_base::memorySize];
    o.device->readMemory(0x0000, 32, buffer);
    o.device->readMemory(0x0020, 255, buffer);
    if (o.device->readMemory(0x0120, unsigned(sensorfrequency::byteSize()), buffer)) {
        sensorfrequency frequencies;
        frequencies.fromBytes(buffer, sensorfrequency::byteSize());
    }
    o.device->readMemoryBlock(0x0200, 700, buffer);
    o.device->readMemory(zelmor2_base::memorySize - 1, 1, buffer);
    return 0;
}
