/*
 * Swaps spdlog's default logger for one that writes to a string stream, and swaps it back on
 * destruction.
 */
#include "tests/connections/LogCapture.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace ovrin::test {

LogCapture::LogCapture() : out_(std::make_shared<std::ostringstream>()), previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*out_);
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_pattern("[%l] %v");
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
}

// The sink refers to *out_, so the logger is replaced here, before the members are destroyed.
LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::string LogCapture::text() const {
    spdlog::default_logger()->flush();
    return out_->str();
}

} // namespace ovrin::test
