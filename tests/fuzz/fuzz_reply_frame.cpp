// Frame reply: FrameWebservice::parse.

#include "fuzz_support.h"

#include "Webservice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::init();
    FrameWebservice frame;
    frame.parse(fuzzsupport::bytes(data, size));
    // The result of parse() is not looked at, so refused input must leave both counts non-negative
    // too.
    FUZZ_CHECK(frame.numberOfPoints >= 0 && frame.numberOfEvents >= 0);
    return 0;
}
