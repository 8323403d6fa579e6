/*
 * Turns calls a Lua script makes on the `ui` table into widget descriptions in a host-side vector.
 * pushUiTable stores a fresh budget and a pointer to the target vector in the Lua registry; a
 * builder that adds output makes a Call, which looks both up, and then goes through begin, the
 * field readers and append. Rows and sections run a script function with a temporary child vector
 * bound in place of the outer one, so the same builders fill nested lists. callWithUi wraps the
 * whole course: bind, run, check the limits, unbind, hand over the result.
 */
#include "plugins/runtime/UiBuilders.h"

#include <lua.hpp>

#include <algorithm>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <utility>

namespace ovrin::widget {

namespace {

constexpr const char* kBudgetKey = "ovrin_widget_budget";

// What one render call has taken so far; a full userdata in the registry, made fresh by pushUiTable.
struct Budget {
    size_t descriptions = 0;
    size_t elements = 0;
    size_t textBytes = 0;
    int depth = 0;
    // Sticky: nothing clears it until the next pushUiTable makes a new budget.
    bool exceeded = false;
};

// Null before the first pushUiTable. The pointer outlives the pop because the registry still holds
// the userdata.
Budget* budgetOf(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kBudgetKey);
    auto* budget = static_cast<Budget*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return budget;
}

// The key string stays interned while a target is bound under it, so rebinding allocates nothing and cannot raise:
// a row's child list is never left bound after its builder has returned.
void bind(lua_State* L, std::vector<WidgetDesc>* target) {
    if (target) lua_pushlightuserdata(L, target);
    else lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kOutputKey);
}

// One builder call: the target and limits it found at its start, and the readers of its argument table. Indices
// given to the readers are absolute.
class Call final {
public:
    // budget_ depends on target_, so target_ must stay declared before it: members are initialised
    // in declaration order.
    explicit Call(lua_State* L) : L_(L), target_(outputTarget(L)), budget_(target_ ? budgetOf(L) : nullptr) {}

    // False when nothing is bound or argument 2 is not of `type`: the builder appends nothing.
    bool begin(int type) {
        // LUA_TNONE as `type` skips the argument check, for builders that check argument 2
        // themselves or take none. Argument 1 is the ui table of the colon call.
        if (!target_ || !budget_) return false;
        if (type != LUA_TNONE && lua_type(L_, 2) != type) return false;
        if (budget_->descriptions >= kMaxDescriptions) tooLarge();
        return true;
    }

    // Counts again although begin has checked, because children may have appended in between: a
    // row begun at 9,999 descriptions whose child takes the 10,000th would itself be the 10,001st,
    // and raises here.
    void append(WidgetDesc desc) {
        if (++budget_->descriptions > kMaxDescriptions) tooLarge();
        target_->push_back(std::move(desc));
    }

    std::vector<WidgetDesc> children(int function);

    // Pushes the member `name` of the table at `table`, read raw, and returns its type.
    int field(int table, const char* name) {
        // Raw access runs no __index of the script. `table` must be absolute, since the pushed key
        // shifts relative indices; the caller pops the one value left on the stack, whatever its
        // type.
        lua_pushstring(L_, name);
        return lua_rawget(L_, table);
    }

    // Reads strings and numbers as text, anything else as nullopt. The length is charged before
    // the copy is made, so text past the limit is refused without first being duplicated in host
    // memory.
    std::optional<std::string> textAt(int index) {
        const int type = lua_type(L_, index);
        if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::nullopt;
        lua_pushvalue(L_, index);  // a number converts in place: convert a copy
        size_t length = 0;
        const char* data = lua_tolstring(L_, -1, &length);
        chargeText(length);
        std::string text(data, length);
        lua_pop(L_, 1);
        return text;
    }

    // Follows Lua's own conversion, so the string "12" reads as 12.
    std::optional<double> numberAt(int index) {
        int isNumber = 0;
        const double value = lua_tonumberx(L_, index, &isNumber);
        if (!isNumber) return std::nullopt;
        return value;
    }

    // The fallback replaces only a value that is not text: an empty string given by the script
    // stays empty. Fallbacks are not charged to the budget.
    std::string text(int table, const char* name, const char* fallback = "") {
        field(table, name);
        auto value = textAt(-1);
        lua_pop(L_, 1);
        return value ? std::move(*value) : std::string(fallback);
    }

