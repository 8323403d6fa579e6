#pragma once

#include "lumo/Box.h"
#include "lumo/Geometry.h"
#include "lumo/LumoHost.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace lumo {
class Renderer;
class Widget;
struct Theme;
} // namespace lumo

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

// The card's background: a rounded "surface" fill inside a 1-pixel "border" ring; laid out as a column box.
class CardSurface final : public lumo::Box {
public:
    CardSurface();
    ~CardSurface() override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

// Where the card of a step goes in a window of the given size (logical pixels): beside its area (right of the
// sidebar, inside the tab area near its top-left, above the activity log, below the "File" title), centred when
// the area has none, and always wholly inside the window when it fits there.
lumo::Rect placeTourCard(TourArea area, const std::optional<lumo::Rect>& areaBounds, lumo::Size window,
                         lumo::Size card);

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
    // The end of the first-run wizard: starts the tour unless "general.show_tooltip_tour" was turned off. True when
    // it started.
    bool startIfWanted();
    // Ends the tour ("Finish", "Skip Tour", Escape, a click outside the card). Only a ticked "Don't show again"
    // changes "general.show_tooltip_tour" (to false); the main loop writes the settings file.
    void close();

    // The card's size in logical pixels: a fixed width, and the height its content needs at that width.
    static constexpr float kCardWidth = 320;

    bool active() const { return active_; }
    int step() const { return step_; }
    bool dontShowAgain() const { return dontShowAgain_; }

    // The hosted view that carries the card; the program adds it to the shell's hosted views, last.
    lumo::CallbackLumoHost& host() { return host_; }
    // Where each area lies in the window now (logical pixels), none while it is hidden; set by the program.
    void setAreaBounds(std::function<std::optional<lumo::Rect>(TourArea)> bounds) { areaBounds_ = std::move(bounds); }

    // The card of the current step: a CardSurface with the step's texts, its buttons and the box.
    std::unique_ptr<lumo::Widget> buildCardScene();

private:
    // The card's hosted view. A layer the user closed (Escape, a click outside) ends the tour; a layer dropped with
    // every other one (a new scene) does not, since the view stays open and gets a new layer.
    class CardHost final : public lumo::CallbackLumoHost {
    public:
        explicit CardHost(TooltipTour& tour);
        void onHide() override;

    private:
        TooltipTour& tour_;
    };

    // The card's anchor for a window of this size, as its area lies now.
    lumo::Rect placeCard(lumo::Size window, lumo::Size card) const;

    SettingsManager& settings_;
    bool active_ = false;
    int step_ = 0;
    bool dontShowAgain_ = false;
    CardHost host_;
    std::function<std::optional<lumo::Rect>(TourArea)> areaBounds_;
};

} // namespace ovrin
