#pragma once

#include "plugins/runtime/PluginEngine.h"
#include "tests/support/WaitUntil.h"

#include <chrono>

namespace ovrin::test {

// Lands the engine's registry loads as the program's loop turn does (`publishCompletions`, on the test's thread)
// until none is on its way; false when one still was at the deadline.
inline bool awaitRegistry(PluginEngine& engine, std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    return waitUntil([&] {
        engine.publishCompletions();
        return !engine.isLoadingRegistry();
    }, deadline);
}

} // namespace ovrin::test
