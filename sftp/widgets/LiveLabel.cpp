/*
 * Draws one line of text fetched from a callback at each paint; without a callback it paints
 * nothing and reports an empty text.
 */
#include "sftp/widgets/LiveLabel.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <memory>

namespace ovrin {

LiveLabel::~LiveLabel() = default;

// Only the scale counts: the default 1.1 gives a height of 13 * 1.1 + 11 = 25.3.
lumo::Size LiveLabel::measure(lumo::Renderer&, float, float) { return lumo::Size{120, 13 * scale + 11}; }

void LiveLabel::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    if (!textProvider) return;
    const std::string text = textProvider();
    // The width is fixed, so longer text must be cut at the bounds.
    r.pushClip(bounds);
    r.drawText(bounds.x, bounds.y + 2, scale, theme.colorOr(colorKey, lumo::rgba(140, 144, 160)), text.c_str());
    r.popClip();
}

std::string LiveLabel::text() { return textProvider ? textProvider() : std::string(); }

LiveLabel* makeLiveLabel(lumo::Widget& parent) {
    auto label = std::make_unique<LiveLabel>();
    label->colorKey = "textDim";
    return static_cast<LiveLabel*>(parent.addChild(std::move(label)));
}

} // namespace ovrin
