// Session index "index.corvane_session": arcDataSession::loadSession over a
// saved session folder.

#include "fuzz_session_fixture.h"

#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString base = fuzzsupport::copyOfSession();
    // Comes after the copy, because the first copy also builds the template, which uses event
    // types of its own.
    eventTypeNames::instance()->resetDictionary();
    const QString index = base + QStringLiteral("/index.corvane_session");
    FUZZ_CHECK(fuzzsupport::writeFile(index, fuzzsupport::bytes(data, size)));

    arcDataSession session;
    // The result is ignored on purpose: whatever sensors a damaged index leaves behind must still
    // stand the queries below, over the whole time range.
    session.loadSession(base, index);
    const quint64 all = std::numeric_limits<quint64>::max();
    for (int i = 0; i < session.sensorCount(); ++i) {
        session.getSampleDataForSensorAndInterval(i, 0, all);
        session.getEventPointersForSensorAndInterval(i, 0, all);
        session.getRunDataForSensorAndInterval(i, 0, all);
        session.sensorSerial(i);
    }
    return 0;
}
