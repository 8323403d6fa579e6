/*
 * Keeps the catalogue index in memory and fills it from two disk files or from an HTTPS fetch.
 * refresh() starts fetchWorker on a worker thread, which fetches and parses, then posts one
 * Outcome to the mailbox. tick() drains that mailbox on the UI thread, and apply() turns the
 * outcome into a change of state_. The worker never touches state_: it shares just the stop flag
 * and the mailbox with the UI side. A response reaches the disk cache only after it has parsed, so
 * a bad download leaves the previous copy in place.
 */
#include "plugins/catalogue/MarketplaceIndex.h"

#include "app/MainLoopWake.h"
#include "app/platform/AtomicFile.h"
#include "app/platform/HttpClient.h"
#include "app/platform/Paths.h"
#include "app/settings/SettingsManager.h"
#include "plugins/catalogue/CatalogueHttp.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace ovrin {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int32_t kConnectTimeoutMs = 30000;
constexpr int32_t kTotalTimeoutMs = 60000;
constexpr int32_t kMaxRedirects = 5;

// `found` means that the body file could be opened, even if it is empty or malformed. An empty
// `lastModified` makes the next request unconditional.
struct CacheFiles {
    bool found = false;
    std::string body;
    std::string lastModified;
};

std::string cacheDir() {
    try {
        return configDir() + "/cache";
    } catch (const std::exception&) {
        return {};
    }
}

// The body decides whether there is a cache. Missing or unreadable metadata costs just the date,
// so the body stays usable as a fallback and the next fetch asks for the full document.
CacheFiles readCache() {
    CacheFiles cache;
    const std::string dir = cacheDir();
    if (dir.empty()) return cache;
    std::ifstream in(dir + "/marketplace_index.json", std::ios::binary);
    if (!in) return cache;
    std::ostringstream body;
    body << in.rdbuf();
    cache.body = body.str();
    cache.found = true;
    try {
        std::ifstream meta(dir + "/marketplace_index.meta.json", std::ios::binary);
        if (meta) {
            json doc = json::parse(meta);
            // value() throws when "last_modified" is present but not a string; the handler below
            // then treats the date as absent.
            if (doc.is_object()) cache.lastModified = doc.value("last_modified", std::string());
        }
    } catch (const std::exception&) {
        cache.lastModified.clear();
    }
    return cache;
}

// The body goes first, then its date. If the run ends between the two writes, a new body sits
// beside an older date, which at worst costs a full download. In the reverse order a new date
// beside an old body could earn a 304 and keep the outdated list.
void writeCache(const std::string& body, const std::string& lastModified) {
    const std::string dir = cacheDir();
    std::error_code ec;
    if (dir.empty()) {
        spdlog::warn("MarketplaceIndex: could not create cache dir: {}", "the configuration folder is unavailable");
        return;
    }
    fs::create_directories(dir, ec);
    if (ec) {
        spdlog::warn("MarketplaceIndex: could not create cache dir: {}", ec.message());
        return;
    }
    // Each file is replaced whole, so a crash leaves the old cache or the new one, never a truncated body.
    if (!platform::AtomicFile::write(dir + "/marketplace_index.json", body)) {
        spdlog::warn("MarketplaceIndex: could not write cache body");
        return;
    }
    json meta = {{"last_modified", lastModified}};
    // The date comes from a response header and may hold invalid UTF-8, on which a strict dump
    // would throw; the replace handler substitutes those bytes instead.
    platform::AtomicFile::write(dir + "/marketplace_index.meta.json",
                                meta.dump(2, ' ', false, json::error_handler_t::replace));
}

} // namespace

// What the worker hands to the UI thread. Failure may carry the cached index as a fallback, while
// Failed carries a message alone. Stopped uses `hadCache` to choose the status to return to.
struct MarketplaceIndex::Outcome {
    enum class Kind { Publish, Failure, Failed, Stopped };
    Kind kind = Kind::Failed;
    std::vector<MarketplaceEntry> entries;
    std::string updatedAt;
    std::string message;
    bool hadCache = false;
    bool cacheParsed = false;  // Failure: `entries` and `updatedAt` hold the cached index
};

