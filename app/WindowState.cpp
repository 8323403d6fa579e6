/*
 * Turns the window placement, the tabs and their split trees into JSON and back, and keeps them in
 * one file. Loading parses the whole text, then reads root, tabs and split nodes from the outside
 * in, each starting from defaults so that an absent key costs nothing. Readers throw on a shape
 * they cannot use, and loadWindowState catches that and gives up the whole state. Saving omits
 * some values the reader would assume anyway, so both sides must change together.
 */
#include "app/WindowState.h"

#include "app/platform/AtomicFile.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace ovrin {
namespace {

using nlohmann::json;

constexpr int kFileVersion = 4;
// Wider than any screen: a value past it was not written by this program.
constexpr int32_t kMaxSidebarWidth = 16384;

// find() on a value that is not an object merely reports the key as absent, so without this check
// a root such as [] would load as a state made of defaults instead of being refused.
const json& requireObject(const json& value, const char* what) {
    if (!value.is_object()) throw std::invalid_argument(std::string(what) + " is not an object");
    return value;
}

// A whole number that fits; any other number (2.5, 1e80, a 20-digit id) keeps the default, so one odd value costs
// that field and not the saved tabs. A value that is not a number is refused as before.
int32_t intField(const json& object, const char* key, int32_t fallback) {
    const auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!it->is_number()) throw std::invalid_argument(std::string("\"") + key + "\" is not a number");
    constexpr auto low = std::numeric_limits<int32_t>::min();
    constexpr auto high = std::numeric_limits<int32_t>::max();
    // is_number_integer is also true for unsigned values, so this test comes first: read as
    // int64_t, 18446744073709551615 would turn into -1 and pass the range check below, while here
    // it exceeds 2147483647 and gives the fallback.
    if (it->is_number_unsigned()) {
        const auto value = it->get<uint64_t>();
        return value <= static_cast<uint64_t>(high) ? static_cast<int32_t>(value) : fallback;
    }
    if (it->is_number_integer()) {
        const auto value = it->get<int64_t>();
        return value >= low && value <= high ? static_cast<int32_t>(value) : fallback;
    }
    const double value = it->get<double>();
    // 1280.0 passes and becomes 1280. The range must be settled before the cast below, which is
    // undefined for a double that does not fit.
    if (!std::isfinite(value) || value != std::trunc(value) || value < low || value > high) {
        spdlog::warn("Window state: \"{}\" is not a whole number in range; using {}", key, fallback);
        return fallback;
    }
    return static_cast<int32_t>(value);
}

TabState parseTab(const json& element) {
    requireObject(element, "tab");
    TabState tab;
    // value() falls back only when the key is absent; a key holding another type, such as "cwd":
    // null, throws and ends the whole load.
    tab.kind = element.value("kind", tab.kind);
    tab.profileId = intField(element, "profileId", tab.profileId);
    tab.cwd = element.value("cwd", tab.cwd);
    tab.s3ConnectionId = intField(element, "s3ConnectionId", tab.s3ConnectionId);
    tab.bucket = element.value("bucket", tab.bucket);
    tab.prefix = element.value("prefix", tab.prefix);
    tab.focusedPaneIndex = intField(element, "focusedPaneIndex", tab.focusedPaneIndex);
    if (auto tree = element.find("splitTree"); tree != element.end()) tab.splitTree = parseSplitNode(*tree, 0);
    return tab;
}

WindowState parseWindowState(const json& root) {
    requireObject(root, "root");
    WindowState state;
    if (auto window = root.find("window"); window != root.end()) {
        requireObject(*window, "\"window\"");
        state.x = intField(*window, "x", state.x);
        state.y = intField(*window, "y", state.y);
        state.width = intField(*window, "width", state.width);
        state.height = intField(*window, "height", state.height);
        state.maximized = window->value("maximized", state.maximized);
        // A width that makes no sense is no width: the scene's default split applies, and the rest of the file
        // still counts.
        if (auto width = window->find("sidebarWidth"); width != window->end() && width->is_number()) {
            // The fallback 0 already means the default split, so odd numbers and widths outside 1
            // to 16384 end up alike: 300.0 gives 300, while 2.5, -5 and 20000 all give 0.
            const int32_t value = intField(*window, "sidebarWidth", 0);
            state.sidebarWidth = value > 0 && value <= kMaxSidebarWidth ? value : 0;
        }
    }
    state.activeTabIndex = intField(root, "activeTabIndex", state.activeTabIndex);
    // A "tabs" of another type counts as no tabs, but one element that throws discards those
    // already read as well.
    if (auto tabs = root.find("tabs"); tabs != root.end() && tabs->is_array()) {
        for (const auto& element : *tabs) state.tabs.push_back(parseTab(element));
    }
    return state;
}

json writeTab(const TabState& tab) {
    json out = json::object();
    out["kind"] = tab.kind;
    out["profileId"] = tab.profileId;
    if (!tab.cwd.empty()) out["cwd"] = tab.cwd;
    if (tab.kind == "s3") {
        out["s3ConnectionId"] = tab.s3ConnectionId;
        out["bucket"] = tab.bucket;
        out["prefix"] = tab.prefix;
    } else {
        out["focusedPaneIndex"] = tab.focusedPaneIndex;
        out["splitTree"] = writeSplitNode(tab.splitTree);
    }
    return out;
}

} // namespace

