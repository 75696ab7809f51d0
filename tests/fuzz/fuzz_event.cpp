// Event file: arcEvent::fromFile, then the event's traces and classification.

#include "fuzz_support.h"

#include "arcEvent.h"
#include "eventType.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::init();
    eventTypeNames::instance()->resetDictionary();
    const QString folder = fuzzsupport::freshFolder();
    const QString path = folder + QStringLiteral("/Event_1") + arcEvent::fileExtension();
    const QByteArray input = fuzzsupport::bytes(data, size);
    FUZZ_CHECK(fuzzsupport::writeFile(path, input));

    arcEvent event;
    const bool ok = event.fromFile(path);
    // Every sample read came out of the file (at least 20 bytes a record).
    FUZZ_CHECK(qint64(event.sampleCount()) * 20 <= input.size());
    if (ok) {
        FUZZ_CHECK(event.isLoaded());
        event.getSamples();
        event.getFiltered(event.filterWindow());
        event.classify(10, 5, 100, 200, 300, 1, 2, 3);
        event.getTypeCached();
        FUZZ_CHECK(event.toFile(folder + QStringLiteral("/Event_2") + arcEvent::fileExtension()));
    }
    return 0;
}
