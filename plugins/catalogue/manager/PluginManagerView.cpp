#include "plugins/catalogue/manager/PluginManagerView.h"

#include "app/settings/SettingsManager.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/HRule.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/controls/TabBar.h"
#include "lumo/controls/Toast.h"
#include "lumo/controls/WrapBox.h"
#include "plugins/catalogue/MarketplaceIndex.h"
#include "plugins/catalogue/PluginUpdateChecker.h"
#include "plugins/catalogue/manager/ManagerParts.h"
#include "plugins/catalogue/manager/ManagerWidgets.h"
#include "plugins/runtime/PluginEngine.h"
#include "plugins/runtime/screensaver/ScreensaverEngine.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace ovrin {

namespace {

constexpr float kNoticeSeconds = 3.0f;

bool probing(PluginUpdateChecker* checker) {
    return checker && checker->state() == PluginUpdateChecker::State::Probing;
}

// A plug-in disabled or enabled, a pane added or removed, an instance paused, resumed or failing changes the
// signature; a field being typed into on the page holds the rebuild back until it loses the focus. An empty field
// holds nothing back: the search field has the keyboard from the moment the manager opens.
void updateStatusSignature(PluginManagerView& view) {
    const int selected = view.selectedPlugin;
    if (!view.detailBox || !view.engine || selected < 0 || selected >= static_cast<int>(view.plugins.size())) return;
    lumo::Widget* focused = view.context().focused();
    if (focused && focused->wantsTextInput() && !focused->text().empty()) return;
    const std::string& id = view.plugins[static_cast<size_t>(selected)].id;
    std::string signature = view.engine->isDisabled(id) ? "d" : "e";
    for (const auto& pane : view.engine->pluginStatus(id))
        signature += "|" + std::to_string(static_cast<int>(pane.state));
    if (signature == view.statusSignature) return;
    view.statusSignature = std::move(signature);
    view.listDirty = true;
    view.detailDirty = true;
}

} // namespace

PluginManagerView::PluginManagerView(PluginEngine* engine, SettingsManager* settings, PluginUpdateChecker* updateChecker,
                                     MarketplaceIndex* marketplace, ScreensaverEngine* screensavers)
    : lumo::LumoHost("plugin-manager", "Plugin Manager", 0), engine(engine), settings(settings),
      updateChecker(updateChecker), marketplace(marketplace), screensavers(screensavers) {
    modalWidth = 820;
    modalHeight = 560;
}

PluginManagerView::~PluginManagerView() {
    downloadCancel = true;
    stageCancel = true;
    joinDownloadThread();
    stageThread.join();
    // Packages staged and never installed are the view's own files.
    if (stageMailbox) {
        for (StageEvent& event : stageMailbox->drain()) {
            discardStagedPackage(event.staged);
            if (event.request.owned) manager::removeFileQuietly(event.request.archive);
        }
        stageMailbox->close();
    }
    discardStagedPackage(pendingStaged);
    // A downloaded archive still awaiting its confirmation at quit is the view's own temporary file.
    if (pendingArchiveOwned) manager::removeFileQuietly(pendingArchivePath);
}

void PluginManagerView::openInstalled() {
    refreshPlugins();
    refreshScreensavers();
    activeTab = 0;
    selectedPlugin = 0;
    selectedScreensaverId.clear();
    searchText.clear();
    dirty = true;
    open = true;
}

void PluginManagerView::openBrowse(uint8_t kind) {
    refreshPlugins();
    refreshScreensavers();
    activeTab = 1;
    browseKindFilter = kind;
    selectedEntryId.clear();
    dirty = true;
    open = true;
}

std::unique_ptr<lumo::Widget> PluginManagerView::buildScene() {
    searchField = nullptr;
    pluginListBox = nullptr;
    detailBox = nullptr;
    detailScroll = nullptr;
    browseListBox = nullptr;
    browseDetailBox = nullptr;
    ++sceneBuildCount;

    auto root = lumo::makeBox();
    root->setPadding(16);
    root->gap = 10;

    auto* tabs = static_cast<lumo::TabBar*>(root->addChild(std::make_unique<lumo::TabBar>()));
    tabs->tabs = {"Installed", "Browse Marketplace"};
    tabs->selected = activeTab;
    tabs->onSelect = [this](int index) {
        const int tab = index == 0 ? 0 : 1;
        if (tab == activeTab) return;
        activeTab = tab;
        dirty = true;
    };

    lumo::Box* body = lumo::addBox(*root);
    body->flex = 1;
    body->gap = 8;
    if (activeTab == 1) {
        buildBrowseTab(*body);
    } else {
        buildToolbar(*body);
        lumo::addHRule(*body);
        buildUpdatesSection(*body);

        lumo::Box* columns = lumo::addBox(*body);
        columns->direction = lumo::Box::Row;
        columns->flex = 1;
        columns->gap = 10;
        lumo::Box* left = lumo::addBox(*columns);
        left->width = 240;
        left->gap = 6;
        buildPluginList(*left);
        lumo::Box* right = lumo::addBox(*columns);
        right->flex = 1;
        lumo::ScrollView* scroll = lumo::addScrollView(*right);
        scroll->flex = 1;
        auto page = lumo::makeBox();
        page->gap = 6;
        detailBox = page.get();
        detailScroll = scroll;
        scroll->setContent(std::move(page));
        rebuildDetails();
    }

    lumo::addHRule(*root);

    lumo::Box* footer = lumo::addRow(*root, 10);
    footer->crossAlign = lumo::Box::Center;
    const bool enabled = settings ? settings->getBool("plugins.enabled") : true;
    auto* enable = static_cast<lumo::Checkbox*>(
        footer->addChild(std::make_unique<lumo::Checkbox>("Enable Plugin System", enabled)));
    enable->onChange = [this](bool checked) {
        if (settings) settings->set("plugins.enabled", checked);
    };
    lumo::addWidget(*footer)->flex = 1;
    lumo::Button* close = lumo::addButton(*footer, "Close", [this] { open = false; });
    close->width = 90;
    return root;
}

