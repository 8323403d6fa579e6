#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace ovrin {

// Why a connect failed, as the UI acts on it. The SSH layer reports a failure as a sentence that may begin with
// one of the markers below; this is the one place that knows them. Everything that reacts to a failure (the tab
// manager's password prompt, a key converter, a host-key warning) switches on `cause` instead of reading the text,
// and what the user reads comes from sentence(), never from the text itself.
struct ConnectFailure {
    enum class Cause {
        NeedsPassword,       // payload: "user@host" to ask a password for
        PasswordRejected,    // payload: "user@host" whose password the server refused
        PpkFormat,           // payload: the path of the PuTTY key
        NeedsPassphrase,     // payload: the path of the encrypted key file no passphrase was given for
        PassphraseRejected,  // payload: the path of the key file the given passphrase did not unlock
        HostKeyMismatch,     // payload: HostKeyFacts (see composeHostKey)
        HostKeyCheckFailed,  // payload: HostKeyFacts
        // payload: the sentence. The agent or the key file could not log in (no agent, no key, a key the server
        // refused): trying again without the user changing something gives the same answer.
        AuthenticationFailed,
        Other,               // payload: the whole text
    };

    // What the SSH layer knew when it refused a host key.
    struct HostKeyFacts {
        std::string entry;               // the host as known_hosts names it: "host", or "[host]:port"
        std::string knownFingerprint;    // "SHA256:..." of the key on file (each led by its type when the server
                                         // offered a type not on file); empty when unknown
        std::string offeredFingerprint;  // "SHA256:..." of the key the server offered (led by its type in that
                                         // case); empty when none
        std::string knownHostsPath;
        int line = 0;                    // 1-based line of the entry on file; 0 when unknown
    };

    static constexpr const char* kNeedsPassword = "NEEDS_PASSWORD:";
    static constexpr const char* kPasswordRejected = "PASSWORD_REJECTED:";
    static constexpr const char* kPpkFormat = "PPK_FORMAT:";
    static constexpr const char* kNeedsPassphrase = "NEEDS_PASSPHRASE:";
    static constexpr const char* kPassphraseRejected = "PASSPHRASE_REJECTED:";
    static constexpr const char* kHostKeyMismatch = "HOSTKEY_MISMATCH:";
    static constexpr const char* kHostKeyCheckFailed = "HOSTKEY_CHECK_FAILED:";
    static constexpr const char* kAuthenticationFailed = "AUTH_FAILED:";

    Cause cause = Cause::Other;
    // The text after the marker; for Other the whole text.
    std::string payload;
    // The text as the SSH layer wrote it, marker included.
    std::string text;

    static ConnectFailure parse(const std::string& text);
    // The error text that `parse` reads back as this cause and payload (Other: the payload alone).
    static std::string compose(Cause cause, const std::string& payload);
    static std::string composeHostKey(Cause cause, const HostKeyFacts& facts);
    // The error text of a failed connect, for `parse`: an AuthenticationError gets its marker, anything else is
    // its own text. Callers that only show the text use what() as it is.
    static std::string describe(const std::exception& e);
    // The facts of a host-key cause; empty for other causes and for a payload that names no host.
    std::optional<HostKeyFacts> hostKeyFacts() const;
    // How the failure counts, for the log: a question for the user (a password or passphrase to type, a PuTTY key
    // to convert) is no error; a login the server or the key refused is a warning; the rest (no route, a host key
    // that does not match, anything unknown) is a failed connection.
    enum class Outcome { Question, Refused, Failed };
    Outcome outcome() const;
    // What the user reads: whole sentences, never a marker. The password causes name the target only; the tab
    // manager words those by what was tried. The passphrase causes name the key file.
    std::string sentence() const;
};

// Authentication that the agent or the key file could not complete, thrown with the plain sentence (no marker), so
// every caller can show what() as it is; ConnectFailure::describe turns it into Cause::AuthenticationFailed.
class AuthenticationError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace ovrin
