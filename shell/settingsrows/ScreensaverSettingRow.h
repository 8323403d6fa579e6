#pragma once

#include "lumo/Widget.h"

#include <functional>
#include <memory>
#include <string>

namespace ovrin {

class ScreensaverEngine;
class SettingsManager;
class SettingsView;

// A screensaver's live preview on the settings page: each update advances the engine's preview of `screensaverId`
// on a grid that fills the widget; paint draws that grid. It asks for no frames of its own.
class ScreensaverPreview final : public lumo::Widget {
public:
    ScreensaverPreview(ScreensaverEngine* engine, std::string screensaverId);
    ~ScreensaverPreview() override;

    ScreensaverEngine* engine;
    std::string screensaverId;
    float textScale = 0.85f;

    float cellWidth() const { return textScale * 7.8f; }
    float cellHeight() const { return textScale * 13 + 3; }

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void update(float dt) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

// The row of "screensaver.active_id": the installed screensavers to pick from, "Preview" (starts the configured
// one over the whole window), "Open Folder", "Install…" (when `openInstall` is set: the plug-in manager's catalogue
// of screensavers), the live preview, and the picked screensaver's own settings, each
// stored in "screensaver.values" with a reset while it has a stored value. Each build shows the engine's last listing
// of the installed screensavers and asks its worker to list them anew; no script runs on the UI thread.
std::unique_ptr<lumo::Widget> buildScreensaverRow(const std::string& key, SettingsManager& settings,
                                                  SettingsView& view, ScreensaverEngine& engine,
                                                  const std::string& configDir,
                                                  const std::function<void()>& openInstall = {});
void registerScreensaverSettingRow(SettingsView& view, ScreensaverEngine& engine, const std::string& configDir,
                                   std::function<void()> openInstall = {});

} // namespace ovrin
