#pragma once

#include "plugins/runtime/PluginMetadata.h"

#include <optional>
#include <string>
#include <vector>

struct lua_State;

namespace ovrin {

// A plug-in folder that could not be loaded, and why in one sentence.
struct PluginLoadFailure {
    std::string folder;
    std::string reason;
};

// Reads the installed plug-ins: one folder per plug-in under the plugins folder, each with a plugin.lua whose
// global table `plugin` is its manifest. Every folder is loaded in a sandbox of its own; a folder that fails (a
// script error, a missing id, a file-system error such as a symlink loop) becomes a load failure and the others
// still load.
class PluginLoader final {
public:
    // Empty: the plugins folder of the configuration directory, looked up at each loadAll.
    explicit PluginLoader(std::string pluginsDir = {});

    // One record per loadable plug-in, in folder-name order; incompatible ones included (compatible false).
    std::vector<PluginMetadata> loadAll();
    // The folders the last loadAll could not load.
    const std::vector<PluginLoadFailure>& failures() const { return failures_; }

    // Loads one plugin.lua and checks its manifest; empty with `error` set when it cannot run.
    std::optional<PluginMetadata> loadPlugin(const std::string& scriptPath, std::string& error);

    // Reads the global `plugin` of a state whose script has run (inside LuaSandbox::protect).
    static PluginMetadata parseManifest(lua_State* L, const std::string& path);
    // Marks the record incompatible, with the reason, when this program cannot run it: an api_version other than
    // "1", an ovrin_min_version newer than `runningVersion` or not MAJOR.MINOR.PATCH, a "number" setting whose
    // default is not a number.
    static void checkCompatibility(PluginMetadata& metadata, const std::string& runningVersion);
    // A "number" setting's default: the number at the start of the text ("" is 0); empty when there is none or it
    // does not fit a float.
    static std::optional<float> numberDefault(const std::string& text);

    static const char* runningVersion();

private:
    std::string pluginsDir_;
    std::vector<PluginLoadFailure> failures_;
};

} // namespace ovrin
