/*
 * Keeps one table for the whole process that maps a transport kind to its factory, with a mutex
 * around registering and looking up.
 */
#include "sftp/transfer/TransportRegistry.h"

#include <map>
#include <mutex>
#include <utility>

namespace ovrin {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, TransportFactory, std::less<>> factories;
};

Registry& registry() {
    // Built on first use, so a registration made during static initialisation finds it ready.
    static Registry instance;
    return instance;
}

} // namespace

void registerTransportFactory(const std::string& kind, TransportFactory factory) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (factory)
        r.factories[kind] = std::move(factory);
    else
        r.factories.erase(kind);
}

TransportFactory transportFactory(const std::string& kind) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.factories.find(kind);
    // Returns a copy, so the caller runs the factory without the lock and a later removal does not
    // affect it.
    return it == r.factories.end() ? TransportFactory{} : it->second;
}

} // namespace ovrin
