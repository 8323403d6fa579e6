#pragma once

#include "app/platform/RetryBackoff.h"
#include "plugins/runtime/IPluginInstance.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace ovrin {

// The delay after a plug-in's failed runs: about 2 s, doubling per further failure, at most about 5 minutes.
inline constexpr BackoffPolicy kPluginBackoff{2000, 300000, 2.0, 0.25};

// The longest error text an instance keeps (its last error, each failed run): a script can raise a value of
// megabytes, and the history holds up to kDefaultCapacity of them.
inline constexpr size_t kMaxPluginErrorBytes = 4096;
// `text` cut to kMaxPluginErrorBytes at a character boundary, with a note of how much went.
std::string capPluginError(std::string text);

// The newest runs of one instance, newest first, with counts of the ok and failed runs it holds.
class PluginRunHistory final {
public:
    static constexpr size_t kDefaultCapacity = 64;

    // A capacity of 0 holds one run.
    explicit PluginRunHistory(size_t capacity = kDefaultCapacity);

    // Records a run now; the error text is kept for failed runs only, capped. The oldest run goes when full.
    void push(bool ok, const std::string& error);
    // The newest failed runs, newest first, at most `max`.
    std::vector<PluginRunRecord> failedRuns(size_t max) const;
    // Ok runs over all runs held; 1.0 when empty.
    double successRatio() const;
    size_t size() const { return records_.size(); }
    size_t capacity() const { return capacity_; }

private:
    size_t capacity_;
    std::deque<PluginRunRecord> records_;
    int32_t okRuns_ = 0;
    int32_t failedRuns_ = 0;
};

} // namespace ovrin