// The unique_ptr children rule out an implicit copy, so each subtree is cloned recursively and the
// two trees share no node. Members are listed by hand: a new one missing here would silently take
// its default in the copy.
SplitNodeState::SplitNodeState(const SplitNodeState& other)
    : isLeaf(other.isLeaf),
      kind(other.kind),
      cwd(other.cwd),
      profileId(other.profileId),
      host(other.host),
      port(other.port),
      user(other.user),
      authMethod(other.authMethod),
      direction(other.direction),
      ratio(other.ratio),
      first(other.first ? std::make_unique<SplitNodeState>(*other.first) : nullptr),
      second(other.second ? std::make_unique<SplitNodeState>(*other.second) : nullptr) {}

SplitNodeState& SplitNodeState::operator=(const SplitNodeState& other) {
    // The copy is complete before this node changes, so a failed allocation leaves it as it was
    // and `other` may be one of its own children. The temporary selects the move assignment, not
    // this operator again.
    if (this != &other) *this = SplitNodeState(other);
    return *this;
}

SplitNodeState parseSplitNode(const json& node, int depth) {
    // The root has depth 0, so depths 0 to 7 are read and a child at depth 8 becomes a default
    // leaf. This bounds the recursion however deeply the file nests.
    if (depth >= kMaxSplitDepth) {
        spdlog::warn("Window state: split tree exceeds max depth {}", kMaxSplitDepth);
        return {};
    }
    requireObject(node, "split node");
    SplitNodeState out;
    if (node.value("type", std::string("leaf")) != "split") {
        out.profileId = intField(node, "profileId", 0);
        out.kind = node.value("kind", std::string("terminal"));
        out.cwd = node.value("cwd", std::string());
        out.host = node.value("host", std::string());
        out.port = intField(node, "port", out.port);
        out.user = node.value("user", std::string());
        out.authMethod = node.value("authMethod", std::string());
        return out;
    }
    out.isLeaf = false;
    out.direction = node.value("direction", std::string("vertical"));
    // A share outside 0..1 is no share at all; the pane tree clamps what is left to its own limits.
    const double ratio = node.value("ratio", 0.5);
    out.ratio = ratio >= 0.0 && ratio <= 1.0 ? static_cast<float>(ratio) : 0.5f;
    if (auto first = node.find("first"); first != node.end())
        out.first = std::make_unique<SplitNodeState>(parseSplitNode(*first, depth + 1));
    if (auto second = node.find("second"); second != node.end())
        out.second = std::make_unique<SplitNodeState>(parseSplitNode(*second, depth + 1));
    return out;
}

json writeSplitNode(const SplitNodeState& node) {
    json out = json::object();
    if (node.isLeaf) {
        out["type"] = "leaf";
        out["profileId"] = node.profileId;
        out["kind"] = node.kind;
        if (!node.cwd.empty()) out["cwd"] = node.cwd;
        // The connection details hang on the host: without one, port, user and method are not
        // written, and parseSplitNode gives back port 22 and empty strings.
        if (!node.host.empty()) {
            out["host"] = node.host;
            out["port"] = node.port;
            out["user"] = node.user;
            out["authMethod"] = node.authMethod;
        }
        return out;
    }
    out["type"] = "split";
    out["direction"] = node.direction;
    // Widening is exact, so the share survives the round trip: 0.3f is written as
    // 0.30000001192092896 and narrows to the same float.
    out["ratio"] = static_cast<double>(node.ratio);
    if (node.first) out["first"] = writeSplitNode(*node.first);
    if (node.second) out["second"] = writeSplitNode(*node.second);
    return out;
}

std::optional<WindowState> loadWindowState(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        // An empty or truncated file fails in json::parse, a wrong type in the readers; the
        // handler below turns either into no state.
        WindowState state = parseWindowState(json::parse(text));
        spdlog::info("Window state loaded: {}x{} at ({},{}), {} tab(s)", state.width, state.height, state.x, state.y,
                     state.tabs.size());
        return state;
    } catch (const std::exception& e) {
        spdlog::warn("Failed to parse window state file: {}", e.what());
        return std::nullopt;
    }
}

bool saveWindowState(const std::string& path, const WindowState& state) {
    json root = json::object();
    root["version"] = kFileVersion;
    root["window"] = json{{"x", state.x},
                          {"y", state.y},
                          {"width", state.width},
                          {"height", state.height},
                          {"maximized", state.maximized}};
    if (state.sidebarWidth > 0) root["window"]["sidebarWidth"] = state.sidebarWidth;
    root["activeTabIndex"] = state.activeTabIndex;
    // An explicit array makes a window without tabs write [] rather than null.
    json tabs = json::array();
    for (const auto& tab : state.tabs) tabs.push_back(writeTab(tab));
    root["tabs"] = std::move(tabs);

    // Remote folder names are bytes from the server; one that is not UTF-8 must not cost the whole file.
    const std::string text = root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    std::string error;
    if (!platform::AtomicFile::write(path, text, &error)) {
        spdlog::error("Failed to write window state to {}: {}", path, error);
        return false;
    }
    spdlog::info("Window state saved: {}x{} at ({},{}), {} tab(s)", state.width, state.height, state.x, state.y,
                 state.tabs.size());
    return true;
}

} // namespace ovrin
