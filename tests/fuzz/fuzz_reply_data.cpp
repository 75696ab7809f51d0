// Data reply (both column sets): sensorData::parseRecords.

#include "fuzz_support.h"

#include "Webservice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::init();
    const QByteArray input = fuzzsupport::bytes(data, size);
    for (quint64 boot : {quint64(0), quint64(1700000000000000ULL), ~quint64(0) - 5})
    {
        QVector<DataTransaction> records;
        if (!sensorData::parseRecords(input, boot, records))
            FUZZ_CHECK(records.isEmpty()); // a refused reply hands over nothing
        for (const DataTransaction &r : qAsConst(records))
            FUZZ_CHECK(r.time >= boot);
    }
    return 0;
}
