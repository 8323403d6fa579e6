#pragma once

#include "plugins/runtime/PluginMetadata.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct lua_State;

namespace ovrin {

class CancelToken;
class LuaSandbox;

// A plug-in folder that could not be loaded, or whose plug-in this program cannot run.
struct PluginLoadFailure {
    std::string dirName;     // the folder's last path component
    std::string scriptPath;  // folder path + "/plugin.lua", as built (not made absolute)
    std::string error;       // one sentence
};

// Reads the installed plug-ins: one folder per plug-in under the plugins folder, each with a plugin.lua whose
// global table `plugin` is its manifest. Every folder's script runs once in a sandbox of its own that lives only
// while the manifest is read; a folder that fails (a script error, a missing or malformed id, a file-system error
// such as a symlink loop) becomes a load failure and the others still load. Before each scan the shipped plug-ins
// are copied into the plugins folder (BundledPlugins.h).
//
// No lock: one owner, calls do not overlap. A copy is a loader of the same folders (the engine hands one to each
// load it runs on a worker).
class PluginLoader final {
public:
    // The version this program presents to a plug-in's ovrin_min_version (major and minor: it compares as x.y.0),
    // and the plug-in API versions it runs.
    static constexpr const char* kHostVersion = "0.30";
    static constexpr const char* kAcceptedApiVersions[] = {"1"};

    // Both empty: the configuration's plugins folder and the shipped plug-ins of the assets, looked up at each
    // loadAll. A folder given alone (a package check, a test) installs no shipped plug-ins; give `bundledDir` too.
    explicit PluginLoader(std::string pluginsDir = {}, std::string bundledDir = {});

    // Installs the shipped plug-ins, then one record per folder that loaded, in listing order; incompatible ones
    // included (compatible false, and a failure). Replaces failures(). Throws nothing.
    std::vector<PluginMetadata> loadAll();
    // The folders that failed during the last loadAll, or the loadPlugin calls made since, in the order met.
    const std::vector<PluginLoadFailure>& failures() const { return failures_; }

    // Loads the plugin.lua of one folder and reads its manifest; nothing when it cannot run (a failure is
    // appended). An incompatible plug-in is returned too, with a failure appended.
    std::optional<PluginMetadata> loadPlugin(const std::string& folderPath);

    // Reads the global `plugin` of a sandbox whose script has run; `scriptPath` is only for the log. Defaults when
    // there is no `plugin` table or the state fails while it is read (then `error`, when given, says why).
    static PluginMetadata parseManifest(LuaSandbox& sandbox, const std::string& scriptPath,
                                        std::string* error = nullptr);
    // Sets `compatible` and `incompatible_reason`: an ovrin_min_version that is not MAJOR.MINOR.PATCH or newer
    // than `hostVersion`, else an api_version that is not accepted.
    static void checkCompatibility(PluginMetadata& metadata, const std::string& hostVersion);

    // A "number" setting's default: the number at the start of the text ("" is 0); empty when there is none or it
    // does not fit a float.
    static std::optional<float> numberDefault(const std::string& text);

    // Copies the shipped plug-ins that have no copy yet into the plugins folder, gives legacy copies a source
    // record, and drops legacy markers from folders no longer shipped. loadAll calls it first. A shipped plug-in
    // the user uninstalled (RemovedBundled.h) is not copied again.
    void installBundled();
    // The folder of the shipped plug-ins installBundled copies from; empty when this loader installs none.
    std::string shippedFolder() const;

    // A cancelled token spends the budget of the manifest script running now and skips the folders not read yet:
    // a load cut short this way is incomplete and its result is not wanted.
    void setCancelToken(std::shared_ptr<CancelToken> token) { cancel_ = std::move(token); }

private:
    bool cancelled() const;
    static PluginMetadata readManifest(lua_State* L, const std::string& scriptPath);
    std::string pluginsFolder() const;
    void fail(const std::string& dirName, const std::string& scriptPath, const std::string& error);

    std::string pluginsDir_;
    std::string bundledDir_;
    bool useShippedAssets_ = false;
    std::vector<PluginLoadFailure> failures_;
    std::shared_ptr<CancelToken> cancel_;
};

} // namespace ovrin
