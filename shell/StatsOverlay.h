#pragma once

#include "lumo/Box.h"
#include "shell/PassThroughOverlay.h"

#include <memory>

namespace ovrin {

class PowerStatsModel;

// The power statistics card's layer, in the window's top-right corner; the window works around it.
class StatsOverlay final : public PassThroughOverlay {
public:
    lumo::Rect placePanel(const lumo::Rect& viewport, lumo::Size size) override;
};

// The card: a bordered rounded panel whose rows are its children.
class StatsCard final : public lumo::Box {
public:
    StatsCard();
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

// A header, then one row per counter (name, rate, total) or "collecting…" while there is none.
std::unique_ptr<StatsCard> buildStatsCard(const PowerStatsModel& model);

} // namespace ovrin
