/*
 * Keeps the list of toast cards and builds the widgets that show it. pullNotifications moves new
 * posts and suppression notices into entries_, erases the cards whose time is up and sets changed
 * when the list or the theme's level colours differ from the last signature. buildScene then makes
 * one card widget per entry, whose buttons come back through dismiss and runAction with the card's
 * id. dismiss only ends a card's time; the erasing is left to the next pull.
 */
#include "shell/toasts/NotificationToastView.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/platform/NotificationCenter.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/themes/ThemeEngine.h"
#include "shell/toasts/ToastCard.h"

#include <algorithm>
#include <chrono>

namespace ovrin {

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr const char* kSwarmPrefix = "swarm:";

int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// With position 0, rfind can match only at the start, so the rest of the string is not searched.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

const char* actionLabel(int kind) {
    switch (kind) {
    case 1: return "Open view";
    case 2: return "Open logs";
    case 3: return "Show alert";
    default: return "";
    }
}

} // namespace

const char* toastLevelTag(int level) {
    if (level == 1) return "WARN";
    if (level == 2) return "ERROR";
    return "INFO";
}

std::string toastSourceText(const std::string& key) {
    static const std::pair<const char*, const char*> kWords[] = {
        {"swarm:notify", "Swarm notifications"}, {"swarm:webhook", "Swarm webhooks"},
        {"swarm:control", "Swarm control"},      {"swarm:converge", "Swarm changes"},
        {"swarm:explain", "Swarm"},              {"swarm:editor", "Swarm settings"},
        {"swarm:rules", "Swarm alert rules"},    {"swarm:action", "Swarm actions"},
        {"terminal", "Terminal"}};
    // Whole keys are tried before the prefix: "swarm:rules" reads "Swarm alert rules", while
    // "swarm:prod" is not in the table and falls through to the line for clusters.
    for (const auto& [id, words] : kWords)
        if (key == id) return words;
    // Every other swarm key is a cluster's alerts; the card's title names the cluster.
    if (startsWith(key, kSwarmPrefix)) return "Swarm alerts";
    return key;
}

std::string suppressedNoticeBody(const std::string& key) {
    if (startsWith(key, kSwarmPrefix))
        return "Swarm cluster '" + key.substr(std::char_traits<char>::length(kSwarmPrefix)) +
               "' exceeded the per-minute notification cap.";
    // Plug-in ids, "terminal" and whatever else posts: nothing in the key says reliably what kind it is.
    return "Source '" + key + "' exceeded the per-minute notification cap.";
}

// An empty nowNs is replaced by the steady clock, so now_ can be called without a check.
NotificationToastView::NotificationToastView(NotificationCenter& center, EventBus* bus, Clock nowNs)
    : center_(center), bus_(bus), now_(nowNs ? std::move(nowNs) : Clock(&steadyNowNs)) {}

NotificationToastView::~NotificationToastView() = default;

bool NotificationToastView::pullNotifications(const lumo::ThemeInfo* theme) {
    // Kept as a pointer, not copied: levelColor and makeSignature read through it later, so the
    // theme must stay alive until the next pull replaces it. Null selects the fixed colours.
    theme_ = theme;
    // Read once, so new expiries and the erase below use the same moment and a card with a
    // positive timeout survives the pull that adds it.
    const int64_t now = now_();
    for (Notification& n : center_.takePending()) {
        ToastEntry e;
        e.source = std::move(n.key);
        e.title = std::move(n.title);
        e.body = std::move(n.body);
        e.level = n.level;
        e.timeoutMs = n.timeoutMs;
        e.actionKind = n.clickAction;
        e.actionTarget = std::move(n.actionData);
        e.sticky = n.timeoutMs == 0;
        // Widened before the multiplication: 8000 ms is 8,000,000,000 ns, more than a 32-bit int
        // holds.
        if (!e.sticky) e.expiresAt = now + static_cast<int64_t>(n.timeoutMs) * kNsPerMs;
        e.id = nextId_++;
        entries_.push_back(std::move(e));
    }
    for (const auto& s : center_.takeSuppressed()) {
        // Level and action keep their defaults, so the notice shows as info, without an action
        // button.
        ToastEntry e;
        e.source = s.key;
        e.title = std::to_string(s.count) + " notification(s) suppressed";
        e.body = suppressedNoticeBody(s.key);
        e.timeoutMs = kSuppressedTimeoutMs;
        e.expiresAt = now + static_cast<int64_t>(kSuppressedTimeoutMs) * kNsPerMs;
        e.id = nextId_++;
        entries_.push_back(std::move(e));
    }
    // The comparison includes equality, so a card dismissed at this very clock reading goes now.
    // Sticky cards have no expiry and are passed over.
    std::erase_if(entries_, [now](const ToastEntry& e) { return !e.sticky && e.expiresAt <= now; });
    // An empty list is told by the return value alone; changed and signature_ stay as they were.
    // The next card has a new id, so its signature will differ.
    if (entries_.empty()) return false;
    std::string signature = makeSignature();
    if (signature != signature_) {
        signature_ = std::move(signature);
        changed = true;
    }
    return true;
}

