/*
 * Builds the power statistics card from a model's snapshot and places and paints it. The card is a
 * column box, so its header and rows are ordinary children, and paint draws just the panel behind
 * them. The figures are copied into labels as text, so a card shows the snapshot it was built
 * from.
 */
#include "shell/StatsOverlay.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/Label.h"
#include "shell/PowerStatsModel.h"

namespace ovrin {

lumo::Rect StatsOverlay::placePanel(const lumo::Rect& viewport, lumo::Size size) {
    // A 200 wide card in a 1000 wide viewport at the origin lands at x = 1000 - 200 - 16 = 784, y
    // = 44.
    return {viewport.right() - size.w - 16, viewport.y + 44, size.w, size.h};
}

StatsCard::StatsCard() {
    direction = Column;
    paddingLeft = paddingRight = 12;
    paddingTop = paddingBottom = 10;
    gap = 4;
}

void StatsCard::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const float cx = bounds.x + bounds.w / 2, cy = bounds.y + bounds.h / 2;
    const lumo::Color border = theme.colorOr("border", 0xff604a46);
    const lumo::Color surface = theme.colorOr("surface", 0xff3e2b28);
    r.fillRoundedRect(cx, cy, bounds.w, bounds.h, 8, border, border);
    // Two units smaller around the same centre, which leaves a border one unit wide on each side.
    r.fillRoundedRect(cx, cy, bounds.w - 2, bounds.h - 2, 7, surface, surface);
}

namespace {

void addDimLabel(lumo::Widget& parent, std::string text) {
    lumo::addLabel(parent, std::move(text), 1)->colorKey = "textDim";
}

} // namespace

std::unique_ptr<StatsCard> buildStatsCard(const PowerStatsModel& model) {
    auto card = std::make_unique<StatsCard>();
    lumo::Box* header = lumo::addRow(*card, 0);
    lumo::addLabel(*header, "Power Stats", 1.2f)->colorKey = "accent";
    if (model.snapshot.empty()) {
        addDimLabel(*card, "collecting\xE2\x80\xA6");
        return card;
    }
    for (const auto& sample : model.snapshot) {
        lumo::Box* row = lumo::addRow(*card, 6);
        addDimLabel(*row, sample.name);
        // The empty flexible widget takes the spare width and pushes the rate and total to the
        // right edge.
        lumo::addWidget(*row)->flex = 1;
        lumo::addLabel(*row, formatRate(sample.ratePerSecond), 1);
        addDimLabel(*row, "\xCE\xA3 " + std::to_string(sample.value));
    }
    return card;
}

} // namespace ovrin
