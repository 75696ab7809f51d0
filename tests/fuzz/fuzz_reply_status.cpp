// Status reply: StatusWebservice::parse.

#include "fuzz_support.h"

#include "Webservice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::init();
    const quint64 now = 1700000000000000ULL;
    StatusWebservice status;
    if (status.parse(fuzzsupport::bytes(data, size), now))
        FUZZ_CHECK(status.bootTimeUs <= now); // a sensor starts before it answers
    return 0;
}
