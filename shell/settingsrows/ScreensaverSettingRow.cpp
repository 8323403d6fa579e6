/*
 * Builds the settings row that picks a screensaver, previews it and edits the settings it
 * declares. buildScreensaverRow takes the configured screensaver from the engine's installed ones,
 * or else the first, and adds a live preview and one buildSettingLine per declared setting. Edits
 * in those lines go to ScreensaverSettingsStore and on to the animators, while the picker writes
 * the chosen id to the settings; both then ask for a rebuild. ScreensaverPreview has the engine
 * render a grid on update and draws that grid in paint. The engine, settings and view must outlive
 * the widgets.
 */
#include "shell/settingsrows/ScreensaverSettingRow.h"

#include "app/platform/Launch.h"
#include "app/settings/SettingsManager.h"
#include "lumo/Box.h"
#include "lumo/ColorText.h"
#include "lumo/Renderer.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/ColorField.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ResetButton.h"
#include "lumo/controls/Toggle.h"
#include "lumo/text/TextField.h"
#include "plugins/runtime/screensaver/ScreensaverEngine.h"
#include "plugins/runtime/screensaver/ScreensaverSettingsStore.h"
#include "shell/ScreensaverPainter.h"
#include "shell/SettingsView.h"
#include "shell/settingsrows/SettingRowParts.h"
#include "shell/settingsrows/SliderRow.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

namespace ovrin {

namespace {

using nlohmann::json;

constexpr float kPreviewWidth = 460;
constexpr float kPreviewHeight = 180;

// The text a colour, enum or free-text setting shows: the stored string, else a string default, else `fallback`.
std::string shownText(const json& stored, const ScreensaverSettingDef& def, const std::string& fallback) {
    // A stored value of another JSON type is passed over as if nothing were stored.
    if (stored.is_string()) return stored.get<std::string>();
    if (const auto* text = std::get_if<std::string>(&def.defaultValue)) return *text;
    return fallback;
}

std::string formatColor(lumo::Color color) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", lumo::red(color), lumo::green(color), lumo::blue(color));
    return text;
}

// One declared setting's line: its label, the control of its type and, while a value is stored, the reset.
std::unique_ptr<lumo::Widget> buildSettingLine(const ScreensaverSettingDef& def, const std::string& id,
                                               SettingsManager& settings, SettingsView& view,
                                               ScreensaverEngine& engine) {
    // Null stands for nothing stored: the controls then show the default and the reset button is
    // left out.
    const json stored = ScreensaverSettingsStore::getValue(settings, id, def.key);
    // Copied because def belongs to a list that is gone once the row is built, while the handlers
    // live on.
    const std::string key = def.key;
    // Every edit goes to the store, then to the running and preview animators, and the page shows it rebuilt.
    const auto store = [id, key, &settings, &view, &engine](json value) {
        // The push below takes no value, so the new one has to be in the store before it.
        ScreensaverSettingsStore::setValue(settings, id, key, value);
        engine.pushSettingsToAnimators();
        view.requestRebuild();
    };

    auto column = settingRowBox(lumo::Box::Column, 2);
    auto line = settingRowBox(lumo::Box::Row, 10);
    line->addChild(std::make_unique<lumo::Label>(def.label.empty() ? def.key : def.label, 1.3f));

    if (def.type == "bool" || def.type == "boolean") {
        const bool* byDefault = std::get_if<bool>(&def.defaultValue);
        // A default of another type gives a null byDefault and counts as off.
        const bool on = stored.is_boolean() ? stored.get<bool>() : (byDefault && *byDefault);
        auto toggle = std::make_unique<lumo::Toggle>("", on);
        toggle->onChange = [store](bool value) { store(json(value)); };
        line->addChild(std::move(toggle));
    } else if (def.type == "number") {
        double x = 0;
        // A stored number wins over the declared default, and with neither the control starts at
        // 0.
        if (const auto* byDefault = std::get_if<double>(&def.defaultValue)) x = *byDefault;
        if (stored.is_number()) x = stored.get<double>();
        if (def.hasRange) {
            const SliderRow::Range range{static_cast<float>(def.min), static_cast<float>(def.max), 0, 2, 200};
            // The name joins the screensaver's id and the key, so equal keys of two screensavers
            // stay apart, as in "screensaver.values:rain:speed".
            auto slider = std::make_unique<SliderRow>("screensaver.values:" + id + ":" + key, range,
                                                      static_cast<float>(x));
            slider->onChange = [store](float value) { store(json(static_cast<double>(value))); };
            line->addChild(std::move(slider));
        } else {
            char text[64];
            // Six decimals are shown: 0.5 appears as "0.500000".
            std::snprintf(text, sizeof text, "%f", x);
            auto field = std::make_unique<lumo::TextField>(text);
            field->width = 120;
            field->onChange = [store](const std::string& typed) {
                const char* begin = typed.c_str();
                char* end = nullptr;
                // strtod sets errno on a range error but does not clear it, so an old ERANGE would
                // reject a good number.
                errno = 0;
                // strtod reads "inf" and "nan" as numbers too, which is why the result is also
                // tested with isfinite; end stays at begin when nothing could be read.
                const double value = std::strtod(begin, &end);
                // Not a number, or beyond a double: the typed text stays and nothing is stored.
                if (end == begin || errno == ERANGE || !std::isfinite(value)) return;
                store(json(value));
            };
            line->addChild(std::move(field));
        }
    } else if (def.type == "color") {
        auto field = std::make_unique<lumo::ColorField>(lumo::parseHexColor(shownText(stored, def, "#ffffff")));
        field->onChange = [store](lumo::Color color) { store(json(formatColor(color))); };
        line->addChild(std::move(field));
    } else if (def.type == "enum") {
        const std::string text = shownText(stored, def, def.values.empty() ? std::string() : def.values.front());
        auto picker = std::make_unique<lumo::Combo>(def.values, 0);
        // Selected before onChange is set, so showing the current value stores nothing.
        picker->selectByValue(text);
        picker->width = 200;
        // The value's text is stored, not its index, so a new order of def.values keeps the
        // choice.
        picker->onChange = [store](int, const std::string& value) { store(json(value)); };
        line->addChild(std::move(picker));
    } else {
        // A type not named above is edited as plain text.
        auto field = std::make_unique<lumo::TextField>(shownText(stored, def, ""));
        field->width = 200;
        field->onChange = [store](const std::string& text) { store(json(text)); };
        line->addChild(std::move(field));
    }

    // Offered for any stored value, even one of a type that the control above passed over.
    if (!stored.is_null()) {
        line->addChild(std::make_unique<ResetButton>([id, key, &settings, &view, &engine] {
            ScreensaverSettingsStore::resetValue(settings, id, key);
            engine.pushSettingsToAnimators();
            view.requestRebuild();
        }));
    }
    column->addChild(std::move(line));
    if (!def.description.empty()) {
        auto about = std::make_unique<lumo::Paragraph>(def.description, 1.1f);
        about->colorKey = "textDim";
        column->addChild(std::move(about));
    }
    return column;
}

} // namespace

