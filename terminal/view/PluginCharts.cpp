/*
 * Measures and paints the charts, log lines and separator of a plug-in panel from their
 * descriptions. The charts work alike: finite values widen a Range, the range is settled so that
 * it has a usable span, and each value is then placed or coloured by its share of that span.
 * Colour words are resolved against the theme while painting. The log widget also keeps state
 * between calls, namely its wrapped rows, which measuring or painting makes again for a new width.
 */
#include "terminal/view/PluginCharts.h"

#include "lumo/ColorText.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/TextFit.h"

#include <algorithm>
#include <cstddef>
#include <vector>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace ovrin {

namespace {

constexpr float kTitleScale = 0.95f;
constexpr float kSmallScale = 0.8f;
// Points, bars and cells beyond these are not drawn: a panel a few hundred pixels wide shows no more. A series is
// thinned to about one point per two pixels.
constexpr float kPixelsPerPoint = 2.0f;
constexpr size_t kMaxBars = 200;
constexpr size_t kMaxHeatRows = 100;
constexpr size_t kMaxHeatCols = 200;

lumo::Color dimColor(const lumo::Theme& theme) { return theme.colorOr("textDim", 0xffa0a0a0); }
lumo::Color trackColor(const lumo::Theme& theme) { return theme.colorOr("surfaceAlt", 0xff302220); }

// Used by measuring and painting alike, so the space reserved for a title matches where the plot
// starts; an empty title takes none.
float titleHeight(const std::string& title) { return title.empty() ? 0.0f : lumo::lineHeight(kTitleScale); }

void drawTitle(lumo::Renderer& r, const lumo::Theme& theme, const lumo::Rect& b, const std::string& title) {
    if (!title.empty()) r.drawText(b.x, b.y + 2, kTitleScale, dimColor(theme), title.c_str());
}

// Starts inside out, from plus to minus infinity, so the first finite value sets both ends and a
// range that received none fails valid().
struct Range {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    void add(double v) {
        if (!std::isfinite(v)) return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    bool valid() const { return lo <= hi; }
    // A flat or empty range is widened, and one wider than a double can span is narrowed, so every value maps to
    // a finite position.
    void settle() {
        // Also catches ends that have crossed, which can happen when a caller overwrites one of
        // them.
        if (!valid()) lo = 0, hi = 1;
        // With both ends held to 1e300 the span is at most 2e300. Between the largest doubles of
        // either sign, hi - lo would overflow to infinity and the shares computed from it would be
        // useless.
        constexpr double kMost = 1e300;
        lo = std::clamp(lo, -kMost, kMost);
        hi = std::clamp(hi, -kMost, kMost);
        // A flat range at 5 becomes 4 to 6. At 1e20 a step of 1 would be lost in rounding, so the
        // relative part takes over and widens each end by 1e11.
        if (lo >= hi) lo -= std::max(1.0, std::fabs(lo) * 1e-9), hi += std::max(1.0, std::fabs(hi) * 1e-9);
    }
};

// The plug-in's fixed range when it gives one (max above min), else the data's own.
Range yRange(double yMin, double yMax, const Range& data) {
    Range out = data;
    if (std::isfinite(yMin) && std::isfinite(yMax) && yMax > yMin) out = Range{yMin, yMax};
    // Settled whichever range was chosen, so callers can divide by hi - lo without checking it.
    out.settle();
    return out;
}

void thresholdLine(lumo::Renderer& r, const lumo::Theme& theme, const lumo::Rect& plot, const Range& y, double at,
                   const char* colour) {
    // Written as a negation so that NaN counts as unset too. A threshold outside the range is left
    // out, not pinned to an edge. In a range of 0 to 200, a threshold of 150 lies a quarter of the
    // way down the plot.
    if (!(at > 0) || at < y.lo || at > y.hi) return;
    const float py = plot.y + plot.h - static_cast<float>((at - y.lo) / (y.hi - y.lo)) * plot.h;
    r.fillRect(plot.x, py, plot.w, 1, lumo::withAlpha(lumo::statusValueColor(theme, colour), 140));
}

// The widest step between two drawn points that is still joined by a line: a step several times the usual one is a
// stretch without samples (the program was closed, the host was down), and a line across it would show values that
// were never measured. Infinite when the series is too short to tell.
double gapLimit(const std::vector<widget::Point>& data, size_t stride) {
    std::vector<double> steps;
    double prev = 0;
    bool havePrev = false;
    // Walks with the stride the graph draws with: thinning lengthens the usual step, and steps
    // between all samples would make the limit too small.
    for (size_t i = 0; i < data.size(); i += stride) {
        if (!std::isfinite(data[i].t) || !std::isfinite(data[i].v)) continue;
        // Samples with equal or backward times add no step, so the median stays above zero.
        if (havePrev && data[i].t > prev) steps.push_back(data[i].t - prev);
        prev = data[i].t, havePrev = true;
    }
    if (steps.size() < 3) return std::numeric_limits<double>::infinity();
    // Only the median is needed, so the steps are not fully sorted. Unlike a mean it is hardly
    // moved by the gaps themselves: steps of 10, 10, 10 and 300 have a median of 10 and a limit of
    // 40, which leaves the 300 open.
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
    return 4 * steps[steps.size() / 2];
}

} // namespace

float pluginSize(float value, float fallback, float most) {
    // Zero counts as a given size and passes through; only negative and non-finite values take the
    // fallback.
    if (!std::isfinite(value) || value < 0) return fallback;
    return std::min(value, most);
}

std::string formatPluginNumber(double value) {
    if (!std::isfinite(value)) return "\xE2\x80\x93";
    char buffer[64];
    if (std::fabs(value) < 1e15 && value == std::floor(value)) std::snprintf(buffer, sizeof buffer, "%.0f", value);
    else std::snprintf(buffer, sizeof buffer, "%.2f", value);
    std::string out = buffer;
    // Trailing zeros go first, then a point left bare: "2.50" becomes "2.5" and "3.00" becomes
    // "3". The test for a point matters, as "100" would otherwise lose its zeros.
    if (out.find('.') != std::string::npos && out.find('e') == std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    return out;
}

std::string thresholdColor(double value, double warn, double crit) {
    // The critical threshold is tested first, since a value past both must be red. Both are
    // inclusive: with 70 and 90, a value of 69 is green, 70 yellow and 90 red.
    if (crit > 0 && value >= crit) return "red";
    if (warn > 0 && value >= warn) return "yellow";
    return "green";
}

// ---- line graph ----

PluginLineGraph::PluginLineGraph(widget::LineGraph d) : desc(std::move(d)) { hitTestable = false; }
PluginLineGraph::~PluginLineGraph() = default;

lumo::Size PluginLineGraph::measure(lumo::Renderer&, float availW, float) {
    // A width of 0 or less is replaced by 200. The title's height is added on top of the
    // plug-in's, so a title does not shrink the plot.
    return {availW > 0 ? availW : 200.0f, titleHeight(desc.title) + pluginSize(desc.height, 120, 1000)};
}

void PluginLineGraph::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    drawTitle(r, theme, bounds, desc.title);
    const float top = bounds.y + titleHeight(desc.title);
    // Kept at least 1 high, even when the title uses up the bounds, so the plot below never gets a
    // negative height.
    const lumo::Rect track{bounds.x, top, bounds.w, std::max(bounds.y + bounds.h - top, 1.0f)};
    r.fillRect(track.x, track.y, track.w, track.h, lumo::withAlpha(trackColor(theme), 160));
    // The scale's top value has a band of its own above the values: a line at the top of the range would run
    // through it.
    const float band = std::min(lumo::lineHeight(kSmallScale) + 2, track.h / 2);
    const lumo::Rect plot{track.x, track.y + band, track.w, std::max(track.h - band, 1.0f)};
    Range t, v;
    for (const auto& series : desc.series)
        for (const auto& point : series.data) {
            // A point without a value is dropped before its time is added, so it does not stretch
            // the time axis either.
            if (!std::isfinite(point.v)) continue;
            t.add(point.t);
            v.add(point.v);
        }
    const Range y = yRange(desc.y_min, desc.y_max, v);
    // A single sample would otherwise give a span of 0 to divide by; widened on both sides, it
    // lands in the middle.
    t.settle();
    thresholdLine(r, theme, plot, y, desc.warn, "yellow");
    thresholdLine(r, theme, plot, y, desc.crit, "red");
    for (const auto& series : desc.series) {
        const lumo::Color colour = lumo::statusValueColor(theme, series.color);
        // A plot 400 wide allows 200 points, so a series of 1000 is drawn at every fifth one. The
        // stride rounds down, so a series of 399 still has them all drawn.
        const size_t most = static_cast<size_t>(std::max(plot.w / kPixelsPerPoint, 2.0f));
        const size_t stride = std::max<size_t>(1, series.data.size() / most);
        const double gap = gapLimit(series.data, stride);
        bool havePrev = false;
        float px = 0, py = 0;
        double pt = 0;
        for (size_t i = 0; i < series.data.size(); i += stride) {
            const auto& point = series.data[i];
            if (!std::isfinite(point.t) || !std::isfinite(point.v)) continue;
            // Values outside a fixed range are held at its edge, so the line runs along the border
            // and stays inside the plot.
            const double vy = std::clamp(point.v, y.lo, y.hi);
            const float x = plot.x + static_cast<float>((point.t - t.lo) / (t.hi - t.lo)) * plot.w;
            const float yy = plot.y + plot.h - static_cast<float>((vy - y.lo) / (y.hi - y.lo)) * plot.h;
            if (havePrev && point.t - pt <= gap) r.drawLine(px, py, x, yy, colour, 1.5f, 1.0f);
            // The previous point moves on even when no line was drawn, so after a gap the line
            // starts again from the first sample behind it.
            px = x, py = yy, pt = point.t, havePrev = true;
        }
    }
    const std::string scaleText = formatPluginNumber(y.hi) + (desc.unit.empty() ? "" : " " + desc.unit);
    r.drawText(track.x + 3, track.y + 1, kSmallScale, dimColor(theme), scaleText.c_str());
}

// ---- bar chart ----

PluginBarChart::PluginBarChart(widget::BarChart d) : desc(std::move(d)) { hitTestable = false; }
PluginBarChart::~PluginBarChart() = default;

lumo::Size PluginBarChart::measure(lumo::Renderer&, float availW, float) {
    return {availW > 0 ? availW : 200.0f, titleHeight(desc.title) + pluginSize(desc.height, 160, 1000)};
}

void PluginBarChart::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    drawTitle(r, theme, bounds, desc.title);
    const float labelH = lumo::lineHeight(kSmallScale);
    const float top = bounds.y + titleHeight(desc.title);
    const lumo::Rect plot{bounds.x, top, bounds.w, std::max(bounds.y + bounds.h - top - labelH, 1.0f)};
    // Bars past the limit are dropped before the range is computed, so they do not affect the
    // scale of those shown.
    const size_t n = std::min(desc.bars.size(), kMaxBars);
    if (n == 0) return;
    Range data;
    // Puts zero into the data's own range, so bars have a baseline to grow from; values of 90 and
    // 95 are scaled from 0 to 95.
    data.add(0);
    for (size_t i = 0; i < n; ++i) data.add(desc.bars[i].value);
    const Range y = yRange(desc.y_min, desc.y_max, data);
    const float slot = plot.w / static_cast<float>(n);
    // A range of -50 to 150 puts the baseline a quarter of the way up. A fixed range may leave
    // zero out; with 50 to 100 the clamp puts the baseline at the bottom edge.
    const double zeroShare = (std::clamp(0.0, y.lo, y.hi) - y.lo) / (y.hi - y.lo);
    const float zero = plot.y + plot.h - static_cast<float>(zeroShare) * plot.h;
    for (size_t i = 0; i < n; ++i) {
        const auto& bar = desc.bars[i];
        // A bar takes 70% of its slot with 15% free on each side: a slot of 40 gives a bar of 28
        // starting 6 in.
        const float x = plot.x + slot * static_cast<float>(i) + slot * 0.15f;
        const float w = std::max(slot * 0.7f, 1.0f);
        // A bar without a finite value is not drawn but keeps its slot and its label, so the
        // others stay in place.
        if (std::isfinite(bar.value)) {
            const double clamped = std::clamp(bar.value, y.lo, y.hi);
            const float at = plot.y + plot.h - static_cast<float>((clamped - y.lo) / (y.hi - y.lo)) * plot.h;
            // The thresholds see the real value and not the clamped one, so a bar cut off by a
            // fixed range still gets its true colour.
            const std::string colour = bar.color.empty() ? thresholdColor(bar.value, desc.warn, desc.crit) : bar.color;
            // Spans from the baseline to the value on whichever side it lies; the minimum of 1
            // keeps a value of zero visible.
            r.fillRect(x, std::min(at, zero), w, std::max(std::fabs(zero - at), 1.0f),
                       lumo::statusValueColor(theme, colour));
        }
        if (!bar.label.empty() && slot >= 24) {
            // Up to the next bar's label: a long name (a mount point) ends in "…" rather than running on.
            const std::string label = lumo::elideText(r, kSmallScale, bar.label, slot * 0.85f - 2);
            r.drawText(x, plot.y + plot.h + 1, kSmallScale, dimColor(theme), label.c_str());
        }
    }
    // Drawn after the bars, so that a tall bar does not cover the lines.
    thresholdLine(r, theme, plot, y, desc.warn, "yellow");
    thresholdLine(r, theme, plot, y, desc.crit, "red");
}

