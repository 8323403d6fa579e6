// Connecting panes: the pane factory, the one connect entry every path goes through, the completion of the
// connector's results on the UI thread, the password prompt's answer, and the reconnect schedule.
#include "terminal/tabs/TabManager.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/MainLoopWake.h"
#include "app/platform/LogEscape.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "ssh/ConnectFailure.h"
#include "ssh/JumpHostChain.h"
#include "ssh/SshChannel.h"
#include "ssh/SshSession.h"
#include "ssh/SshTransport.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalKeyInput.h"
#include "connections_ui/ssh/ProfileJumpSource.h"
#include "terminal/tabs/PaneMessage.h"
#include "terminal/tabs/PluginPanelState.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ovrin {

namespace {

// Takes a pane from a connect request to a live SSH session and, when that session has to be made
// again, through the back-off. startConnect builds the hop chain and hands it to connector_; a
// later tickReconnections collects the result, and handleConnectCompletion either wires the
// session or passes the failure on to a prompt, a message or the next attempt. pane.state carries
// the path: ReconnectPending marks a reconnect both when the attempt starts and when it completes,
// so callers set it beforehand. pendingProfile holds the profile in between, and VPN or password
// answers come back in through connectConfirmedPane and connectAfterPrompt.
constexpr const char* kRed = "\033[31m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kConnectAgain = "Not connected. Press Enter to connect again.";
constexpr const char* kVpnWait = "Waiting: this connection requires a VPN and none is detected.";
constexpr const char* kVpnDeclined = "Not connected: this connection requires a VPN and none is detected.";

using SteadyClock = std::chrono::steady_clock;

// The steady-clock seconds since the pane's countdown was last counted, at most one capped step.
double countdownElapsed(const TerminalPane& pane, SteadyClock::time_point now) {
    // A default time_point means no countdown was stamped yet, so nothing is taken off.
    if (pane.countdownCountedAt == SteadyClock::time_point{}) return 0;
    const double elapsed = std::chrono::duration<double>(now - pane.countdownCountedAt).count();
    // The cap means a long gap between loop turns shortens the countdown by one step at most.
    // tickReconnect and secondsUntilReconnectDue both measure through here, so the wait they work
    // out agrees.
    return std::clamp(elapsed, 0.0, TabManager::kMaxCountdownStepSeconds);
}

// A prompt is not an error and a refused login is the user's to fix: the log's levels say which is which.
void logConnectFailure(uint32_t paneId, const ConnectFailure& failure) {
    switch (failure.outcome()) {
    case ConnectFailure::Outcome::Question:
        // The prompt that follows logs what it asks for; nothing went wrong yet.
        spdlog::debug("SSH: pane {} needs the user's answer before it can log in", paneId);
        break;
    case ConnectFailure::Outcome::Refused:
        spdlog::warn("SSH: login refused for pane {}: {}", paneId, escapeForLog(failure.sentence()));
        break;
    case ConnectFailure::Outcome::Failed:
        spdlog::error("SSH: connection failed for pane {}: {}", paneId, escapeForLog(failure.sentence()));
        break;
    }
}

void writeLine(TerminalPane& pane, const char* colour, const std::string& text) { writePaneMessage(pane, colour, text); }

// Whole seconds the pane's running connect has waited; 0 before its worker started.
long long secondsWaited(const TerminalPane& pane, SteadyClock::time_point now) {
    // The order of the tests matters: an unset start or one later than now gives 0 instead of a
    // huge or negative wait.
    if (pane.connectStartedAt == SteadyClock::time_point{} || now < pane.connectStartedAt) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(now - pane.connectStartedAt).count();
}

// "Connecting..." for the first second, then with the time waited: "Connecting... 12s", "Connecting... 5m 49s",
// "Connecting... 1h 02m". A host that takes the connection and never answers is given no time-out, so the user
// sees that the wait goes on and can stop it.
std::string connectingLine(long long seconds, const std::string& counter) {
    std::string line = "Connecting...";
    if (seconds >= 3600) {
        // 3725 s is 62 full minutes, and 62 % 60 leaves 2, padded to "1h 02m". Seconds are dropped
        // from the first hour on.
        const long long minutes = seconds / 60 % 60;
        line += " " + std::to_string(seconds / 3600) + "h " + (minutes < 10 ? "0" : "") + std::to_string(minutes) + "m";
    } else if (seconds >= 60) {
        // Seconds are not padded here: 65 s reads "1m 5s".
        line += " " + std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s";
    } else if (seconds >= 1) {
        line += " " + std::to_string(seconds) + "s";
    }
    return counter.empty() ? line : line + " " + counter;
}

} // namespace

