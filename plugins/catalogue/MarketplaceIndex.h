#pragma once

#include "app/Mailbox.h"
#include "app/WorkerThread.h"
#include "app/settings/SettingsCatalogue.h"
#include "plugins/catalogue/MarketplaceEntry.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

class SettingsManager;

inline constexpr const char* kDefaultMarketplaceIndexUrl = kDefaultPluginIndexUrl;

// The plug-in catalogue for the UI: loaded from its cache in the configuration folder at start-up, fetched over
// HTTPS on a worker when asked or when the copy is older than "plugins.marketplace.cache_ttl_hours", revalidated
// with If-Modified-Since. A failed fetch keeps the last good entries. The worker hands its outcome back through a
// Mailbox that rings the plug-in scheduler's wake; `tick` and `snapshot` drain it on the UI thread, which alone
// owns the state.
class MarketplaceIndex final {
public:
    enum class Status : int { Idle = 0, Fetching = 1, Ready = 2, Empty = 3, Failed = 4 };

    struct Snapshot {
        Status status = Status::Idle;
        std::string lastError;
        std::vector<MarketplaceEntry> entries;
        std::chrono::system_clock::time_point loadedAt{};
        std::string updatedAt;
    };

    static constexpr uint64_t kMaxIndexBytes = 2097152;

    explicit MarketplaceIndex(SettingsManager& settings);
    ~MarketplaceIndex();
    MarketplaceIndex(const MarketplaceIndex&) = delete;
    MarketplaceIndex& operator=(const MarketplaceIndex&) = delete;

    // UI thread. Reads the cache files synchronously and publishes what they hold.
    void loadCached();
    // UI thread. Starts a fetch unless one is running.
    void refresh();
    // UI thread. Refreshes when nothing was published yet or the last publish is older than the TTL.
    bool refreshIfStale();
    // UI thread, once per loop turn: applies a finished fetch.
    void tick();
    // UI thread. The state after applying a finished fetch.
    Snapshot snapshot();
    // UI thread. The same state without copying its entries (the manager reads its signature every frame); valid
    // until the next call on the index.
    const Snapshot& current();
    // UI thread. Cancels a fetch in flight (within a few dozen milliseconds, also while connecting) and joins it.
    void stop();

    // The document's entries (plug-ins, then screensavers) and "updated_at"; false with `error` set, `entries`
    // untouched, when the text is not a valid index.
    static bool parseIndex(const std::string& text, std::vector<MarketplaceEntry>& entries, std::string& updatedAt,
                           std::string& error);

private:
    struct Outcome;
    void fetchWorker(std::string url);
    void apply(Outcome outcome);
    void publish(std::vector<MarketplaceEntry> entries, std::string updatedAt);

    SettingsManager& settings_;
    Snapshot state_;
    std::atomic<bool> stopRequested_{false};
    std::shared_ptr<Mailbox<Outcome>> mailbox_;
    WorkerThread worker_;
};

// Reads one element of a list of the index; nullopt with `error` set when it is not a valid entry.
std::optional<MarketplaceEntry> parseMarketplaceEntry(const nlohmann::json& element, size_t position,
                                                      const std::string& label, MarketplaceEntry::Type defaultType,
                                                      std::string& error);

} // namespace ovrin
