// Bytes as a plug-in's transform result through the instance's store step, against a real plugins.db: nothing
// throws, the snapshot holds the result as given, and a log plug-in never keeps more entries than its retention.
// The first byte picks the plug-in's data type.
// run-all: -max_len=4096 -timeout=20
#include "app/CancelToken.h"
#include "fuzz/FuzzSupport.h"
#include "plugins/runtime/PluginDataStore.h"
#include "plugins/runtime/PluginInstance.h"
#include "plugins/runtime/TransportLease.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

using namespace ovrin;

namespace {

struct Fixture {
    Fixture() {
        spdlog::set_level(spdlog::level::off);
        const std::string script = fuzz::writeScratchFile("plugin.lua", "function collect() return '' end\n");
        store = std::make_unique<PluginDataStore>(fuzz::scratchFolder() + "/plugins.db");
        const char* types[] = {"timeseries", "log", ""};
        for (int i = 0; i < 3; ++i) {
            PluginMetadata metadata;
            metadata.id = "fuzz" + std::to_string(i);
            metadata.data_type = types[i];
            metadata.retention = i == 1 ? "5" : "1m";
            metadata.script_path = script;
            PluginEngine::InstanceContext context{std::make_shared<TransportLease>(nullptr),
                                                  std::make_shared<CancelToken>(), store.get(), nullptr, nullptr, -3};
            instances[i] = std::make_unique<PluginInstance>(metadata, ConnectionProfile{}, context);
        }
    }
    std::unique_ptr<PluginDataStore> store;
    std::unique_ptr<PluginInstance> instances[3];
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    if (size == 0) return 0;
    const int pick = data[0] % 3;
    const std::string result(fuzz::asText(data + 1, size - 1));
    PluginInstance& instance = *fixture.instances[pick];
    std::string error;
    // A refused result (too many rows) keeps nothing; the store must still hold what it held before.
    const std::string before = fixture.store->snapshot(instance.metadata().id, -3);
    if (!instance.storeResult(result, error)) {
        if (error.empty()) fuzz::fail("a refused result gave no reason");
        if (fixture.store->snapshot(instance.metadata().id, -3) != before) fuzz::fail("a refused result was stored");
        return 0;
    }
    const std::string stored = fixture.store->snapshot(instance.metadata().id, -3);
    if (result.find('\0') == std::string::npos && stored != result) fuzz::fail("the snapshot is not the result");
    if (pick == 1 && fixture.store->countLogs(instance.metadata().id, -3) > 5)
        fuzz::fail("more log entries kept than the retention allows");
    return 0;
}
