/*
 * Shows the open plug-ins' panels as one scrolled column of sections, or folded as a strip of
 * names and close buttons. Data enters through sync, which copies the shared lists under their
 * lock, sorts them and hands them to rebuild, which fills the column and then the strip. built_
 * records what the column was made from, index for index with its children, and lets the next
 * rebuild move unchanged sections across. Measuring and painting touch none of the shared data.
 */
#include "terminal/view/PluginPanelView.h"

#include "app/PanePluginViewData.h"
#include "lumo/Context.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/ScrollView.h"
#include "terminal/view/PluginWidgetBuilder.h"

#include <algorithm>
#include <mutex>

namespace ovrin {

namespace {

constexpr float kStripScale = 1.0f;
constexpr float kStripPadding = 4;
// How many calls of sync apart a heading still showing a plug-in's id asks again for its name: the name source
// copies the plug-in list, too dear for every frame.
constexpr int kNameLookupEvery = 30;

} // namespace

PluginPanelView::PluginPanelView(NameOf nameOf, OnClose onClose)
    : nameOf_(std::move(nameOf)), onClose_(std::move(onClose)) {
    direction = Column;
    visible = false;
    auto scroll = lumo::makeScrollView();
    scroll->flex = 1;
    scroll->height = 0;
    scroll_ = static_cast<lumo::ScrollView*>(addChild(std::move(scroll)));
    auto strip = lumo::makeBox();
    strip->direction = Row;
    strip->crossAlign = Center;
    strip->gap = 6;
    strip->paddingLeft = strip->paddingRight = 10;
    strip->height = foldedHeight();
    strip->visible = false;
    strip_ = static_cast<lumo::Box*>(addChild(std::move(strip)));
}

PluginPanelView::~PluginPanelView() = default;

float PluginPanelView::foldedHeight() { return lumo::lineHeight(kStripScale) + 2 * kStripPadding + 2; }

// Both forms are rebuilt together whether folded or not, so folding only swaps which one is
// visible and needs no sync.
void PluginPanelView::setFolded(bool folded) {
    folded_ = folded;
    scroll_->visible = !folded;
    strip_->visible = folded;
}

// Falls back to the id when there is no callback or it yields an empty string; a heading equal to
// its id is how namesChanged knows that a name is still pending.
std::string PluginPanelView::nameFor(const std::string& pluginId) const {
    std::string name = nameOf_ ? nameOf_(pluginId) : std::string();
    return name.empty() ? pluginId : name;
}

bool PluginPanelView::namesChanged() {
    const bool waiting = std::any_of(built_.begin(), built_.end(), [](const Section& s) { return s.name == s.id; });
    // The counter moves only while a name is pending: 29 calls return here, and the 30th resets it
    // and asks. A plug-in really named like its id stays pending but causes no rebuild, because
    // the lookup gives the same text.
    if (!waiting || ++callsSinceNameLookup_ < kNameLookupEvery) return false;
    callsSinceNameLookup_ = 0;
    return std::any_of(built_.begin(), built_.end(), [this](const Section& s) { return nameFor(s.id) != s.name; });
}

bool PluginPanelView::sync(const PanePluginViewData& data, lumo::Context* context, bool force) {
    // namesChanged comes last because it counts its calls: it runs only when neither force, a
    // first call nor a new generation has already decided on a rebuild.
    if (!force && synced_ && data.generation.load(std::memory_order_acquire) == seenGeneration_ && !namesChanged())
        return false;
    std::vector<Section> sections;
    {
        std::lock_guard lock(data.lock);
        // Noted before the lists are copied, so a later bump differs from this number and the next
        // call picks it up.
        seenGeneration_ = data.generation.load(std::memory_order_relaxed);
        for (const auto& id : data.openPanels) {
            Section section{id, {}, false, {}};
            // An id without an entry stays unrendered and shows the waiting text; an entry with an
            // empty list counts as rendered and shows the heading alone.
            if (auto it = data.widgets.find(id); it != data.widgets.end()) {
                section.widgets = it->second;
                section.rendered = true;
            }
            sections.push_back(std::move(section));
        }
    }
    synced_ = true;
    std::sort(sections.begin(), sections.end(), [](const Section& a, const Section& b) { return a.id < b.id; });
    // Runs after the lock is released, so the name callback and the widget building do not hold up
    // the thread that writes the data.
    rebuild(std::move(sections), context);
    return true;
}

void PluginPanelView::rebuild(std::vector<Section> sections, lumo::Context* context) {
    static const lumo::Theme kNoTheme;
    const lumo::Theme& theme = theme_ ? *theme_ : context ? context->theme : kNoTheme;
    shown_.clear();
    auto column = lumo::makeBox();
    column->direction = Column;
    column->gap = 14;
    column->setPadding(10);
    lumo::Widget* old = scroll_->content;
    for (auto& section : sections) {
        // The name has to be set first, since takeUnchanged compares it with the one the old
        // section was built with.
        section.name = nameFor(section.id);
        shown_.push_back(section.id);
        std::unique_ptr<lumo::Widget> widget = takeUnchanged(section, old);
        column->addChild(widget ? std::move(widget) : buildSection(section, theme));
    }
    if (old) {
        // Sections taken over have left null slots. Once these are gone, the context is told to
        // forget only the widgets that are really going, while the old column still exists.
        std::erase(old->children, nullptr);
        if (context) context->forgetWidget(old);
    }
    scroll_->setContent(std::move(column));
    built_ = std::move(sections);
    rebuildStrip(context);
    visible = !shown_.empty();
}

void PluginPanelView::rebuildStrip(lumo::Context* context) {
    if (context) context->forgetWidget(strip_);
    strip_->clearChildren();
    for (const Section& section : built_) {
        auto name = std::make_unique<lumo::Label>(section.name, kStripScale);
        name->tooltip = section.name + ": the pane is too narrow to show the panel beside the terminal";
        strip_->addChild(std::move(name));
        OnClose onClose = onClose_;
        strip_->addChild(std::make_unique<IconButton>(
            Icon::Close, "Close panel", [onClose, id = section.id] { if (onClose) onClose(id); }, 20, 20));
    }
}

std::unique_ptr<lumo::Widget> PluginPanelView::takeUnchanged(const Section& section, lumo::Widget* oldColumn) {
    if (!oldColumn) return nullptr;
    // Slot i of the old column belongs to built_[i]; moving a widget out leaves a null there, so
    // the other indexes hold. With a, b, c built and b closed, a comes from slot 0 and c from slot
    // 2, and b goes with the old column.
    for (size_t i = 0; i < built_.size() && i < oldColumn->children.size(); ++i) {
        const Section& before = built_[i];
        if (before.id != section.id || !oldColumn->children[i]) continue;
        if (before.rendered != section.rendered || before.widgets != section.widgets || before.name != section.name)
            return nullptr;
        return std::move(oldColumn->children[i]);
    }
    return nullptr;
}

std::unique_ptr<lumo::Widget> PluginPanelView::buildSection(const Section& section, const lumo::Theme& theme) {
    auto box = lumo::makeBox();
    box->direction = Column;
    box->gap = 6;
    auto heading = lumo::makeBox();
    heading->direction = Row;
    heading->crossAlign = Center;
    auto title = std::make_unique<lumo::Label>(section.name, 1.15f);
    title->flex = 1;
    heading->addChild(std::move(title));
    OnClose onClose = onClose_;
    const std::string id = section.id;
    heading->addChild(std::make_unique<IconButton>(
        Icon::Close, "Close panel", [onClose, id] { if (onClose) onClose(id); }, 22, 22));
    box->addChild(std::move(heading));
    if (!section.rendered) {
        auto waiting = std::make_unique<lumo::Label>("Waiting for data\xE2\x80\xA6", 0.95f);
        waiting->colorKey = "textDim";
        box->addChild(std::move(waiting));
        return box;
    }
    PluginWidgetBuilder builder(theme);
    builder.addAll(*box, section.widgets);
    if (builder.skipped() > 0) {
        auto more = std::make_unique<lumo::Label>(std::to_string(builder.skipped()) + " more not shown", 0.85f);
        more->colorKey = "textDim";
        box->addChild(std::move(more));
    }
    return box;
}

lumo::Size PluginPanelView::measure(lumo::Renderer&, float availW, float availH) {
    if (folded_) return {std::max(availW, 0.0f), foldedHeight()};
    return {kWidth, std::max(availH, 0.0f)};
}

void PluginPanelView::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const lumo::Color back = theme.colorOr("surface", 0xff201816);
    const lumo::Color edge = theme.colorOr("surfaceAlt", 0xff302220);
    r.fillRect(bounds.x, bounds.y, bounds.w, bounds.h, back);
    // The edge toward the terminal: below the strip, left of the column.
    if (folded_) r.fillRect(bounds.x, bounds.bottom() - 1, bounds.w, 1, edge);
    else r.fillRect(bounds.x, bounds.y, 1, bounds.h, edge);
}

} // namespace ovrin
