/*
 * Turns a package's origin and the current time into a small JSON text and stores it in the
 * package's folder. The writer checks the folder, takes the clock in whole seconds, has the text
 * built from it, and hands that to the atomic file writer.
 */
#include "plugins/runtime/SourceRecord.h"

#include "app/platform/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace ovrin {

namespace {

std::string utcText(long long unixSeconds) {
    const auto seconds = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    // A time whose year does not fit in tm gives an empty text, so the record is still built, with
    // an empty "installed_at". For example, 0 gives "1970-01-01T00:00:00Z".
    if (!gmtime_r(&seconds, &tm)) return {};
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(text, n);
}

} // namespace

std::string sourceJsonText(const std::string& sourceUrl, const std::string& sha256, const std::string& pluginVersion,
                           long long unixSeconds) {
    // nlohmann's object keeps its members sorted by name.
    const nlohmann::json record = {{"installed_at", utcText(unixSeconds)},
                                   {"plugin_version", pluginVersion},
                                   {"sha256", sha256},
                                   {"source_url", sourceUrl}};
    // Bytes that are not UTF-8 (a hand-edited manifest) are replaced rather than failing the write.
    return record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool writeSourceJson(const std::string& folder, const std::string& sourceUrl, const std::string& sha256,
                     const std::string& pluginVersion, std::string& error) {
    std::error_code ec;
    // With the error_code overload, a folder that is missing or cannot be examined counts as false
    // instead of throwing.
    if (!std::filesystem::is_directory(folder, ec)) {
        error = "Could not open source.json for writing";
        return false;
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    if (!platform::AtomicFile::write(folder + "/source.json", sourceJsonText(sourceUrl, sha256, pluginVersion, now))) {
        error = "Failed to write source.json";
        return false;
    }
    return true;
}

} // namespace ovrin
