/*
 * Small widgets for the cluster dashboard: a pulsing dot, a text fetched on demand, a replica bar
 * and a strip of summary cards, plus a relative-time formatter. The dot and the text ask their
 * callbacks for colour or content whenever they paint, so they show current values without being
 * told of changes. The strip recomputes its counts from the held snapshot on each paint and feeds
 * them to free functions that choose each card's text and colour. A press on a card only reports
 * the wanted filter; activeFilter has to be updated by the owner before the highlight moves.
 */
#include "swarm/ui/SwarmStatusWidgets.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/Sparkline.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ovrin {

namespace {

constexpr lumo::Color kAccentFallback = lumo::rgba(0x60, 0x7e, 0xcd);
constexpr lumo::Color kSurfaceAltFallback = lumo::rgba(0x20, 0x22, 0x30);

int64_t wallNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// ---- status dot ----

SwarmStatusDot::SwarmStatusDot() { hitTestable = false; }
SwarmStatusDot::~SwarmStatusDot() = default;

lumo::Size SwarmStatusDot::measure(lumo::Renderer&, float, float) { return {12, 12}; }

// The phase stays in [0, 2), one full pulse. fmod keeps the sign of its input, so a negative step
// such as -0.5 from 0 is lifted to 1.5.
void SwarmStatusDot::update(float dt) {
    phase = std::fmod(phase + dt, 2.0f);
    if (phase < 0) phase += 2.0f;
}

bool SwarmStatusDot::isAnimating() { return pulsing; }

lumo::Color SwarmStatusDot::dotColor(const lumo::Theme& theme) const {
    lumo::Color c = colorFn ? colorFn(theme) : themeTextDimColor(theme);
    if (pulsing) {
        // The sine swings alpha between 10 % and 100 %: phase 0.5 gives 255, phase 1.5 gives about
        // 25, so the dot never vanishes. The result replaces any alpha the colour callback chose.
        const float a = (std::sin(phase * 3.14159f) * 0.45f + 0.55f) * 255.0f;
        c = lumo::withAlpha(c, static_cast<uint8_t>(std::clamp(a, 0.0f, 255.0f)));
    }
    return c;
}

void SwarmStatusDot::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const lumo::Color c = dotColor(theme);
    // The rectangle is given by its centre: 6 is half of the 12 px measured width, and a radius of
    // 4.5 turns the 9 px square into a circle.
    r.fillRoundedRect(bounds.x + 6, bounds.y + bounds.h / 2, 9, 9, 4.5f, c, c);
}

// ---- live text ----

SwarmLiveText::SwarmLiveText() { hitTestable = false; }
SwarmLiveText::~SwarmLiveText() = default;

// The text is fetched here and again in paint, so the callback should be cheap, and a text that
// grows in between is drawn wider than its measured size.
lumo::Size SwarmLiveText::measure(lumo::Renderer& r, float availW, float) {
    const std::string text = textFn ? textFn() : std::string();
    float w = text.empty() ? 0.0f : r.measureText(scale, text.c_str()).w;
    // A width of zero or less sets no limit; otherwise the measured width is capped at what is
    // available.
    if (availW > 0 && availW < w) w = availW;
    return {w, lumo::lineHeight(scale) + 2};
}

void SwarmLiveText::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    if (!textFn) return;
    const std::string text = textFn();
    const lumo::Color c = colorFn ? colorFn(theme) : themeTextDimColor(theme);
    r.drawText(bounds.x, bounds.y + 1, scale, c, text.c_str());
}

// The parent receives ownership through the unique_ptr. The returned pointer is for setting the
// callbacks and must not be deleted by the caller.
SwarmLiveText* addSwarmLiveText(lumo::Widget& parent) {
    return static_cast<SwarmLiveText*>(parent.addChild(std::make_unique<SwarmLiveText>()));
}

// ---- replica bar ----

ReplicaBar::ReplicaBar() { hitTestable = false; }
ReplicaBar::~ReplicaBar() = default;

lumo::Size ReplicaBar::measure(lumo::Renderer&, float availW, float) { return {availW > 0 ? availW : 160.0f, 10}; }

void ReplicaBar::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    // The 2 px offset centres the 6 px bar in the measured height of 10.
    paintReplicaBar(r, theme, lumo::Rect{bounds.x, bounds.y + 2, bounds.w, 6}, counts);
}