bool TabManager::vpnMissingFor(const ConnectionProfile& profile) const {
    // With no vpnState_ callback set, no profile is held back. With one, any state other than 2
    // counts as missing.
    return profile.requireVpn && vpnState_ && vpnState_() != 2;
}

// The emulator, key input and scrollback have to exist before startConnect, which writes its
// errors into the emulator. A start that fails or is held for the VPN still returns a pane, so the
// message has a place to be read.
std::unique_ptr<TerminalPane> TabManager::createPane(const ConnectionProfile& profile) {
    auto pane = std::make_unique<TerminalPane>();
    pane->paneId = nextPaneId_++;
    pane->profileId = profile.id;
    pane->emulator = std::make_unique<TerminalEmulator>(24, 80);
    pane->keyInput = std::make_unique<TerminalKeyInput>(pane->emulator.get());
    pane->scrollback = std::make_unique<Scrollback>(settings_.getInt("terminal.scrollback_lines"));
    pane->emulator->setScrollback(pane->scrollback.get());
    // The callback keeps a plain pointer to the pane. The pane owns the emulator that holds the
    // callback, and moving the unique_ptr does not move the pane itself, so the pointer stays
    // valid.
    TerminalPane* raw = pane.get();
    pane->emulator->setBellCallback([raw] { raw->bellFlash = 0.1f; });
    // Has to be set before startConnect, or a connect the user just confirmed would be held for
    // the VPN again. The test for 0 keeps a profile with id 0 from matching the idle value of
    // vpnConfirmedProfileId_.
    pane->vpnConfirmed = vpnConfirmedProfileId_ != 0 && vpnConfirmedProfileId_ == profile.id;
    openStoredPluginPanels(*pane->pluginViewData, settings_, profile.id);
    startConnect(*pane, profile);
    applyTerminalSettings(*pane);
    return pane;
}

// True means a worker took the attempt and its result will come through handleConnectCompletion.
// False means the pane was held for the VPN or already shows why it did not start, so callers need
// not report it again.
bool TabManager::startConnect(TerminalPane& pane, const ConnectionProfile& profile) {
    // Read before anything below changes the state. It picks the wording and the state a failed
    // start ends in: ReconnectFailed for a reconnect, Disconnected for a first connect.
    const bool reconnect = pane.state == TerminalPane::ReconnectPending;
    const int failedState = reconnect ? TerminalPane::ReconnectFailed : TerminalPane::Disconnected;
    // Tested before the jump chain is resolved, so a held pane looks up no hops and starts no
    // worker.
    if (vpnMissingFor(profile) && !pane.vpnConfirmed) {
        holdPaneForVpn(pane, profile);
        return false;
    }
    std::vector<HopConfig> hops;
    try {
        ProfileJumpSource source(connections_, credentials_);
        // Resolving the chain can throw; the catch below turns that into a message in the pane, so
        // no exception reaches the loop turn or the tab being opened.
        hops = resolveJumpChain(toJumpProfile(profile), source);
        for (auto& hop : hops) hop.keyPath = expandUserPath(hop.keyPath);
    } catch (const std::exception& e) {
        const std::string message = e.what();
        pane.state = failedState;
        if (reconnect) {
            spdlog::error("Reconnect: jump chain resolution failed: {}", escapeForLog(message));
            pane.statusLine = "Reconnection failed: " + message;
            // The old session's last line may not have ended, so the message starts on a fresh
            // one.
            pane.emulator->write("\r\n");
            writeLine(pane, kRed, "Reconnection failed: " + message);
        } else {
            spdlog::error("SSH: chain resolution failed: {}", escapeForLog(message));
            pane.statusMessage = message;
            writeLine(pane, kRed, message);
        }
        return false;
    }
    // Needs the finished hop list, so it comes after the chain is resolved and before the hops are
    // moved into the connector.
    handOverOneShotSecrets(pane, hops);
    // Stored before the worker starts: handleConnectCompletion treats a result without a pending
    // profile as an error.
    pane.pendingProfile = profile;
    // A reconnect keeps ReconnectPending while its worker runs; switching it to Connecting would
    // make handleConnectCompletion take the result for a first connect and skip the back-off.
    if (!reconnect) {
        pane.state = TerminalPane::Connecting;
        pane.statusLine = "Connecting...";
    } else {
        bus_.publish(Events::SessionReconnecting{std::to_string(pane.paneId), pane.reconnectAttempts + 1});
    }
    std::string error;
    pane.connectStartedAt = SteadyClock::now();
    // On refusal no result will follow, so the pending profile is dropped and the pane leaves its
    // waiting state here. Left in ReconnectPending, it would be started again on the next tick.
    if (!connector_.start(pane.paneId, std::move(hops), reconnect, error)) {
        pane.pendingProfile.reset();
        pane.state = failedState;
        if (!reconnect) pane.statusLine.clear();
        pane.statusMessage = "Could not start the connection: " + error;
        writeLine(pane, kRed, pane.statusMessage);
        return false;
    }
    return true;
}