ScreensaverPreview::ScreensaverPreview(ScreensaverEngine* engine, std::string screensaverId)
    : engine(engine), screensaverId(std::move(screensaverId)) {}

ScreensaverPreview::~ScreensaverPreview() = default;

lumo::Size ScreensaverPreview::measure(lumo::Renderer&, float availW, float) {
    // A width or height of 0 or more is taken as set. Otherwise the width is what is available, or
    // 320, and the height is 0.42 of it: 320 gives 134.4.
    const float w = width >= 0 ? width : (availW > 0 ? availW : 320);
    return {w, height >= 0 ? height : w * 0.42f};
}

void ScreensaverPreview::update(float dt) {
    if (engine && bounds.w > 2 && bounds.h > 2) {
        // The casts drop a partial cell: a height of 180 with cells 14 high gives 12 rows.
        engine->renderPreview(screensaverId, static_cast<int>(bounds.h / cellHeight()),
                              static_cast<int>(bounds.w / cellWidth()), dt);
    }
    lumo::Widget::update(dt);
}

void ScreensaverPreview::paint(lumo::Renderer& r, const lumo::Theme&) {
    if (!engine) return;
    const screensaver::CellGrid& grid = engine->previewGrid();
    // A grid with no rows or columns paints nothing, not even a background.
    if (grid.rows() <= 0 || grid.cols() <= 0) return;
    // Opaque black goes under the grid's background, so that a translucent one does not let the
    // page show through.
    r.fillRect(bounds.x, bounds.y, bounds.w, bounds.h, 0xFF000000);
    r.fillRect(bounds.x, bounds.y, bounds.w, bounds.h, grid.background());
    // Keeps the cells inside the bounds; without the matching pop the clip would stay on for
    // whatever is drawn next.
    r.pushClip(bounds);
    ScreensaverCell cell;
    cell.width = cellWidth();
    cell.height = cellHeight();
    cell.textScale = textScale;
    paintScreensaverGrid(r, grid, bounds, cell);
    r.popClip();
}