// ---- heatmap ----

PluginHeatmap::PluginHeatmap(widget::Heatmap d) : desc(std::move(d)) { hitTestable = false; }
PluginHeatmap::~PluginHeatmap() = default;

lumo::Size PluginHeatmap::measure(lumo::Renderer&, float availW, float) {
    const size_t rows = std::min(desc.values.size(), kMaxHeatRows);
    // Without a height from the plug-in, each row gets 16 and the column header 14, so ten rows
    // with a header ask for 174 before the title.
    const float automatic = static_cast<float>(rows) * 16.0f + (desc.cols.empty() ? 0.0f : 14.0f);
    const float h = desc.height > 0 ? pluginSize(desc.height, automatic, 1000) : std::min(automatic, 1000.0f);
    return {availW > 0 ? availW : 200.0f, titleHeight(desc.title) + h};
}

lumo::Color PluginHeatmap::cellColor(const lumo::Theme& theme, double value, double lo, double hi) const {
    static const std::vector<std::string> kDefault{"green", "yellow", "red"};
    const auto& palette = desc.palette.empty() ? kDefault : desc.palette;
    double f = hi > lo ? (value - lo) / (hi - lo) : 0.0;
    // Computes log10(1 + 9f), which keeps 0 at 0 and 1 at 1 but spreads out the low end: a share
    // of 0.1 becomes about 0.28.
    if (desc.scale == "log" && f > 0) f = std::log1p(f * 9.0) / std::log(10.0);
    f = std::clamp(std::isfinite(f) ? f : 0.0, 0.0, 1.0);
    // The palette is cut into equal bands: with three colours 0.5 gives index 1. A share of
    // exactly 1 would give index 3, one past the end, so it is held to the last colour.
    const size_t index = std::min(palette.size() - 1, static_cast<size_t>(f * static_cast<double>(palette.size())));
    return lumo::statusValueColor(theme, palette[index]);
}

