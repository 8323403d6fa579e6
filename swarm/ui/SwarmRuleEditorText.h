#pragma once

#include "lumo/Theme.h"
#include "lumo/Widget.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "swarm/ui/SwarmTheme.h"

#include <string>

// Text helpers shared by the rule editor's scene and its export, import and preview parts.
namespace ovrin::rule_editor_text {

inline lumo::Label* dimLabel(lumo::Widget& parent, std::string text, float scale) {
    lumo::Label* label = lumo::addLabel(parent, std::move(text), scale);
    label->colorKey = "textDim";
    return label;
}

inline lumo::Paragraph* dimParagraph(lumo::Widget& parent, std::string text, float scale) {
    lumo::Paragraph* p = lumo::addParagraph(parent, std::move(text), scale);
    p->colorKey = "textDim";
    return p;
}

// Red whatever the theme: themes that have no error colour get the dashboard's fallback.
inline lumo::Paragraph* dangerParagraph(lumo::Widget& parent, std::string text, float scale,
                                        const lumo::Theme& theme) {
    lumo::Paragraph* p = lumo::addParagraph(parent, std::move(text), scale);
    p->colorOverride = themeErrorColor(theme);
    p->hasColorOverride = true;
    return p;
}

} // namespace ovrin::rule_editor_text