void TabManager::wireConnectedSession(TerminalPane& pane, PaneConnector::Result& result) {
    // Whatever the pane still holds goes to the closer before the new session takes its place.
    closer_.close(std::move(pane.transport), std::move(pane.channel), std::move(pane.chain));
    pane.channel = std::move(result.channel);
    pane.chain = std::move(result.chain);
    // The transport gets plain pointers into the chain and the channel, so both must already
    // belong to the pane, and they have to be handed to the closer together with it.
    pane.transport = std::make_unique<SshTransport>(&pane.chain->lastSession(), pane.channel.get(),
                                                    pane.chain->socket());
    // Set before start(), so that data arriving right away already wakes the main loop.
    pane.transport->setWakeHook([](SshTransport::Wake wake) {
        MainLoopWake::request(wake == SshTransport::Wake::InboundData ? MainLoopWake::Source::SshData
                                                                      : MainLoopWake::Source::SshExec);
    });
    pane.transport->start();
    pane.connected = true;
    SshTransport* transport = pane.transport.get();
    const uint32_t paneId = pane.paneId;
    // The callback holds the transport as a plain pointer; stopPaneSession clears it before giving
    // the transport away. Typed bytes go to this pane's host first, then to forwardBroadcastInput,
    // which decides whether other panes get a copy.
    pane.emulator->setOutputCallback([this, transport, paneId](const char* bytes, size_t length) {
        transport->send(bytes, length);
        forwardBroadcastInput(paneId, bytes, length);
    });
    // The emulator may have been resized while the connect ran, so the host is told its present
    // size.
    transport->requestResize(pane.emulator->cols(), pane.emulator->rows());
}

void TabManager::handleReconnectFailure(TerminalPane& pane, const std::string& error,
                                        const ConnectionProfile& profile) {
    const ConnectFailure failure = ConnectFailure::parse(error);
    // A password to type is a question, not a failure; what the log says is the sentence the pane shows.
    if (failure.outcome() == ConnectFailure::Outcome::Question)
        spdlog::info("SSH: Reconnect attempt {} for pane {} needs an answer: {}", pane.reconnectAttempts + 1,
                     pane.paneId, escapeForLog(failure.sentence()));
    else
        spdlog::warn("SSH: Reconnect attempt {} failed for pane {}: {}", pane.reconnectAttempts + 1, pane.paneId,
                     escapeForLog(failure.sentence()));
    // Any recognised cause ends the schedule at once; Other is the one that gets a further
    // attempt.
    if (failure.cause != ConnectFailure::Cause::Other) {
        // Waiting does not bring a password or change a host key: the user has to act, so the back-off ends here.
        pane.reconnectAttempts = 0;
        pane.statusLine.clear();
        if (pane.emulator) pane.emulator->write("\r\n");
        failConnect(pane, failure, profile);
        return;
    }
    // With a maximum of 5, failures one to four raise the count to 1 to 4 and set a new delay; the
    // fifth makes it 5, which is no longer below the maximum, and the pane gives up. The state
    // stays ReconnectPending until then, which is what lets tickReconnect start the next attempt.
    pane.reconnectAttempts += 1;
    const int m = settings_.getInt("terminal.max_reconnect_attempts");
    if (pane.reconnectAttempts < m) {
        pane.reconnectCountdown = PaneConnector::retryDelaySeconds(pane.reconnectAttempts);
        // Stamped anew, or the time the failed attempt took would be counted against the fresh
        // delay.
        pane.countdownCountedAt = SteadyClock::now();
        return;
    }
    // Out of the schedule, but canConnectAgain accepts this state, so the hint written below
    // holds.
    pane.state = TerminalPane::ReconnectFailed;
    pane.statusLine = "Reconnection failed after " + std::to_string(m) + " attempts";
    if (pane.emulator) pane.emulator->write("\r\n");
    writeLine(pane, kRed, "Reconnection failed after " + std::to_string(m) + " attempts: " + failure.sentence());
    writeLine(pane, kYellow, kConnectAgain);
}

