#pragma once

#include "lumo/Widget.h"

#include <cstdint>
#include <vector>

namespace ovrin {

// Destroys the textures panes gave up, while painting: the only time the renderer's context is sure to be current.
// Takes no room.
class TextureReaper final : public lumo::Widget {
public:
    // The tab manager's released list; outlives the widget.
    explicit TextureReaper(std::vector<uint64_t>* pending) : pending(pending) {}
    ~TextureReaper() override;

    std::vector<uint64_t>* pending;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

} // namespace ovrin
