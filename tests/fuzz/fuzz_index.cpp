// Sensor index "index.dat": corvaneData::loadIndex in a sensor folder that
// holds the block and event files of a saved session.

#include "fuzz_session_fixture.h"
#include "fuzz_store_queries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString base = fuzzsupport::copyOfSession();
    eventTypeNames::instance()->resetDictionary();
    const QString folder = base + QLatin1Char('/') + fuzzsupport::sensorSerial;
    const QString index = folder + QStringLiteral("/index.dat");
    FUZZ_CHECK(fuzzsupport::writeFile(index, fuzzsupport::bytes(data, size)));

    corvaneData store(folder, fuzzsupport::sensorSerial, QStringLiteral("CH-A"),
                      QStringLiteral("10.1.2.3"), QStringLiteral("80"));
    store.loadIndex(base, fuzzsupport::sensorSerial, index);
    fuzzsupport::queryStore(store);
    return 0;
}
