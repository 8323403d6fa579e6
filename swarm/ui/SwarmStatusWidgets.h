#pragma once

#include "lumo/Color.h"
#include "lumo/Geometry.h"
#include "lumo/Widget.h"
#include "swarm/engine/MetricSamples.h"
#include "swarm/engine/SwarmMetrics.h"
#include "swarm/engine/SwarmSnapshot.h"
#include "swarm/ui/SwarmTheme.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The small widgets of a cluster tab: the connection dot, self-refreshing text, replica bars and the
// health strip of summary cards, plus the relative-time text of the header.

namespace lumo {
struct Theme;
class Renderer;
} // namespace lumo

namespace ovrin::swarm {

// The services-list filter of a cluster tab; the health strip's cards choose it.
enum class HealthFilter : int32_t {
    None = 0,
    // Services whose health is Degraded or Down.
    Unhealthy = 1,
    // Services with at least one failed task.
    FailedTasks = 2,
    // Services in an update, running or paused.
    Updating = 3,
};

} // namespace ovrin::swarm

namespace ovrin {

// A 12 x 12 dot whose colour comes from a callback; while pulsing its alpha swings with a 2 s period.
class SwarmStatusDot : public lumo::Widget {
public:
    SwarmStatusDot();
    ~SwarmStatusDot() override;

    // Empty: the theme's dim text colour.
    std::function<lumo::Color(const lumo::Theme&)> colorFn;
    bool pulsing = false;
    // Seconds, kept in [0, 2).
    float phase = 0;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void update(float dt) override;
    bool isAnimating() override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;

    // The colour paint uses, pulse included.
    lumo::Color dotColor(const lumo::Theme& theme) const;
};

// One line of text asked from callbacks on every measure and paint, so relative times stay current.
class SwarmLiveText : public lumo::Widget {
public:
    SwarmLiveText();
    ~SwarmLiveText() override;

    // Empty: no text, nothing painted.
    std::function<std::string()> textFn;
    // Empty: the theme's dim text colour.
    std::function<lumo::Color(const lumo::Theme&)> colorFn;
    float scale = 1.05f;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

// Appends a new live text to the parent and returns it; the caller sets its callbacks and scale.
SwarmLiveText* addSwarmLiveText(lumo::Widget& parent);

// A service's replicas as a stacked bar: running, pending, failed.
class ReplicaBar : public lumo::Widget {
public:
    ReplicaBar();
    ~ReplicaBar() override;

    swarm::ReplicaCounts counts;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

// The replica bar's drawing into a rectangle: a rounded track, then running (green), pending (accent) and failed
// (red) segments from the left, each its share of max(desired, running + pending + failed, 1) and at least 2 px.
void paintReplicaBar(lumo::Renderer& r, const lumo::Theme& theme, const lumo::Rect& rect,
                     const swarm::ReplicaCounts& counts);

// Four summary cards, SERVICES, TASKS, NODES and UPDATES, each with a history line; clicking a card chooses (or,
// clicked again, clears) a services filter.
class SwarmHealthStrip : public lumo::Widget {
public:
    static constexpr int kCards = 4;
    static constexpr float kGap = 8;

    SwarmHealthStrip();
    ~SwarmHealthStrip() override;

    std::shared_ptr<const swarm::SwarmSnapshot> snapshot;
    // One series per card, in card order.
    std::array<std::vector<double>, kCards> history;
    swarm::HealthFilter activeFilter = swarm::HealthFilter::None;
    // Everything at 60 % opacity (stale data).
    bool dimmed = false;
    std::function<void(swarm::HealthFilter)> onFilter;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;

    // One card: background, title, big value, detail line and history.
    void paintCard(lumo::Renderer& r, const lumo::Theme& theme, int card, const lumo::Rect& rect,
                   const swarm::HealthCounts& counts) const;
    // The filter a card chooses: SERVICES Unhealthy, TASKS FailedTasks, NODES None, UPDATES Updating.
    static swarm::HealthFilter cardFilterCode(int card);
    // The card under a window x, or -1 for the gaps and outside.
    int cardAt(float x) const;
    // The rectangle of card i within the strip's bounds.
    lumo::Rect cardRect(int card) const;
};

// The texts of one card, as painted.
struct HealthCardText {
    std::string title;
    std::string value;
    std::string detail;
};
HealthCardText healthCardText(int card, const swarm::HealthCounts& counts);
lumo::Color healthCardColor(const lumo::Theme& theme, int card, const swarm::HealthCounts& counts);

// Relative time of a wall-clock millisecond timestamp: "never" (≤ 0), "just now", "Ns ago", "Nm ago", "Nh ago".
std::string formatAgo(int64_t timestampMs);
// The same against a given now.
std::string formatAgo(int64_t timestampMs, int64_t nowMs);

} // namespace ovrin
