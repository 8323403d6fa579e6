#pragma once

#include <string>

namespace ovrin {

// Why a connect failed, as the UI acts on it. The SSH layer reports a failure as a sentence that may begin with
// one of the markers below; this is the one place that knows them. Everything that reacts to a failure (the tab
// manager's password prompt, a key converter, a host-key warning) switches on `cause` instead of reading the text.
struct ConnectFailure {
    enum class Cause {
        NeedsPassword,       // payload: "user@host" to ask a password for
        PpkFormat,           // payload: the path of the PuTTY key
        HostKeyMismatch,     // payload: the sentence for the user
        HostKeyCheckFailed,  // payload: the sentence for the user
        Other,               // payload: the whole text
    };

    static constexpr const char* kNeedsPassword = "NEEDS_PASSWORD:";
    static constexpr const char* kPpkFormat = "PPK_FORMAT:";
    static constexpr const char* kHostKeyMismatch = "HOSTKEY_MISMATCH:";
    static constexpr const char* kHostKeyCheckFailed = "HOSTKEY_CHECK_FAILED:";

    Cause cause = Cause::Other;
    // The text after the marker; for Other the whole text.
    std::string payload;
    // The text as the SSH layer wrote it, marker included.
    std::string text;

    static ConnectFailure parse(const std::string& text);
    // The error text that `parse` reads back as this cause and payload (Other: the payload alone).
    static std::string compose(Cause cause, const std::string& payload);
};

} // namespace ovrin
