#include "app/platform/CrashHandler.h"

// Placeholder until the handler lands.

namespace ovrin {

void installCrashHandler(const std::string&) {}

ThreadSignalStack::ThreadSignalStack() = default;
ThreadSignalStack::~ThreadSignalStack() = default;

} // namespace ovrin
