#pragma once

#include "app/PanePluginViewData.h"
#include "app/PaneStatusBarData.h"
#include "connections/ConnectionProfile.h"
#include "lumo/Color.h"
#include "terminal/TerminalSearch.h"
#include "terminal/TerminalSelection.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ovrin {

class JumpHostChain;
class Scrollback;
class SshChannel;
class SshTransport;
class TerminalEmulator;
class TerminalKeyInput;
struct ColorScheme;

// The state of one terminal session shown in one pane. UI-thread state only: the connect worker works for the
// pane from the tab manager's connector and hands its result over through the connector's mailbox.
struct TerminalPane {
    // The states a session goes through.
    enum State : int { Connecting = 0, Connected = 1, Disconnected = 2, ReconnectPending = 3, ReconnectFailed = 4 };

    TerminalPane();
    ~TerminalPane();
    TerminalPane(const TerminalPane&) = delete;
    TerminalPane& operator=(const TerminalPane&) = delete;

    uint32_t paneId = 0;
    int32_t profileId = 0;
    std::optional<ConnectionProfile> profile;
    std::unique_ptr<TerminalEmulator> emulator;
    std::unique_ptr<TerminalKeyInput> keyInput;
    std::unique_ptr<JumpHostChain> chain;
    std::unique_ptr<SshChannel> channel;
    std::unique_ptr<SshTransport> transport;
    bool connected = false;
    // Whether a session ever ran in this pane: connecting again is then a reconnect, with its banner and its
    // back-off; before that, every attempt is a first connect that may ask for a password.
    bool hadSession = false;
    std::string statusMessage;
    int state = Connected;
    int reconnectAttempts = 0;
    float reconnectCountdown = 0;
    // When the countdown was last counted (or set): it runs on the steady clock, not on the loop's capped steps.
    std::chrono::steady_clock::time_point countdownCountedAt{};
    // When the worker now running for the pane started: the pane shows how long it has waited.
    std::chrono::steady_clock::time_point connectStartedAt{};
    std::string statusLine;
    std::string oneShotPassword;
    // A passphrase the user typed for a key file: the next attempt alone unlocks the key with it. The hop whose key
    // is oneShotKeyPath gets it; the last hop when none has that key.
    std::string oneShotKeyPassphrase;
    std::string oneShotKeyPath;
    // The profile of the attempt in flight, taken back when its result arrives.
    std::optional<ConnectionProfile> pendingProfile;
    std::unique_ptr<Scrollback> scrollback;
    TerminalSelection selection;
    TerminalSearch search;
    int scrollOffset = 0;
    float bellFlash = 0;
    std::string cursorShapeName = "default";
    bool cursorColorEnabled = false;
    std::string cursorColor = "#00FF00";
    bool hideCursorWhenUnfocused = true;
    std::string colorSchemeId;
    const ColorScheme* colorScheme = nullptr;
    bool focusBorderEnabled = true;
    lumo::Color focusBorderColor = 0;
    int fontSizeOverride = 0;
    // The user chose to connect this pane without the VPN its profile asks for; reconnects keep that answer.
    bool vpnConfirmed = false;
    // The plug-ins' status-bar segments of this pane; their runtime writes them from its own threads.
    std::unique_ptr<PaneStatusBarData> statusBarData;
    // The plug-ins' panel widgets of this pane and which panels are open.
    std::unique_ptr<PanePluginViewData> pluginViewData;
};

} // namespace ovrin