void TabManager::handleConnectCompletion(TerminalPane& pane, PaneConnector::Result result) {
    // Has to be read first: the failure and success paths below both overwrite the state.
    const bool reconnect = pane.state == TerminalPane::ReconnectPending;
    if (!pane.pendingProfile) {
        spdlog::error("SSH: pane {} finished connecting without a profile", pane.paneId);
        pane.state = TerminalPane::Disconnected;
        return;
    }
    // Taken out before the slot is cleared, so the failure and success paths share one copy while
    // the pane is free for another attempt.
    const ConnectionProfile profile = std::move(*pane.pendingProfile);
    pane.pendingProfile.reset();
    if (!result.ok) {
        spdlog::debug("SSH: pane {} failure detail: {}", pane.paneId, escapeForLog(result.error));
        if (reconnect) {
            handleReconnectFailure(pane, result.error, profile);
        } else {
            const ConnectFailure failure = ConnectFailure::parse(result.error);
            logConnectFailure(pane.paneId, failure);
            failConnect(pane, failure, profile);
        }
        return;
    }
    pane.statusLine.clear();
    // Comes before the hook, the queued command and the events below, which need the new transport
    // in place.
    wireConnectedSession(pane, result);
    // A pane that never had a session makes its first login, however many attempts it took.
    const bool resumed = reconnect && pane.hadSession;
    // Set after resumed is worked out; the other way round, a first login that needed several
    // attempts would announce itself as reconnected.
    pane.hadSession = true;
    if (resumed) pane.emulator->write("\r\n\033[33m--- reconnected ---\033[0m\r\n");
    // The chain counts the target itself, so a size of 3 is logged as "via 2 hop(s)" and a size of
    // 1 as a direct connection.
    const size_t hops = pane.chain->size();
    if (resumed) {
        spdlog::info("SSH: Reconnected pane {}", pane.paneId);
    } else if (hops < 2) {
        spdlog::info("SSH: Connected to {}@{}:{} (pane {})", escapeForLog(profile.username),
                     escapeForLog(profile.hostname), profile.port, pane.paneId);
    } else {
        spdlog::info("SSH: Connected to {}@{}:{} via {} hop(s) (pane {})", escapeForLog(profile.username),
                     escapeForLog(profile.hostname), profile.port, hops - 1, pane.paneId);
    }
    // The hook receives plain pointers to objects the pane owns. releasePane can call
    // sessionClosedHook_ before the transport is handed over, so the receiver can drop them in
    // time.
    if (sessionConnectedHook_)
        sessionConnectedHook_(pane.paneId, profile.id, pane.transport.get(), profile, pane.statusBarData.get(),
                              pane.pluginViewData.get());
    pane.state = TerminalPane::Connected;
    pane.reconnectAttempts = 0;
    runQueuedCommand(pane);
    // A resumed session is published with an empty host name, which is how listeners can tell it
    // from a first login.
    bus_.publish(Events::SessionConnected{std::to_string(pane.paneId), resumed ? "" : profile.hostname});
}

// The session is stopped and the state set before the user is asked, so the answer finds a pane
// that is ready to start again. When askForFailure returns true it has taken over, and no failure
// text is written here.
void TabManager::failConnect(TerminalPane& pane, const ConnectFailure& failure, const ConnectionProfile& profile) {
    stopPaneSession(pane);
    pane.state = TerminalPane::Disconnected;
    // The strip said "Connecting..."; the failure and how to connect again are on the screen now.
    pane.statusLine.clear();
    if (askForFailure(pane, failure, profile)) return;
    pane.statusMessage = failure.sentence();
    writeLine(pane, kRed, pane.statusMessage);
    writeLine(pane, kYellow, kConnectAgain);
}

// Clearing the callback comes first because it holds a plain pointer to the transport that is
// handed over next. After the move pane.transport is null, so code that tests it treats the pane
// as not live.
void TabManager::stopPaneSession(TerminalPane& pane) {
    // The emulator may still answer the host's queries after the session; those bytes go nowhere now.
    if (pane.emulator) pane.emulator->setOutputCallback({});
    // Ended on a worker: a command the transport serves is abandoned, and a server that does not answer the
    // close holds up nothing here.
    closer_.close(std::move(pane.transport), std::move(pane.channel), std::move(pane.chain));
    pane.connected = false;
}

void TabManager::runQueuedCommand(TerminalPane& pane) {
    // The entry is moved out and erased before sending, so a queued command runs for one login and
    // is not repeated after a reconnect. The bytes go out as stored; no line end is added here.
    auto it = pendingCommands_.find(pane.paneId);
    if (it == pendingCommands_.end()) return;
    const std::string command = std::move(it->second);
    pendingCommands_.erase(it);
    if (pane.connected && pane.transport && !command.empty()) pane.transport->send(command.data(), command.size());
    spdlog::info("Multi-execute: ran the queued command on pane {} once it connected", pane.paneId);
}

// A quick connect has no stored profile, so its copy on the pane is used. Otherwise the profile is
// read from the database each time, so an edit takes effect on the next attempt; an empty result
// means it no longer exists and callers must handle that.
std::optional<ConnectionProfile> TabManager::profileOf(const TerminalPane& pane) {
    if (pane.profileId == 0 && pane.profile) return pane.profile;
    return connections_.getProfile(pane.profileId);
}

