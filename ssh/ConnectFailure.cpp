/*
 * Carries the reason for a failed connect through plain text and back. compose puts a cause's
 * marker before its payload, and parse finds the marker again and splits the two. A host-key
 * payload is itself made of lines, written by composeHostKey and read back by hostKeyFacts.
 * outcome and sentence then work from the parsed cause and payload, so they depend on parse having
 * run on the full text.
 */
#include "ssh/ConnectFailure.h"

#include <cstdlib>
#include <sstream>
#include <utility>

namespace ovrin {

namespace {

struct Marker {
    ConnectFailure::Cause cause;
    const char* prefix;
};

// parse and compose both read this table. A cause without a row here is composed without a marker
// and comes back as Other. No prefix begins another, so the order of the rows does not matter.
constexpr Marker kMarkers[] = {
    {ConnectFailure::Cause::NeedsPassword, ConnectFailure::kNeedsPassword},
    {ConnectFailure::Cause::PasswordRejected, ConnectFailure::kPasswordRejected},
    {ConnectFailure::Cause::PpkFormat, ConnectFailure::kPpkFormat},
    {ConnectFailure::Cause::NeedsPassphrase, ConnectFailure::kNeedsPassphrase},
    {ConnectFailure::Cause::PassphraseRejected, ConnectFailure::kPassphraseRejected},
    {ConnectFailure::Cause::HostKeyMismatch, ConnectFailure::kHostKeyMismatch},
    {ConnectFailure::Cause::HostKeyCheckFailed, ConnectFailure::kHostKeyCheckFailed},
    {ConnectFailure::Cause::AuthenticationFailed, ConnectFailure::kAuthenticationFailed},
};

// Host-key facts travel as "name=value" lines after the marker: the exception that carries them is text, and a
// line per fact keeps a fingerprint or a path with any other character intact.
constexpr const char* kEntry = "entry=";
constexpr const char* kKnown = "known=";
constexpr const char* kOffered = "offered=";
constexpr const char* kFile = "file=";
constexpr const char* kLine = "line=";

// Leaves `out` as it was unless the line begins with `name`; "line=12" taken with "line=" gives
// "12".
bool take(const std::string& line, const char* name, std::string& out) {
    const std::string prefix = name;
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    out = line.substr(prefix.size());
    return true;
}

// Empty when HOME is unset or empty; removeCommand then names whatever file it was given.
std::string defaultKnownHostsPath() {
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) + "/.ssh/known_hosts" : std::string();
}

std::string whereOnFile(const ConnectFailure::HostKeyFacts& f) {
    if (f.knownHostsPath.empty()) return "the known_hosts file";
    if (f.line > 0) return "line " + std::to_string(f.line) + " of " + f.knownHostsPath;
    return f.knownHostsPath;
}

// The quotes keep a shell from reading the brackets of an entry such as "[box]:2222" as a pattern.
// Without -f, ssh-keygen edits the user's default file, so any other path has to be named.
std::string removeCommand(const ConnectFailure::HostKeyFacts& f) {
    std::string command = "ssh-keygen -R \"" + f.entry + "\"";
    if (!f.knownHostsPath.empty() && f.knownHostsPath != defaultKnownHostsPath())
        command += " -f \"" + f.knownHostsPath + "\"";
    return command;
}

std::string mismatchSentence(const ConnectFailure::HostKeyFacts& f) {
    const std::string known = f.knownFingerprint.empty() ? "an unknown key" : f.knownFingerprint;
    const std::string offered = f.offeredFingerprint.empty() ? "no key" : f.offeredFingerprint;
    return "The host key of " + f.entry + " has changed: " + whereOnFile(f) + " holds " + known +
           ", but the server offered " + offered +
           ". The connection was refused before logging in, because someone may be posing as the server. If you "
           "know its key was replaced, remove the old entry with " + removeCommand(f) + " and connect again.";
}

std::string checkFailedSentence(const ConnectFailure::HostKeyFacts& f) {
    const std::string offered = f.offeredFingerprint.empty() ? "none offered" : f.offeredFingerprint;
    return "The host key of " + f.entry + " (" + offered + ") could not be checked against " + whereOnFile(f) +
           ", so the connection was refused before logging in. Check that the file can be read.";
}

} // namespace