void PluginHeatmap::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    drawTitle(r, theme, bounds, desc.title);
    const size_t rows = std::min(desc.values.size(), kMaxHeatRows);
    size_t cols = 0;
    Range data;
    for (size_t i = 0; i < rows; ++i) {
        // Rows may differ in length; the longest one, up to the limit, sets the grid's width.
        cols = std::max(cols, std::min(desc.values[i].size(), kMaxHeatCols));
        for (double v : desc.values[i]) data.add(v);
    }
    if (rows == 0 || cols == 0) return;
    // Either end can be fixed alone, so it may cross the data's other end. This has to come before
    // settle, which turns a minimum of 10 over a maximum of 5 into 0 to 1.
    if (desc.has_v_min && std::isfinite(desc.v_min)) data.lo = desc.v_min;
    if (desc.has_v_max && std::isfinite(desc.v_max)) data.hi = desc.v_max;
    data.settle();
    const float labelW = desc.rows.empty() ? 0.0f : std::min(60.0f, bounds.w * 0.3f);
    const float headerH = desc.cols.empty() ? 0.0f : 14.0f;
    const float top = bounds.y + titleHeight(desc.title) + headerH;
    const float cellW = (bounds.w - labelW) / static_cast<float>(cols);
    const float cellH = std::max((bounds.y + bounds.h - top) / static_cast<float>(rows), 1.0f);
    // Narrow cells get no column names: the width test fails at once and the loop does not start.
    for (size_t c = 0; c < cols && c < desc.cols.size() && cellW >= 24; ++c)
        r.drawText(bounds.x + labelW + cellW * static_cast<float>(c) + 2, top - headerH, kSmallScale * 0.9f,
                   dimColor(theme), lumo::elideText(r, kSmallScale * 0.9f, desc.cols[c], cellW - 4).c_str());
    for (size_t i = 0; i < rows; ++i) {
        const float y = top + cellH * static_cast<float>(i);
        if (i < desc.rows.size())
            r.drawText(bounds.x, y, kSmallScale * 0.9f, dimColor(theme),
                       lumo::elideText(r, kSmallScale * 0.9f, desc.rows[i], labelW - 2).c_str());
        // A row shorter than the grid leaves its remaining cells unpainted, unlike a non-finite
        // value, which gets the track colour.
        for (size_t c = 0; c < std::min(desc.values[i].size(), cols); ++c) {
            const double v = desc.values[i][c];
            const float x = bounds.x + labelW + cellW * static_cast<float>(c);
            const lumo::Color fill = std::isfinite(v) ? cellColor(theme, v, data.lo, data.hi) : trackColor(theme);
            // The half-pixel inset on each side leaves a one-pixel gap between neighbouring cells.
            r.fillRect(x + 0.5f, y + 0.5f, std::max(cellW - 1, 1.0f), std::max(cellH - 1, 1.0f), fill);
            if (desc.cell_label && std::isfinite(v) && cellW >= 30 && cellH >= 12)
                r.drawText(x + 2, y, kSmallScale * 0.85f, 0xff000000, formatPluginNumber(v).c_str());
        }
    }
}

