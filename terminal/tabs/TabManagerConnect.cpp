// Connecting panes: the pane factory, the one connect entry every path goes through, the connect worker, its
// completion on the UI thread, and the reconnect schedule.
#include "terminal/tabs/TabManager.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/MainLoopWake.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "ssh/JumpHostChain.h"
#include "ssh/SshChannel.h"
#include "ssh/SshSession.h"
#include "ssh/SshTransport.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalKeyInput.h"
#include "terminal/tabs/ProfileJumpSource.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace ovrin {

namespace {

std::atomic<int> gLiveWorkers{0};

constexpr const char* kRed = "\033[31m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kReset = "\033[0m\r\n";
constexpr const char* kPasswordMarker = "NEEDS_PASSWORD:";

struct ConnectJob {
    TerminalPane* pane = nullptr;
    uint32_t paneId = 0;
    std::shared_ptr<TerminalPane::ConnectAttempt> attempt;
    std::vector<HopConfig> hops;
    bool reconnect = false;
};

// A worker is counted from before its thread starts until its last instruction, so shut-down can tell whether
// any still runs.
struct WorkerCount {
    ~WorkerCount() { gLiveWorkers.fetch_sub(1); }
};

void connectWorker(ConnectJob job) {
    WorkerCount counted;
    std::unique_ptr<JumpHostChain> chain;
    std::unique_ptr<SshChannel> channel;
    std::string error;
    bool ok = false;
    const auto id = job.paneId;
    try {
        if (!job.reconnect)
            spdlog::debug("connect worker: pane {} → JumpHostChain::connect ({} hop(s))", id, job.hops.size());
        chain = std::make_unique<JumpHostChain>();
        chain->connect(job.hops, {});
        if (!job.reconnect) spdlog::debug("connect worker: pane {} → SshChannel + requestPtyAndShell", id);
        channel = chain->lastSession().openChannel();
        channel->requestPtyAndShell("xterm-256color", 80, 24);
        if (!job.reconnect) spdlog::debug("connect worker: pane {} → setAllNonBlocking", id);
        chain->setAllNonBlocking();
        ok = true;
    } catch (const std::exception& e) {
        error = e.what();
        if (!job.reconnect) spdlog::debug("connect worker: pane {} → failure ({})", id, error);
    }
    bool delivered = false;
    {
        // Delivery and abandon exclude each other: once abandoned, the pane may already be gone.
        std::lock_guard lock(job.attempt->lock);
        if (!job.attempt->abandoned.load()) {
            TerminalPane& pane = *job.pane;
            if (ok) {
                pane.pendingChain = std::move(chain);
                pane.pendingChannel = std::move(channel);
                pane.connectOk = true;
                if (!job.reconnect) spdlog::debug("connect worker: pane {} → success, signalling main thread", id);
            } else {
                pane.connectOk = false;
                pane.connectError = error;
            }
            pane.connectDone.store(true, std::memory_order_release);
            delivered = true;
        }
    }
    if (delivered) {
        MainLoopWake::request(MainLoopWake::Source::TerminalConnect);
    } else {
        spdlog::debug("connect worker: pane {} → abandoned, dropping result", id);
    }
    // Whatever was not handed over is closed here, off the UI thread: the channel before its session.
    channel.reset();
    chain.reset();
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

int TabManager::liveConnectWorkers() { return gLiveWorkers.load(); }

bool TabManager::vpnMissingFor(const ConnectionProfile& profile) const {
    return profile.requireVpn && vpnState_ && vpnState_() != 2;
}

std::unique_ptr<TerminalPane> TabManager::createPane(const ConnectionProfile& profile) {
    auto pane = std::make_unique<TerminalPane>();
    pane->paneId = nextPaneId_++;
    pane->profileId = profile.id;
    pane->emulator = std::make_unique<TerminalEmulator>(24, 80);
    pane->keyInput = std::make_unique<TerminalKeyInput>(pane->emulator.get());
    pane->scrollback = std::make_unique<Scrollback>(settings_.getInt("terminal.scrollback_lines"));
    pane->emulator->setScrollback(pane->scrollback.get());
    TerminalPane* raw = pane.get();
    pane->emulator->setBellCallback([raw] { raw->bellFlash = 0.1f; });
    pane->vpnConfirmed = vpnConfirmedProfileId_ != 0 && vpnConfirmedProfileId_ == profile.id;
    startConnect(*pane, profile);
    applyTerminalSettings(*pane);
    return pane;
}

bool TabManager::startConnect(TerminalPane& pane, const ConnectionProfile& profile) {
    const bool reconnect = pane.state == TerminalPane::ReconnectPending;
    const int failedState = reconnect ? TerminalPane::ReconnectFailed : TerminalPane::Disconnected;
    if (vpnMissingFor(profile) && !pane.vpnConfirmed) {
        const std::string message = "This connection requires a VPN and none is detected; not connecting.";
        spdlog::warn("SSH: pane {} not connected: profile {} requires a VPN", pane.paneId, profile.id);
        pane.state = failedState;
        pane.statusMessage = message;
        pane.statusLine.clear();
        pane.emulator->write(std::string(kRed) + message + kReset);
        return false;
    }
    std::vector<HopConfig> hops;
    try {
        ProfileJumpSource source(connections_, credentials_);
        hops = resolveJumpChain(toJumpProfile(profile), source);
        for (auto& hop : hops) hop.keyPath = expandUserPath(hop.keyPath);
    } catch (const std::exception& e) {
        const std::string message = e.what();
        pane.state = failedState;
        if (reconnect) {
            spdlog::error("Reconnect: jump chain resolution failed: {}", message);
            pane.statusLine = "Reconnection failed: " + message;
            pane.emulator->write("\r\n" + std::string(kRed) + "Reconnection failed: " + message + kReset);
        } else {
            spdlog::error("SSH: chain resolution failed: {}", message);
            pane.statusMessage = message;
            pane.emulator->write(std::string(kRed) + message + kReset);
        }
        return false;
    }
    if (!pane.oneShotPassword.empty() && !hops.empty()) {
        hops.back().password = pane.oneShotPassword;
        hops.back().authMethod = "password";
        pane.oneShotPassword.assign(pane.oneShotPassword.size(), '\0');
        pane.oneShotPassword.clear();
    }
    pane.pendingProfile = profile;
    if (!reconnect) {
        pane.state = TerminalPane::Connecting;
        pane.statusLine = "Connecting...";
    } else {
        bus_.publish(Events::SessionReconnecting{std::to_string(pane.paneId), pane.reconnectAttempts + 1});
    }
    pane.connectDone.store(false);
    pane.connectAttempt = std::make_shared<TerminalPane::ConnectAttempt>();
    ConnectJob job{&pane, pane.paneId, pane.connectAttempt, std::move(hops), reconnect};
    gLiveWorkers.fetch_add(1);
    try {
        pane.connectThread = std::thread(connectWorker, std::move(job));
    } catch (const std::system_error& e) {
        gLiveWorkers.fetch_sub(1);
        pane.connectAttempt.reset();
        pane.pendingProfile.reset();
        pane.state = failedState;
        pane.statusMessage = std::string("Could not start the connection: ") + e.what();
        pane.emulator->write(std::string(kRed) + pane.statusMessage + kReset);
        return false;
    }
    return true;
}

void TabManager::wireConnectedSession(TerminalPane& pane, const ConnectionProfile&) {
    pane.chain = std::move(pane.pendingChain);
    pane.channel = std::move(pane.pendingChannel);
    if (pane.transport) pane.transport->stop();
    pane.transport = std::make_unique<SshTransport>(&pane.chain->lastSession(), pane.channel.get(),
                                                    pane.chain->socket());
    pane.transport->start();
    pane.connected = true;
    SshTransport* transport = pane.transport.get();
    pane.emulator->setOutputCallback([transport](const char* bytes, size_t length) {
        transport->send(bytes, length);
    });
    transport->requestResize(pane.emulator->cols(), pane.emulator->rows());
}

void TabManager::handleConnectCompletion(TerminalPane& pane) {
    if (pane.connectThread.joinable()) pane.connectThread.join();
    pane.connectAttempt.reset();
    pane.connectDone.store(false);
    const bool reconnect = pane.state == TerminalPane::ReconnectPending;
    if (!pane.pendingProfile) {
        spdlog::error("handleInitialConnectCompletion: pane {} has no connectingProfile", pane.paneId);
        pane.state = TerminalPane::Disconnected;
        return;
    }
    const ConnectionProfile profile = std::move(*pane.pendingProfile);
    pane.pendingProfile.reset();
    if (!pane.connectOk) {
        if (reconnect) {
            spdlog::warn("SSH: Reconnect attempt {} failed for pane {}: {}", pane.reconnectAttempts + 1, pane.paneId,
                         pane.connectError);
            pane.reconnectAttempts += 1;
            const int m = settings_.getInt("terminal.max_reconnect_attempts");
            if (pane.reconnectAttempts < m) {
                pane.reconnectCountdown = std::min(30.0f, std::pow(2.0f, static_cast<float>(pane.reconnectAttempts)));
            } else {
                pane.state = TerminalPane::ReconnectFailed;
                pane.statusLine = "Reconnection failed after " + std::to_string(m) + " attempts";
                pane.emulator->write("\r\n" + std::string(kRed) + "Reconnection failed after " + std::to_string(m) +
                                     " attempts: " + pane.connectError + kReset);
            }
            return;
        }
        failConnect(pane, pane.connectError);
        return;
    }
    pane.statusLine.clear();
    wireConnectedSession(pane, profile);
    if (reconnect) pane.emulator->write("\r\n\033[33m--- reconnected ---\033[0m\r\n");
    const size_t hops = pane.chain->size();
    if (reconnect) {
        spdlog::info("SSH: Reconnected pane {}", pane.paneId);
    } else if (hops < 2) {
        spdlog::info("SSH: Connected to {}@{}:{} (pane {})", profile.username, profile.hostname, profile.port,
                     pane.paneId);
    } else {
        spdlog::info("SSH: Connected to {}@{}:{} via {} hop(s) (pane {})", profile.username, profile.hostname,
                     profile.port, hops - 1, pane.paneId);
    }
    if (sessionConnectedHook_) sessionConnectedHook_(pane.paneId, profile.id, pane.transport.get(), profile);
    pane.state = TerminalPane::Connected;
    pane.reconnectAttempts = 0;
    runQueuedCommand(pane);
    bus_.publish(Events::SessionConnected{std::to_string(pane.paneId), reconnect ? "" : profile.hostname});
}

void TabManager::failConnect(TerminalPane& pane, const std::string& error) {
    spdlog::error("SSH: connection failed for pane {}", pane.paneId);
    spdlog::debug("SSH: pane {} failure detail: {}", pane.paneId, error);
    stopPaneSession(pane);
    pane.state = TerminalPane::Disconnected;
    if (startsWith(error, kPasswordMarker)) {
        passwordPromptTarget = error.substr(std::string(kPasswordMarker).size());
        passwordPromptPaneId = pane.paneId;
        passwordPromptError.clear();
        passwordPromptOpen = true;
        pane.statusMessage = "Password required";
        pane.emulator->write(std::string(kYellow) + "Key authentication failed. Enter password to continue." + kReset);
        return;
    }
    pane.statusMessage = error;
    pane.emulator->write(std::string(kRed) + error + kReset);
}

void TabManager::stopPaneSession(TerminalPane& pane) {
    // The emulator may still answer the host's queries after the session; those bytes go nowhere now.
    if (pane.emulator) pane.emulator->setOutputCallback({});
    if (pane.transport) pane.transport->stop();
    pane.transport.reset();
    pane.channel.reset();
    pane.chain.reset();
    pane.connected = false;
}

void TabManager::runQueuedCommand(TerminalPane& pane) {
    auto it = pendingCommands_.find(pane.paneId);
    if (it == pendingCommands_.end()) return;
    const std::string command = std::move(it->second);
    pendingCommands_.erase(it);
    if (pane.transport) pane.transport->send(command.data(), command.size());
}

std::optional<ConnectionProfile> TabManager::profileOf(const TerminalPane& pane) {
    if (pane.profileId == 0 && pane.profile) return pane.profile;
    return connections_.getProfile(pane.profileId);
}

void TabManager::reconnectPane(TerminalPane& pane) {
    pane.releaseConnectThread();
    stopPaneSession(pane);
    pane.state = TerminalPane::ReconnectPending;
    pane.reconnectAttempts = 0;
    pane.reconnectCountdown = 0;
    pane.statusLine = "Reconnecting...";
}

bool TabManager::tickReconnections(float dt) {
    dt = std::clamp(dt, 0.0f, 0.25f);
    bool changed = false;
    const int maxAttempts = settings_.getInt("terminal.max_reconnect_attempts");
    for (auto& tab : tabs_) {
        auto* content = terminalContentOf(tab.get());
        if (!content || !content->root) continue;
        content->root->forEachTerminalPane([&](TerminalPane& pane) {
            if (pane.bellFlash > 0) {
                pane.bellFlash = std::max(0.0f, pane.bellFlash - dt);
                changed = true;
            }
            if (pane.state == TerminalPane::Connecting) {
                if (pane.connectDone.load(std::memory_order_acquire)) {
                    handleConnectCompletion(pane);
                    changed = true;
                }
                return;
            }
            if (pane.state != TerminalPane::ReconnectPending) return;
            changed = true;
            const std::string counter =
                "(attempt " + std::to_string(pane.reconnectAttempts + 1) + "/" + std::to_string(maxAttempts) + ")";
            if (pane.connectDone.load(std::memory_order_acquire)) {
                handleConnectCompletion(pane);
            } else if (pane.connectThread.joinable()) {
                pane.statusLine = "Connecting... " + counter;
            } else {
                pane.reconnectCountdown -= dt;
                if (pane.reconnectCountdown <= 0) {
                    if (auto profile = profileOf(pane)) {
                        startConnect(pane, *profile);
                    } else {
                        spdlog::error("Reconnect: profile {} not found", pane.profileId);
                        pane.state = TerminalPane::ReconnectFailed;
                        pane.statusLine = "Reconnection failed: profile not found";
                    }
                } else {
                    pane.statusLine = "Reconnecting in " +
                                      std::to_string(static_cast<int>(std::ceil(pane.reconnectCountdown))) + "s... " +
                                      counter;
                }
            }
        });
    }
    return changed;
}

bool TabManager::submitPassword(const std::string& password) {
    if (password.empty()) {
        passwordPromptError = "Enter a password.";
        return false;
    }
    TerminalPane* pane = findTerminalPane(passwordPromptPaneId);
    passwordPromptOpen = false;
    passwordPromptError.clear();
    if (!pane) return true;
    if (pane->profileId == 0 && pane->profile) pane->profile->authMethod = "password";
    reconnectPane(*pane);
    pane->oneShotPassword = password;
    return true;
}

void TabManager::dismissPasswordPrompt() {
    passwordPromptOpen = false;
    passwordPromptError.clear();
}

void TabManager::onConnectRequest(const Events::ConnectRequest& e) {
    auto profile = connections_.getProfile(e.profileId);
    if (!profile) {
        spdlog::error("ConnectRequest: profile {} not found", e.profileId);
        return;
    }
    if (vpnMissingFor(*profile)) {
        vpnHoldProfile = *profile;
        return;
    }
    connections_.recordConnect(profile->id);
    openTerminalTab(*profile);
}

void TabManager::confirmVpnConnect() {
    if (vpnHoldProfile.id <= 0) return;
    connections_.recordConnect(vpnHoldProfile.id);
    const ConnectionProfile copy = vpnHoldProfile;
    vpnHoldProfile = ConnectionProfile{};
    vpnConfirmedProfileId_ = copy.id;
    openTerminalTab(copy);
    vpnConfirmedProfileId_ = 0;
}

std::string TabManager::vpnHoldTarget() const {
    return vpnHoldProfile.username + "@" + vpnHoldProfile.hostname + ":" + std::to_string(vpnHoldProfile.port);
}

void TabManager::onQuickConnect(const Events::QuickConnect& e) {
    ConnectionProfile profile;
    profile.hostname = e.host;
    profile.port = e.port;
    profile.username = e.user;
    profile.authMethod = "agent";
    profile.name = e.user + "@" + e.host;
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
    profile->startupCmd = e.command;
    if (!e.title.empty()) profile->name = e.title;
    connections_.recordConnect(profile->id);
    openTerminalTab(*profile);
}

} // namespace ovrin