// Builds one entry, starting from the type of the list it stands in. A recognised "type" overrides
// that, and an unknown or non-string one is ignored. A text field of the wrong JSON type throws
// json::exception out of this function, so a caller must catch it as parseIndex does.
std::optional<MarketplaceEntry> parseMarketplaceEntry(const json& element, size_t position, const std::string& label,
                                                      MarketplaceEntry::Type defaultType, std::string& error) {
    const std::string where = label + " entry " + std::to_string(position);
    if (!element.is_object()) {
        error = where + " is not an object";
        return std::nullopt;
    }
    MarketplaceEntry e;
    e.type = defaultType;
    if (auto t = element.find("type"); t != element.end() && t->is_string()) {
        if (*t == "screensaver") e.type = MarketplaceEntry::Type::Screensaver;
        else if (*t == "plugin") e.type = MarketplaceEntry::Type::Plugin;
    }
    // The default applies to an absent key only; a key that is present with null or a number
    // throws.
    auto text = [&](const char* key) { return element.value(key, std::string()); };
    e.id = text("id");
    e.name = text("name");
    e.description = text("description");
    e.author = text("author");
    e.category = text("category");
    e.version = text("version");
    e.ovrin_min_version = text("ovrin_min_version");
    e.api_version = text("api_version");
    e.source_url = text("source_url");
    e.sha256 = text("sha256");
    e.homepage = text("homepage");
    // These five must be non-empty. The remaining text fields may be absent and then stay empty.
    if (e.id.empty() || e.name.empty() || e.version.empty() || e.source_url.empty() || e.sha256.empty()) {
        error = where + " is missing one of: id, name, version, source_url, sha256";
        return std::nullopt;
    }
    return e;
}

// Collects everything in locals and moves it out at the end, so a failure leaves `updatedAt` as
// well as `entries` as they were. One bad entry rejects the whole document.
bool MarketplaceIndex::parseIndex(const std::string& text, std::vector<MarketplaceEntry>& entries,
                                  std::string& updatedAt, std::string& error) {
    try {
        const json doc = json::parse(text, nullptr, true, false);
        if (!doc.is_object()) {
            error = "root must be a JSON object";
            return false;
        }
        auto schema = doc.find("schema_version");
        if (schema == doc.end()) {
            error = "missing required field 'schema_version' (expected 1)";
            return false;
        }
        // A value written as 1.0 is stored as a float and is refused here.
        if (!schema->is_number_integer()) {
            error = "'schema_version' must be an integer (expected 1)";
            return false;
        }
        // The parser stores non-negative integers as unsigned and negative ones as signed, so each
        // is read in its own 64-bit form. For example 4294967297 is compared whole and refused,
        // whereas narrowed to 32 bits it would become 1.
        const bool isOne = schema->is_number_unsigned() ? schema->get<uint64_t>() == 1 : schema->get<int64_t>() == 1;
        if (!isOne) {
            error = "unsupported schema_version (" + schema->dump() + "); expected 1";
            return false;
        }
        std::string updated = doc.value("updated_at", std::string());
        auto plugins = doc.find("plugins");
        if (plugins == doc.end() || !plugins->is_array()) {
            error = "missing or non-array 'plugins' field";
            return false;
        }
        std::vector<MarketplaceEntry> parsed;
        for (size_t i = 0; i < plugins->size(); ++i) {
            auto e = parseMarketplaceEntry((*plugins)[i], i, "plugin", MarketplaceEntry::Type::Plugin, error);
            if (!e) return false;
            parsed.push_back(std::move(*e));
        }
        if (auto savers = doc.find("screensavers"); savers != doc.end()) {
            if (!savers->is_array()) {
                error = "'screensavers' field must be an array when present";
                return false;
            }
            for (size_t i = 0; i < savers->size(); ++i) {
                auto e = parseMarketplaceEntry((*savers)[i], i, "screensaver", MarketplaceEntry::Type::Screensaver,
                                               error);
                if (!e) return false;
                parsed.push_back(std::move(*e));
            }
        }
        entries = std::move(parsed);
        updatedAt = std::move(updated);
        return true;
    } catch (const json::exception& e) {
        error = std::string("invalid JSON: ") + e.what();
        return false;
    }
}

MarketplaceIndex::MarketplaceIndex(SettingsManager& settings)
    : settings_(settings), mailbox_(std::make_shared<Mailbox<Outcome>>(
                               [] { MainLoopWake::request(MainLoopWake::Source::PluginScheduler); })) {}

// The worker uses this object's stop flag and mailbox, so it has to be joined before the members
// go away.
MarketplaceIndex::~MarketplaceIndex() {
    stop();
    mailbox_->close();
}

