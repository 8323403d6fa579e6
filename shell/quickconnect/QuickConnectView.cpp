/*
 * Shows a modal where a typed or picked target becomes a connection event on the bus. Typing runs
 * through setTarget, which queries the history again and highlights the first entry; the arrow
 * keys run through moveSelection. Both only mark the list dirty, and update rebuilds the rows once
 * nothing blocks it. Submitting the field or clicking a row ends in submit, which hands the text
 * to connect and closes the modal unless that throws.
 */
#include "shell/quickconnect/QuickConnectView.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "connections/ConnectionDb.h"
#include "connections/ConnectionProfile.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/controls/Toggle.h"
#include "shell/quickconnect/QCInput.h"
#include "shell/quickconnect/QCRow.h"
#include "ssh/JumpHostChain.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>

namespace ovrin {

QuickConnectView::QuickConnectView(ConnectionDb& db, EventBus& bus)
    : lumo::LumoHost("quick-connect", "Quick Connect", 0), db_(db), bus_(bus) {
    modalWidth = 500;
    modalHeight = 460;
}

QuickConnectView::~QuickConnectView() = default;

void QuickConnectView::open() {
    target_.clear();
    selectedIndex_ = 0;
    saveAsProfile = false;
    refreshEntries();
    dirty = true;
    // Qualified because this class's open() hides the base's flag of the same name.
    lumo::LumoHost::open = true;
}

void QuickConnectView::refreshEntries() {
    // An empty target lists the recent entries, up to kHistoryShown; a typed one is searched for,
    // with no limit passed.
    entries_ = target_.empty() ? db_.recentQuickConnects(kHistoryShown) : db_.searchQuickConnects(target_);
}

void QuickConnectView::setTarget(const std::string& text) {
    target_ = text;
    refreshEntries();
    selectedIndex_ = 0;
    listDirty_ = true;
}

void QuickConnectView::moveSelection(int step) {
    // std::clamp needs a low bound that is not above the high one, and an empty list would give 0
    // and -1.
    if (entries_.empty()) return;
    // The highlight stops at the ends and does not wrap: with 3 entries, a step of 1 from index 2
    // stays at 2.
    selectedIndex_ = std::clamp(selectedIndex_ + step, 0, static_cast<int>(entries_.size()) - 1);
    listDirty_ = true;
}

void QuickConnectView::choose(const std::string& inputText) {
    target_ = inputText;
    if (input_) input_->setText(inputText);
    submit();
}

void QuickConnectView::submit() {
    std::string text = target_;
    if (text.empty()) {
        if (selectedIndex_ < 0 || selectedIndex_ >= static_cast<int>(entries_.size())) return;
        text = entries_[static_cast<size_t>(selectedIndex_)].inputText;
    }
    try {
        connect(text);
    } catch (const std::exception& e) {
        spdlog::warn("Quick Connect: {}", e.what());
        return;
    }
    lumo::LumoHost::open = false;
}

void QuickConnectView::connect(const std::string& text) {
    // Parsed before anything is written, so a target that makes the parse throw leaves no history
    // entry and no profile.
    const HopConfig hop = parseJumpHostString(text);
    db_.recordQuickConnect(text, hop.host, hop.port, hop.user);
    if (!saveAsProfile) {
        bus_.publish(Events::QuickConnect{hop.host, hop.port, hop.user});
        return;
    }
    ConnectionProfile profile;
    profile.name = hop.user + "@" + hop.host;
    profile.hostname = hop.host;
    profile.port = hop.port;
    profile.username = hop.user;
    profile.authMethod = "agent";
    // The id comes from the database, so the profile has to exist before either event can name it.
    const int id = db_.createProfile(profile);
    bus_.publish(Events::ConnectRequest{id});
    bus_.publish(Events::ConnectionProfileChanged{id, ""});
}

std::unique_ptr<lumo::Widget> QuickConnectView::buildScene() {
    listDirty_ = false;
    auto column = lumo::makeBox();
    column->direction = lumo::Box::Column;
    column->setPadding(18);
    column->gap = 8;
    lumo::addLabel(*column, "Quick Connect", 1.8f);

    auto input = std::make_unique<QCInput>();
    // Filled before onChange is set, so this cannot run setTarget and reset the highlight.
    input->setText(target_);
    input->placeholder = "user@hostname:port";
    input->onChange = [this](const std::string& text) { setTarget(text); };
    input->onSubmit = [this] {
        // Puts the highlighted target into the field first, so a failed attempt leaves it there to
        // edit; submit alone would only read it from the list.
        if (target_.empty() && selectedIndex_ >= 0 && selectedIndex_ < static_cast<int>(entries_.size())) {
            target_ = entries_[static_cast<size_t>(selectedIndex_)].inputText;
            if (input_) input_->setText(target_);
        }
        submit();
    };
    input->onMove = [this](int step) { moveSelection(step); };
    input_ = static_cast<QCInput*>(column->addChild(std::move(input)));

    auto toggle = std::make_unique<lumo::Toggle>("Save as connection profile", saveAsProfile);
    toggle->onChange = [this](bool on) { saveAsProfile = on; };
    column->addChild(std::move(toggle));

    auto scroller = lumo::makeScrollView();
    scroller->flex = 1;
    auto list = lumo::makeBox();
    list->direction = lumo::Box::Column;
    list->gap = 2;
    listBox_ = list.get();
    scroller->content = scroller->addChild(std::move(list));
    column->addChild(std::move(scroller));

    context().setFocus(input_);
    populateList();
    return column;
}

void QuickConnectView::onHide() {
    input_ = nullptr;
    listBox_ = nullptr;
    lumo::LumoHost::onHide();
}

void QuickConnectView::populateList() {
    if (!listBox_) return;
    context().clearChildren(*listBox_);
    if (entries_.empty()) {
        lumo::addLabel(*listBox_, "No recent connections", 1.2f)->colorKey = "textDim";
        return;
    }
    auto* header = lumo::addBox(*listBox_);
    header->direction = lumo::Box::Row;
    header->crossAlign = lumo::Box::Center;
    lumo::addLabel(*header, "Recent:", 1.1f)->colorKey = "textDim";
    lumo::addWidget(*header)->flex = 1;
    // The button sits in the list that populateList clears, so its handler leaves the rebuild to
    // update.
    lumo::addButton(*header, "Clear", [this] {
        db_.clearQuickConnectHistory();
        refreshEntries();
        selectedIndex_ = 0;
        listDirty_ = true;
    });
    for (size_t i = 0; i < entries_.size(); ++i) {
        auto row = std::make_unique<QCRow>();
        row->label = entries_[i].inputText;
        row->detail = "(" + std::to_string(entries_[i].useCount) + ")";
        row->selected = static_cast<int>(i) == selectedIndex_;
        // The text is copied, since entries_ can be replaced while this row still exists.
        row->onActivate = [this, text = entries_[i].inputText] { choose(text); };
        listBox_->addChild(std::move(row));
    }
}

bool QuickConnectView::rebuildBlocked() {
    lumo::Context& ctx = context();
    if (ctx.captured()) return true;
    const auto& layers = ctx.layers();
    // Goes from the last layer back to the first open one that captures input: if that is this
    // view's own overlay the list may change, if it is another the rebuild waits.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        if (!(*it)->capturesInput || (*it)->isClosed()) continue;
        return it->get() != hostOverlay;
    }
    return false;
}

void QuickConnectView::update() {
    // A blocked rebuild keeps listDirty_ set, so it is tried again on a later update.
    if (!listDirty_ || !listBox_ || rebuildBlocked()) return;
    populateList();
    listDirty_ = false;
}

} // namespace ovrin
