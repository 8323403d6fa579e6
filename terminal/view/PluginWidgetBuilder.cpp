/*
 * Builds a tree of toolkit widgets from a plug-in's descriptions. addAll walks a list and hands
 * each description to build, which dispatches on its kind; rows and sections call addAll again one
 * level deeper. The two counters belong to the builder and are shared by the whole walk, so the
 * widget limit applies to the tree and not to each list. Named status colours are resolved here
 * for labels, bars and sparklines, so those already built do not follow a later change of theme.
 */
#include "terminal/view/PluginWidgetBuilder.h"

#include "lumo/Box.h"
#include "lumo/ColorText.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/ProgressBar.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/controls/Sparkline.h"
#include "lumo/controls/Table.h"
#include "terminal/view/PluginCharts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovrin {

namespace {

constexpr float kTextScale = 1.0f;
constexpr float kSmallScale = 0.85f;
// A stat card's value: large enough to read at a glance, small enough that four cards with a unit ("99.9 %") fit
// side by side in a panel of the default width.
constexpr float kStatValueScale = 1.1f;

// Inherits the call operator of each lambda passed in, so std::visit picks the handler by the
// alternative's type; a kind that no handler accepts fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Spelled out for compilers without deduction from an aggregate's bases.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A column with the card background behind it.
class CardBox final : public lumo::Box {
public:
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override {
        const lumo::Color back = theme.colorOr("surfaceAlt", 0xff302220);
        // fillRoundedRect takes the centre of the rectangle, hence the half sizes added to its
        // corner.
        r.fillRoundedRect(bounds.x + bounds.w / 2, bounds.y + bounds.h / 2, bounds.w, bounds.h, 6, back, back);
    }
};

std::unique_ptr<lumo::Label> makeLabel(std::string text, float scale) {
    auto label = std::make_unique<lumo::Label>(std::move(text), scale);
    // Labels take no part in hit testing, which leaves the card behind them to answer for its
    // tooltip.
    label->hitTestable = false;
    return label;
}

std::unique_ptr<lumo::Label> dimLabel(std::string text, float scale) {
    auto label = makeLabel(std::move(text), scale);
    label->colorKey = "textDim";
    return label;
}

void colour(lumo::Label& label, const lumo::Theme& theme, const std::string& name) {
    // An empty name leaves the label its own colour.
    if (name.empty()) return;
    label.colorOverride = lumo::statusValueColor(theme, name);
    label.hasColorOverride = true;
}

std::unique_ptr<lumo::Box> column(float gap) {
    auto box = lumo::makeBox();
    box->direction = lumo::Box::Column;
    box->gap = gap;
    return box;
}

// Drops values that are not finite and closes the gap: 1, NaN, 3 becomes 1, 3.
std::vector<double> valuesOf(const std::vector<widget::Point>& points) {
    std::vector<double> out;
    out.reserve(points.size());
    for (const auto& p : points)
        if (std::isfinite(p.v)) out.push_back(p.v);
    return out;
}

// An entry with level warn, source disk and message full reads "[warn] disk: full", or "[warn]
// full" when sources are hidden.
std::string logLine(const widget::LogEntry& entry, bool showSource) {
    std::string line;
    if (!entry.level.empty()) line += "[" + entry.level + "] ";
    if (showSource && !entry.source.empty()) line += entry.source + ": ";
    return line + entry.message;
}

// Matches these exact spellings only, so "Warn" gets no colour; the empty string stands for no
// colour.
std::string logColour(const std::string& level) {
    if (level == "error" || level == "ERROR" || level == "crit" || level == "fatal") return "red";
    if (level == "warn" || level == "warning" || level == "WARN") return "yellow";
    return {};
}

} // namespace

void PluginWidgetBuilder::addAll(lumo::Widget& parent, const std::vector<widget::WidgetDesc>& descs, int depth) {
    for (const auto& desc : descs) {
        // The loop goes on past a limit so that each remaining description of this list is
        // counted. Depth starts at 0, so levels 0 to 15 are built and the children of a container
        // at level 15 are skipped; what lies inside a skipped container is not counted itself.
        if (built_ >= kMaxWidgets || depth >= kMaxDepth) {
            ++skipped_;
            continue;
        }
        if (auto w = build(desc, depth)) parent.addChild(std::move(w));
    }
}