ConnectFailure ConnectFailure::parse(const std::string& text) {
    for (const auto& marker : kMarkers) {
        const std::string prefix = marker.prefix;
        // A text shorter than the prefix simply compares unequal. "NEEDS_PASSWORD:ann@box" gives
        // NeedsPassword with the payload "ann@box", and the full text is kept beside it.
        if (text.compare(0, prefix.size(), prefix) == 0) return {marker.cause, text.substr(prefix.size()), text};
    }
    return {Cause::Other, text, text};
}

std::string ConnectFailure::compose(Cause cause, const std::string& payload) {
    for (const auto& marker : kMarkers)
        if (marker.cause == cause) return marker.prefix + payload;
    return payload;
}

// The exception must arrive by reference to its original object, since a copy made as
// std::exception would lose the type tested here. Other exceptions pass unchanged, so a marker
// already in their text still reaches parse.
std::string ConnectFailure::describe(const std::exception& e) {
    if (dynamic_cast<const AuthenticationError*>(&e)) return compose(Cause::AuthenticationFailed, e.what());
    return e.what();
}

std::string ConnectFailure::composeHostKey(Cause cause, const HostKeyFacts& f) {
    return compose(cause, std::string(kEntry) + f.entry + "\n" + kKnown + f.knownFingerprint + "\n" + kOffered +
                              f.offeredFingerprint + "\n" + kFile + f.knownHostsPath + "\n" + kLine +
                              std::to_string(f.line));
}

std::optional<ConnectFailure::HostKeyFacts> ConnectFailure::hostKeyFacts() const {
    if (cause != Cause::HostKeyMismatch && cause != Cause::HostKeyCheckFailed) return std::nullopt;
    HostKeyFacts facts;
    std::istringstream in(payload);
    std::string line, lineNumber;
    while (std::getline(in, line)) {
        // The chain stops at the first name that fits. Lines may come in any order, an unknown one
        // is ignored, and a repeated name keeps its last value.
        take(line, kEntry, facts.entry) || take(line, kKnown, facts.knownFingerprint) ||
            take(line, kOffered, facts.offeredFingerprint) || take(line, kFile, facts.knownHostsPath) ||
            take(line, kLine, lineNumber);
    }
    // Both host-key sentences are built around the host, so facts without one count as none.
    if (facts.entry.empty()) return std::nullopt;
    // atoi gives 0 for a missing or non-numeric value, which is also the mark of an unknown line.
    facts.line = std::atoi(lineNumber.c_str());
    return facts;
}

ConnectFailure::Outcome ConnectFailure::outcome() const {
    // Every cause is listed and there is no default label, so a compiler can warn when a new cause
    // is not sorted here.
    switch (cause) {
    case Cause::NeedsPassword:
    case Cause::NeedsPassphrase:
    case Cause::PpkFormat: return Outcome::Question;
    case Cause::PasswordRejected:
    case Cause::PassphraseRejected:
    case Cause::AuthenticationFailed: return Outcome::Refused;
    case Cause::HostKeyMismatch:
    case Cause::HostKeyCheckFailed:
    case Cause::Other: break;
    }
    return Outcome::Failed;
}

std::string ConnectFailure::sentence() const {
    switch (cause) {
    case Cause::NeedsPassword: return "A password is needed to log in as " + payload + ".";
    case Cause::PasswordRejected: return "The password for " + payload + " was rejected by the server.";
    case Cause::PpkFormat:
        // The suggested output adds a suffix to the whole path: "/k/id.ppk" becomes
        // "/k/id.ppk.openssh", so the original key is not overwritten.
        return "The key file " + payload +
               " is in PuTTY's PPK format, which cannot be used here. Convert it to an OpenSSH key (for example "
               "puttygen \"" + payload + "\" -O private-openssh -o \"" + payload +
               ".openssh\") and choose the converted file for this connection.";
    case Cause::NeedsPassphrase: return "The key file " + payload + " is protected by a passphrase.";
    case Cause::PassphraseRejected: return "The passphrase does not unlock the key file " + payload + ".";
    case Cause::HostKeyMismatch:
    case Cause::HostKeyCheckFailed:
        if (const auto facts = hostKeyFacts())
            return cause == Cause::HostKeyMismatch ? mismatchSentence(*facts) : checkFailedSentence(*facts);
        // Reached when the payload names no host; the reader then gets the payload as it came.
        return payload;
    case Cause::AuthenticationFailed:
    case Cause::Other: break;
    }
    return payload;
}

} // namespace ovrin
