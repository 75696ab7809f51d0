// Info reply: InfoWebservice::parse.

#include "fuzz_support.h"

#include "Webservice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::init();
    InfoWebservice info;
    info.parse(fuzzsupport::bytes(data, size));
    // Holds for refused replies too, as parse()'s result is ignored; equal limits pass.
    FUZZ_CHECK(info.minFrequency <= info.maxFrequency);
    return 0;
}