// Stamps loadedAt with the present time for a cached index as well as a fetched one, so
// refreshIfStale counts from the last publish and not from the server's date.
void MarketplaceIndex::publish(std::vector<MarketplaceEntry> entries, std::string updatedAt) {
    state_.entries = std::move(entries);
    state_.updatedAt = std::move(updatedAt);
    state_.loadedAt = std::chrono::system_clock::now();
    state_.status = Status::Ready;
    state_.lastError.clear();
}

// When the cached text does not parse, loadedAt keeps its value. If nothing was published before,
// the next refreshIfStale therefore fetches.
void MarketplaceIndex::loadCached() {
    CacheFiles cache = readCache();
    if (!cache.found) {
        state_.status = Status::Empty;
        return;
    }
    std::vector<MarketplaceEntry> entries;
    std::string updatedAt, error;
    if (parseIndex(cache.body, entries, updatedAt, error)) {
        publish(std::move(entries), std::move(updatedAt));
    } else {
        state_.status = Status::Failed;
        state_.lastError = "Cached index is malformed: " + error;
    }
}

// Draining first matters: a fetch that has finished but was not yet applied would still show as
// Fetching, and the request would be dropped.
void MarketplaceIndex::refresh() {
    tick();
    if (state_.status == Status::Fetching) return;
    state_.status = Status::Fetching;
    // The previous worker may have posted its outcome and still be winding down. It is joined
    // before the stop flag is cleared, so it cannot see its own stop request withdrawn.
    worker_.join();
    stopRequested_.store(false);
    std::string url;
    try {
        url = settings_.getString("plugins.marketplace.index_url");
    } catch (const std::exception& e) {
        state_.status = Status::Failed;
        state_.lastError = e.what();
        return;
    }
    try {
        // The URL is read on the UI thread and captured by value, so the worker needs no access to
        // the settings. It watches stopRequested_ instead of the token passed in.
        worker_ = WorkerThread([this, url](const std::shared_ptr<CancelToken>&) { fetchWorker(url); });
    } catch (const std::system_error& e) {
        state_.status = Status::Failed;
        state_.lastError = std::string("Could not start the fetch: ") + e.what();
    }
}

// True means that refresh() was called, not that a fetch began: one may be running already, or the
// start may have failed. An unreadable setting leaves 24 hours, and values below 1, such as 0 or
// -5, become 1.
bool MarketplaceIndex::refreshIfStale() {
    tick();
    int32_t hours = 24;
    try {
        hours = settings_.getInt("plugins.marketplace.cache_ttl_hours");
    } catch (const std::exception&) {
    }
    if (hours < 1) hours = 1;
    const auto loadedAt = state_.loadedAt;
    // The epoch value marks that nothing was published yet. With 24 hours, a publish 23 hours old
    // is kept and one exactly 24 hours old is refreshed.
    if (loadedAt != std::chrono::system_clock::time_point{} &&
        std::chrono::system_clock::now() - loadedAt < std::chrono::hours(hours))
        return false;
    refresh();
    return true;
}

void MarketplaceIndex::tick() {
    for (Outcome& outcome : mailbox_->drain()) apply(std::move(outcome));
}

MarketplaceIndex::Snapshot MarketplaceIndex::snapshot() { return current(); }

const MarketplaceIndex::Snapshot& MarketplaceIndex::current() {
    tick();
    return state_;
}

// The flag is raised before the join so that the transfer can end early. The final tick applies
// whatever the worker posted, which takes the status out of Fetching.
void MarketplaceIndex::stop() {
    stopRequested_.store(true);
    worker_.abandon();
    worker_.join();
    tick();
}

void MarketplaceIndex::apply(Outcome o) {
    switch (o.kind) {
    case Outcome::Kind::Publish:
        publish(std::move(o.entries), std::move(o.updatedAt));
        break;
    case Outcome::Kind::Failed:
        state_.status = Status::Failed;
        state_.lastError = std::move(o.message);
        break;
    case Outcome::Kind::Stopped:
        // Only the status changes; the entries in memory stay as they were before the fetch.
        state_.status = o.hadCache ? Status::Ready : Status::Empty;
        break;
    case Outcome::Kind::Failure:
        // The error stays set even when the status ends as Ready, so the list can be shown
        // together with the reason the fetch failed. loadedAt is not advanced, so a stale index is
        // still stale and the next refreshIfStale tries again.
        state_.lastError = std::move(o.message);
        if (o.cacheParsed) {
            state_.entries = std::move(o.entries);
            state_.updatedAt = std::move(o.updatedAt);
            state_.status = Status::Ready;
        } else {
            // With no usable cache, entries already in memory are kept and still count as Ready.
            state_.status = state_.entries.empty() ? Status::Failed : Status::Ready;
        }
        break;
    }
}

