// The questions a failed connect asks: a password, a key file's passphrase, and the conversion of a PuTTY key;
// and the secrets their answers hand to the next attempt.
#include "terminal/tabs/TabManager.h"

#include "app/platform/LogEscape.h"
#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "ssh/ConnectFailure.h"
#include "ssh/keys/PpkConvert.h"
#include "ssh/keys/PpkFile.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/tabs/PaneMessage.h"
#include "terminal/tabs/TerminalPane.h"

#include <spdlog/spdlog.h>

namespace ovrin {

namespace {

// Turns a failed connect into a question for the user and carries the answer into the next
// attempt. askForFailure picks the prompt, status text and coloured pane lines by the cause of the
// failure. Typed secrets wait in the pane's one-shot fields until handOverOneShotSecrets copies
// them into the hops and wipes them. The other methods serve the open prompt: whether its password
// can be saved, which connection it names, and converting a PuTTY key before connecting again.
constexpr const char* kRed = "\033[31m";
constexpr const char* kYellow = "\033[33m";
void say(TerminalPane& pane, const char* colour, const std::string& text) { writePaneMessage(pane, colour, text); }

// Why the prompt opens, worded by what the attempt tried: only a key that failed is called a failed key.
std::string passwordRequestSentence(const ConnectionProfile& profile, const std::string& target) {
    if (profile.authMethod == "password") return "Password required for " + target + ".";
    if (profile.authMethod == "agent") return "The SSH agent's keys were not accepted. Enter password to continue.";
    return "Key authentication failed. Enter password to continue.";
}

// What to change so that a key logs in next time; a password typed now logs in this time.
std::string loginAdvice(const ConnectionProfile& profile) {
    if (profile.authMethod == "agent") {
        // An id of 0 means the profile was never saved, so there are no settings to point to and
        // the advice is to save a connection first.
        const std::string save = profile.id == 0 ? "save a connection with a key file or a password"
                                                 : "give this connection a key file or a password in its settings";
        return "To log in with a key, start an SSH agent and add the key to it (ssh-add), or " + save +
               ". Or enter a password to log in this time.";
    }
    return "Check the key file in this connection's settings, or enter a password to log in this time.";
}

// The failures answered in the one password prompt.
bool asksForSecret(ConnectFailure::Cause cause) {
    using Cause = ConnectFailure::Cause;
    return cause == Cause::NeedsPassword || cause == Cause::PasswordRejected || cause == Cause::NeedsPassphrase ||
           cause == Cause::PassphraseRejected || cause == Cause::AuthenticationFailed;
}

// clear() alone would set the length to zero and leave the old characters in the buffer, so they
// are overwritten with zeros first. Assigning the same length needs no larger buffer, which keeps
// the zeros on top of the secret.
void forget(std::string& secret) {
    secret.assign(secret.size(), '\0');
    secret.clear();
}

} // namespace

// Returns true when a question was put to the user. Host key failures and other causes return
// false with the pane untouched, which leaves them to the caller.
bool TabManager::askForFailure(TerminalPane& pane, const ConnectFailure& failure, const ConnectionProfile& profile) {
    // Has to come before the askPassword and askKeyPassphrase calls below, since those causes
    // share one prompt. The PPK case has its own prompt and skips this.
    if (asksForSecret(failure.cause)) releasePasswordPromptFor(pane.paneId);
    switch (failure.cause) {
    case ConnectFailure::Cause::NeedsPassword:
        spdlog::info("SSH: asking for the password of {} (pane {})", escapeForLog(failure.payload), pane.paneId);
        prompts_.askPassword(pane.paneId, failure.payload);
        pane.statusMessage = "Password required";
        say(pane, kYellow, passwordRequestSentence(profile, failure.payload));
        return true;
    case ConnectFailure::Cause::PasswordRejected:
        // The prompt asks again, saying why; the pane keeps the sentence for after the prompt has gone.
        pane.statusMessage = failure.sentence();
        say(pane, kRed, pane.statusMessage);
        spdlog::info("SSH: asking for the password of {} again (pane {})", escapeForLog(failure.payload), pane.paneId);
        prompts_.askPassword(pane.paneId, failure.payload, pane.statusMessage);
        return true;
    case ConnectFailure::Cause::NeedsPassphrase:
        spdlog::info("SSH: asking for the passphrase of {} (pane {})", escapeForLog(failure.payload), pane.paneId);
        prompts_.askKeyPassphrase(pane.paneId, failure.payload);
        pane.statusMessage = "Passphrase required";
        say(pane, kYellow, failure.sentence() + " Enter it to continue.");
        return true;
    case ConnectFailure::Cause::PassphraseRejected:
        pane.statusMessage = failure.sentence();
        say(pane, kRed, pane.statusMessage);
        spdlog::info("SSH: asking for the passphrase of {} again (pane {})", escapeForLog(failure.payload),
                     pane.paneId);
        prompts_.askKeyPassphrase(pane.paneId, failure.payload, pane.statusMessage);
        return true;
    case ConnectFailure::Cause::PpkFormat:
        spdlog::info("SSH: offering to convert the PuTTY key {} (pane {})", escapeForLog(failure.payload), pane.paneId);
        // The payload depends on the cause: here it is the path of the key file, while for a
        // password it is the target the password belongs to.
        prompts_.askPpk(pane.paneId, failure.payload, ppkIsEncrypted(failure.payload));
        pane.statusMessage = "Key is in PuTTY PPK format";
        say(pane, kYellow, "Key file is in PuTTY PPK format. Use the conversion dialog to convert it to OpenSSH format.");
        return true;
    case ConnectFailure::Cause::AuthenticationFailed: {
        // Trying again does not start an agent or fix a key: the pane says what would, and a password can log
        // in this once.
        const std::string target = profile.username + "@" + profile.hostname;
        spdlog::info("SSH: key login failed for {} (pane {}); asking for a password", escapeForLog(target), pane.paneId);
        pane.statusMessage = failure.sentence();
        say(pane, kRed, pane.statusMessage);
        say(pane, kYellow, loginAdvice(profile));
        // The target is built from the profile as user@host, not taken from the payload as in the
        // cases above.
        prompts_.askPassword(pane.paneId, target);
        return true;
    }
    case ConnectFailure::Cause::HostKeyMismatch:
    case ConnectFailure::Cause::HostKeyCheckFailed:
    case ConnectFailure::Cause::Other:
        break;
    }
    return false;
}

void TabManager::handOverOneShotSecrets(TerminalPane& pane, std::vector<HopConfig>& hops) {
    // The typed password goes to the last hop alone; the hops before it keep their own login
    // method.
    if (!pane.oneShotPassword.empty() && !hops.empty()) {
        hops.back().password = pane.oneShotPassword;
        hops.back().authMethod = "password";
        // A typed password is what this attempt logs in with, also for a connection that uses the agent.
        hops.back().useAgent = false;
    }
    if (!pane.oneShotKeyPassphrase.empty() && !hops.empty()) {
        // The last hop is the default, replaced by a hop whose key path equals the one the
        // passphrase was typed for. With hops A (key a) and B (key b), path a gives the passphrase
        // to A; an empty path, or one that matches neither, gives it to B.
        HopConfig* target = &hops.back();
        for (auto& hop : hops)
            if (!pane.oneShotKeyPath.empty() && hop.keyPath == pane.oneShotKeyPath) target = &hop;
        target->keyPassphrase = pane.oneShotKeyPassphrase;
    }
    // Wiped whether or not a hop took them, even with an empty hop list, so a typed secret serves
    // one attempt and a later one has to ask again.
    forget(pane.oneShotPassword);
    forget(pane.oneShotKeyPassphrase);
    pane.oneShotKeyPath.clear();
}

bool TabManager::promptCanSavePassword() {
    const TabPrompts::PasswordPrompt* prompt = prompts_.password();
    // Passwords and key passphrases come through the same prompt object, told apart by its secret
    // field; saving is offered for passwords alone.
    if (!prompt || prompt->secret != TabPrompts::Secret::Password) return false;
    const TerminalPane* pane = findTerminalPane(prompt->paneId);
    return pane && canSaveConnectionPassword(connections_, credentials_, pane->profileId);
}

bool TabManager::promptSavesByDefault() {
    const TabPrompts::PasswordPrompt* prompt = prompts_.password();
    if (!prompt || prompt->secret != TabPrompts::Secret::Password) return false;
    const TerminalPane* pane = findTerminalPane(prompt->paneId);
    try {
        // The null test comes first, so if the database read throws, pane is known to be set and
        // the handler can log its id. A failed read counts as no saved password.
        return pane && hasSavedLoginPassword(connections_, pane->profileId);
    } catch (const std::exception& e) {
        spdlog::warn("SSH: could not read the profile of pane {}: {}", pane->paneId, escapeForLog(e.what()));
        return false;
    }
}

std::string TabManager::promptConnectionName() const {
    const TabPrompts::PasswordPrompt* prompt = prompts_.password();
    const TerminalPane* pane = prompt ? findTerminalPane(prompt->paneId) : nullptr;
    if (!pane) return {};
    // Decided before the database is asked, because a quick connect has no saved record to take a
    // name from.
    if (pane->profileId <= 0) return "Quick connect";
    try {
        const auto profile = connections_.getProfile(pane->profileId);
        if (!profile) return {};
        return profile->name.empty() ? profile->hostname : profile->name;
    } catch (const std::exception& e) {
        // The prompt is still worth showing without the name.
        spdlog::warn("SSH: could not read the profile of pane {}: {}", pane->paneId, escapeForLog(e.what()));
        return {};
    }
}

std::string TabManager::ppkPromptFileName() const {
    const TabPrompts::PpkPrompt* prompt = prompts_.ppk();
    return prompt ? prompt->fileName() : std::string();
}

void TabManager::convertPpkAndRetry(const std::string& passphrase) {
    const TabPrompts::PpkPrompt* prompt = prompts_.ppk();
    if (!prompt) return;
    // Removes the message of an earlier try, so that a wrong passphrase reported before does not
    // stay next to the new result.
    prompts_.setPpkError({});
    const PpkConvertResult result = convertPpkFile(prompt->keyPath, passphrase, "");
    if (!result.ok) {
        spdlog::warn("SSH: converting the PuTTY key {} failed: {}", escapeForLog(prompt->keyPath),
                     escapeForLog(result.message));
        // The prompt stays open with the reason in it, so the user can enter another passphrase;
        // the pane does not reconnect.
        prompts_.setPpkError(result.message);
        return;
    }
    spdlog::info("SSH: converted the PuTTY key {} to {}", escapeForLog(prompt->keyPath),
                 escapeForLog(result.privateKeyPath));
    // Copied while the prompt is still open: closePpk ends it, and the prompt pointer is not used
    // after that call.
    const uint32_t paneId = prompt->paneId;
    prompts_.closePpk();
    TerminalPane* pane = findTerminalPane(paneId);
    if (!pane) return;
    // Points the saved profile at the new file, so later connects use the converted key. If the
    // profile is gone, nothing is stored and the retry still runs.
    if (auto profile = connections_.getProfile(pane->profileId)) {
        profile->keyPath = result.privateKeyPath;
        connections_.updateProfile(*profile);
        spdlog::info("SSH: profile {} now uses the key {}", profile->id, escapeForLog(result.privateKeyPath));
    }
    // The converted key is locked with the same passphrase; this one attempt gets it without asking again.
    if (!passphrase.empty()) {
        pane->oneShotKeyPassphrase = passphrase;
        // handOverOneShotSecrets compares this path with each hop's key path, so it has to be the
        // converted file's path, not that of the PuTTY file.
        pane->oneShotKeyPath = result.privateKeyPath;
    }
    connectAfterPrompt(*pane);
}

} // namespace ovrin
