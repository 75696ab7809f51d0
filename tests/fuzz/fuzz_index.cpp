// Sensor index "index.dat": corvaneData::loadIndex in a sensor folder that
// holds the block and event files of a saved session.

#include "fuzz_session_fixture.h"
#include "fuzz_store_queries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<corvaneData> store;
    const QString base = fuzzsupport::sensorFileFromInput(QStringLiteral("index.dat"), data, size, store);
    const bool complete =
        store->loadIndex(base, fuzzsupport::sensorSerial, store->getFolder() + QStringLiteral("/index.dat"));
    fuzzsupport::queryStore(*store);
    if (complete) {
        // An index taken as whole named every file of the folder: all they hold is there.
        QVector<DataTransaction> samples;
        store->getDataInInterval(0, std::numeric_limits<quint64>::max(), samples);
        FUZZ_CHECK(samples.size() == fuzzsupport::templateSamples);
        FUZZ_CHECK(store->eventCount() == fuzzsupport::templateEvents);
    }
    return 0;
}