// Runs on the worker. Each return path posts exactly one outcome, and applying it is what ends the
// Fetching status.
void MarketplaceIndex::fetchWorker(std::string url) {
    spdlog::info("MarketplaceIndex: fetching {}", http::urlForLog(url));
    Outcome out;
    auto post = [&] { mailbox_->post(std::move(out)); };
    if (url.size() < 8 || url.compare(0, 8, "https://") != 0) {
        out.kind = Outcome::Kind::Failed;
        out.message = "Index URL must use https://";
        return post();
    }
    const CacheFiles cache = readCache();
    out.hadCache = cache.found;
    // Parses the cached body into the outcome as a fallback. After a failed parse of the response
    // this is still sound, because parseIndex left `out` untouched.
    auto failure = [&](std::string message) {
        out.kind = Outcome::Kind::Failure;
        out.message = std::move(message);
        if (cache.found) {
            std::string error;
            out.cacheParsed = parseIndex(cache.body, out.entries, out.updatedAt, error);
        }
        post();
    };

    std::unique_ptr<http::IHttpClient> client = http::makeCurlHttpClient();
    if (!client) {
        out.kind = Outcome::Kind::Failed;
        out.message = "Failed to initialize HTTP client";
        return post();
    }
    http::HttpRequest request;
    request.url = url;
    request.connectTimeoutMs = kConnectTimeoutMs;
    request.totalTimeoutMs = kTotalTimeoutMs;
    request.maxRedirects = kMaxRedirects;
    request.caFile = catalogueCaBundle();
    request.cancel = &stopRequested_;
    request.maxResponseBytes = kMaxIndexBytes;
    if (!cache.lastModified.empty()) request.headers["If-Modified-Since"] = cache.lastModified;
    std::string body;
    bool overflow = false;
    request.onBody = [&](std::string_view chunk) {
        if (stopRequested_.load()) return false;
        // Checked before appending, so the buffer never exceeds the limit: exactly 2097152 bytes
        // are accepted, and one more sets `overflow`.
        if (body.size() + chunk.size() > kMaxIndexBytes) {
            overflow = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    const http::HttpResult result = client->perform(request);

    // Tested before the result, because a cancelled transfer would otherwise be reported as a
    // network error. A transfer that completed just before the stop is discarded too.
    if (stopRequested_.load()) {
        out.kind = Outcome::Kind::Stopped;
        return post();
    }
    if (overflow || !result.ok) {
        // The limit of 2097152 bytes reads as 2048 KiB.
        std::string message = overflow ? "Index larger than the " + std::to_string(kMaxIndexBytes / 1024) + " KiB ceiling"
                                       : "Network error: " + (result.error.empty() ? "cancelled" : result.error);
        spdlog::warn("MarketplaceIndex: fetch failed: {}", message);
        return failure(std::move(message));
    }
    std::string lastModified;
    if (auto it = result.headers.find("last-modified"); it != result.headers.end()) lastModified = it->second;
    std::string error;
    // Publishing the cached entries renews loadedAt, so the refresh interval starts again without
    // a download. A 304 with no cached body falls through to the HTTP status error below.
    if (result.status == 304 && cache.found) {
        if (parseIndex(cache.body, out.entries, out.updatedAt, error)) {
            spdlog::info("MarketplaceIndex: 304 Not Modified, cache reused ({} entries)", out.entries.size());
            out.kind = Outcome::Kind::Publish;
        } else {
            out.kind = Outcome::Kind::Failed;
            out.message = "Cached index is malformed: " + error;
        }
        return post();
    }
    if (result.status == 200) {
        if (parseIndex(body, out.entries, out.updatedAt, error)) {
            // A failed write is just logged; the parsed entries are published all the same.
            writeCache(body, lastModified);
            spdlog::info("MarketplaceIndex: fetched {} entries", out.entries.size());
            out.kind = Outcome::Kind::Publish;
            return post();
        }
        spdlog::warn("MarketplaceIndex: parse failed: {}", error);
        return failure("Index parse error: " + error);
    }
    std::string message = "Server returned HTTP " + std::to_string(result.status);
    spdlog::warn("MarketplaceIndex: {}", message);
    failure(std::move(message));
}

} // namespace ovrin
