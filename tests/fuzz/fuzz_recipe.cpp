// Recipe JSON: Recipe::fromJSON (a recipe file's bytes or the sensor's recipe reply).

#include "fuzz_support.h"

#include "Recipe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::init();
    Recipe recipe;
    if (recipe.fromJSON(fuzzsupport::bytes(data, size))) {
        // What was read writes out and reads back as the same recipe.
        Recipe again;
        FUZZ_CHECK(again.fromJSON(recipe.toJson()));
        FUZZ_CHECK(again == recipe);
    }
    return 0;
}
