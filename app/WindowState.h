#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

// The pane layout of a terminal tab as saved between runs: a leaf is one pane, a split holds up to two children.
struct SplitNodeState {
    bool isLeaf = true;
    std::string kind = "terminal";  // leaf: "terminal" or "sftp"
    std::string cwd;                // leaf: remote folder of an SFTP pane
    int32_t profileId = 0;          // leaf
    // Leaf of a quick-connect pane (profile 0): where it connected. Never a password or passphrase.
    std::string host;
    int32_t port = 22;
    std::string user;
    std::string authMethod;
    std::string direction;          // split: "horizontal" or "vertical"
    float ratio = 0.5f;             // split: share of the first child
    std::unique_ptr<SplitNodeState> first;
    std::unique_ptr<SplitNodeState> second;

    SplitNodeState() = default;
    SplitNodeState(const SplitNodeState& other);
    SplitNodeState& operator=(const SplitNodeState& other);
    SplitNodeState(SplitNodeState&&) noexcept = default;
    SplitNodeState& operator=(SplitNodeState&&) noexcept = default;
    ~SplitNodeState() = default;
};

struct TabState {
    std::string kind = "terminal";  // "terminal", "sftp" or "s3"
    int32_t profileId = 0;
    int32_t focusedPaneIndex = 0;   // leaf position, depth first, first child before second
    SplitNodeState splitTree;
    std::string cwd;                // SFTP tab
    int32_t s3ConnectionId = 0;
    std::string bucket;
    std::string prefix;
};

struct WindowState {
    int32_t x = 100;
    int32_t y = 100;
    int32_t width = 1280;
    int32_t height = 800;
    bool maximized = false;
    // The sidebar's width in logical pixels as the user left it; 0 for the scene's default split.
    int32_t sidebarWidth = 0;
    int32_t activeTabIndex = 0;
    std::vector<TabState> tabs;  // tab-bar order
};

// Deeper nodes of a saved split tree are replaced by default leaves.
inline constexpr int kMaxSplitDepth = 8;

// Nothing when the file is missing (first start) or unreadable (logged); the caller then uses the defaults.
std::optional<WindowState> loadWindowState(const std::string& path);
// False when the file could not be replaced; the old file is then intact.
bool saveWindowState(const std::string& path, const WindowState& state);

// Throws nlohmann::json::exception on a node of the wrong shape.
SplitNodeState parseSplitNode(const nlohmann::json& node, int depth);
nlohmann::json writeSplitNode(const SplitNodeState& node);

} // namespace ovrin
