// Reanalysis file "reanalysis.dat": corvaneData::loadReanalysisFile for a store
// loaded from a saved sensor folder, then a reanalysis with the settings read
// (what the sensor tile's reapply does).

#include "fuzz_session_fixture.h"
#include "fuzz_store_queries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<corvaneData> store;
    const QString base = fuzzsupport::sensorFileFromInput(QStringLiteral("reanalysis.dat"), data, size, store);
    const QString folder = store->getFolder();
    store->loadIndex(base, fuzzsupport::sensorSerial, folder + QStringLiteral("/index.dat"));
    store->loadReanalysisFile(folder, folder + QStringLiteral("/reanalysis.dat"));
    store->showReanalysis(true);
    fuzzsupport::queryStore(*store);
    sensorConfiguration settings;
    store->getCurrentConfiguration(settings);
    store->reanalyseWithConfiguration(&settings);
    fuzzsupport::queryStore(*store);
    return 0;
}