    // Keeps a missing member apart from a given 0, which `number` with a fallback of 0 cannot do.
    std::optional<double> optionalNumber(int table, const char* name) {
        field(table, name);
        const auto value = numberAt(-1);
        lua_pop(L_, 1);
        return value;
    }

    double number(int table, const char* name, double fallback) {
        return optionalNumber(table, name).value_or(fallback);
    }

    float size(int table, const char* name, float fallback) {
        return static_cast<float>(number(table, name, fallback));
    }

    // Takes real booleans only. Lua would count 0 as true, but here a number takes the fallback.
    bool flag(int table, const char* name, bool fallback) {
        const bool isBoolean = field(table, name) == LUA_TBOOLEAN;
        const bool value = isBoolean ? lua_toboolean(L_, -1) : fallback;
        lua_pop(L_, 1);
        return value;
    }

    // Calls `each(index)` for the raw elements 1..n of the list in the member `name`, when that is a table; n is
    // the raw length, at most kMaxListElements. Every element visited counts against the render call's limit.
    template <class Each>
    void list(int table, const char* name, Each&& each) {
        // The member is on top after `field`, so lua_gettop gives its absolute index; the pop
        // below is due even when it is no table.
        if (field(table, name) == LUA_TTABLE) elements(lua_gettop(L_), each);
        lua_pop(L_, 1);
    }

    template <class Each>
    void elements(int list, Each&& each) {
        // A longer list is cut without an error: of 12,000 elements the first 10,000 are read.
        // Only the total over the render raises.
        const auto length = std::min<lua_Unsigned>(lua_rawlen(L_, list), kMaxListElements);
        for (lua_Unsigned i = 1; i <= length; ++i) {
            // Nested lists add up: with 1,000 rows of 1,000 cells, each row costs 1,001, so the
            // count reaches 1,000,000 on row 1,000 itself and its first cell raises.
            if (++budget_->elements > kMaxElementsPerRender) tooLarge();
            lua_rawgeti(L_, list, static_cast<lua_Integer>(i));
            // `each` must leave the stack as it found it, since the next line pops exactly the
            // element.
            each(lua_gettop(L_));
            lua_pop(L_, 1);
        }
    }

    // Elements that are not tables are dropped, so the result can be shorter than the list; a
    // missing `t` or `v` reads as 0.
    std::vector<Point> points(int list) {
        std::vector<Point> out;
        elements(list, [&](int element) {
            if (lua_type(L_, element) == LUA_TTABLE) out.push_back({number(element, "t", 0), number(element, "v", 0)});
        });
        return out;
    }

    void chargeText(size_t length) {
        budget_->textBytes += length;
        // Exactly 4,194,304 bytes still pass. The same string read twice is charged twice, as each
        // read makes its own copy.
        if (budget_->textBytes > kMaxTextBytes) tooLarge();
    }

    [[noreturn]] void tooLarge() {
        // Set before anything below can raise, so that callWithUi sees it even when the script
        // catches the error.
        budget_->exceeded = true;
        lua_pushstring(L_, kOutputTooLarge);
        lua_error(L_);
        __builtin_unreachable();
    }

    lua_State* state() const { return L_; }

private:
    lua_State* L_;
    std::vector<WidgetDesc>* target_;
    Budget* budget_;
};

// Runs the function at `function` with argument 1 (the ui table) while a new child list is bound. The outer
// target is bound again however the function ends; its error then continues to the builder's caller.
std::vector<WidgetDesc> Call::children(int function) {
    // Checked before anything is bound or counted, so a refusal here leaves the outer target and
    // the depth unchanged.
    if (budget_->depth >= kMaxDepth) tooLarge();
    std::vector<WidgetDesc> list;
    bind(L_, &list);
    ++budget_->depth;
    lua_pushvalue(L_, function);
    lua_pushvalue(L_, 1);
    // Protected so that the lines after it run on an error too. Without them the registry would
    // keep pointing at `list`, which dies with this function.
    const int status = lua_pcall(L_, 1, 0, 0);
    --budget_->depth;
    bind(L_, target_);
    if (status != LUA_OK) {
        lua_error(L_);  // the error object is on top
    }
    return list;
}

// Shared by statCard and statRow; only statCard adds a sparkline, so cards in a row have none.
StatCard cardFrom(Call& c, int table) {
    StatCard card;
    card.label = c.text(table, "label");
    card.value = c.text(table, "value");
    card.unit = c.text(table, "unit");
    card.color = c.text(table, "color", "green");
    card.tooltip = c.text(table, "tooltip");
    return card;
}

