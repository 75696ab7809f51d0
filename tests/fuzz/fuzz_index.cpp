// Sensor index "index.dat": corvaneData::loadIndex in a sensor folder that
// holds the block and event files of a saved session.

#include "fuzz_session_fixture.h"
#include "fuzz_store_queries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<corvaneData> store;
    const QString base = fuzzsupport::sensorFileFromInput(QStringLiteral("index.dat"), data, size, store);
    store->loadIndex(base, fuzzsupport::sensorSerial, store->getFolder() + QStringLiteral("/index.dat"));
    fuzzsupport::queryStore(*store);
    return 0;
}
