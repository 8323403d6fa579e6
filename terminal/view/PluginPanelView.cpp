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

PluginPanelView::PluginPanelView(NameOf nameOf, OnClose onClose)
    : nameOf_(std::move(nameOf)), onClose_(std::move(onClose)) {
    direction = Column;
    visible = false;
    auto scroll = lumo::makeScrollView();
    scroll->flex = 1;
    scroll->height = 0;
    scroll_ = static_cast<lumo::ScrollView*>(addChild(std::move(scroll)));
}

PluginPanelView::~PluginPanelView() = default;

bool PluginPanelView::sync(const PanePluginViewData& data, lumo::Context* context, bool force) {
    if (!force && synced_ && data.generation.load(std::memory_order_acquire) == seenGeneration_) return false;
    std::vector<Section> sections;
    {
        std::lock_guard lock(data.lock);
        seenGeneration_ = data.generation.load(std::memory_order_relaxed);
        for (const auto& id : data.openPanels) {
            Section section{id, {}, false};
            if (auto it = data.widgets.find(id); it != data.widgets.end()) {
                section.widgets = it->second;
                section.rendered = true;
            }
            sections.push_back(std::move(section));
        }
    }
    synced_ = true;
    std::sort(sections.begin(), sections.end(), [](const Section& a, const Section& b) { return a.id < b.id; });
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
    for (const auto& section : sections) {
        shown_.push_back(section.id);
        std::unique_ptr<lumo::Widget> widget = takeUnchanged(section, old);
        column->addChild(widget ? std::move(widget) : buildSection(section, theme));
    }
    if (old) {
        std::erase(old->children, nullptr);
        if (context) context->forgetWidget(old);
    }
    scroll_->setContent(std::move(column));
    built_ = std::move(sections);
    visible = !shown_.empty();
}

std::unique_ptr<lumo::Widget> PluginPanelView::takeUnchanged(const Section& section, lumo::Widget* oldColumn) {
    if (!oldColumn) return nullptr;
    for (size_t i = 0; i < built_.size() && i < oldColumn->children.size(); ++i) {
        const Section& before = built_[i];
        if (before.id != section.id || !oldColumn->children[i]) continue;
        if (before.rendered != section.rendered || before.widgets != section.widgets) return nullptr;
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
    std::string name = nameOf_ ? nameOf_(section.id) : std::string();
    auto title = std::make_unique<lumo::Label>(name.empty() ? section.id : name, 1.15f);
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

float PluginPanelView::widthFor(float paneWidth) {
    if (!(paneWidth > 0)) return kWidth;
    return std::min(kWidth, std::max(paneWidth * 0.45f, kMinWidth));
}

lumo::Size PluginPanelView::measure(lumo::Renderer&, float availW, float availH) {
    return {widthFor(availW), std::max(availH, 0.0f)};
}

void PluginPanelView::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const lumo::Color back = theme.colorOr("surface", 0xff201816);
    r.fillRect(bounds.x, bounds.y, bounds.w, bounds.h, back);
    r.fillRect(bounds.x, bounds.y, 1, bounds.h, theme.colorOr("surfaceAlt", 0xff302220));
}

} // namespace ovrin
