/*
 * Builds the details page for the selected plug-in or screensaver and turns its controls into
 * changes of settings or engine state. rebuildDetails empties the page and fills it again from the
 * current selection, with the load failures at the end. The plug-in sections work from one copy of
 * the metadata, and their callbacks capture ids, keys and paths by value because they run after
 * that copy is gone. Setting editors write straight to the settings store, while engine actions
 * set the dirty flags so that the list and the page can be rebuilt.
 */
#include "plugins/catalogue/manager/PluginManagerView.h"

#include "app/platform/Launch.h"
#include "app/settings/SettingsManager.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/HRule.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/controls/Toggle.h"
#include "lumo/text/TextField.h"
#include "plugins/catalogue/manager/ManagerParts.h"
#include "plugins/catalogue/manager/ManagerWidgets.h"
#include "plugins/runtime/NotifyApi.h"
#include "plugins/runtime/PluginEngine.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

namespace ovrin {

using manager::addColouredLabel;

namespace {

// Shown in place of an empty value, so that a missing field can be told from a row that failed to
// draw.
constexpr const char* kEmptyValue = "\xE2\x80\x94";  // an em dash

lumo::Box* addCentredRow(lumo::Widget& parent) {
    auto* row = lumo::addBox(parent);
    row->direction = lumo::Box::Row;
    row->gap = 8;
    row->crossAlign = lumo::Box::Center;
    return row;
}

lumo::Button* addSmallButton(lumo::Widget& parent, std::string text, std::function<void()> onClick) {
    return manager::addCompactButton(parent, std::move(text), std::move(onClick));
}

// A plug-in setting the engine has not defined (or defined with another type) must not take the page down: the
// editor then starts from the manifest's default, and a write that the store refuses is logged and dropped.
template <class Read, class Value>
Value readSetting(Read&& read, Value fallback) {
    // The result type is that of the fallback, not of the read call, so both paths give the same
    // type. Only exceptions derived from std::exception are caught.
    try {
        return read();
    } catch (const std::exception& e) {
        spdlog::warn("Plugin manager: could not read a plug-in setting: {}", e.what());
        return fallback;
    }
}

// A missing store drops the write, which spares the callbacks a test of their own. Exceptions stop
// here because the callers are widget callbacks, and letting one out would send it through the
// toolkit's event code.
void writeSetting(SettingsManager* settings, const std::string& key, SettingValue value) {
    if (!settings) return;
    try {
        settings->set(key, std::move(value));
    } catch (const std::exception& e) {
        spdlog::warn("Plugin manager: could not write setting '{}': {}", key, e.what());
    }
}

// %g keeps up to six significant digits and drops trailing zeros: 5.0f gives "5" and 0.25f gives
// "0.25". That lets a stored float be compared with choices written as plain text. The longest
// results are well under the 32 bytes.
std::string formatNumber(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// There is no default case, so a compiler that checks enum switches can point out a state added
// later. A value outside the enum falls through to the last return.
const char* stateWord(IPluginInstance::State state) {
    switch (state) {
    case IPluginInstance::State::Active: return "Active";
    case IPluginInstance::State::Paused: return "Paused";
    case IPluginInstance::State::Error: return "Error";
    }
    return "Unknown";
}

lumo::Color stateColour(IPluginInstance::State state) {
    switch (state) {
    case IPluginInstance::State::Active: return manager::kGreen;
    case IPluginInstance::State::Paused: return manager::kAmber;
    case IPluginInstance::State::Error: return manager::kRed;
    }
    return manager::kGrey;
}

// Takes a ratio from 0 to 1, not a percentage. The limits belong to the better colour: exactly
// 0.95 is green and exactly 0.75 is amber.
lumo::Color successColour(double ratio) {
    if (ratio >= 0.95) return manager::kGreen;
    if (ratio >= 0.75) return manager::kAmber;
    return manager::kRed;
}

// The number at the start of the text as strtof reads it; none when there is no number or it does not fit a float.
std::optional<float> leadingNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtof sets errno on a range error but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const float value = std::strtof(begin, &end);
    // "12abc" gives 12, while "" and "-" leave end at the start and give none. "1e50" is too large
    // for a float, and "inf" and "nan" are parsed by strtof but are no use as settings, so they
    // give none as well.
    if (end == begin || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace

void PluginManagerView::rebuildDetails() {
    if (!detailBox) return;
    lumo::Box& page = *detailBox;
    // The old widgets go before new ones are added, so pointers to them from an earlier build must
    // not be used after this.
    context().clearChildren(page);
    // Another item's page (a row clicked, or the next one after an uninstall) starts at its top, with its name.
    std::string showing;
    // The prefixes keep a screensaver and a plug-in with the same id apart. With nothing valid
    // selected the text stays empty, which counts as a page of its own.
    if (!selectedScreensaverId.empty())
        showing = "s:" + selectedScreensaverId;
    else if (selectedPlugin >= 0 && selectedPlugin < static_cast<int>(plugins.size()))
        showing = "p:" + plugins[static_cast<size_t>(selectedPlugin)].id;
    // A rebuild of the same item, for instance after a pause, keeps the scroll position, so the
    // user does not lose the place.
    if (showing != detailShowing && detailScroll) detailScroll->scrollY = 0;
    detailShowing = std::move(showing);
    // A screensaver selection wins over the plug-in index, which may still hold an older row. An
    // id that is no longer in the list gets the hint instead of a page.
    if (!selectedScreensaverId.empty()) {
        if (findScreensaverIndex(selectedScreensaverId) >= 0) buildScreensaverDetails(page);
        else lumo::addDimLabel(page, "Select a screensaver from the list.", 1.3f);
    } else if (selectedPlugin >= 0 && selectedPlugin < static_cast<int>(plugins.size())) {
        buildPluginDetails(page);
    } else {
        lumo::addDimLabel(page, "Select a plugin from the list.", 1.3f);
    }
    // Added below whatever page is shown, so failures are visible without a selection.
    buildLoadFailures(page);
}

void PluginManagerView::buildPluginDetails(lumo::Box& page) {
    if (selectedPlugin < 0 || selectedPlugin >= static_cast<int>(plugins.size())) return;
    // A copy: the actions below may refresh `plugins` while this page is being built.
    const PluginMetadata meta = plugins[static_cast<size_t>(selectedPlugin)];
    // An incompatible plug-in still gets the full page; the reason just comes first.
    if (!meta.compatible) {
        addColouredLabel(page, "Incompatible \xE2\x80\x94 this plugin will not load:", 1.3f, manager::kOrange);
        lumo::addDimParagraph(page, meta.incompatible_reason, 1.2f);
        lumo::addHRule(page);
    }
    lumo::addLabel(page, meta.name, 1.6f);
    lumo::addHRule(page);
    addDetailRow(page, "Version", meta.version);
    addDetailRow(page, "Author", meta.author);
    addDetailRow(page, "Data Type", meta.data_type);
    addDetailRow(page, "Interval", std::to_string(meta.default_interval) + "s");
    addDetailRow(page, "Retention", meta.retention);
    addDetailBlock(page, "Description", meta.description);

    auto* fileRow = addCentredRow(page);
    lumo::addLabel(*fileRow, "File", 1.15f)->width = 130;
    // Without a script path there is no folder to open, so the button is left out and the dash is
    // shown.
    if (!meta.script_path.empty()) {
        auto* reveal = lumo::addButton(*fileRow, "Reveal", [path = meta.script_path] { revealInFolder(path); });
        reveal->textScale = 1.05f;
        reveal->padX = 9;
        reveal->padY = 4;
    }
    lumo::addDimLabel(*fileRow, meta.script_path.empty() ? kEmptyValue : meta.script_path, 1.0f);

    if (!meta.permissions.empty()) {
        lumo::addHRule(page);
        lumo::addDimLabel(page, "Permissions", 1.05f);
        for (const auto& permission : meta.permissions) {
            // Notifications are the one permission with a switch here. Others are listed as text,
            // so the user can see what the plug-in declares.
            if (permission != "notifications") {
                lumo::addDimLabel(page, "declared: " + permission + " (unrecognized)", 1.1f);
                continue;
            }
            const std::string key = notifyPermissionSettingKey(meta.id);
            // Without a store, or when the value cannot be read, the box starts ticked.
            const bool allowed = settings ? readSetting([&] { return settings->getBool(key); }, true) : true;
            auto* box = static_cast<lumo::Checkbox*>(
                page.addChild(std::make_unique<lumo::Checkbox>("Allow notifications", allowed)));
            box->onChange = [this, key](bool on) { writeSetting(settings, key, on); };
            lumo::addDimLabel(page, "(reload plugin or reconnect for change to take effect)", 1.0f);
        }
    }
    buildPluginSettings(page, meta);
    buildPluginStatus(page, meta);
    buildPluginActions(page, meta);
}

// Picks an editor for each setting in a fixed order: checkbox for a boolean, combo when there are
// choices, number field, then plain text. The order matters for a number with choices, which must
// reach the combo branch before the number field.
void PluginManagerView::buildPluginSettings(lumo::Box& page, const PluginMetadata& meta) {
    if (meta.settings.empty()) return;
    lumo::addHRule(page);
    lumo::addDimLabel(page, "Settings", 1.05f);
    for (const auto& def : meta.settings) {
        // The plug-in's id is part of the key, so two plug-ins can use the same setting name:
        // "interval" of "clock" is stored as "plugin.clock.interval".
        const std::string key = "plugin." + meta.id + "." + def.key;
        const bool isNumber = def.type == "number";
        if (def.type == "boolean") {
            const bool on =
                settings ? readSetting([&] { return settings->getBool(key); }, def.default_value == "true") : false;
            auto* box = static_cast<lumo::Checkbox*>(page.addChild(std::make_unique<lumo::Checkbox>(def.label, on)));
            box->onChange = [this, key](bool checked) { writeSetting(settings, key, checked); };
            // The checkbox carries its own label, so the separate label below is skipped.
            continue;
        }
        lumo::addDimLabel(page, def.label, 1.05f);
        if (!def.values.empty()) {
            // The engine keeps a "number" setting as a float even when it offers choices: compare and write it
            // as one, or the store would refuse every pick.
            const std::string current =
                !settings ? def.default_value
                : isNumber ? readSetting([&] { return formatNumber(settings->getFloat(key)); }, def.default_value)
                           : readSetting([&] { return settings->getString(key); }, def.default_value);
            // A value that is not among the choices shows the first one. That is display only:
            // nothing is written until the user picks.
            const auto found = std::find(def.values.begin(), def.values.end(), current);
            const int selected = found == def.values.end() ? 0 : static_cast<int>(found - def.values.begin());
            auto* combo = lumo::addCombo(page, def.values, selected);
            combo->onChange = [this, key, isNumber](int, const std::string& choice) {
                if (!isNumber) {
                    // A number choice takes the other branch, where text without a leading number
                    // writes nothing.
                    writeSetting(settings, key, choice);
                } else if (auto number = leadingNumber(choice)) {
                    writeSetting(settings, key, *number);
                }
            };
        } else if (isNumber) {
            // If the read fails, the manifest's default is parsed instead, and a default that
            // holds no number becomes 0.
            const float value = settings ? readSetting([&] { return settings->getFloat(key); },
                                                       leadingNumber(def.default_value).value_or(0.0f))
                                         : 0.0f;
            auto* field = lumo::addTextField(page, formatNumber(value));
            field->width = 140;
            // Text that holds no number yet (empty, a lone minus, letters) writes nothing.
            field->onChange = [this, key](const std::string& text) {
                if (auto number = leadingNumber(text)) writeSetting(settings, key, *number);
            };
        } else {
            const std::string value =
                settings ? readSetting([&] { return settings->getString(key); }, def.default_value) : def.default_value;
            auto* field = lumo::addTextField(page, value);
            field->flex = 1;
            // Text is stored as typed, an empty string included, unlike the number field, which
            // skips text it cannot parse.
            field->onChange = [this, key](const std::string& text) { writeSetting(settings, key, text); };
        }
    }
}

// Shows one row for each pane that runs the plug-in, followed by its last error if there is one.
void PluginManagerView::buildPluginStatus(lumo::Box& page, const PluginMetadata& meta) {
    lumo::addHRule(page);
    lumo::addDimLabel(page, "Status", 1.05f);
    // A missing engine is shown as disabled. Past this point engine is set, which the retry button
    // relies on.
    if (!engine || engine->isDisabled(meta.id)) {
        lumo::addDimLabel(page, "Plugin is disabled.", 1.3f);
        return;
    }
    const auto panes = engine->pluginStatus(meta.id);
    if (panes.empty()) {
        lumo::addDimLabel(page, "No active connections.", 1.3f);
        return;
    }
    for (const auto& pane : panes) {
        auto* row = addCentredRow(page);
        // paneName is an optional callback. If it is unset or returns nothing, pane 3 is shown as
        // "Pane 3".
        std::string name = paneName ? paneName(pane.paneId) : std::string();
        if (name.empty()) name = "Pane " + std::to_string(pane.paneId);
        // The name takes what the row leaves, so the states line up; a name too long for it ends in "…".
        lumo::addLabel(*row, name, 1.2f)->flex = 1;
        row->addChild(std::make_unique<manager::Dot>(stateColour(pane.state), 4.0f));
        lumo::addLabel(*row, stateWord(pane.state), 1.2f);
        // With no recorded runs the ratio says nothing, so no percentage is shown.
        if (pane.recordedRuns > 0) {
            // Adding 0.5 before the cut rounds to the nearest whole percent. The colour uses the
            // unrounded ratio, so 0.946 reads "95%" (94.6 + 0.5 = 95.1) but is amber, as it is
            // below 0.95.
            const int percent = static_cast<int>(pane.successRatio * 100.0 + 0.5);
            addColouredLabel(*row, std::to_string(percent) + "%", 1.2f, successColour(pane.successRatio));
        }
        // Offered while a retry is pending or failures have piled up; a healthy pane has nothing
        // to retry.
        if (pane.retryInSeconds > 0 || pane.consecutiveFailures > 0) {
            lumo::addButton(*row, "Retry now", [this, paneId = pane.paneId, id = meta.id] {
                engine->requestRetryNow(paneId, id);
                detailDirty = true;
            });
        }
        if (!pane.lastError.empty()) lumo::addDimParagraph(page, pane.lastError, 1.1f);
    }
}

void PluginManagerView::buildPluginActions(lumo::Box& page, const PluginMetadata& meta) {
    lumo::addHRule(page);
    auto* row = addCentredRow(page);
    // Also true without an engine, so the block under !disabled can call the engine without a test
    // of its own.
    const bool disabled = !engine || engine->isDisabled(meta.id);
    auto* toggle = static_cast<lumo::Toggle*>(row->addChild(std::make_unique<lumo::Toggle>("Enabled", !disabled)));
    toggle->onChange = [this, id = meta.id](bool on) {
        if (!engine) return;
        // The toggle says enabled and the engine stores disabled, hence the negation.
        engine->setDisabled(id, !on);
        listDirty = true;
        detailDirty = true;
    };
    // An empty widget that takes the spare width and pushes the buttons after it to the right.
    lumo::addWidget(*row)->flex = 1;
    if (!disabled) {
        addSmallButton(*row, "Reload", [this, id = meta.id, name = meta.name] { reloadPlugin(id, name); });
        const auto panes = engine->pluginStatus(meta.id);
        // all_of is true for an empty list, so the test for panes is needed: a plug-in with no
        // connections would otherwise offer "Resume". One active pane among three is enough to
        // show "Pause".
        const bool allPaused = !panes.empty() && std::all_of(panes.begin(), panes.end(), [](const auto& pane) {
            return pane.state == IPluginInstance::State::Paused;
        });
        // The state is captured with the label, so a click does what the button says even if the
        // panes have changed since the page was built.
        addSmallButton(*row, allPaused ? "Resume" : "Pause", [this, id = meta.id, allPaused] {
            if (allPaused) engine->requestResume(id);
            else engine->requestPause(id);
            listDirty = true;
            detailDirty = true;
        });
    }
    // Created without an action because the handler needs the pointer to this button, which exists
    // only after the call.
    auto* actions = addSmallButton(*row, "Actions  \xE2\x96\xBE", nullptr);
    // The menu opens under the button wherever the layout has put it by the time of the click.
    actions->action = [this, actions, id = meta.id, path = meta.script_path] {
        openPluginActionsMenu(actions->bounds, id, path);
    };
}

// Failures are listed by folder name, as a plug-in that did not load may have no usable id or
// display name.
void PluginManagerView::buildLoadFailures(lumo::Box& page) {
    if (loadFailures.empty()) return;
    lumo::addHRule(page);
    addColouredLabel(page, std::to_string(loadFailures.size()) + " plugin(s) failed to load:", 1.2f, manager::kRed);
    for (const auto& failure : loadFailures) {
        lumo::addLabel(page, failure.dirName, 1.2f);
        lumo::addDimParagraph(page, failure.error, 1.1f);
    }
}

// The fixed label width lines the values up in a column; the "File" row in buildPluginDetails uses
// the same 130 and should change with it.
void addDetailRow(lumo::Box& parent, const std::string& label, const std::string& value) {
    auto* row = lumo::addBox(parent);
    row->direction = lumo::Box::Row;
    row->gap = 8;
    lumo::addLabel(*row, label, 1.15f)->width = 130;
    lumo::addLabel(*row, value.empty() ? kEmptyValue : value, 1.15f);
}

// For longer text: the value goes under its label as a paragraph instead of beside it.
void addDetailBlock(lumo::Box& parent, const std::string& label, const std::string& value) {
    lumo::addDimLabel(parent, label, 1.05f);
    lumo::addParagraph(parent, value.empty() ? kEmptyValue : value, 1.15f);
}

// Opens the folder that holds the file and does not mark the file in it. A bare name such as
// "plugin.lua" has no parent part, so nothing is opened.
void revealInFolder(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) return;
    if (!openPath(folder)) spdlog::warn("Plugin manager: could not open folder '{}'", folder);
}

} // namespace ovrin