// Ids come from a counter and an entry's text is not altered once added, so the ids in order stand
// for the cards' content: cards 3 and 5 give "3;5;". The theme's three level colours are added
// because buildScene fixes them into the widgets.
std::string NotificationToastView::makeSignature() const {
    std::string s;
    for (const ToastEntry& e : entries_) s += std::to_string(e.id) + ";";
    if (theme_)
        s += "|t" + std::to_string(theme_->accent) + "," + std::to_string(theme_->error) + "," +
             std::to_string(theme_->warning);
    return s;
}

void NotificationToastView::dismiss(int id) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [id](const ToastEntry& e) { return e.id == id; });
    if (it == entries_.end()) return;
    // Without this a sticky card would be skipped by the erase in pullNotifications. With the
    // expiry set to now, msUntilNextExpiry gives 0 and the card's removal is due at once.
    it->sticky = false;
    it->expiresAt = now_();
}

int64_t NotificationToastView::msUntilNextExpiry() const {
    int64_t earliest = -1;
    for (const ToastEntry& e : entries_)
        if (!e.sticky && (earliest < 0 || e.expiresAt < earliest)) earliest = e.expiresAt;
    if (earliest < 0) return -1;
    const int64_t left = earliest - now_();
    // Rounded up, so a wait of this length does not end before the expiry: 1,500,000 ns left gives
    // 2 ms, where plain division would give 1.
    return left <= 0 ? 0 : (left + kNsPerMs - 1) / kNsPerMs;
}

lumo::Color NotificationToastView::levelColor(int level) const {
    if (level == 1) return theme_ ? theme_->warning : 0xFF32B4E6;
    if (level == 2) return theme_ ? theme_->error : 0xFF5050DC;
    return theme_ ? theme_->accent : 0xFFDC8246;
}

void NotificationToastView::runAction(int id, const std::string& source, int kind, const std::string& target) {
    if (bus_) {
        if (kind == 3) {
            // The event carries the bare cluster name: "swarm:prod" becomes "prod". A source
            // without the prefix is passed whole.
            const std::string cluster =
                startsWith(source, kSwarmPrefix) ? source.substr(std::char_traits<char>::length(kSwarmPrefix)) : source;
            bus_->publish(Events::SwarmToastAction{cluster, target});
        } else {
            bus_->publish(Events::PluginToastAction{source, kind == 1 ? "open_view" : kind == 2 ? "open_logs" : ""});
        }
    }
    dismiss(id);
}

std::unique_ptr<lumo::Widget> NotificationToastView::buildScene() {
    auto column = lumo::makeBox();
    column->gap = 8;
    column->crossAlign = lumo::Box::Stretch;
    for (const ToastEntry& e : entries_) {
        const lumo::Color color = levelColor(e.level);
        auto card = std::make_unique<ToastCard>(color);
        card->width = 320;
        card->paddingLeft = card->paddingRight = 10;
        card->paddingTop = card->paddingBottom = 8;
        card->gap = 4;

        auto* header = lumo::addBox(*card);
        header->direction = lumo::Box::Row;
        header->crossAlign = lumo::Box::Center;
        header->gap = 6;
        auto* tag = lumo::addLabel(*header, toastLevelTag(e.level), 1.0f);
        tag->colorOverride = color;
        tag->hasColorOverride = true;
        if (!e.source.empty()) lumo::addLabel(*header, toastSourceText(e.source), 1.0f)->colorKey = "textDim";
        // An empty widget that takes the spare width and so pushes the dismiss button to the right
        // edge.
        lumo::addWidget(*header)->flex = 1;
        // The callbacks hold the id and copies of the strings, not the entry: a later pull may
        // move or erase elements of entries_.
        const int id = e.id;
        header->addChild(std::make_unique<IconButton>(Icon::Cross, "Dismiss", [this, id] { dismiss(id); }, 22, 20));

        lumo::addParagraph(*card, e.title, 1.1f);
        if (!e.body.empty()) lumo::addParagraph(*card, e.body, 1.0f)->colorKey = "textDim";
        if (e.actionKind != 0) {
            auto* row = lumo::addBox(*card);
            row->direction = lumo::Box::Row;
            row->marginTop = 4;
            auto* button = lumo::addButton(*row, actionLabel(e.actionKind),
                                           [this, id, source = e.source, kind = e.actionKind,
                                            target = e.actionTarget] { runAction(id, source, kind, target); });
            button->textScale = 1.0f;
        }
        column->addChild(std::move(card));
    }
    return column;
}

} // namespace ovrin