std::unique_ptr<lumo::Widget> PluginWidgetBuilder::build(const widget::WidgetDesc& desc, int depth) {
    // Counted before the visit, so a container is charged before its children: a row of two texts
    // adds three.
    ++built_;
    return std::visit(
        Overloaded{
            [&](const widget::LineGraph& d) -> std::unique_ptr<lumo::Widget> {
                return std::make_unique<PluginLineGraph>(d);
            },
            [&](const widget::StatCard& d) { return statCard(d); },
            [&](const widget::StatRow& d) { return statRow(d); },
            [&](const widget::Gauge& d) { return gauge(d); },
            [&](const widget::Sparkline& d) { return sparkline(d); },
            [&](const widget::Table& d) { return table(d); },
            [&](const widget::LogViewer& d) { return logViewer(d); },
            [&](const widget::BarChart& d) -> std::unique_ptr<lumo::Widget> {
                return std::make_unique<PluginBarChart>(d);
            },
            [&](const widget::Heatmap& d) -> std::unique_ptr<lumo::Widget> {
                return std::make_unique<PluginHeatmap>(d);
            },
            [&](const widget::Text& d) { return text(d); },
            [&](const widget::Separator&) -> std::unique_ptr<lumo::Widget> {
                return std::make_unique<PluginSeparator>();
            },
            [&](const widget::Space& d) -> std::unique_ptr<lumo::Widget> {
                auto space = std::make_unique<lumo::Widget>();
                space->hitTestable = false;
                space->height = pluginSize(d.height, 8, 400);
                return space;
            },
            [&](const widget::Row& d) { return row(d, depth); },
            [&](const widget::Section& d) { return section(d, depth); },
        },
        desc.kind);
}

std::unique_ptr<lumo::Widget> PluginWidgetBuilder::statCard(const widget::StatCard& card) {
    auto box = std::make_unique<CardBox>();
    box->direction = lumo::Box::Column;
    box->gap = 2;
    box->setPadding(8);
    // Has to follow setPadding, which would otherwise overwrite the narrower sides.
    box->paddingLeft = box->paddingRight = 5;
    box->tooltip = card.tooltip;
    box->addChild(dimLabel(card.label, kSmallScale));
    auto value = makeLabel(card.unit.empty() ? card.value : card.value + " " + card.unit, kStatValueScale);
    colour(*value, theme_, card.color);
    box->addChild(std::move(value));
    // This sparkline is part of the card and adds nothing to built_.
    if (card.has_sparkline) box->addChild(sparkline(card.sparkline));
    return box;
}

std::unique_ptr<lumo::Widget> PluginWidgetBuilder::statRow(const widget::StatRow& row) {
    auto box = lumo::makeBox();
    box->direction = lumo::Box::Row;
    box->gap = 6;
    for (const auto& card : row.cards) {
        if (built_ >= kMaxWidgets) {
            ++skipped_;
            break;
        }
        // Cards do not pass through build, so they are charged here: a row of four cards adds five
        // in all, one of them for the row.
        ++built_;
        auto w = statCard(card);
        // Zero width and equal flex share the row evenly, whatever the cards contain.
        w->flex = 1;
        w->width = 0;
        box->addChild(std::move(w));
    }
    return box;
}

std::unique_ptr<lumo::Widget> PluginWidgetBuilder::gauge(const widget::Gauge& g) {
    auto box = column(3);
    auto line = lumo::makeBox();
    line->direction = lumo::Box::Row;
    auto name = makeLabel(g.label, kTextScale);
    name->flex = 1;
    line->addChild(std::move(name));
    const std::string colourName = thresholdColor(g.value, g.warn, g.crit);
    auto value = makeLabel(formatPluginNumber(g.value) + (g.unit.empty() ? "" : " " + g.unit), kTextScale);
    colour(*value, theme_, colourName);
    line->addChild(std::move(value));
    box->addChild(std::move(line));
    auto bar = std::make_unique<lumo::ProgressBar>();
    bar->hitTestable = false;
    const double span = g.max - g.min;
    // An empty, reversed or infinite range yields 0. With min 0 and max 200, a value of 50 fills a
    // quarter, and 250 gives 1.25, which is clamped to 1. A result that is not finite has to be
    // caught before the clamp, which would pass NaN through.
    const double fraction = span > 0 && std::isfinite(span) ? (g.value - g.min) / span : 0.0;
    bar->value = static_cast<float>(std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0);
    bar->fillColor = lumo::statusValueColor(theme_, colourName);
    box->addChild(std::move(bar));
    return box;
}

