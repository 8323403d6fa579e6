#pragma once

#include "app/platform/RegularFile.h"

#include <cstdint>
#include <string>

namespace ovrin {

class LuaSandbox;

// The largest screensaver.lua read; the shipped ones are a few KiB.
inline constexpr uint64_t kMaxScreensaverScriptBytes = 1024 * 1024;

// Reads the file at `path` as readRegularFile does; false with a sentence in `error` when it is refused, and the
// reason in `refusal` when given.
bool readScreensaverFile(const std::string& path, uint64_t maxBytes, std::string& bytes, std::string& error,
                         FileRefusal* refusal = nullptr);

// Loads the screensaver script at `path` (text only, never bytecode) into `sandbox` and runs its top level under
// the sandbox's budget. The file is read as readScreensaverFile reads it.
bool loadScreensaverScript(LuaSandbox& sandbox, const std::string& path, std::string& error);

} // namespace ovrin
