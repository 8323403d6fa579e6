#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace ovrin {

struct PluginSample {
    double timestamp = 0;
    double value = 0;
    std::string unit;
    std::string series;
    std::string labels;
};

struct PluginLogEntry {
    double timestamp = 0;
    std::string level;
    std::string message;
    std::string source;
    std::string labels;
};

// One collection's rows, written together by PluginDataStore::writeResult.
struct PluginResultRows {
    std::string snapshot;
    std::vector<PluginSample> samples;
    std::vector<PluginLogEntry> logs;
    double retentionSeconds = -1;  // samples older than the newest by more than this go; below 0 keeps them
    int32_t keepLogs = 0;          // the newest this many log rows stay; 0 keeps them all
};

// plugins.db: what plug-ins produce, keyed by plug-in id and connection (profile) id — the latest snapshot,
// time-series samples, log rows and a small key-value store. Every operation holds the one mutex from start to end
// and prepares its own statement; without an open database reads return empty results and writes do nothing. No
// operation throws (a visit passes on what its visitor throws); only the insert operations log their
// failures.
class PluginDataStore final {
public:
    using SampleVisitor = std::function<void(const PluginSample&)>;
    using LogVisitor = std::function<void(const PluginLogEntry&)>;

    static constexpr size_t kMaxKvValueBytes = 65536;
    // What one plug-in may keep in ovrin.kv on one connection: keys, and bytes of keys and values together.
    static constexpr int32_t kMaxKvKeys = 1000;
    static constexpr size_t kMaxKvTotalBytes = 4 * 1024 * 1024;
    // Samples or log rows one result may carry.
    static constexpr size_t kMaxRowsPerResult = 1000;
    // Samples of one plug-in and connection between two trims.
    static constexpr int32_t kTrimEvery = 10;

    explicit PluginDataStore(const std::string& path);
    ~PluginDataStore();
    PluginDataStore(const PluginDataStore&) = delete;
    PluginDataStore& operator=(const PluginDataStore&) = delete;

    void close();
    bool isOpen() const;

    void upsertSnapshot(const std::string& pluginId, int32_t connectionId, const std::string& data);
    // The snapshot, the samples and log rows and their trims of one result in one transaction: one commit (one
    // sync of the disk) per result, and a reader never sees a snapshot without its samples. False when it failed
    // (logged); nothing of it is then stored.
    bool writeResult(const std::string& pluginId, int32_t connectionId, const PluginResultRows& rows);
    std::string snapshot(const std::string& pluginId, int32_t connectionId);

    void insertSample(const std::string& pluginId, int32_t connectionId, const std::string& series, double value,
                      const std::string& unit, const std::string& labels, double timestamp);
    // Runs on the first call and then once per kTrimEvery samples inserted for this plug-in and connection.
    void trimSamples(const std::string& pluginId, int32_t connectionId, double retentionSeconds);
    std::optional<PluginSample> latest(const std::string& pluginId, int32_t connectionId, const std::string& series);
    std::vector<PluginSample> range(const std::string& pluginId, int32_t connectionId, const std::string& series,
                                    double from, double to);
    // The rows of `range`, handed over one at a time instead of gathered, for a caller that bounds what it keeps (a
    // plug-in's Lua memory limit). `visit` may throw; the statement and the lock are released.
    void visitRange(const std::string& pluginId, int32_t connectionId, const std::string& series, double from,
                    double to, const SampleVisitor& visit);
    int32_t count(const std::string& pluginId, int32_t connectionId, const std::string& series);
    double avg(const std::string& pluginId, int32_t connectionId, const std::string& series, double since);
    double min(const std::string& pluginId, int32_t connectionId, const std::string& series, double since);
    double max(const std::string& pluginId, int32_t connectionId, const std::string& series, double since);

    void insertLog(const std::string& pluginId, int32_t connectionId, const PluginLogEntry& entry);
    void trimLogs(const std::string& pluginId, int32_t connectionId, int32_t keep);
    std::vector<PluginLogEntry> logs(const std::string& pluginId, int32_t connectionId, double from, double to);
    // The newest `limit` entries in the order they were written.
    std::vector<PluginLogEntry> latestLogs(const std::string& pluginId, int32_t connectionId, int32_t limit);
    // As `logs` and `latestLogs`, one row at a time; the newest come newest first, every entry for a negative limit.
    void visitLogs(const std::string& pluginId, int32_t connectionId, double from, double to, const LogVisitor& visit);
    void visitNewestLogs(const std::string& pluginId, int32_t connectionId, int32_t limit, const LogVisitor& visit);
    int32_t countLogs(const std::string& pluginId, int32_t connectionId);
    void clearLogs(const std::string& pluginId, int32_t connectionId);

    void clearPlugin(const std::string& pluginId);
    // Every row of every plug-in on one connection.
    void clearConnection(int32_t connectionId);

    // False when it failed; `error`, when given, then says why in a sentence for the script (a value too large, the
    // plug-in's keys or bytes at their limit).
    bool kvSet(int32_t connectionId, const std::string& pluginId, const std::string& key, const std::string& valueJson,
               std::string* error = nullptr);
    std::optional<std::string> kvGet(int32_t connectionId, const std::string& pluginId, const std::string& key);
    std::vector<std::string> kvList(int32_t connectionId, const std::string& pluginId);
    bool kvDelete(int32_t connectionId, const std::string& pluginId, const std::string& key);

private:
    // Callers hold mutex_ and have an open database.
    bool upsertSnapshotLocked(const std::string& pluginId, int32_t connectionId, const std::string& data);
    bool insertSampleLocked(const std::string& pluginId, int32_t connectionId, const PluginSample& sample);
    bool insertLogLocked(const std::string& pluginId, int32_t connectionId, const PluginLogEntry& entry);
    void trimSamplesLocked(const std::string& pluginId, int32_t connectionId, double retentionSeconds);
    void trimLogsLocked(const std::string& pluginId, int32_t connectionId, int32_t keep);
    std::string kvLimitError(int32_t connectionId, const std::string& pluginId, const std::string& key,
                             const std::string& valueJson);
    double aggregate(const char* function, const std::string& pluginId, int32_t connectionId,
                     const std::string& series, double since);

    sqlite3* db_ = nullptr;
    mutable std::mutex mutex_;
    // Sample inserts per plug-in and connection since the store opened: each pair trims on its own tenth sample,
    // whatever the others insert.
    std::map<std::pair<std::string, int32_t>, int32_t> sampleCounts_;
};

} // namespace ovrin
