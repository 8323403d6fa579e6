#pragma once

#include <string>

namespace ovrin {

// The source record source.json of an installed plug-in or screensaver: where its package came from, so that the
// update checker can look for newer versions. A folder without one is the user's own and is not tracked.
//
// Written as a JSON object of four strings, "installed_at" (the current UTC time, "%Y-%m-%dT%H:%M:%SZ"),
// "plugin_version", "sha256" and "source_url", members in that (alphabetical) order, indented by two spaces and
// without a final newline, replacing any earlier file at once (never half-written). The folder must exist.
// False with `error` = "Could not open source.json for writing" or "Failed to write source.json".
bool writeSourceJson(const std::string& folder, const std::string& sourceUrl, const std::string& sha256,
                     const std::string& pluginVersion, std::string& error);

// The text writeSourceJson writes, for a given time (seconds since 1970-01-01 UTC).
std::string sourceJsonText(const std::string& sourceUrl, const std::string& sha256, const std::string& pluginVersion,
                           long long unixSeconds);

} // namespace ovrin