// ---- log lines ----

PluginLogLines::PluginLogLines(std::vector<Line> l) : lines(std::move(l)) { hitTestable = false; }
PluginLogLines::~PluginLogLines() = default;

lumo::Size PluginLogLines::measure(lumo::Renderer& r, float availW, float) {
    const float width = availW > 0 ? availW : 200.0f;
    // The height depends on the row count, so wrapping at this width comes first.
    wrap(r, width);
    return {width, static_cast<float>(rows_.size()) * lumo::lineHeight(kScale)};
}

// A line wider than the panel goes on in the rows below, broken between characters as a terminal shows it, so its
// end is read rather than cut off at the edge; spaces that line up columns are kept. The rows are made again only
// when the width or the lines change.
void PluginLogLines::wrap(lumo::Renderer& r, float width) {
    if (width == wrappedWidth_ && lines.size() == wrappedLines_) return;
    rows_.clear();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view rest = lines[i].text;
        // The body runs before the test, so an empty line still gets one empty row and keeps its
        // place in the log.
        do {
            const size_t cut = std::min(rest.size(), lumo::fittingPrefix(r, kScale, rest, width));
            // Each row keeps the index of its source line, from which paint takes the colour for
            // all rows of a wrapped line.
            rows_.push_back({std::string(rest.substr(0, cut)), i});
            rest.remove_prefix(cut);
        } while (!rest.empty());
    }
    wrappedWidth_ = width;
    wrappedLines_ = lines.size();
}

