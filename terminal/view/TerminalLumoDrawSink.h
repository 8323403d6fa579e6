#pragma once

#include "terminal/view/TerminalDrawSink.h"

#include <string>

namespace lumo {
class Renderer;
}

namespace ovrin {

// The grid renderer's sink on the toolkit renderer; text scales are size / 13, the toolkit's base text size.
class TerminalLumoDrawSink final : public TerminalDrawSink {
public:
    TerminalLumoDrawSink(lumo::Renderer* renderer, float textSize) : renderer_(renderer), textSize_(textSize) {}

    void fillRect(float x0, float y0, float x1, float y1, lumo::Color color, float radius) override;
    void drawLine(float x0, float y0, float x1, float y1, lumo::Color color, float thickness) override;
    void drawText(float x, float y, float size, lumo::Color color, std::string_view text) override;
    lumo::Size measureText(std::string_view text) override;

private:
    lumo::Renderer* renderer_;
    float textSize_;
    std::string scratch_;
};

} // namespace ovrin