// Like the other builders that take a table, reads everything first and appends last, so an error
// midway adds no half-filled widget.
int lineGraph(lua_State* L) {
    Call c(L);
    if (!c.begin(LUA_TTABLE)) return 0;
    LineGraph graph;
    graph.title = c.text(2, "title");
    graph.unit = c.text(2, "unit");
    graph.y_min = c.number(2, "y_min", 0);
    graph.y_max = c.number(2, "y_max", 0);
    graph.warn = c.number(2, "warn", 0);
    graph.crit = c.number(2, "crit", 0);
    graph.height = c.size(2, "height", 120);
    c.list(2, "series", [&](int element) {
        if (lua_type(L, element) != LUA_TTABLE) return;
        Series series;
        series.name = c.text(element, "name");
        series.color = c.text(element, "color", "green");
        // A series without a `data` table is still added, with no points.
        if (c.field(element, "data") == LUA_TTABLE) series.data = c.points(lua_gettop(L));
        lua_pop(L, 1);
        graph.series.push_back(std::move(series));
    });
    c.append(std::move(graph));
    return 0;
}

int statCard(lua_State* L) {
    Call c(L);
    if (!c.begin(LUA_TTABLE)) return 0;
    StatCard card = cardFrom(c, 2);
    if (c.field(2, "sparkline") == LUA_TTABLE) {
        // Set for an empty list too: it records that the script gave a table, not that there are
        // points. The colour comes from the card.
        card.has_sparkline = true;
        card.sparkline.data = c.points(lua_gettop(L));
        card.sparkline.color = card.color;
    }
    lua_pop(L, 1);
    c.append(std::move(card));
    return 0;
}

int statRow(lua_State* L) {
    Call c(L);
    if (!c.begin(LUA_TTABLE)) return 0;
    StatRow row;
    c.list(2, "cards", [&](int element) {
        if (lua_type(L, element) == LUA_TTABLE) row.cards.push_back(cardFrom(c, element));
    });
    c.append(std::move(row));
    return 0;
}

int gauge(lua_State* L) {
    Call c(L);
    if (!c.begin(LUA_TTABLE)) return 0;
    Gauge gauge;
    gauge.label = c.text(2, "label");
    gauge.value = c.number(2, "value", 0);
    gauge.min = c.number(2, "min", 0);
    gauge.max = c.number(2, "max", 100);
    gauge.warn = c.number(2, "warn", 70);
    gauge.crit = c.number(2, "crit", 90);
    gauge.unit = c.text(2, "unit", "%");
    gauge.size = c.size(2, "size", 80);
    c.append(std::move(gauge));
    return 0;
}

int sparkline(lua_State* L) {
    Call c(L);
    if (!c.begin(LUA_TTABLE)) return 0;
    Sparkline spark;
    spark.color = c.text(2, "color", "green");
    spark.width = c.size(2, "width", 60);
    spark.height = c.size(2, "height", 16);
    if (c.field(2, "data") == LUA_TTABLE) spark.data = c.points(lua_gettop(L));
    lua_pop(L, 1);
    c.append(std::move(spark));
    return 0;
}

int table(lua_State* L) {
    Call c(L);
    if (!c.begin(LUA_TTABLE)) return 0;
    Table table;
    table.title = c.text(2, "title");
    c.list(2, "columns", [&](int element) {
        if (lua_type(L, element) == LUA_TTABLE) {
            // A column is either a table with `header` and `sortable` or plain text; other types
            // are skipped.
            table.columns.push_back({c.text(element, "header"), c.flag(element, "sortable", false)});
        } else if (auto header = c.textAt(element)) {
            table.columns.push_back({std::move(*header), false});
        }
    });
    c.list(2, "rows", [&](int element) {
        // Added before the type check, so an element that is no table becomes an empty row and
        // later rows keep their positions.
        std::vector<std::string>& row = table.rows.emplace_back();
        if (lua_type(L, element) != LUA_TTABLE) return;
        // An unreadable cell becomes "" to keep its column: {1, true, 3} gives "1", "", "3".
        c.elements(element, [&](int cell) { row.push_back(c.textAt(cell).value_or("")); });
    });
    c.append(std::move(table));
    return 0;
}

