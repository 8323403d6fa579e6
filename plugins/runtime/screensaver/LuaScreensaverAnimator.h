#pragma once

#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/screensaver/IScreensaverAnimator.h"
#include "plugins/runtime/screensaver/ScreensaverLuaApi.h"
#include "plugins/runtime/screensaver/ScreensaverMetadata.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace ovrin {
class CancelToken;
}

namespace ovrin::screensaver {

// Runs an installed screensaver.lua in a sandbox of its own. The script defines init(term, settings) and
// frame(term, dt, settings); a failing load or call is logged once and switches the animator off for good, the
// grid keeping what it last held.
class LuaScreensaverAnimator final : public IScreensaverAnimator {
public:
    static constexpr uint64_t kMemoryLimit = 8 * 1024 * 1024;
    static constexpr int32_t kInstructionLimit = 5'000'000;

    // A test hook: host functions of a test's own, registered after the screensaver API (tests make a screensaver
    // deliberately stuck through one; the program installs one only under the UI-test switch).
    using TestHostFunctions = std::function<void(lua_State*)>;

    // A cancelled `cancel` ends the script's running call at the sandbox's next check (the owner is stopping).
    explicit LuaScreensaverAnimator(ScreensaverMetadata metadata, std::shared_ptr<CancelToken> cancel = {},
                                    const TestHostFunctions& testHostFunctions = {});

    const char* name() const override { return displayName_.c_str(); }
    int targetFps() const override { return metadata_.fps; }
    void init(CellGrid& grid) override;
    void frame(CellGrid& grid, float dt) override;

    bool loaded() const { return loaded_; }
    const ScreensaverMetadata& metadata() const { return metadata_; }
    void setSettings(nlohmann::json settings) { settings_ = std::move(settings); }
    void setThemeColors(ThemeColors colors) { themeColors_ = std::move(colors); }

private:
    void call(const char* function, CellGrid& grid, const float* dt);

    ScreensaverMetadata metadata_;
    std::string displayName_;
    ThemeColors themeColors_;
    nlohmann::json settings_ = nlohmann::json::object();
    TermTarget target_;
    bool loaded_ = false;
    // Last: the Lua state, whose term objects point at the members above, closes first.
    LuaSandbox sandbox_;
};

} // namespace ovrin::screensaver
