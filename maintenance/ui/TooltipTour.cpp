#include "maintenance/ui/TooltipTour.h"

#include "app/settings/SettingsManager.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/Widget.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/PopoverPanel.h"

#include <algorithm>
#include <string>

namespace ovrin {

namespace {

constexpr int kStepCount = 4;
// Between the card and the area it stands beside.
constexpr float kGap = 12;
// Inside the tab area the card keeps clear of the tab bar.
constexpr float kTabAreaInsetX = 24;
constexpr float kTabAreaInsetY = 48;

// The card's place on the popover: measured at the card's width, it moves its popover's anchor to where the
// current step's card belongs in the window it is offered (the shell laid out the areas earlier in the same
// frame), so the card follows its area through a resize or a moved split without any rebuild.
class CardFrame final : public lumo::Widget {
public:
    using Place = std::function<lumo::Rect(lumo::Size window, lumo::Size card)>;
    CardFrame(std::unique_ptr<lumo::Widget> card, Place place) : place_(std::move(place)) {
        addChild(std::move(card));
    }

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override {
        lumo::Widget& card = *children.front();
        const lumo::Size natural = card.measure(r, TooltipTour::kCardWidth, availH);
        const lumo::Size size{TooltipTour::kCardWidth, natural.h};
        if (auto* popover = dynamic_cast<lumo::PopoverPanel*>(parent)) {
            const lumo::Rect at = place_(lumo::Size{availW, availH}, size);
            popover->anchorX = at.x;
            popover->anchorY = at.y;
        }
        return size;
    }
    void layout(lumo::Renderer& r, const lumo::Rect& rect) override {
        bounds = rect;
        children.front()->layout(r, rect);
    }

private:
    Place place_;
};

} // namespace

const std::array<TourStep, 4>& tourSteps() {
    static const std::array<TourStep, 4> kSteps{{
        {"Connections, Tunnels & Keys", "Manage servers, port forwards, and SSH keys from the tabs here.",
         "View > Sidebar", TourArea::Sidebar},
        {"Terminal", "Your SSH and SFTP sessions appear here with tabs and split panes.", "", TourArea::TabArea},
        {"Activity Log", "App and plugin activity is logged down here.", "View > Activity Log",
         TourArea::ActivityLog},
        {"Settings", "Customize appearance, terminal, and keybindings.", "File > Settings…", TourArea::MenuFile},
    }};
    return kSteps;
}

CardSurface::CardSurface() {
    direction = Column;
    setPadding(18);
    gap = 9;
    crossAlign = Stretch;
}

CardSurface::~CardSurface() = default;

void CardSurface::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const lumo::Rect& b = bounds;
    const float cx = b.x + b.w / 2, cy = b.y + b.h / 2;
    const lumo::Color border = theme.colorOr("border", 0xff5c4642);
    const lumo::Color surface = theme.colorOr("surface", 0xff3e2b28);
    r.fillRoundedRect(cx, cy, b.w, b.h, 12, border, border);
    r.fillRoundedRect(cx, cy, b.w - 2, b.h - 2, 11, surface, surface);
}

lumo::Rect placeTourCard(TourArea area, const std::optional<lumo::Rect>& bounds, lumo::Size window,
                         lumo::Size card) {
    float x = (window.w - card.w) / 2, y = (window.h - card.h) / 2;
    if (bounds) {
        const lumo::Rect& a = *bounds;
        switch (area) {
        case TourArea::Sidebar:
            x = a.right() + kGap;
            y = a.y + kGap;
            break;
        case TourArea::TabArea:
            x = a.x + kTabAreaInsetX;
            y = a.y + kTabAreaInsetY;
            break;
        case TourArea::ActivityLog:
            x = a.x + kGap;
            y = a.y - kGap - card.h;
            break;
        case TourArea::MenuFile:
            x = a.x;
            y = a.bottom() + 4;
            break;
        }
    }
    // The right and bottom edges first, so a window smaller than the card shows its top-left part.
    x = std::max(std::min(x, window.w - card.w), 0.0f);
    y = std::max(std::min(y, window.h - card.h), 0.0f);
    return lumo::Rect{x, y, card.w, card.h};
}

TooltipTour::CardHost::CardHost(TooltipTour& tour) : CallbackLumoHost("tour-card", "Tour"), tour_(tour) {}

void TooltipTour::CardHost::onHide() {
    CallbackLumoHost::onHide();
    // The user closed the layer: the shell cleared the open flag. The tour's own close cleared it first and is no
    // longer active; a layer dropped with the scene leaves the flag set.
    if (!open && tour_.active_) tour_.close();
}

TooltipTour::TooltipTour(SettingsManager& settings) : settings_(settings), host_(*this) {
    host_.popover = true;
    host_.modalWidth = kCardWidth;
    host_.build = [this]() -> std::unique_ptr<lumo::Widget> {
        auto place = [this](lumo::Size window, lumo::Size card) { return placeCard(window, card); };
        return std::make_unique<CardFrame>(buildCardScene(), std::move(place));
    };
}

TooltipTour::~TooltipTour() = default;

void TooltipTour::start() {
    active_ = true;
    step_ = 0;
    dontShowAgain_ = false;
    host_.open = true;
    host_.dirty = true;
}

bool TooltipTour::startIfWanted() {
    if (!settings_.getBool("general.show_tooltip_tour")) return false;
    start();
    return true;
}

void TooltipTour::close() {
    active_ = false;
    host_.open = false;
    if (dontShowAgain_) settings_.set("general.show_tooltip_tour", false);
}

lumo::Rect TooltipTour::placeCard(lumo::Size window, lumo::Size card) const {
    const TourArea area = tourSteps()[static_cast<size_t>(step_)].area;
    return placeTourCard(area, areaBounds_ ? areaBounds_(area) : std::nullopt, window, card);
}

std::unique_ptr<lumo::Widget> TooltipTour::buildCardScene() {
    const TourStep& current = tourSteps()[static_cast<size_t>(step_)];
    auto card = std::make_unique<CardSurface>();

    auto* counter =
        lumo::addLabel(*card, "Step " + std::to_string(step_ + 1) + " of " + std::to_string(kStepCount), 1.0f);
    counter->colorKey = "textDim";
    lumo::addLabel(*card, current.title, 1.3f);
    lumo::addParagraph(*card, current.body, 1.05f)->colorKey = "textDim";
    // The terminal area is always there; every other area says where it is brought back from.
    if (*current.where) {
        auto* where = lumo::addLabel(*card, std::string("(Open it from ") + current.where + ")", 1.0f);
        where->colorKey = "textDim";
    }
    lumo::addWidget(*card)->flex = 1;

    auto* row = lumo::addRow(*card, 8);
    if (step_ == kStepCount - 1) {
        lumo::addButton(*row, "Finish", [this] { close(); });
    } else {
        lumo::addButton(*row, "Next", [this] {
            if (step_ + 1 < kStepCount) ++step_;
            host_.dirty = true;
        });
        lumo::addButton(*row, "Skip Tour", [this] { close(); });
    }

    auto box = std::make_unique<lumo::Checkbox>("Don't show again", dontShowAgain_);
    box->scale = 1.0f;
    box->onChange = [this](bool checked) { dontShowAgain_ = checked; };
    card->addChild(std::move(box));
    return card;
}

} // namespace ovrin
