// Calibration image: the input is the sensor's memory from address 0; the tool
// reads it over USB and parses the calibration block in it.

#include "fuzz_usb_support.h"

#include "calibrationtable.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fakeusb::sensor_ptr sensor = fuzzusb::plugModel(0);
    // The copy stops at the size of the sensor's memory, so a longer input is cut; a shorter one
    // fills just the start and leaves the rest as plugModel set it up.
    std::memcpy(sensor->memory, data, qMin<size_t>(size, sizeof sensor->memory));
    std::unique_ptr<zelmor2_base> device = fuzzusb::open();
    FUZZ_CHECK(device);

    static quint8 image[zelmor2_base::memorySize];
    FUZZ_CHECK(device->readMemoryBlock(0, zelmor2_base::memorySize, image));
    calibrationTable &table = device->getCalibration();
    // Rows, harmonics and points are walked only after a successful parse, with the table's own
    // counts as bounds.
    if (table.parseBlock(image, int(sizeof image))) {
        for (int r = 0; r < table.rowCount(); ++r) {
            table.getRowFrequency(r);
            for (int h = 0; h < table.harmonicCount(r); ++h) {
                const calibrationHarmonic &harmonic = table.getHarmonic(r, h);
                for (const calibrationPoint &p : harmonic.points)
                    table.getPoint(r, h, p.value);
            }
        }
        static quint8 out[zelmor2_base::memorySize];
        table.serialiseV4(out, int(sizeof out));
        table.serialiseV2(out, int(sizeof out));
    }
    // A separate table, so the legacy parse gets the same image whatever parseBlock returned and
    // starts from no earlier contents.
    calibrationTable legacy;
    legacy.parseLegacy(image, int(sizeof image));
    return 0;
}
