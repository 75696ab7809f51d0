// Identification reply: zelmor2_base::openDevice with the input as the sensor's
// answer to "i", then what the tool reads of the identity.

#include "fuzz_usb_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fakeusb::sensor_ptr sensor = fuzzusb::plugModel(0);
    sensor->identReply = fuzzsupport::bytes(data, size);
    std::unique_ptr<zelmor2_base> device = fuzzusb::open();
    if (device) {
        FUZZ_CHECK(device->getFrequencyCount() <= quint32(zelmor2_base::frequencyTableSize));
        device->getCapabilities();
        device->getModelName();
        device->firmwareMajor();
        device->firmwareMinor();
        for (int i = -1; i <= int(device->getFrequencyCount()); ++i) {
            device->getFrequency(i);
            device->getFrequencyMaxCount(i);
            device->isFrequencyActive(i);
        }
        device->sendFrequencyCounts(); // reads the reply once more
    }
    return 0;
}