std::unique_ptr<lumo::Widget> PluginWidgetBuilder::sparkline(const widget::Sparkline& line) {
    auto w = std::make_unique<lumo::Sparkline>();
    w->values = valuesOf(line.data);
    w->lineColor = lumo::statusValueColor(theme_, line.color);
    w->width = pluginSize(line.width, 60, 1000);
    w->height = pluginSize(line.height, 16, 400);
    return w;
}

std::unique_ptr<lumo::Widget> PluginWidgetBuilder::table(const widget::Table& t) {
    auto box = column(2);
    if (!t.title.empty()) box->addChild(dimLabel(t.title, kTextScale));
    auto grid = std::make_unique<lumo::Table>();
    grid->scale = 1.0f;
    grid->rowHeight = 22;
    for (const auto& c : t.columns) grid->columns.push_back({c.header, 1});
    // Rows wider than the columns (or a table without columns) still show their cells.
    size_t width = grid->columns.size();
    for (const auto& row : t.rows) width = std::max(width, row.size());
    while (grid->columns.size() < width) grid->columns.push_back({"", 1});
    grid->rows = t.rows;
    // Between 1 and 12 rows set the height: an empty table keeps room for one row, and 30 rows
    // take 12 times 22 plus the header and 2. The grid still receives all the rows.
    const size_t shown = std::min(std::max<size_t>(t.rows.size(), 1), kMaxTableRowsShown);
    grid->height = grid->headerHeight() + static_cast<float>(shown) * grid->rowHeight + 2;
    box->addChild(std::move(grid));
    return box;
}

std::unique_ptr<lumo::Widget> PluginWidgetBuilder::logViewer(const widget::LogViewer& log) {
    auto box = column(2);
    if (!log.title.empty()) box->addChild(dimLabel(log.title, kTextScale));
    auto scroll = lumo::makeScrollView();
    scroll->height = pluginSize(log.height, 240, 1000);
    std::vector<PluginLogLines::Line> lines;
    // The comparison comes first because size_t cannot go negative; 1200 entries start at index
    // 200.
    const size_t first = log.entries.size() > kMaxLogEntries ? log.entries.size() - kMaxLogEntries : 0;
    for (size_t i = first; i < log.entries.size(); ++i)
        lines.push_back({logLine(log.entries[i], log.show_source), logColour(log.entries[i].level)});
    scroll->setContent(std::make_unique<PluginLogLines>(std::move(lines)));
    // Layout clamps the scroll to the content's end.
    if (log.auto_scroll) scroll->scrollY = std::numeric_limits<float>::max();
    box->addChild(std::move(scroll));
    return box;
}

std::unique_ptr<lumo::Widget> PluginWidgetBuilder::text(const widget::Text& t) {
    auto label = makeLabel(t.text, kTextScale);
    colour(*label, theme_, t.color);
    return label;
}

std::unique_ptr<lumo::Widget> PluginWidgetBuilder::row(const widget::Row& r, int depth) {
    auto box = lumo::makeBox();
    box->direction = lumo::Box::Row;
    box->gap = 8;
    // The children are built in a temporary column and then moved into the row, so flex and width
    // are set on just those that were built within the limits.
    auto inner = column(0);
    addAll(*inner, r.children, depth + 1);
    for (auto& child : inner->children) {
        child->flex = 1;
        child->width = 0;
    }
    for (auto& child : inner->children) box->addChild(std::move(child));
    return box;
}

std::unique_ptr<lumo::Widget> PluginWidgetBuilder::section(const widget::Section& s, int depth) {
    auto box = column(4);
    if (!s.title.empty()) box->addChild(makeLabel(s.title, 1.1f));
    // A closed section's children are neither built nor counted as skipped.
    if (s.open) addAll(*box, s.children, depth + 1);
    return box;
}

} // namespace ovrin
