/*
 * Cuts over-long error texts and keeps a bounded run history whose two counters change with every
 * record added or dropped, so the success ratio needs no walk over it.
 */
#include "plugins/runtime/PluginHealth.h"

#include <algorithm>

namespace ovrin {

std::string capPluginError(std::string text) {
    if (text.size() <= kMaxPluginErrorBytes) return text;
    const size_t cut = text.size();
    // text[end] is the first byte dropped: a three-byte character at 4095 to 4097 moves `end` back
    // to 4095.
    size_t end = kMaxPluginErrorBytes;
    // Back to the start of a UTF-8 sequence, so the kept text stays valid where the original was.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    text += "\u2026 (" + std::to_string(cut - end) + " bytes cut)";
    return text;
}

PluginRunHistory::PluginRunHistory(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

void PluginRunHistory::push(bool ok, const std::string& error) {
    // The capacity is at least 1, so a full history has a last record; its count must drop while
    // that record still exists.
    if (records_.size() >= capacity_) {
        (records_.back().ok ? okRuns_ : failedRuns_) -= 1;
        records_.pop_back();
    }
    PluginRunRecord record;
    record.at = std::chrono::system_clock::now();
    record.ok = ok;
    if (!ok) record.error = capPluginError(error);
    records_.push_front(std::move(record));
    (ok ? okRuns_ : failedRuns_) += 1;
}

std::vector<PluginRunRecord> PluginRunHistory::failedRuns(size_t max) const {
    std::vector<PluginRunRecord> failed;
    for (const PluginRunRecord& record : records_) {
        if (failed.size() >= max) break;
        if (!record.ok) failed.push_back(record);
    }
    return failed;
}

double PluginRunHistory::successRatio() const {
    const int32_t total = okRuns_ + failedRuns_;
    return total == 0 ? 1.0 : static_cast<double>(okRuns_) / total;
}

} // namespace ovrin
