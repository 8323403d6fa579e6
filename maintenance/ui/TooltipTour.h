#pragma once

#include "lumo/Geometry.h"
#include "lumo/LumoHost.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace lumo {
class Widget;
}

namespace ovrin {

class SettingsManager;

// The part of the main window a tour card talks about.
enum class TourArea { Sidebar, TabArea, ActivityLog, MenuFile };

struct TourStep {
    const char* title;
    const char* body;
    const char* where;  // how to bring the area back when it is hidden; empty when it is always there
    TourArea area;
};

const std::array<TourStep, 4>& tourSteps();

// A guided tour of four cards, each shown beside the area of the window it names. "Don't show again" is kept in
// "general.show_tooltip_tour". UI thread only.
class TooltipTour final {
public:
    explicit TooltipTour(SettingsManager& settings);
    ~TooltipTour();
    TooltipTour(const TooltipTour&) = delete;
    TooltipTour& operator=(const TooltipTour&) = delete;

    // From the first card with the box cleared (Help > Show Tour, the end of the first-run wizard).
    void start();
    // Ends the tour ("Finish", "Skip Tour", Escape, a click outside the card).
    void close();

    bool active() const { return active_; }
    int step() const { return step_; }
    bool dontShowAgain() const { return dontShowAgain_; }

    // The hosted view that carries the card; the program adds it to the shell's hosted views, last.
    lumo::CallbackLumoHost& host() { return host_; }
    // Where each area lies in the window now (logical pixels), none while it is hidden; set by the program.
    void setAreaBounds(std::function<std::optional<lumo::Rect>(TourArea)> bounds) { areaBounds_ = std::move(bounds); }

    std::unique_ptr<lumo::Widget> buildCardScene();

private:
    SettingsManager& settings_;
    bool active_ = false;
    int step_ = 0;
    bool dontShowAgain_ = false;
    lumo::CallbackLumoHost host_;
    std::function<std::optional<lumo::Rect>(TourArea)> areaBounds_;
};

} // namespace ovrin
