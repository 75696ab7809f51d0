// Sensor configuration: the JSON form (a ".corvaneconfig" file or the sensor's
// configuration reply) and the text form of the index files.

#include "fuzz_support.h"

#include "sensorConfiguration.h"

#include <QTextStream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::init();
    const QByteArray input = fuzzsupport::bytes(data, size);
    sensorConfiguration json;
    if (json.fromJson(input)) {
        sensorConfiguration again;
        FUZZ_CHECK(again.fromJson(json.toJson()));
    }
    sensorConfiguration text;
    QTextStream stream(input);
    text.readText(stream);
    return 0;
}