int logViewer(lua_State* L) {
    Call c(L);
    if (!c.begin(LUA_TTABLE)) return 0;
    LogViewer viewer;
    viewer.title = c.text(2, "title");
    viewer.height = c.size(2, "height", 240);
    viewer.auto_scroll = c.flag(2, "auto_scroll", true);
    viewer.show_source = c.flag(2, "show_source", true);
    c.list(2, "entries", [&](int element) {
        if (lua_type(L, element) != LUA_TTABLE) return;
        viewer.entries.push_back({c.number(element, "t", 0), c.text(element, "level"), c.text(element, "message"),
                                  c.text(element, "source")});
    });
    c.append(std::move(viewer));
    return 0;
}

int barChart(lua_State* L) {
    Call c(L);
    if (!c.begin(LUA_TTABLE)) return 0;
    BarChart chart;
    chart.title = c.text(2, "title");
    chart.y_min = c.number(2, "y_min", 0);
    chart.y_max = c.number(2, "y_max", 0);
    chart.warn = c.number(2, "warn", 0);
    chart.crit = c.number(2, "crit", 0);
    chart.height = c.size(2, "height", 160);
    c.list(2, "bars", [&](int element) {
        if (lua_type(L, element) != LUA_TTABLE) return;
        // The colour has no default here, unlike a line series: left out, it stays empty.
        chart.bars.push_back({c.text(element, "label"), c.number(element, "value", 0), c.text(element, "unit"),
                              c.text(element, "color")});
    });
    c.append(std::move(chart));
    return 0;
}

int heatmap(lua_State* L) {
    Call c(L);
    if (!c.begin(LUA_TTABLE)) return 0;
    Heatmap map;
    map.title = c.text(2, "title");
    map.scale = c.text(2, "scale", "linear");
    map.unit = c.text(2, "unit");
    map.cell_label = c.flag(2, "cell_label", false);
    map.height = c.size(2, "height", 0);
    // The flag tells a given 0 from no lower bound at all; the same holds for `v_max`.
    if (const auto low = c.optionalNumber(2, "v_min")) {
        map.has_v_min = true;
        map.v_min = *low;
    }
    if (const auto high = c.optionalNumber(2, "v_max")) {
        map.has_v_max = true;
        map.v_max = *high;
    }
    // Unreadable labels become "" rather than being dropped, so each label keeps its index.
    c.list(2, "rows", [&](int element) { map.rows.push_back(c.textAt(element).value_or("")); });
    c.list(2, "cols", [&](int element) { map.cols.push_back(c.textAt(element).value_or("")); });
    c.list(2, "palette", [&](int element) {
        auto colour = c.textAt(element);
        // Unlike labels, bad or empty colours are left out, which closes the gap.
        if (colour && !colour->empty()) map.palette.push_back(std::move(*colour));
    });
    c.list(2, "values", [&](int element) {
        std::vector<double>& row = map.values.emplace_back();
        if (lua_type(L, element) != LUA_TTABLE) return;
        c.elements(element, [&](int cell) {
            // NaN marks a cell without a number, distinct from 0, and keeps the cells after it in
            // their columns.
            row.push_back(c.numberAt(cell).value_or(std::numeric_limits<double>::quiet_NaN()));
        });
    });
    c.append(std::move(map));
    return 0;
}

int row(lua_State* L) {
    Call c(L);
    if (!c.begin(LUA_TFUNCTION)) return 0;
    // The children run to their end before the row is appended, so they count against the limit
    // first, and an error in them leaves no row behind.
    c.append(Row{c.children(2)});
    return 0;
}

int section(lua_State* L) {
    Call c(L);
    if (!c.begin(LUA_TTABLE)) return 0;
    Section section;
    section.title = c.text(2, "title");
    section.open = c.flag(2, "open", true);
    // The function stays on the stack while it runs, because `children` calls a pushed copy.
    // Without a function the section is appended empty.
    if (c.field(2, "children") == LUA_TFUNCTION) section.children = c.children(lua_gettop(L));
    lua_pop(L, 1);
    c.append(std::move(section));
    return 0;
}

int text(lua_State* L) {
    Call c(L);
    if (!c.begin(LUA_TNONE)) return 0;
    size_t length = 0;
    // Stricter than the table builders: a value that is neither string nor number raises instead
    // of taking a default. With no target bound, begin has already returned and nothing is
    // checked.
    const char* data = luaL_checklstring(L, 2, &length);
    c.chargeText(length);
    c.append(Text{std::string(data, length), ""});
    return 0;
}

