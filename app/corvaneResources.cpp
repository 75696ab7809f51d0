/*
 * Registers the image resources once, guarded by an atomic flag.
 */
#include "corvaneResources.h"

#include <QtGlobal>

#include <atomic>

// A plain function, because Q_INIT_RESOURCE cannot be used inside a namespace.
static void registerCorvaneImages()
{
    Q_INIT_RESOURCE(corvane);
}

void corvaneResources::init()
{
    static std::atomic<bool> done(false);
    if (!done.exchange(true))
        registerCorvaneImages();
}