std::unique_ptr<lumo::Widget> buildScreensaverRow(const std::string& key, SettingsManager& settings,
                                                  SettingsView& view, ScreensaverEngine& engine,
                                                  const std::string& configDir,
                                                  const std::function<void()>& openInstall) {
    const std::string current = settings.getString(key);
    const std::vector<ScreensaverMetadata> installed = engine.installed();
    std::vector<std::string> names, ids;
    int selected = -1;
    for (const ScreensaverMetadata& saver : installed) {
        // Before the push, ids.size() is the index this entry is about to get.
        if (saver.id == current) selected = static_cast<int>(ids.size());
        names.push_back(saver.name.empty() ? saver.id : saver.name);
        ids.push_back(saver.id);
    }

    auto column = settingRowBox(lumo::Box::Column, 6);
    // Returns before installed is indexed below, since an empty list has no first entry.
    if (ids.empty()) {
        auto none = std::make_unique<lumo::Label>("(no screensavers installed)", 1.3f);
        none->colorKey = "textDim";
        column->addChild(std::move(none));
        return column;
    }
    // A configured id that is not installed: the row shows the first screensaver; the setting stays as it is.
    if (selected < 0) selected = 0;
    // Refers into the local list, so it is good only until this function returns; handlers that
    // need its data later work on copies.
    const ScreensaverMetadata& shown = installed[static_cast<size_t>(selected)];

    auto picker = std::make_unique<lumo::Combo>(names, selected);
    picker->width = 240;
    picker->onChange = [key, ids, &settings, &view](int index, const std::string&) {
        if (index < 0 || index >= static_cast<int>(ids.size())) return;
        try {
            settings.set(key, ids[static_cast<size_t>(index)]);
        } catch (const std::exception& e) {
            spdlog::warn("Settings: {} was not changed: {}", key, e.what());
        }
        // Runs even after a refused change, so the combo returns to the stored choice. An accepted
        // one swaps the preview and the setting lines for those of the new screensaver.
        view.requestRebuild();
    };
    column->addChild(std::move(picker));

    auto buttons = settingRowBox(lumo::Box::Row, 8);
    // The id is read when the button is pressed, not when the row is built.
    auto preview = std::make_unique<lumo::Button>(
        "Preview", [key, &settings, &engine] { engine.triggerById(settings.getString(key)); });
    preview->tooltip = "Preview full screen";
    buttons->addChild(std::move(preview));
    auto folder = std::make_unique<lumo::Button>("Open Folder", [configDir] {
        const std::string path = configDir + "/screensavers";
        if (!openPath(path)) spdlog::warn("Could not open the screensavers folder {}", path);
    });
    folder->tooltip = "Open the screensavers folder";
    buttons->addChild(std::move(folder));
    // With no openInstall callback the button is left out.
    if (openInstall) {
        auto install = std::make_unique<lumo::Button>("Install\u2026", openInstall);
        install->tooltip = "Install from the marketplace";
        buttons->addChild(std::move(install));
    }
    column->addChild(std::move(buttons));

    auto live = std::make_unique<ScreensaverPreview>(&engine, shown.id);
    live->width = kPreviewWidth;
    live->height = kPreviewHeight;
    column->addChild(std::move(live));

    if (!shown.settings.empty()) {
        column->addChild(std::make_unique<lumo::Label>("Screensaver Settings", 1.5f));
        for (const ScreensaverSettingDef& def : shown.settings)
            column->addChild(buildSettingLine(def, shown.id, settings, view, engine));
    }
    return column;
}

void registerScreensaverSettingRow(SettingsView& view, ScreensaverEngine& engine, const std::string& configDir,
                                   std::function<void()> openInstall) {
    // configDir and openInstall are copied into the lambda, which is kept after this function
    // returns; the engine is captured by reference.
    view.setCustomRow(ScreensaverEngine::kActiveIdKey, [&engine, configDir, openInstall](const std::string& key,
                                                                                          SettingsManager& settings,
                                                                                          SettingsView& page) {
        return buildScreensaverRow(key, settings, page, engine, configDir, openInstall);
    });
}

} // namespace ovrin