int textColored(lua_State* L) {
    Call c(L);
    if (!c.begin(LUA_TTABLE)) return 0;
    Text text;
    text.text = c.text(2, "text");
    text.color = c.text(2, "color");
    c.append(std::move(text));
    return 0;
}

int separator(lua_State* L) {
    Call c(L);
    if (c.begin(LUA_TNONE)) c.append(Separator{});
    return 0;
}

int space(lua_State* L) {
    Call c(L);
    if (!c.begin(LUA_TNONE)) return 0;
    // A missing or nil argument gives 8; any other value that is not a number raises.
    c.append(Space{static_cast<float>(luaL_optnumber(L, 2, 8))});
    return 0;
}

// Needs no Call, so it works without a bound target and uses none of the budget. A value equal to
// a limit has reached it: with warn 70 and crit 90, 70 is yellow, 90 is red and 69 is green.
int thresholdColor(lua_State* L) {
    const double value = luaL_checknumber(L, 2);
    const double warn = luaL_checknumber(L, 3);
    const double crit = luaL_checknumber(L, 4);
    lua_pushstring(L, value >= crit ? "red" : value >= warn ? "yellow" : "green");
    return 1;
}

// The names scripts see. pushUiTable walks this table, so an entry here is all it takes to expose
// a new builder.
constexpr std::pair<const char*, lua_CFunction> kBuilders[] = {
    {"line_graph", lineGraph}, {"stat_card", statCard}, {"stat_row", statRow},
    {"gauge", gauge},          {"sparkline", sparkline}, {"table", table},
    {"log_viewer", logViewer}, {"bar_chart", barChart},  {"heatmap", heatmap},
    {"row", row},              {"section", section},     {"text", text},
    {"text_colored", textColored}, {"separator", separator}, {"space", space},
    {"threshold_color", thresholdColor},
};

} // namespace

void pushUiTable(lua_State* L, std::vector<WidgetDesc>* out) {
    // The registry reference keeps the budget from being collected while builders use it.
    // Replacing the old one is what resets the limits.
    new (lua_newuserdatauv(L, sizeof(Budget), 0)) Budget{};  // trivially destructible: needs no __gc
    lua_setfield(L, LUA_REGISTRYINDEX, kBudgetKey);
    bind(L, out);
    lua_createtable(L, 0, static_cast<int>(std::size(kBuilders)));
    for (const auto& [name, function] : kBuilders) {
        lua_pushcfunction(L, function);
        lua_setfield(L, -2, name);
    }
}

// Anything but a light userdata under the key counts as unbound, including the nil that
// clearOutputTarget stores.
std::vector<WidgetDesc>* outputTarget(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kOutputKey);
    auto* target = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? static_cast<std::vector<WidgetDesc>*>(lua_touserdata(L, -1))
                                                         : nullptr;
    lua_pop(L, 1);
    return target;
}

void clearOutputTarget(lua_State* L) { bind(L, nullptr); }

bool outputExceeded(lua_State* L) {
    const Budget* budget = budgetOf(L);
    return budget && budget->exceeded;
}

bool callWithUi(LuaSandbox& sandbox, const std::string& function, const LuaSandbox::Pusher& moreArgs,
                std::vector<WidgetDesc>& out, std::string& error) {
    // Collected apart from `out`, so a failed call leaves the caller's list as it was.
    std::vector<WidgetDesc> list;
    bool ok = sandbox.callFunction(
        function,
        [&](lua_State* L) {
            pushUiTable(L, &list);
            // The ui table plus the extra arguments; an empty `moreArgs` adds none.
            return 1 + (moreArgs ? moreArgs(L) : 0);
        },
        {}, error);
    bool exceeded = false;
    std::string unbindError;
    // Unbinding allocates nothing, so this fails only without a state, where nothing can reach the list anyway.
    sandbox.protect(
        [&](lua_State* L) {
            exceeded = outputExceeded(L);
            // `list` dies when this function returns. A script may have kept the ui table, and its
            // builders must then find no target instead of a dead vector.
            clearOutputTarget(L);
        },
        unbindError);
    // Looked at only when the call succeeded, so a failed call keeps its own error text.
    if (ok && exceeded) {
        ok = false;
        error = kOutputTooLarge;
    }
    if (ok) out = std::move(list);
    return ok;
}

} // namespace ovrin::widget
