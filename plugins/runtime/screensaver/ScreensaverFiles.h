#pragma once

#include "app/platform/RegularFile.h"

#include <cstdint>
#include <string>

namespace ovrin {

class LuaSandbox;

// The largest screensaver.lua read; the shipped ones are a few KiB.
inline constexpr uint64_t kMaxScreensaverScriptBytes = 1024 * 1024;

// Loads the screensaver script at `path` (text only, never bytecode) into `sandbox` and runs its top level under
// the sandbox's budget. The file is read as readScriptFile reads it, up to kMaxScreensaverScriptBytes.
bool loadScreensaverScript(LuaSandbox& sandbox, const std::string& path, std::string& error);

} // namespace ovrin
