// Discovery reply datagram: sensorDiscovery::parseReply.

#include "fuzz_support.h"

#include "sensorDiscovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::init();
    QString serial;
    if (sensorDiscovery::parseReply(fuzzsupport::bytes(data, size), serial))
        FUZZ_CHECK(serial.size() <= 20); // bytes 6 to 26 at most
    return 0;
}
