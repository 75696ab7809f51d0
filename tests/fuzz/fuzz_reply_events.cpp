// Event reply, binary and text form: EventWebservice::parse.

#include "fuzz_support.h"

#include "Webservice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::init();
    const QByteArray input = fuzzsupport::bytes(data, size);
    EventWebservice event;
    if (event.parse(input, 1700000000000000ULL)) {
        // A sample takes one value from each trace, so an accepted reply must fill all three
        // equally.
        FUZZ_CHECK(event.voltage.size() == event.currentIr.size());
        FUZZ_CHECK(event.voltage.size() == event.currentIi.size());
        // Bounds the sample count by the input: 10 bytes may give at most 10 samples.
        FUZZ_CHECK(qint64(event.voltage.size()) <= input.size());
    } else {
        FUZZ_CHECK(event.voltage.isEmpty() && event.currentIr.isEmpty() && event.currentIi.isEmpty());
    }
    return 0;
}
