// Reanalysis file "reanalysis.dat": corvaneData::loadReanalysisFile for a store
// loaded from a saved sensor folder.

#include "fuzz_session_fixture.h"
#include "fuzz_store_queries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString base = fuzzsupport::copyOfSession();
    eventTypeNames::instance()->resetDictionary();
    const QString folder = base + QLatin1Char('/') + fuzzsupport::sensorSerial;
    const QString path = folder + QStringLiteral("/reanalysis.dat");
    FUZZ_CHECK(fuzzsupport::writeFile(path, fuzzsupport::bytes(data, size)));

    corvaneData store(folder, fuzzsupport::sensorSerial, QStringLiteral("CH-A"),
                      QStringLiteral("10.1.2.3"), QStringLiteral("80"));
    store.loadIndex(base, fuzzsupport::sensorSerial, folder + QStringLiteral("/index.dat"));
    store.loadReanalysisFile(folder, path);
    store.showReanalysis(true);
    fuzzsupport::queryStore(store);
    return 0;
}
