#pragma once

#include "lumo/Widget.h"

namespace lumo {
class Renderer;
struct Theme;
} // namespace lumo

namespace ovrin {

// The warning triangle of the failed-upload page.
class AlertIcon final : public lumo::Widget {
public:
    ~AlertIcon() override;
    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

// The wrapped parcel of the first page.
class BundleIcon final : public lumo::Widget {
public:
    ~BundleIcon() override;
    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

} // namespace ovrin
