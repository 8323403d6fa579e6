#include "plugins/runtime/RenderHooks.h"

#include "app/platform/LogEscape.h"
#include "app/platform/Redact.h"
#include "plugins/runtime/LuaJson.h"
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/PluginDataStore.h"
#include "plugins/runtime/StoreApi.h"
#include "plugins/runtime/UiBuilders.h"

#include <lua.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

namespace ovrin {

namespace {

constexpr const char* kRenderHook = "render";
constexpr const char* kStatusbarHook = "render_statusbar";

// Whether the global `name` is a function, read raw: a hook that is missing now stays missing until a reload.
bool hookDefined(LuaSandbox& sandbox, const char* name) {
    bool isFunction = false;
    std::string error;
    sandbox.protect(
        [&](lua_State* L) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
            lua_pushstring(L, name);
            isFunction = lua_rawget(L, -2) == LUA_TFUNCTION;
            lua_settop(L, 0);
        },
        error);
    return isFunction;
}

// The plug-in's last snapshot on this connection; null when there is none or it is not JSON.
// The caller's parsed snapshot when it has one (no copy), else the store's parsed into `owned`.
const nlohmann::json& storedSnapshot(const RenderContext& context, nlohmann::json& owned) {
    if (context.snapshot) return *context.snapshot;
    owned = context.store ? parseStoredJson(context.store->snapshot(context.pluginId, context.connectionId)) : nullptr;
    return owned;
}

// The data argument of both hooks. A snapshot that is not an object or array (a transform that returned a bare
// number or text) renders as an empty table, so the store methods still have a table to hang on.
void pushRenderData(lua_State* L, const nlohmann::json& snapshot, const RenderContext& context) {
    if (!(snapshot.is_object() || snapshot.is_array()) || !pushJson(L, snapshot)) lua_newtable(L);
    if (context.store) attachStoreApi(L, context.store, context.pluginId, context.connectionId);
}

void pushConfig(lua_State* L, const nlohmann::json& cfg) {
    if (!pushJson(L, cfg)) lua_newtable(L);
}

std::string loggable(const std::string& error) { return escapeForLog(redactSecrets(error)); }

// util:threshold_color(value, warn, crit)
int thresholdColor(lua_State* L) {
    const double value = luaL_checknumber(L, 2);
    const double warn = luaL_checknumber(L, 3);
    const double crit = luaL_checknumber(L, 4);
    // Both comparisons are false for NaN, which so reads as green.
    lua_pushstring(L, value >= crit ? "red" : value >= warn ? "yellow" : "green");
    return 1;
}

void pushUtil(lua_State* L) {
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, thresholdColor);
    lua_setfield(L, -2, "threshold_color");
}

// Reads the table a status-bar hook returned. Every read is raw, every list goes by its raw length up to
// kMaxSegmentListElements, and the texts copied into the segment together stay under kMaxSegmentTextBytes: the
// segment lives in host memory, and one interned 1 MiB string listed ten thousand times costs Lua 1 MiB only.
class SegmentReader final {
public:
    SegmentReader(lua_State* L, StatusBarSegment& segment) : L_(L), segment_(segment) {}

    void read(int table) {
        text(table, "label", segment_.label);
        text(table, "value", segment_.value);
        text(table, "color", segment_.color);
        text(table, "icon", segment_.icon);
        const int type = field(table, "tooltip");
        if (type == LUA_TSTRING || type == LUA_TNUMBER) {
            if (auto tooltip = textAt(-1)) segment_.tooltip = std::move(*tooltip);
        } else if (type == LUA_TTABLE) {
            segment_.richTooltip = true;
            readTooltip(lua_gettop(L_));
        }
        lua_pop(L_, 1);
    }

private:
    void readTooltip(int tooltip) {
        text(tooltip, "text", segment_.tooltip);
        text(tooltip, "footer", segment_.footer);
        flag(tooltip, "clickable", segment_.clickable);
        list(tooltip, "lines", [&](int element) {
            if (lua_type(L_, element) != LUA_TSTRING && lua_type(L_, element) != LUA_TNUMBER) return;
            if (auto line = textAt(element)) segment_.lines.push_back(std::move(*line));
        });
        list(tooltip, "stats", [&](int element) {
            if (lua_type(L_, element) != LUA_TTABLE) return;
            StatusBarSegment::Stat stat;
            text(element, "label", stat.label);
            text(element, "value", stat.value);
            text(element, "color", stat.color);
            segment_.stats.push_back(std::move(stat));
        });
        if (field(tooltip, "sparkline") == LUA_TTABLE) readSparkline(lua_gettop(L_));
        lua_pop(L_, 1);
    }

    void readSparkline(int sparkline) {
        list(sparkline, "values", [&](int element) {
            int isNumber = 0;
            const double value = lua_tonumberx(L_, element, &isNumber);
            if (isNumber) segment_.sparklineValues.push_back(value);
        });
        text(sparkline, "color", segment_.sparklineColor);
        number(sparkline, "y_min", segment_.sparklineYMin);
        number(sparkline, "y_max", segment_.sparklineYMax);
        double height = segment_.sparklineHeight;
        number(sparkline, "height", height);
        segment_.sparklineHeight = static_cast<float>(height);
        flag(sparkline, "show_minmax", segment_.sparklineShowMinmax);
        text(sparkline, "title", segment_.sparklineTitle);
    }

    int field(int table, const char* name) {
        lua_pushstring(L_, name);
        return lua_rawget(L_, table);
    }