void PluginLogLines::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    // The final bounds may be narrower or wider than the width measured with; for the same width
    // this returns at once.
    wrap(r, bounds.w);
    const float lineH = lumo::lineHeight(kScale);
    float top = bounds.y, bottom = bounds.y + bounds.h;
    if (const lumo::Rect* clip = r.currentClip()) {
        top = std::max(top, clip->y);
        bottom = std::min(bottom, clip->y + clip->h);
    }
    if (bottom <= top || rows_.empty()) return;
    // Rows share one height, so the visible ones come from a division. With rows 20 high and a
    // visible stretch from 50 to 110, first is 2 and last 6, which draws rows 2 to 5, including
    // those partly cut off.
    const size_t first = static_cast<size_t>(std::max((top - bounds.y) / lineH, 0.0f));
    const size_t last = std::min(rows_.size(), static_cast<size_t>((bottom - bounds.y) / lineH) + 1);
    const lumo::Color plain = theme.colorOr("text", 0xffe0e0e0);
    for (size_t i = first; i < last; ++i) {
        const Line& line = lines[rows_[i].line];
        const lumo::Color c = line.color.empty() ? plain : lumo::statusValueColor(theme, line.color);
        r.drawText(bounds.x, bounds.y + lineH * static_cast<float>(i) + 1, kScale, c, rows_[i].text.c_str());
    }
}

std::string PluginLogLines::text() {
    std::string out;
    // Built from the source lines and not the rows, so breaks added by wrapping do not appear;
    // each line, the last one too, ends in a newline.
    for (const auto& line : lines) out += line.text + "\n";
    return out;
}

// ---- separator ----

PluginSeparator::PluginSeparator() { hitTestable = false; }

lumo::Size PluginSeparator::measure(lumo::Renderer&, float availW, float) { return {availW > 0 ? availW : 1.0f, 9}; }

void PluginSeparator::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    // The offset of 4 centres the rule in the measured height of 9, with 4 free above and below.
    r.fillRect(bounds.x, bounds.y + 4, bounds.w, 1, trackColor(theme));
}

} // namespace ovrin
