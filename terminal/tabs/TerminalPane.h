#pragma once

#include "connections/ConnectionProfile.h"
#include "lumo/Color.h"
#include "terminal/TerminalSearch.h"
#include "terminal/TerminalSelection.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ovrin {

class JumpHostChain;
class Scrollback;
class SshChannel;
class SshTransport;
class TerminalEmulator;
class TerminalKeyInput;
struct ColorScheme;

// The state of one terminal session shown in one pane. Everything is UI-thread state except the hand-over
// fields, which the connect worker writes before it publishes connectDone.
struct TerminalPane {
    // The cancel token shared by a pane and its connect worker. The worker delivers under the lock and only while
    // not abandoned; the pane abandons under the same lock, so a pane is never written after it let go.
    struct ConnectAttempt {
        std::mutex lock;
        std::atomic<bool> abandoned{false};
    };

    // The states a session goes through.
    enum State : int { Connecting = 0, Connected = 1, Disconnected = 2, ReconnectPending = 3, ReconnectFailed = 4 };

    TerminalPane();
    ~TerminalPane();
    TerminalPane(const TerminalPane&) = delete;
    TerminalPane& operator=(const TerminalPane&) = delete;

    // Settles the connect thread before the pane lets go of it: a running worker is abandoned and detached (its
    // result dropped), a finished one joined.
    void releaseConnectThread();

    uint32_t paneId = 0;
    int32_t profileId = 0;
    std::optional<ConnectionProfile> profile;
    std::unique_ptr<TerminalEmulator> emulator;
    std::unique_ptr<TerminalKeyInput> keyInput;
    std::unique_ptr<JumpHostChain> chain;
    std::unique_ptr<SshChannel> channel;
    std::unique_ptr<SshTransport> transport;
    bool connected = false;
    std::string statusMessage;
    int state = Connected;
    int reconnectAttempts = 0;
    float reconnectCountdown = 0;
    std::string statusLine;
    std::atomic<bool> connectDone{false};
    bool connectOk = false;
    std::string connectError;
    std::thread connectThread;
    std::unique_ptr<JumpHostChain> pendingChain;
    std::unique_ptr<SshChannel> pendingChannel;
    std::string oneShotPassword;
    std::optional<ConnectionProfile> pendingProfile;
    std::shared_ptr<ConnectAttempt> connectAttempt;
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
};

} // namespace ovrin