    // A string, or a number in Lua's text form, up to its first NUL byte.
    std::optional<std::string> textAt(int index) {
        const int type = lua_type(L_, index);
        if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::nullopt;
        lua_pushvalue(L_, index);  // a number converts in place: convert a copy
        size_t length = 0;
        const char* data = lua_tolstring(L_, -1, &length);
        length = static_cast<size_t>(std::find(data, data + length, '\0') - data);
        chargeText(length);
        std::string text(data, length);
        lua_pop(L_, 1);
        return text;
    }

    void text(int table, const char* name, std::string& out) {
        field(table, name);
        if (auto value = textAt(-1)) out = std::move(*value);
        lua_pop(L_, 1);
    }

    void number(int table, const char* name, double& out) {
        field(table, name);
        int isNumber = 0;
        const double value = lua_tonumberx(L_, -1, &isNumber);
        if (isNumber) out = value;
        lua_pop(L_, 1);
    }

    void flag(int table, const char* name, bool& out) {
        if (field(table, name) == LUA_TBOOLEAN) out = lua_toboolean(L_, -1);
        lua_pop(L_, 1);
    }

    template <class Each>
    void list(int table, const char* name, Each&& each) {
        if (field(table, name) == LUA_TTABLE) {
            const int list = lua_gettop(L_);
            const auto length = std::min<lua_Unsigned>(lua_rawlen(L_, list), kMaxSegmentListElements);
            for (lua_Unsigned i = 1; i <= length; ++i) {
                lua_rawgeti(L_, list, static_cast<lua_Integer>(i));
                each(lua_gettop(L_));
                lua_pop(L_, 1);
            }
        }
        lua_pop(L_, 1);
    }

    void chargeText(size_t length) {
        textBytes_ += length;
        if (textBytes_ <= kMaxSegmentTextBytes) return;
        lua_pushstring(L_, widget::kOutputTooLarge);
        lua_error(L_);
    }

    lua_State* L_;
    StatusBarSegment& segment_;
    size_t textBytes_ = 0;
};

} // namespace

IPluginInstance::StatusbarRender parseStatusBarTable(lua_State* L, StatusBarSegment& segment) {
    using Render = IPluginInstance::StatusbarRender;
    Render result = Render::Unchanged;
    const int top = lua_gettop(L);
    if (top == 0 || lua_isnil(L, top)) {
        result = Render::Hidden;
    } else if (lua_type(L, top) == LUA_TTABLE) {
        // A hook may return thousands of values, which leave no free stack slots: keep the last alone.
        lua_copy(L, top, 1);
        lua_settop(L, 1);
        luaL_checkstack(L, 8, "status bar result");
        SegmentReader(L, segment).read(1);
        result = Render::Rendered;
    }
    lua_settop(L, 0);
    return result;
}

bool callRenderHook(const RenderContext& context, bool& hookPresent, std::vector<widget::WidgetDesc>& widgets) {
    if (!hookPresent) return false;
    if (!hookDefined(context.sandbox, kRenderHook)) {
        hookPresent = false;
        return false;
    }
    nlohmann::json owned;
    const nlohmann::json& snapshot = storedSnapshot(context, owned);
    std::string error;
    const bool ok = widget::callWithUi(
        context.sandbox, kRenderHook,
        [&](lua_State* L) {
            pushRenderData(L, snapshot, context);
            pushConfig(L, context.cfg);
            return 2;
        },
        widgets, error);
    if (!ok) spdlog::warn("Plugin {}: render failed: {}", context.pluginId, loggable(error));
    return ok;
}

IPluginInstance::StatusbarRender callRenderStatusbarHook(const RenderContext& context, bool& hookPresent,
                                                         StatusBarSegment& segment) {
    using Render = IPluginInstance::StatusbarRender;
    if (!hookPresent) return Render::Unchanged;
    if (!hookDefined(context.sandbox, kStatusbarHook)) {
        hookPresent = false;
        return Render::Unchanged;
    }
    nlohmann::json owned;
    const nlohmann::json& snapshot = storedSnapshot(context, owned);
    Render result = Render::Unchanged;
    std::string error;
    const bool ok = context.sandbox.callFunction(
        kStatusbarHook,
        [&](lua_State* L) {
            pushUtil(L);
            pushRenderData(L, snapshot, context);
            pushConfig(L, context.cfg);
            return 3;
        },
        [&](lua_State* L) { result = parseStatusBarTable(L, segment); }, error);
    if (!ok) {
        spdlog::warn("Plugin {}: render_statusbar failed: {}", context.pluginId, loggable(error));
        return Render::Unchanged;
    }
    if (result == Render::Unchanged)
        spdlog::warn("Plugin {}: render_statusbar returned neither a table nor nil; ignoring", context.pluginId);
    return result;
}

void upsertPluginSegment(PaneStatusBarData* status, const std::string& pluginId, const StatusBarSegment& segment) {
    if (!status) return;
    std::lock_guard guard(status->lock);
    for (StatusBarSegment& existing : status->segments) {
        if (existing.id != pluginId) continue;
        const int order = existing.order;
        existing = segment;
        existing.id = pluginId;
        existing.order = order;
        existing.pending = false;
        existing.hidden = false;
        return;
    }
    StatusBarSegment added = segment;
    added.id = pluginId;
    added.pending = false;
    added.hidden = false;
    status->segments.push_back(std::move(added));
}

} // namespace ovrin
