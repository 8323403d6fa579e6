#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ovrin {

// The secrets the program holds, as a report must not carry them.
struct HeldSecrets {
    // Saved passwords and key passphrases, object-storage secret keys, webhook addresses and header values: found
    // whole, in every encoded form, and by any run of SecretScrubber::kMinRunBytes or more of their characters (a
    // secret split over two log lines, or cut by a line limit).
    std::vector<std::string> credentials;
    // Values stored by plug-ins, which may hold a secret or may be ordinary text: found whole and in every encoded
    // form, and by their first SecretScrubber::kPrefixBytes bytes. A run of them is not enough: their pieces are
    // too often ordinary words.
    std::vector<std::string> values;

    bool empty() const { return credentials.empty() && values.empty(); }
};

// Removes, by value, the secrets the program holds from a text that is about to leave the machine. Patterns find
// what looks like a secret; this finds what is one, wherever it was written (a plug-in's print, a URL, a frame) and
// however it was encoded on the way: Base64 and Base64url (also inside a longer encoded text, such as the
// "user:password" of a Basic header), percent-encoding, JSON string escapes and the log's own escapes. Immutable
// once made: safe to share between threads.
class SecretScrubber final {
public:
    // Values shorter than this are skipped: a two- or three-letter value ("ok", "yes", a port) is found in every
    // text, and scrubbing it would wreck the document while protecting little.
    static constexpr size_t kMinValueBytes = 4;
    // A run of a credential this long is a piece of it, not a word it shares with the text: "a run of 8 of its
    // characters" means a substring of the secret of 8 bytes or more, never 8 letters drawn from it.
    static constexpr size_t kMinRunBytes = 8;
    static constexpr size_t kPrefixBytes = 12;
    static constexpr std::string_view kTag = "[REDACTED-VALUE]";

    SecretScrubber() = default;
    explicit SecretScrubber(const HeldSecrets& secrets);

    bool empty() const { return needles_.empty() && pieces_.empty(); }
    // `text` with every occurrence replaced by kTag; where several start at one place, the longest.
    std::string scrub(std::string_view text) const;
    // In place; false when nothing was found.
    bool scrubInPlace(std::string& text) const;

    // Every form a value may be written in, the value itself first. Exposed for the tests.
    static std::vector<std::string> encodedForms(std::string_view value);

private:
    void addWhole(std::string needle);
    void addRuns(const std::string& form, size_t from);
    // The longest needle or run of a credential that starts at `at`; 0 when none.
    size_t matchAt(std::string_view text, size_t at) const;

    // Whole values (and prefixes of plug-ins' values), longest first, and by their first four bytes.
    std::vector<std::string> needles_;
    std::unordered_map<uint32_t, std::vector<uint32_t>> byHead_;
    // The forms of the credentials whose runs count, and each run's first kMinRunBytes bytes: where in which form
    // it starts. A run found by its start is followed as far as it goes.
    struct Piece {
        uint32_t form;
        uint32_t offset;
    };
    std::vector<std::string> forms_;
    std::unordered_map<uint64_t, std::vector<Piece>> pieces_;
    // One bit per hash of a four-byte head (needles and pieces): most positions of a text start none, and are
    // passed over without a look-up.
    std::vector<bool> heads_;
};

} // namespace ovrin
