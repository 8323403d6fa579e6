// Bytes as a plug-in folder's plugin.lua, read by the loader. Whatever the script does at its top level (loops,
// huge tables, metatables, a manifest of any shape), loading ends within two seconds with either a record whose
// id, name and version are set and whose id is a valid plug-in id, or a failure with a sentence; a record that is
// incompatible says why and is listed among the failures too.
// run-all: -max_len=8192 -timeout=20
#include "fuzz/FuzzSupport.h"
#include "plugins/runtime/PluginId.h"
#include "plugins/runtime/PluginLoader.h"

#include <chrono>
#include <filesystem>
#include <string>

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        const std::string path = fuzz::scratchFolder() + "/manifest";
        std::filesystem::create_directories(path);
        return path;
    }();
    fuzz::writeScratchFile("manifest/plugin.lua", fuzz::asText(data, size));

    PluginLoader loader;
    const auto start = std::chrono::steady_clock::now();
    const auto metadata = loader.loadPlugin(folder);
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) fuzz::fail("loading ran past two seconds");

    if (!metadata) {
        if (loader.failures().size() != 1) fuzz::fail("a folder that did not load left no single failure");
        if (loader.failures()[0].error.empty()) fuzz::fail("a failure without a sentence");
        if (loader.failures()[0].dirName != "manifest") fuzz::fail("a failure names another folder");
        return 0;
    }
    if (metadata->id.empty() || metadata->name.empty() || metadata->version.empty())
        fuzz::fail("a record without id, name or version was returned");
    if (!isValidPluginId(metadata->id)) fuzz::fail("a record with an invalid id was returned: " + metadata->id);
    if (metadata->retention.empty()) fuzz::fail("an empty retention was kept");
    if (metadata->script_path.empty()) fuzz::fail("a record without its script path");
    for (const auto& setting : metadata->settings) {
        if (setting.key.empty()) fuzz::fail("a setting without a key was kept");
    }
    if (metadata->compatible != loader.failures().empty()) fuzz::fail("compatibility and failures disagree");
    if (!metadata->compatible && metadata->incompatible_reason.empty()) fuzz::fail("incompatible without a reason");
    return 0;
}
