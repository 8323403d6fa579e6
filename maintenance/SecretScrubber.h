#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ovrin {

// Removes, by value, the secrets the program holds (saved passwords and passphrases, object-storage secret keys,
// webhook addresses and header values, plug-in values) from a text that is about to leave the machine. Patterns
// find what looks like a secret; this finds what is one, wherever it was written (a plug-in's print, a URL, a
// frame). Each value is looked for whole, by its first kPrefixBytes bytes (a value cut by a line limit or a
// truncation leaves its start behind), and in its percent-encoded form. Immutable once made: safe to share between
// threads.
class SecretScrubber final {
public:
    // Values shorter than this are skipped: a two- or three-letter value ("ok", "yes", a port) is found in every
    // text, and scrubbing it would wreck the document while protecting little.
    static constexpr size_t kMinValueBytes = 4;
    static constexpr size_t kPrefixBytes = 12;
    static constexpr std::string_view kTag = "[REDACTED-VALUE]";

    SecretScrubber() = default;
    explicit SecretScrubber(const std::vector<std::string>& values);

    bool empty() const { return needles_.empty(); }
    // `text` with every occurrence of every value replaced by kTag; where several start at one place, the longest
    // (a whole value before its prefix).
    std::string scrub(std::string_view text) const;
    // In place; false when nothing was found.
    bool scrubInPlace(std::string& text) const;

private:
    // Longest first, so a whole value goes before its own prefix could leave the rest of it behind.
    std::vector<std::string> needles_;
    // The needles by their first four bytes, longest first in each list: the text is read once, whatever the number
    // of values (a plug-in may keep thousands), at the cost of one look-up per byte.
    std::unordered_map<uint32_t, std::vector<uint32_t>> byHead_;
    // One bit per hash of a head: most positions of a text start no needle, and are passed over without a look-up.
    std::vector<bool> heads_;
};

} // namespace ovrin
