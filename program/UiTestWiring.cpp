#include "program/UiTestWiring.h"

#include "app/MainLoop.h"
#include "app/ShellPort.h"
#include "app/commands/CommandRegistry.h"
#include "app/platform/AppWindow.h"
#include "app/platform/Paths.h"
#include "app/platform/RingBufferSink.h"
#include "app/settings/SettingsManager.h"
#include "connections/ICredentialStore.h"
#include "lumo/Context.h"
#include "lumo/Widget.h"
#include "lumo/controls/Overlay.h"
#include "lumo/gl/GlRenderer.h"
#include "program/SwarmWiring.h"
#include "shell/AppShell.h"
#include "shell/log/ActivityLogContent.h"
#include "shell/log/LogList.h"
#include "shell/palette/CommandPalette.h"
#include "shell/toasts/NotificationToastView.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalText.h"
#include "terminal/tabs/TabManager.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

namespace ovrin {

namespace {

// The rectangle (left, top, width, height) of the widget showing exactly this text where a pointer can reach it:
// on the top layer that takes input (else the scene), with its middle inside every parent (not scrolled away).
bool locateWidget(lumo::Context& ui, const std::string& text, float rect[4]) {
    auto reachable = [](const lumo::Widget* w) {
        const float x = w->bounds.x + w->bounds.w / 2, y = w->bounds.y + w->bounds.h / 2;
        for (const lumo::Widget* p = w->parent; p; p = p->parent) {
            const lumo::Rect& b = p->bounds;
            if (b.w > 0 && (x < b.x || y < b.y || x > b.x + b.w || y > b.y + b.h)) return false;
        }
        return w->bounds.w > 0;
    };
    std::function<lumo::Widget*(lumo::Widget*)> find = [&](lumo::Widget* w) -> lumo::Widget* {
        if (!w || !w->visible) return nullptr;
        if (w->text() == text && reachable(w)) return w;
        for (auto& child : w->children)
            if (lumo::Widget* hit = find(child.get())) return hit;
        return nullptr;
    };
    lumo::Widget* top = ui.root();
    for (auto it = ui.layers().rbegin(); it != ui.layers().rend(); ++it) {
        if ((*it)->capturesInput && !(*it)->passThrough && (*it)->takesInput()) {
            top = it->get();
            break;
        }
    }
    const lumo::Widget* found = find(top);
    if (!found) return false;
    rect[0] = found->bounds.x;
    rect[1] = found->bounds.y;
    rect[2] = found->bounds.w;
    rect[3] = found->bounds.h;
    return true;
}

// A rectangle as the dumps write it: "left top width height", whole pixels.
std::string boxText(const lumo::Rect& box) {
    char text[96];
    std::snprintf(text, sizeof text, "%.0f %.0f %.0f %.0f", box.x, box.y, box.w, box.h);
    return text;
}

} // namespace

bool isolateUiTestConfig() {
    if (!std::getenv("OVRIN_UITEST") || std::getenv("OVRIN_CONFIG_DIR")) return true;
    std::string error;
    const auto dir = uiTestConfigDir(error);
    if (!dir) {
        std::fprintf(stderr, "Fatal error: %s\n", error.c_str());
        return false;
    }
    setenv("OVRIN_CONFIG_DIR", dir->c_str(), 0);
    return true;
}

void seedUiTestSecrets(ICredentialStore& store) {
    const char* path = std::getenv("OVRIN_UITEST_SECRETS");
    if (!path || !*path) return;
    std::ifstream in(path, std::ios::binary);
    const nlohmann::json secrets = nlohmann::json::parse(in, nullptr, false);
    if (!secrets.is_object()) {
        spdlog::warn("UI test: OVRIN_UITEST_SECRETS does not name a JSON object");
        return;
    }
    for (const auto& [key, secret] : secrets.items())
        if (secret.is_string()) store.store(key, secret.get<std::string>());
}

UiTestWiring::UiTestWiring(Services services)
    : s_(services), input_(s_.window.handle()), uiTest_(input_) {
    uiTest_.setFeedHandler([this](const std::string& bytes) { s_.tabs.feedFocusedPane(bytes); });
    uiTest_.setLogProbe({[this] { return s_.logRing.logged(); }, [this](uint64_t mark, const std::string& text) {
                             return s_.logRing.loggedSince(mark, text);
                         }});
    uiTest_.setMetricsHandler([this] { s_.logMetrics(); });
    uiTest_.setScreenSource([this] { return s_.tabs.focusedScreenText(); });
    if (uiTest_.isActive()) {
        s_.renderer.drawnTexts = &drawnTexts_;
        s_.renderer.drawnTextBoxes = &drawnTextBoxes_;
        s_.renderer.cutTexts = &cutTexts_;
    }
    uiTest_.setDrawnTextSource([this] { return drawnTexts_; });
    uiTest_.setListSource([this](const std::string& name) { return list(name); });
    uiTest_.setConditionHandler(
        [this](const std::string& name, const std::string& argument) { return condition(name, argument); });
    uiTest_.setWidgetLocator([this](const std::string& text, float rect[4]) { return locate(text, rect); });
    uiTest_.setCommandHandler([this](const std::string& id) {
        MainLoop::runGuarded(("AppUiTest: cmd '" + id + "'").c_str(), [this, &id] { s_.commands.execute(id); },
                             [this](const std::string& sentence) { s_.shellBridge.showError(sentence); });
    });
}

UiTestWiring::~UiTestWiring() {
    if (s_.renderer.drawnTexts == &drawnTexts_) {
        s_.renderer.drawnTexts = nullptr;
        s_.renderer.drawnTextBoxes = nullptr;
        s_.renderer.cutTexts = nullptr;
    }
}

void UiTestWiring::applySetting(SettingsManager& settings, const std::string& key, const std::string& value) {
    try {
        const auto defs = settings.definitions();
        const auto def = std::find_if(defs.begin(), defs.end(), [&](const SettingDef& d) { return d.key == key; });
        if (def == defs.end()) {
            spdlog::warn("AppUiTest: `set {}`: no such setting", key);
            return;
        }
        switch (def->type) {
        case SettingType::Bool: settings.set(key, value == "true" || value == "1"); break;
        case SettingType::Int: settings.set(key, static_cast<int32_t>(std::stol(value))); break;
        case SettingType::Float: settings.set(key, std::stof(value)); break;
        default: settings.set(key, value); break;
        }
        spdlog::info("AppUiTest: set {}", key);
    } catch (const std::exception& e) {
        spdlog::warn("AppUiTest: `set {}` failed: {}", key, e.what());
    }
}

std::vector<std::string> UiTestWiring::list(const std::string& name) {
    std::vector<std::string> lines;
    if (name == "commands") {
        // Each registered command with its chord in force: "id<TAB>modifiers<TAB>key".
        for (const Command* command : s_.commands.list()) {
            const KeyChord chord = s_.commands.bindingFor(command->id);
            lines.push_back(command->id + "\t" + std::to_string(chord.modifiers) + "\t" + std::to_string(chord.key));
        }
    } else if (name == "palette") {
        // What the palette lists on an empty query; the palette's own open/close leaves no trace.
        s_.palette.setQuery("");
        for (const PaletteEntry& entry : s_.palette.entries()) lines.push_back(entry.id);
    } else if (name == "scrollback") {
        // The focused pane's history, oldest row first, each row's text as the view shows it.
        if (const TerminalPane* pane = s_.tabs.focusedTerminalPane(); pane && pane->emulator && pane->scrollback) {
            const int size = pane->scrollback->size();
            for (int row = -size; row < 0; ++row)
                lines.push_back(bufferRowText(row, pane->scrollback.get(), *pane->emulator));
        }
    } else if (name == "logview") {
        // The activity log's rows in view, top first, as the list draws them.
        if (const ActivityLogContent* log = s_.shell.activityLog(); log && log->list()) {
            const LogList& view = *log->list();
            // Every row with some part inside the view, the one cut at the top included.
            const float bottom = view.scroll + view.bounds.h;
            for (int row = std::max(static_cast<int>(view.scroll / view.rowHeight), 0);
                 row < static_cast<int>(log->rows().size()) && static_cast<float>(row) * view.rowHeight < bottom; ++row)
                lines.push_back(ActivityLogContent::formatEntry(*log->rows()[static_cast<size_t>(row)]));
        }
    } else if (name == "menu") {
        // Each menu bar entry as "Menu > Entry<TAB>command".
        if (menuLines_) lines = menuLines_();
    } else if (name == "panes") {
        // The active tab's terminal panes in the split tree's order: "columns rows" of each one's grid.
        if (const TerminalTabContent* tab = s_.tabs.activeTerminalTab(); tab && tab->root)
            tab->root->forEachTerminalPane([&lines](TerminalPane& pane) {
                if (pane.emulator)
                    lines.push_back(std::to_string(pane.emulator->cols()) + " " + std::to_string(pane.emulator->rows()));
            });
    } else if (name == "statusbar") {
        // The status bar's texts in one line, as the condition "statusbar" reads them.
        lines.push_back(s_.shell.statusBarText());
    } else if (name == "clipped") {
        // The texts the last frame showed only in part.
        lines = cutTexts_;
    } else if (name == "textboxes") {
        // Each text the last frame drew with its box: "left top width height<TAB>text".
        for (size_t i = 0; i < drawnTexts_.size() && i < drawnTextBoxes_.size(); ++i)
            lines.push_back(boxText(drawnTextBoxes_[i]) + "\t" + drawnTexts_[i]);
    } else if (name == "areas") {
        // Where the window's named parts lie now: "sidebar left top width height", or "sidebar none" while hidden.
        const std::pair<const char*, ShellArea> areas[] = {{"sidebar", ShellArea::Sidebar},
                                                           {"tabarea", ShellArea::TabArea},
                                                           {"activitylog", ShellArea::ActivityLog},
                                                           {"menufile", ShellArea::MenuFile}};
        for (const auto& [label, area] : areas) {
            const std::optional<lumo::Rect> box = s_.shell.areaBounds(area);
            lines.push_back(std::string(label) + " " + (box ? boxText(*box) : std::string("none")));
        }
    }
    return lines;
}

bool UiTestWiring::condition(const std::string& name, const std::string& argument) {
    if (name == "connected") {
        const TerminalPane* pane = s_.tabs.focusedTerminalPane();
        return pane && pane->connected;
    }
    // The focused pane's status strip shows the text ("status Reconnecting in").
    if (name == "status") return s_.tabs.focusedStatusLine().find(argument) != std::string::npos;
    // The focused pane is the active tab's leaf at this position, counting from 0 ("paneindex 1").
    if (name == "paneindex") return std::to_string(s_.tabs.focusedPaneIndex()) == argument;
    // Some widget on the window's top layer shows exactly this text ("shows Press key…").
    if (name == "shows") {
        float rect[4];
        return locateWidget(s_.ui, argument, rect);
    }
    // The window has this size in logical pixels ("windowsize 480 960"), as the program last heard of it.
    if (name == "windowsize") {
        int w = 0, h = 0;
        s_.window.size(&w, &h);
        return argument == std::to_string(w) + " " + std::to_string(h);
    }
    // No menu or dialog is open or still fading out, so the next click reaches the window itself.
    if (name == "nolayer") return s_.ui.layers().empty();
    // The status bar or the power statistics card shows the text ("statusbar VPN: Connected").
    if (name == "statusbar") return s_.shell.statusBarText().find(argument) != std::string::npos;
    if (name == "statscard") return s_.shell.statsCardText().find(argument) != std::string::npos;
    if (name == "nostatscard") return s_.shell.statsCardText().empty();
    // A toast card with this title is up ("toast Changes allowed for this cluster").
    if (name == "toast") {
        for (const ToastEntry& entry : s_.toasts.entries())
            if (entry.title == argument) return true;
        return false;
    }
    // The monitored swarm cluster of this id has a snapshot ("swarmsnapshot replay").
    if (name == "swarmsnapshot") {
        const auto* status = s_.swarm.manager().clusterStatus(argument);
        return status != nullptr && status->latest != nullptr;
    }
    std::error_code ec;
    if (name == "file") return !argument.empty() && std::filesystem::exists(argument, ec);
    return false;
}

// A widget showing the text; else a text the last frame drew exactly so, for the rows of custom-painted views
// (tables, trees), which have no widget of their own.
bool UiTestWiring::locate(const std::string& text, float rect[4]) {
    if (locateWidget(s_.ui, text, rect)) return true;
    // A text drawn whole, or cut short with "…" where it did not fit (a table's cell): the script names it whole.
    const auto shows = [&text](const std::string& drawn) {
        static const std::string kEllipsis = "\u2026";
        if (drawn == text) return true;
        if (drawn.size() <= kEllipsis.size() || !drawn.ends_with(kEllipsis)) return false;
        const std::string_view stem(drawn.data(), drawn.size() - kEllipsis.size());
        return text.size() > stem.size() && text.starts_with(stem);
    };
    for (size_t i = 0; i < drawnTexts_.size() && i < drawnTextBoxes_.size(); ++i) {
        if (!shows(drawnTexts_[i])) continue;
        const lumo::Rect& box = drawnTextBoxes_[i];
        rect[0] = box.x;
        rect[1] = box.y;
        rect[2] = box.w;
        rect[3] = box.h;
        return true;
    }
    return false;
}

} // namespace ovrin