// False while something else already decides what happens next: a running worker, an open password
// prompt for this same pane, or a VPN question. A pane in ReconnectPending is refused too, since
// its countdown will connect it.
bool TabManager::canConnectAgain(const TerminalPane& pane) const {
    if (pane.connected || connector_.isConnecting(pane.paneId)) return false;
    if (const auto* prompt = prompts_.password(); prompt && prompt->paneId == pane.paneId) return false;
    if (prompts_.isPaneHeldForVpn(pane.paneId)) return false;
    return pane.state == TerminalPane::Disconnected || pane.state == TerminalPane::ReconnectFailed;
}

void TabManager::connectWithPassword(TerminalPane& pane, const std::string& password) {
    // Put on the pane first, because connectAfterPrompt may call startConnect at once, and that is
    // where one-shot secrets are handed to the hops.
    pane.oneShotPassword = password;
    connectAfterPrompt(pane);
}

void TabManager::connectAfterPrompt(TerminalPane& pane) {
    // A pane that had a session goes through the reconnect schedule with a countdown of 0, so its
    // attempt starts on the next tick.
    if (pane.hadSession) {
        reconnectPane(pane);
        return;
    }
    // Never connected yet: still the first connect, at once, so a rejection asks again instead of backing off.
    connector_.abandon(pane.paneId);
    stopPaneSession(pane);
    pane.pendingProfile.reset();
    // With Disconnected set, startConnect treats this as a first connect, and a rejected password
    // leads back to the prompt through failConnect.
    pane.state = TerminalPane::Disconnected;
    pane.reconnectAttempts = 0;
    pane.statusLine.clear();
    if (auto profile = profileOf(pane)) {
        startConnect(pane, *profile);
    } else {
        spdlog::error("Connect: profile {} not found", pane.profileId);
        // startConnect is not reached on this path, so the one-shot secrets are handed over here,
        // to an empty hop list.
        std::vector<HopConfig> none;
        handOverOneShotSecrets(pane, none);
        pane.statusMessage = "This connection's profile no longer exists.";
        writeLine(pane, kRed, pane.statusMessage);
    }
}

// Covers a running worker as well as a countdown with no worker yet. A pane held for the VPN is
// left to its own question, which cancelVpnHold or confirmVpnConnect answers.
bool TabManager::canCancelConnect(const TerminalPane& pane) const {
    if (pane.connected || prompts_.isPaneHeldForVpn(pane.paneId)) return false;
    return connector_.isConnecting(pane.paneId) || pane.state == TerminalPane::ReconnectPending;
}

void TabManager::cancelConnect(uint32_t paneId) {
    TerminalPane* pane = findTerminalPane(paneId);
    if (!pane || !canCancelConnect(*pane)) return;
    // Both values are read before abandon, which ends the attempt they describe; the messages
    // below depend on them.
    const bool running = connector_.isConnecting(paneId);
    const long long waited = running ? secondsWaited(*pane, SteadyClock::now()) : 0;
    // Shuts the attempt's socket: the worker ends at once, its result is dropped, and a later turn joins it.
    connector_.abandon(paneId);
    pane->pendingProfile.reset();
    // Leaving ReconnectPending is what stops the countdown: tickReconnect ignores a Disconnected
    // pane.
    pane->state = TerminalPane::Disconnected;
    pane->reconnectAttempts = 0;
    pane->reconnectCountdown = 0;
    pane->statusLine.clear();
    pane->statusMessage = running ? "Connecting was cancelled." : "Reconnecting was cancelled.";
    if (running)
        spdlog::info("SSH: pane {}: connecting cancelled after {}s", paneId, waited);
    else
        spdlog::info("SSH: pane {}: the scheduled reconnect was cancelled", paneId);
    // Below the old session's last line, which may not have ended.
    if (pane->hadSession && pane->emulator) pane->emulator->write("\r\n");
    writeLine(*pane, kYellow, pane->statusMessage);
    writeLine(*pane, kYellow, kConnectAgain);
}

// Starts nothing itself. It ends what is running and sets a countdown of 0, so the next
// tickReconnect finds the pane due and calls startConnect with ReconnectPending still set.
void TabManager::reconnectPane(TerminalPane& pane) {
    connector_.abandon(pane.paneId);
    stopPaneSession(pane);
    pane.pendingProfile.reset();
    pane.state = TerminalPane::ReconnectPending;
    pane.reconnectAttempts = 0;
    pane.reconnectCountdown = 0;
    pane.countdownCountedAt = SteadyClock::now();
    pane.statusLine = "Reconnecting...";
}

