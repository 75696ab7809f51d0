#ifndef FUZZ_STORE_QUERIES_H
#define FUZZ_STORE_QUERIES_H

// What the views ask of a store after a load: every sample, event and run of
// the whole time axis.

#include "fuzz_support.h"

#include "corvaneData.h"
#include "eventType.h"

#include <limits>

namespace fuzzsupport {

inline void queryStore(corvaneData &store)
{
    const quint64 all = std::numeric_limits<quint64>::max();
    QVector<DataTransaction> samples;
    store.getDataInInterval(0, all, samples);
    QVector<arcEvent *> events;
    store.getEventPointersInInterval(0, all, events);
    for (arcEvent *e : qAsConst(events)) {
        FUZZ_CHECK(e);
        e->getSamples();
    }
    QVector<eventType> types;
    for (int i = 0; i < eventTypeNames::instance()->size(); ++i)
        types.append(eventType(i));
    events.clear();
    store.getEventsInInterval(0, all, types, events);
    store.getRunsInInterval(0, all);
    store.getReanalysisRunsInInterval(0, all);
    events.clear();
    store.getReanalysisEventPointersInInterval(0, all, events);
    sensorConfiguration configuration;
    store.getCurrentConfiguration(configuration);
    Recipe recipe;
    store.getRecipe(recipe);
}

} // namespace fuzzsupport

#endif
