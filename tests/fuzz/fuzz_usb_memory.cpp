// Memory reads: the input is everything the sensor sends after it was opened,
// while the tool reads its identity, settings and frequency blocks.

#include "fuzz_usb_support.h"

#include "sensorfrequency.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    fakeusb::sensor_ptr sensor = fuzzusb::plugModel(data[0]);
    std::unique_ptr<zelmor2_base> device = fuzzusb::open();
    FUZZ_CHECK(device);
    // "g" gets no answer of its own: the input is all there is to read.
    sensor->script = [](fakeusb::fake_sensor &, const QByteArray &cmd) { return cmd.startsWith('g'); };
    sensor->send(fuzzsupport::bytes(data + 1, size - 1));

    quint8 buffer[zelmor2_base::memorySize];
    device->readMemory(0x0000, 32, buffer);
    device->readMemory(0x0020, 255, buffer);
    if (device->readMemory(0x0120, unsigned(sensorfrequency::byteSize()), buffer)) {
        sensorfrequency frequencies;
        frequencies.fromBytes(buffer, sensorfrequency::byteSize());
    }
    device->readMemoryBlock(0x0200, 700, buffer);
    device->readMemory(zelmor2_base::memorySize - 1, 1, buffer);
    return 0;
}
