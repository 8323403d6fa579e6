#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace ovrin::test {

// Writes a zip archive with python3's zipfile, as a hostile publisher could. `layout` is {"entries": [...],
// "many": n}; each entry has "name" and optionally "text", "zeros" (that many zero bytes), "stored" (no
// compression), "unix_mode" (the high half of the external attributes, e.g. 0o120777 for a link), "dos_dir" (the
// DOS directory bit), "declare_size" (the uncompressed size both headers claim) and "corrupt" (data bytes
// flipped). "many" adds that many one-byte files "bulk/f<i>". Fails the test when python fails.
void writeZip(const std::filesystem::path& out, const nlohmann::json& layout);

// A plug-in manifest with the given id and version.
std::string pluginScript(const std::string& id, const std::string& version = "1.0.0");

} // namespace ovrin::test