void paintReplicaBar(lumo::Renderer& r, const lumo::Theme& theme, const lumo::Rect& rect,
                     const swarm::ReplicaCounts& counts) {
    const lumo::Color track = theme.colorOr("surfaceAlt", kSurfaceAltFallback);
    r.fillRoundedRect(rect.x + rect.w / 2, rect.y + rect.h / 2, rect.w, rect.h, rect.h / 2, track, track);
    // Counts come from a remote listing: negative ones draw nothing and add nothing.
    const int64_t running = std::max(counts.running, 0), pending = std::max(counts.pending, 0),
                  failed = std::max(counts.failed, 0);
    // The scale is the larger of the wanted and the existing tasks. With 5 desired, 3 running and
    // 1 pending, a 100 px bar has segments of 60 and 20 px and 20 px of bare track; with 3
    // desired, 3 running and 3 failed, each half takes 50 px. The 1 prevents division by zero, and
    // the sum is 64-bit so that large counts cannot overflow.
    const int64_t total = std::max<int64_t>({counts.desired, running + failed + pending, 1});
    float x = rect.x;
    auto segment = [&](int64_t n, lumo::Color c) {
        if (n <= 0) return;
        const float share = static_cast<float>(static_cast<double>(n) / static_cast<double>(total)) * rect.w;
        // A tiny share is still drawn 2 px wide to stay visible, but x advances by the true share.
        // For 1 of 200 in 100 px the next segment starts 0.5 px on and covers the rest, so
        // rounding up does not push later segments along.
        r.fillRect(x, rect.y, std::max(share, 2.0f), rect.h, c);
        x += share;
    };
    segment(running, themeSuccessColor(theme));
    segment(pending, theme.colorOr("accent", kAccentFallback));
    segment(failed, themeErrorColor(theme));
}

// ---- health strip ----

SwarmHealthStrip::SwarmHealthStrip() { focusable = true; }
SwarmHealthStrip::~SwarmHealthStrip() = default;

lumo::Size SwarmHealthStrip::measure(lumo::Renderer&, float availW, float) {
    return {availW > 0 ? availW : 480.0f, 62};
}

// The cards share what remains of the width after three gaps. Painting and hit testing both use
// this, so a press always matches the card drawn there.
lumo::Rect SwarmHealthStrip::cardRect(int card) const {
    const float cw = (bounds.w - 3 * kGap) / kCards;
    return {bounds.x + static_cast<float>(card) * (cw + kGap), bounds.y, cw, bounds.h};
}

int SwarmHealthStrip::cardAt(float x) const {
    for (int i = 0; i < kCards; ++i) {
        const lumo::Rect c = cardRect(i);
        // The right edge is exclusive, and a press in a gap between cards belongs to none.
        if (x >= c.x && x < c.x + c.w) return i;
    }
    return -1;
}

// Card 2, the nodes card, has no filter and falls to None.
swarm::HealthFilter SwarmHealthStrip::cardFilterCode(int card) {
    switch (card) {
    case 0: return swarm::HealthFilter::Unhealthy;
    case 1: return swarm::HealthFilter::FailedTasks;
    case 3: return swarm::HealthFilter::Updating;
    default: return swarm::HealthFilter::None;
    }
}

void SwarmHealthStrip::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    // Without a snapshot the cards are painted from default counts.
    const swarm::HealthCounts counts = snapshot ? swarm::serviceHealthCounts(*snapshot) : swarm::HealthCounts{};
    if (dimmed) r.pushOpacity(0.6f);
    for (int i = 0; i < kCards; ++i) paintCard(r, theme, i, cardRect(i), counts);
    if (dimmed) r.popOpacity();
}

bool SwarmHealthStrip::onMouseDown(float x, float, int button, bool, bool) {
    // With no listener the press is left unhandled.
    if (button != 0 || !onFilter) return false;
    const int card = cardAt(x);
    if (card < 0) return false;
    const swarm::HealthFilter code = cardFilterCode(card);
    // Pressing the card of the active filter asks for None, which switches the filter off. A press
    // on the nodes card reports nothing but is still handled.
    if (code != swarm::HealthFilter::None) onFilter(code == activeFilter ? swarm::HealthFilter::None : code);
    return true;
}

