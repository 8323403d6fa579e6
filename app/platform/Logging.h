#pragma once

#include "app/platform/RingBufferSink.h"

#include <memory>
#include <string>

namespace ovrin {

// Builds the program's logger "ovrin" (rotating file <logDir>/ovrin.log, coloured stderr, in-memory ring), makes it
// spdlog's default logger and returns the ring for the activity log. Creates logDir with its parents; a failure
// throws std::filesystem::filesystem_error.
std::shared_ptr<detail::RingBufferSink> initLogging(const std::string& logDir);

} // namespace ovrin
