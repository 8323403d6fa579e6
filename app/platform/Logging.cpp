#include "app/platform/Logging.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <system_error>

namespace ovrin {
namespace {

constexpr size_t kMaxLogFileBytes = 10 * 1024 * 1024;
constexpr size_t kRotatedLogFiles = 3;
constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] %v";

} // namespace

std::shared_ptr<detail::RingBufferSink> initLogging(const std::string& logDir) {
    std::error_code ec;
    std::filesystem::create_directories(logDir, ec);
    if (ec) throw std::filesystem::filesystem_error("create_directories", logDir, ec);

    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(logDir + "/ovrin.log", kMaxLogFileBytes,
                                                                        kRotatedLogFiles, false);
    auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
    auto ring = std::make_shared<detail::RingBufferSink>();

    auto logger = std::make_shared<spdlog::logger>("ovrin", spdlog::sinks_init_list{file, console, ring});
    logger->set_pattern(kPattern, spdlog::pattern_time_type::local);
    logger->set_level(spdlog::level::debug);
    logger->flush_on(spdlog::level::warn);
    spdlog::set_default_logger(logger);
    return ring;
}

} // namespace ovrin
