#include "app/platform/Logging.h"

#include "app/platform/LogEscape.h"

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

// The message as one line of at most kMaxLogEntryBytes: cut, then escaped. Escaping can make a text up to four times
// longer (a control byte becomes "\xHH"); a cut text that grew past the bound is cut to a quarter and escaped again.
std::string boundedLogLine(std::string_view payload) {
    std::string line = cutLogMessage(payload);
    if (!needsLogEscape(line)) return line;
    std::string escaped = escapeLogMessage(line);
    if (escaped.size() <= kMaxLogEntryBytes) return escaped;
    return escapeLogMessage(cutLogMessage(payload, kMaxLogEntryBytes / 4));
}

// Every message becomes exactly one bounded line of the file and one entry of the ring: a control character that
// reached a message unescaped (a server's text some log call did not pass through escapeForLog) is escaped here,
// before any sink sees it, so nothing written by a server can start a line that looks like the program's own; and
// a message of megabytes (a script's print, a server's reply) costs each sink kMaxLogEntryBytes at most.
class OneLineLogger final : public spdlog::logger {
public:
    using spdlog::logger::logger;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string_view payload(msg.payload.data(), msg.payload.size());
        if (payload.size() <= kMaxLogEntryBytes && !needsLogEscape(payload)) {
            spdlog::logger::sink_it_(msg);
            return;
        }
        const std::string bounded = boundedLogLine(payload);
        spdlog::details::log_msg line(msg);
        line.payload = spdlog::string_view_t(bounded.data(), bounded.size());
        spdlog::logger::sink_it_(line);
    }
};

} // namespace

std::shared_ptr<detail::RingBufferSink> initLogging(const std::string& logDir) {
    std::error_code ec;
    std::filesystem::create_directories(logDir, ec);
    if (ec) throw std::filesystem::filesystem_error("create_directories", logDir, ec);

    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(logDir + "/ovrin.log", kMaxLogFileBytes,
                                                                        kRotatedLogFiles, false);
    auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
    auto ring = std::make_shared<detail::RingBufferSink>();

    auto logger = std::make_shared<OneLineLogger>("ovrin", spdlog::sinks_init_list{file, console, ring});
    logger->set_pattern(kPattern, spdlog::pattern_time_type::local);
    logger->set_level(spdlog::level::debug);
    logger->flush_on(spdlog::level::warn);
    spdlog::set_default_logger(logger);
    return ring;
}

} // namespace ovrin