// Each detail line shows only the most pressing condition, so the order of the tests is the
// priority: with 2 services degraded and 1 paused, the first card says "2 not converged" and the
// pause is left to the updates card.
HealthCardText healthCardText(int card, const swarm::HealthCounts& c) {
    auto n = [](int32_t v) { return std::to_string(v); };
    switch (card) {
    case 0:
        return {"SERVICES", n(c.servicesConverged) + "/" + n(c.servicesTotal),
                c.servicesDegraded > 0 ? n(c.servicesDegraded) + " not converged"
                : c.servicesPaused > 0 ? n(c.servicesPaused) + " update paused"
                : c.servicesUpdating > 0 ? n(c.servicesUpdating) + " updating"
                                         : "all converged"};
    case 1:
        return {"TASKS", n(c.tasksRunning),
                c.tasksFailed > 0    ? n(c.tasksFailed) + " failed"
                : c.tasksPending > 0 ? n(c.tasksPending) + " pending"
                                     : "running"};
    case 2:
        return {"NODES", n(c.nodesReady) + "/" + n(c.nodesTotal),
                c.nodesDown > 0          ? n(c.nodesDown) + " down"
                : c.nodesUnavailable > 0 ? n(c.nodesUnavailable) + " drained"
                                         : n(c.managersReachable) + "/" + n(c.managers) + " managers"};
    case 3:
        // Paused updates count as updates: 2 updating and 1 paused give "3" with "1 PAUSED".
        return {"UPDATES", n(c.servicesUpdating + c.servicesPaused),
                c.servicesPaused > 0     ? n(c.servicesPaused) + " PAUSED"
                : c.servicesUpdating >= 1 ? "rolling out"
                                          : "none in flight"};
    default: return {};
    }
}

// Follows the priorities of healthCardText, with two differences to keep in mind: a paused update
// is amber on the services card but red on the updates card, and pending tasks or running updates
// change the text without changing the colour.
lumo::Color healthCardColor(const lumo::Theme& theme, int card, const swarm::HealthCounts& c) {
    switch (card) {
    case 0:
        return c.servicesDegraded > 0 || c.servicesPaused > 0 ? themeWarningColor(theme) : themeSuccessColor(theme);
    case 1: return c.tasksFailed > 0 ? themeErrorColor(theme) : themeSuccessColor(theme);
    case 2:
        return c.nodesDown > 0          ? themeErrorColor(theme)
               : c.nodesUnavailable > 0 ? themeWarningColor(theme)
                                        : themeSuccessColor(theme);
    case 3: return c.servicesPaused > 0 ? themeErrorColor(theme) : themeTextDimColor(theme);
    default: return themeTextDimColor(theme);
    }
}

void SwarmHealthStrip::paintCard(lumo::Renderer& r, const lumo::Theme& theme, int card, const lumo::Rect& rect,
                                 const swarm::HealthCounts& counts) const {
    // The card number also indexes history below, so it is checked first.
    if (card < 0 || card >= kCards) return;
    const lumo::Color status = healthCardColor(theme, card, counts);
    const swarm::HealthFilter code = cardFilterCode(card);
    // Without the None test the nodes card would light up whenever no filter is active, as both
    // codes would be None.
    const bool highlighted = code != swarm::HealthFilter::None && code == activeFilter;
    const lumo::Color back =
        highlighted ? lumo::withAlpha(status, 40) : theme.colorOr("surfaceAlt", kSurfaceAltFallback);
    r.fillRoundedRect(rect.x + rect.w / 2, rect.y + rect.h / 2, rect.w, rect.h, 8, back, back);
    if (highlighted) r.fillRect(rect.x, rect.y + rect.h - 2, rect.w, 2, status);
    const HealthCardText text = healthCardText(card, counts);
    const lumo::Color dim = themeTextDimColor(theme);
    r.drawText(rect.x + 12, rect.y + 8, 0.85f, dim, text.title.c_str());
    r.drawText(rect.x + 12, rect.y + 22, 1.5f, status, text.value.c_str());
    r.drawText(rect.x + 12, rect.y + rect.h - 16, 0.9f, dim, text.detail.c_str());
    lumo::drawSparklineSeries(r, history[static_cast<size_t>(card)], rect.x + 0.45f * rect.w, 0.45f * rect.w,
                              rect.y + 30, 20, lumo::withAlpha(status, 150), 1.0f);
}

// ---- relative time ----

std::string formatAgo(int64_t timestampMs) { return formatAgo(timestampMs, wallNowMs()); }

std::string formatAgo(int64_t timestampMs, int64_t nowMs) {
    if (timestampMs <= 0) return "never";
    const int64_t elapsed = nowMs - timestampMs;
    const int64_t s = elapsed / 1000;
    // Covers the first second and also timestamps ahead of the local clock, so a clock difference
    // does not show negative ages.
    if (s <= 0) return "just now";
    if (s < 60) return std::to_string(s) + "s ago";
    // Units are cut, not rounded: 90 000 ms is "1m ago" and 7 199 000 ms is "1h ago". Hours have
    // no upper unit, so two days read "48h ago".
    if (s >= 3600) return std::to_string(elapsed / 3600000) + "h ago";
    return std::to_string(elapsed / 60000) + "m ago";
}

} // namespace ovrin
