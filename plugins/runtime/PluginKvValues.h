#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ovrin {

// The value texts (JSON) of the plug-ins' kv store in the plugins.db at `path`, at most `maxValues` of them, read on
// a read-only connection of their own: for a caller that must know every value a plug-in keeps (a support bundle
// scrubbing them) without the engine or its store. Empty when there is no such file or table; never throws.
std::vector<std::string> readPluginKvValues(const std::string& path, size_t maxValues);

} // namespace ovrin