void TabManager::releasePane(TerminalPane& pane, bool notifyClosed) {
    // The attempt is abandoned and the pane taken out of the queued commands, the broadcast and
    // the VPN line before its session ends, so none of them still refers to this pane id
    // afterwards.
    connector_.abandon(pane.paneId);
    pendingCommands_.erase(pane.paneId);
    leaveBroadcast(pane.paneId);
    prompts_.dropPaneFromVpnLine(pane.paneId);
    // Those told of the session let go of its transport before it changes hands.
    if (notifyClosed && sessionClosedHook_) sessionClosedHook_(pane.paneId);
    stopPaneSession(pane);
}

// One pane's reconnect schedule; true when something on screen may have changed. The countdown runs on the
// steady clock, so a window that sleeps a second between loop turns still waits 1, 2 and 4 s, not four times that.
bool TabManager::tickReconnect(TerminalPane& pane, int maxAttempts) {
    const auto now = SteadyClock::now();
    // Kept for comparison: the return value is true just when the text differs, which avoids a
    // redraw on turns where the second did not change.
    const std::string before = pane.statusLine;
    if (pane.state == TerminalPane::Connecting) {
        if (!connector_.isConnecting(pane.paneId)) return false;
        pane.statusLine = connectingLine(secondsWaited(pane, now), "");
        return pane.statusLine != before;
    }
    if (pane.state != TerminalPane::ReconnectPending) return false;
    const std::string counter =
        "(attempt " + std::to_string(pane.reconnectAttempts + 1) + "/" + std::to_string(maxAttempts) + ")";
    // While a worker runs the countdown stands still, and the line shows the time waited instead.
    if (connector_.isConnecting(pane.paneId)) {
        pane.statusLine = connectingLine(secondsWaited(pane, now), counter);
        return pane.statusLine != before;
    }
    // The elapsed time is taken off and the stamp moved on together, so each span is counted once
    // however often the loop turns.
    pane.reconnectCountdown -= static_cast<float>(countdownElapsed(pane, now));
    pane.countdownCountedAt = now;
    // Rounded up, 1.2 s left reads "2s" and 0.3 s reads "1s", so "0s" is not shown. At 0 or below,
    // the attempt starts in this same turn.
    if (pane.reconnectCountdown > 0) {
        pane.statusLine = "Reconnecting in " + std::to_string(static_cast<int>(std::ceil(pane.reconnectCountdown))) +
                          "s... " + counter;
        return pane.statusLine != before;
    }
    if (auto profile = profileOf(pane)) {
        startConnect(pane, *profile);
    } else {
        spdlog::error("Reconnect: profile {} not found", pane.profileId);
        pane.state = TerminalPane::ReconnectFailed;
        pane.statusLine = "Reconnection failed: profile not found";
    }
    return true;
}

bool TabManager::tickReconnections(float dt) {
    // dt serves the bell flash alone; the reconnect countdown uses the steady clock. The clamp
    // keeps a negative or very long frame from distorting the fade.
    dt = std::clamp(dt, 0.0f, 0.25f);
    bool changed = false;
    closer_.reap();
    // Results are handled before the panes are ticked, so a failed attempt has its new delay in
    // place before the countdown below looks at it.
    for (auto& result : connector_.takeResults()) {
        TerminalPane* pane = tabs_.findTerminalPane(result.paneId);
        if (!pane) continue;  // closed meanwhile: the result goes with it
        handleConnectCompletion(*pane, std::move(result));
        changed = true;
    }
    const int maxAttempts = settings_.getInt("terminal.max_reconnect_attempts");
    tabs_.forEachTerminalPane([&](TabEntry&, TerminalPane& pane) {
        if (pane.bellFlash > 0) {
            pane.bellFlash = std::max(0.0f, pane.bellFlash - dt);
            changed = true;
        }
        if (tickReconnect(pane, maxAttempts)) changed = true;
    });
    return changed;
}

// Tells the caller how long it can sleep before a status line changes or an attempt is due: 0
// means at once, -1 that no pane is waiting.
double TabManager::secondsUntilReconnectDue() const {
    if (searchScanning()) return 0;
    const auto now = SteadyClock::now();
    double soonest = -1;
    tabs_.forEachTerminalPane([&](TabEntry&, TerminalPane& pane) {
        if (connector_.isConnecting(pane.paneId)) {
            // The time waited goes up by one at each whole second since the worker started.
            if (pane.connectStartedAt == SteadyClock::time_point{}) return;
            // At 3.4 s waited the next whole second is 0.6 s away. The extra millisecond covers a
            // wait of exactly 3 s: ceil(3.001) gives 4 and a sleep of 1 s, where ceil(3.0) would
            // give 0 and make the loop turn without pause.
            const double waited = std::chrono::duration<double>(now - pane.connectStartedAt).count();
            const double left = std::max(std::ceil(waited + 1e-3) - waited, 0.0);
            soonest = soonest < 0 ? left : std::min(soonest, left);
            return;
        }
        if (pane.state != TerminalPane::ReconnectPending) return;
        // Time since the last tick is not yet in reconnectCountdown, so it is taken off here
        // without changing the pane. With 3.4 s left the line reads "4s" and changes to "3s" in
        // 0.4 s: 3.4 - (4 - 1).
        double left = pane.reconnectCountdown - countdownElapsed(pane, now);
        // Before the countdown ends, the status line's whole seconds drop by one.
        if (left > 1) left -= std::ceil(left) - 1;
        left = std::max(left, 0.0);
        soonest = soonest < 0 ? left : std::min(soonest, left);
    });
    return soonest;
}

