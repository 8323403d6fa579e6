#include "maintenance/SecretScrubber.h"

#include "app/platform/TextUtil.h"

#include <algorithm>
#include <cstring>

namespace ovrin {
namespace {

constexpr size_t kHeadBits = 1u << 16;

uint32_t headAt(std::string_view text, size_t at) {
    uint32_t head = 0;
    std::memcpy(&head, text.data() + at, sizeof head);
    return head;
}

size_t headSlot(uint32_t head) { return (head * 2654435761u) >> 16; }

} // namespace

SecretScrubber::SecretScrubber(const std::vector<std::string>& values) {
    for (const std::string& value : values) {
        if (value.size() < kMinValueBytes) continue;
        needles_.push_back(value);
        if (value.size() > kPrefixBytes) needles_.push_back(value.substr(0, kPrefixBytes));
        if (std::string encoded = percentEncode(value); encoded != value) {
            if (encoded.size() > kPrefixBytes) needles_.push_back(encoded.substr(0, kPrefixBytes));
            needles_.push_back(std::move(encoded));
        }
    }
    std::sort(needles_.begin(), needles_.end(),
              [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    needles_.erase(std::unique(needles_.begin(), needles_.end()), needles_.end());
    heads_.assign(kHeadBits, false);
    for (size_t i = 0; i < needles_.size(); ++i) {
        const uint32_t head = headAt(needles_[i], 0);
        byHead_[head].push_back(static_cast<uint32_t>(i));
        heads_[headSlot(head)] = true;
    }
}

std::string SecretScrubber::scrub(std::string_view text) const {
    std::string out(text);
    scrubInPlace(out);
    return out;
}

bool SecretScrubber::scrubInPlace(std::string& text) const {
    if (needles_.empty() || text.size() < kMinValueBytes) return false;
    const std::string_view in(text);
    std::string out;
    size_t copiedTo = 0;  // `in` up to here is in `out` already
    bool found = false;
    for (size_t at = 0; at + kMinValueBytes <= in.size();) {
        const uint32_t head = headAt(in, at);
        size_t matched = 0;
        if (heads_[headSlot(head)]) {
            if (const auto it = byHead_.find(head); it != byHead_.end()) {
                for (const uint32_t index : it->second) {
                    const std::string& needle = needles_[index];
                    if (in.compare(at, needle.size(), needle) == 0) {
                        matched = needle.size();
                        break;
                    }
                }
            }
        }
        if (matched == 0) {
            ++at;
            continue;
        }
        if (!found) out.reserve(in.size());
        found = true;
        out.append(in.substr(copiedTo, at - copiedTo));
        out += kTag;
        at += matched;
        copiedTo = at;
    }
    if (!found) return false;
    out.append(in.substr(copiedTo));
    text.swap(out);
    return true;
}

} // namespace ovrin