void PluginManagerView::buildToolbar(lumo::Box& parent) {
    lumo::WrapBox* bar = lumo::addWrapBox(parent);
    bar->gapX = 6;
    bar->gapY = 6;
    manager::addCompactButton(*bar, "Create New Plugin...", [this] { showCreateDialog(); });
    manager::addCompactButton(*bar, "Import Plugin...", [this] { importRequested = true; });
    manager::addCompactButton(*bar, "Install from URL...", [this] { showUrlInputDialog(); });
    const bool busy = probing(updateChecker);
    // The button drawn as "Checking..." is owed its notice. The updates section built next in this same scene reads
    // the checker, which applies a probe that has already ended; update() would then never see it running, post
    // no notice and leave this button disabled until some other rebuild.
    if (busy) updateCheckWasRunning = true;
    lumo::Button* check = manager::addCompactButton(*bar, busy ? "Checking..." : "Check for Updates", [this] {
        if (!updateChecker || probing(updateChecker)) return;
        updateChecker->checkNow();
        dirty = true;
    });
    check->enabled = !busy;
}

std::string PluginManagerView::probeEndNotice(int available, int refused) {
    std::string text;
    if (available > 0) text = std::to_string(available) + (available == 1 ? " update available" : " updates available");
    // A refused update is not "up to date": the notice says so, and the updates section says why.
    if (refused > 0)
        text += (text.empty() ? "" : ", ") + std::to_string(refused) + (refused == 1 ? " update refused" : " updates refused");
    return text.empty() ? "All plugins are up to date" : text;
}

void PluginManagerView::update() {
    if (importRequested) {
        importRequested = false;
        importPluginArchive();
    }

    const bool probingNow = probing(updateChecker);
    if (updateCheckWasRunning && !probingNow) {
        postNotice(probeEndNotice(countAvailableUpdates(), countRefusedUpdates()));
        dirty = true;
    }
    updateCheckWasRunning = probingNow;

    if (downloadDone) finishUrlInstall();

    if (showImportConfirmPending) {
        showImportConfirmPending = false;
        showImportConfirmDialog();
    }
    if (showImportErrorPending) {
        showImportErrorPending = false;
        showImportErrorDialog(importError);
    }

    if (!isSafeFrame()) return;
    takeLandedRegistry();
    // The signature goes first so that the row's dot changes on the same frame as the page: a list left dirty
    // after this frame would wait for some unrelated input, as nothing else asks for another frame.
    updateStatusSignature(*this);
    if (screensavers && screensavers->installedGeneration() != screensaverGeneration) {
        refreshScreensavers();
        listDirty = true;
        detailDirty = true;
    }
    if (listDirty && pluginListBox) {
        populatePluginList();
        listDirty = false;
    }
    if (detailDirty && detailBox) {
        rebuildDetails();
        detailDirty = false;
    }
    if (browseListBox && marketplace) {
        // Read in place: a copy of a large catalogue every frame would cost more than the rest of the frame.
        if (catalogueSignature(marketplace->current()) != browseSignature) {
            browseListDirty = true;
            browseDetailDirty = true;
        }
    }
    if (browseListDirty && browseListBox) {
        populateBrowseList();
        browseListDirty = false;
    }
    if (browseDetailDirty && browseDetailBox) {
        rebuildBrowseDetail();
        browseDetailDirty = false;
    }
}

void PluginManagerView::showConfirmDialog(const std::string& title, const std::string& message,
                                          const std::string& folder, const std::string& confirmLabel,
                                          std::function<bool(std::string& error)> confirm) {
    lumo::Box* content = nullptr;
    std::unique_ptr<lumo::Modal> modal = manager::makeDialog(460, 10, content);
    lumo::addParagraph(*content, title, 1.5f);
    lumo::addDimParagraph(*content, message, 1.15f);
    if (!folder.empty()) {
        lumo::addDimLabel(*content, "Folder", 1.0f);
        lumo::addDimParagraph(*content, folder, 1.0f);
    }
    lumo::Paragraph* errorText = manager::addErrorLine(*content);
    manager::addConfirmButtons(*content, modal.get(), errorText, confirmLabel, std::move(confirm))->danger = true;
    context().addLayer(std::move(modal));
}

void PluginManagerView::postNotice(const std::string& text) {
    context().addLayer(std::make_unique<lumo::Toast>(text, kNoticeSeconds));
}

bool PluginManagerView::isSafeFrame() {
    lumo::Context& ctx = context();
    if (ctx.captured()) return false;
    const auto& layers = ctx.layers();
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        const lumo::Overlay* layer = it->get();
        if (!layer->capturesInput || layer->isClosed()) continue;
        return hostOverlay != nullptr && layer == hostOverlay;
    }
    return true;
}

} // namespace ovrin