std::string TabManager::focusedStatusLine() const {
    const TerminalPane* pane = focusedTerminalPane();
    return pane ? pane->statusLine : std::string();
}

// Reached from startConnect for first connects and reconnects alike. The status texts are set each
// time, but a pane already in line returns early, so it is not asked about or announced twice.
void TabManager::holdPaneForVpn(TerminalPane& pane, const ConnectionProfile& profile) {
    // Out of the countdown's reach: the user's answer, not the clock, decides what comes next.
    pane.state = TerminalPane::Disconnected;
    pane.reconnectAttempts = 0;
    pane.statusLine = kVpnWait;
    pane.statusMessage = kVpnWait;
    if (prompts_.isPaneHeldForVpn(pane.paneId)) return;
    spdlog::warn("SSH: pane {} waits: profile {} requires a VPN and none is detected", pane.paneId, profile.id);
    writeLine(pane, kYellow, "This connection requires a VPN and none is detected; waiting for your answer.");
    prompts_.holdPaneForVpn(pane.paneId, profile);
}

void TabManager::connectConfirmedPane(TerminalPane& pane) {
    // Set before either path below, because startConnect checks it. After reconnectPane that check
    // comes on a later tick, so the flag has to stay on the pane.
    pane.vpnConfirmed = true;
    spdlog::info("SSH: pane {} connects without the VPN its profile requires (confirmed)", pane.paneId);
    if (pane.hadSession) {
        reconnectPane(pane);
        return;
    }
    pane.statusLine.clear();
    if (auto profile = profileOf(pane)) {
        startConnect(pane, *profile);
    } else {
        spdlog::error("Connect: profile {} not found", pane.profileId);
        pane.statusMessage = "This connection's profile no longer exists.";
        writeLine(pane, kRed, pane.statusMessage);
    }
}

// The result says whether the dialog is done: false keeps it open with an error, true closes it,
// even when the pane has gone meanwhile.
bool TabManager::submitPassword(const std::string& password, bool save) {
    const TabPrompts::PasswordPrompt* prompt = prompts_.password();
    if (!prompt) return true;
    if (password.empty()) {
        prompts_.setPasswordError("Password cannot be empty.");
        return false;
    }
    // Copied out before closePassword, because prompt points at data held by prompts_ that must
    // not be read after the prompt is closed.
    const uint32_t paneId = prompt->paneId;
    const bool passphrase = prompt->secret == TabPrompts::Secret::KeyPassphrase;
    const std::string keyPath = passphrase ? prompt->target : std::string();
    prompts_.closePassword();
    TerminalPane* pane = findTerminalPane(paneId);
    if (!pane) {
        spdlog::warn("submitPassword: pane {} no longer exists; dismissing prompt", paneId);
        return true;
    }
    if (passphrase) {
        // Only ever handed to the next attempt: a typed passphrase is never stored.
        pane->oneShotKeyPassphrase = password;
        // The path goes with the passphrase so that it can be matched to the key it was asked for.
        pane->oneShotKeyPath = keyPath;
        connectAfterPrompt(*pane);
        return true;
    }
    // A quick connect has no database row to update, so its copy on the pane is switched to
    // password login; later attempts read it through profileOf.
    if (pane->profileId == 0 && pane->profile) pane->profile->authMethod = "password";
    // A kept password is what the profile logs in with from now on: left on the agent or a key file, a later
    // connect would fail the same way and ask again.
    if (save && saveLoginPassword(connections_, credentials_, pane->profileId, password)) {
        // Read again after saving, so the event carries the stored profile and is skipped if the
        // row has gone.
        if (const auto saved = connections_.getProfile(pane->profileId))
            bus_.publish(Events::ConnectionProfileChanged{saved->id, saved->pluginConfig});
    }
    connectWithPassword(*pane, password);
    return true;
}

void TabManager::dismissPasswordPrompt() {
    const TabPrompts::PasswordPrompt* prompt = prompts_.password();
    if (!prompt) return;
    const uint32_t paneId = prompt->paneId;
    prompts_.closePassword();
    if (TerminalPane* pane = findTerminalPane(paneId)) writeLine(*pane, kYellow, kConnectAgain);
}

// Writes the hint for the pane that loses the dialog and leaves the prompt itself alone. Nothing
// happens when the pane asking is the one already being asked.
void TabManager::releasePasswordPromptFor(uint32_t askingPaneId) {
    const TabPrompts::PasswordPrompt* prompt = prompts_.password();
    if (!prompt || prompt->paneId == askingPaneId) return;
    // Without this line the pane would wait behind "Password required" with no dialog and no way shown to answer.
    if (TerminalPane* waiting = findTerminalPane(prompt->paneId)) writeLine(*waiting, kYellow, kConnectAgain);
}

void TabManager::onConnectRequest(const Events::ConnectRequest& e) {
    auto profile = connections_.getProfile(e.profileId);
    if (!profile) {
        spdlog::error("ConnectRequest: profile {} not found", e.profileId);
        return;
    }
    // Tested before recordConnect, so a request the user then declines leaves no entry in the
    // history; confirmVpnConnect records it once it is accepted.
    if (vpnMissingFor(*profile)) {
        prompts_.holdForVpn(*profile);
        return;
    }
    connections_.recordConnect(profile->id);
    openTerminalTab(*profile);
}

void TabManager::confirmVpnConnect() {
    auto held = prompts_.takeVpnHold();
    if (!held) return;
    // A pane id means an open terminal or SFTP pane is waiting; 0 means the request was held
    // before any tab existed, so one is opened below.
    if (held->paneId != 0) {
        if (TerminalPane* pane = findTerminalPane(held->paneId)) {
            connectConfirmedPane(*pane);
        } else if (IPaneContent* sftp = findSftpPane(held->paneId)) {
            spdlog::info("SFTP: pane {} connects without the VPN its profile requires (confirmed)", held->paneId);
            sftp->connectProfile(held->profile.id);
        }
        return;
    }
    if (held->profile.id <= 0) return;
    connections_.recordConnect(held->profile.id);
    // Set just around openTerminalTab, so that createPane marks the new pane as confirmed.
    // Resetting it afterwards makes a later tab for the same profile ask again.
    vpnConfirmedProfileId_ = held->profile.id;
    openTerminalTab(held->profile);
    vpnConfirmedProfileId_ = 0;
}

void TabManager::cancelVpnHold() {
    auto held = prompts_.takeVpnHold();
    // With pane id 0 no tab was opened, so dropping the hold is enough and there is no pane to
    // write to.
    if (!held || held->paneId == 0) return;
    TerminalPane* pane = findTerminalPane(held->paneId);
    if (!pane) {
        if (findSftpPane(held->paneId)) spdlog::info("SFTP: pane {} stays disconnected: no VPN", held->paneId);
        return;
    }
    spdlog::info("SSH: pane {} stays disconnected: no VPN", pane->paneId);
    pane->statusLine = kVpnDeclined;
    pane->statusMessage = kVpnDeclined;
    writeLine(*pane, kYellow, kConnectAgain);
}

// Gives user@host:port for the profile being asked about, or an empty string when nothing is held.
std::string TabManager::vpnHoldTarget() const {
    const ConnectionProfile* held = prompts_.vpnHold();
    return held ? held->username + "@" + held->hostname + ":" + std::to_string(held->port) : std::string();
}

ConnectionProfile TabManager::quickConnectProfile(const std::string& host, int port, const std::string& user,
                                                  const std::string& authMethod) {
    ConnectionProfile profile;
    profile.hostname = host;
    profile.port = port;
    profile.username = user;
    profile.authMethod = authMethod;
    profile.name = user + "@" + host;
    return profile;
}

void TabManager::onQuickConnect(const Events::QuickConnect& e) {
    const ConnectionProfile profile = quickConnectProfile(e.host, e.port, e.user);
    // The first attempt starts from the profile passed in here. The copy put on the pane below is
    // for later attempts, when profileOf has no database row to read.
    const uint32_t tabId = openTerminalTab(profile);
    if (auto* content = terminalContentOf(findTab(tabId)); content && content->root) {
        content->root->forEachTerminalPane([&](TerminalPane& pane) {
            if (pane.profileId == 0) pane.profile = profile;
        });
    }
}

void TabManager::onConnectWithCommand(const Events::ConnectWithCommandRequest& e) {
    auto profile = connections_.getProfile(e.profileId);
    if (!profile) {
        spdlog::error("ConnectWithCommandRequest: profile {} not found", e.profileId);
        return;
    }
    // Changes this local copy; the stored profile keeps its own startup command and name.
    profile->startupCmd = e.command;
    if (!e.title.empty()) profile->name = e.title;
    connections_.recordConnect(profile->id);
    // No VPN test is needed before this: startConnect makes it, and the new pane is then held with
    // its question.
    openTerminalTab(*profile);
}

} // namespace ovrin
