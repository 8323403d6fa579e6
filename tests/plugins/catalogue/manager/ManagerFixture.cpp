/*
 * Builds a private home folder, wires the plug-in services to it and drives them from the test
 * thread. Plug-ins are written to disk first, then makeView loads them, starts the engine and puts
 * the view in the driver's host. Slow work finishes on workers, so most helpers poll: each turn
 * pumps completions or ticks, then tests a condition against a deadline. The free functions at the
 * end step an install through download, staging and dialogs by reading the view's own flags.
 */
#include "tests/plugins/catalogue/manager/ManagerFixture.h"

#include "app/settings/SettingsCatalogue.h"
#include "lumo/Box.h"
#include "lumo/controls/Overlay.h"
#include "tests/plugins/runtime/screensaver/ScreensaverTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/plugins/runtime/RegistryWait.h"

#include <fstream>

namespace ovrin::test {

namespace fs = std::filesystem;

// The ScopedEnv members are initialised before this body runs, so the environment already names
// these folders when they are created.
ManagerFixture::ManagerFixture() {
    fs::create_directories(home.path() / "tmp");
    fs::create_directories(pluginsDir());
    fs::create_directories(screensaversDir());
    settings.addSection(makeGeneralSettings());
    settings.addSection(makePluginsSettings());
    settings.set("plugins.update_check.enabled", false);
    // The window's own scene under the manager's layer: the Context lays out and routes input only with a root.
    driver.context.setRoot(lumo::makeBox());
}

// The view goes first because the host refers to it and it holds raw pointers to the services. The
// update checker also holds the engine, so it shuts down before the engine stops. The pointers are
// null in a test that never called makeView.
ManagerFixture::~ManagerFixture() {
    if (view) driver.host.remove(*view);
    view.reset();
    if (updates) updates->shutdown();
    if (index) index->stop();
    if (engine) engine->stop();
}

// `fields` goes in verbatim: `id = "a"` gives `plugin = { id = "a" }`. The temporary stream closes
// at the end of its statement, so the file is complete on return.
void ManagerFixture::writePlugin(const std::string& id, const std::string& fields, const std::string& body) {
    fs::create_directories(pluginsDir() / id);
    std::ofstream(pluginsDir() / id / "plugin.lua", std::ios::binary)
        << "plugin = { " << fields << " }\n"
        << (body.empty() ? "function collect(ssh) return '' end\n" : body);
}

// The strings land between Lua quotes unescaped, so a quote or backslash must arrive already
// escaped for Lua.
void ManagerFixture::writeScreensaver(const std::string& id, const std::string& name, const std::string& description) {
    fs::create_directories(screensaversDir() / id);
    std::ofstream(screensaversDir() / id / "screensaver.lua", std::ios::binary)
        << "screensaver = { id = \"" << id << "\", name = \"" << name << "\", description = \"" << description
        << "\", version = \"1.0.0\" }\nfunction frame(grid, t) end\n";
}

// Once the engine exists a further call keeps the services and ignores its `factory`.
void ManagerFixture::makeView(PluginEngine::InstanceFactory factory) {
    if (!engine) {
        PluginEngine::Options options;
        options.pluginsDir = pluginsDir().string();
        options.databasePath = (configDir() / "plugins.db").string();
        options.factory = std::move(factory);
        engine = std::make_unique<PluginEngine>(&bus, &settings, &center, options);
        ASSERT_TRUE(test::awaitRegistry(*engine));
        engine->start();
        updates = std::make_unique<PluginUpdateChecker>(settings, engine.get());
        index = std::make_unique<MarketplaceIndex>(settings);
        screensavers = std::make_unique<ScreensaverEngine>(settings, (home.path() / "shipped-screensavers").string(),
                                                           screensaversDir().string());
    }
    view = std::make_unique<PluginManagerView>(engine.get(), &settings, updates.get(), index.get(), screensavers.get());
    driver.host.add(*view);
}

bool ManagerFixture::landRegistry() {
    return waitUntil([&] {
        engine->publishCompletions();
        view->takeLandedRegistry();
        // Both halves are needed: the engine can have finished loading while the view still waits
        // for a plug-in it wrote.
        return !engine->isLoadingRegistry() && view->awaitedPlugins.empty();
    }, std::chrono::seconds(60));
}

void ManagerFixture::makeViewWithStateInstances() {
    makeView([this](const PluginMetadata& metadata, const ConnectionProfile&, const PluginEngine::InstanceContext&) {
        auto instance = std::make_shared<StateInstance>(metadata);
        // The engine calls this factory on its workers, hence the lock. The map shares ownership
        // with the engine, so a test can change the state of the very instance the engine uses.
        std::lock_guard lock(instancesMutex);
        instances[metadata.id].push_back(instance);
        return instance;
    });
}

void ManagerFixture::activatePane(uint32_t paneId) {
    ConnectionProfile profile;
    profile.id = static_cast<int32_t>(paneId);
    profile.name = "pane " + std::to_string(paneId);
    // Slots are reused modulo 4: panes 1 and 5 both get slot 1, so panes active together need
    // different remainders.
    Pane& pane = panes.at(paneId % panes.size());
    engine->activateForPane(paneId, profile.id, nullptr, profile, &pane.status, &pane.panel);
    // The engine builds a pane's instances on its workers after activation returns.
    test::waitUntil([&] { return !engine->hasPendingBuilds(paneId); }, std::chrono::seconds(30));
}

// Returns a copy taken under the lock, so the caller can iterate while workers add more. An
// unknown id gives an empty vector and no map entry.
std::vector<std::shared_ptr<StateInstance>> ManagerFixture::instancesOf(const std::string& id) {
    std::lock_guard lock(instancesMutex);
    auto it = instances.find(id);
    return it == instances.end() ? std::vector<std::shared_ptr<StateInstance>>{} : it->second;
}

void ManagerFixture::openInstalled() {
    view->openInstalled();
    // The screensavers come from the engine's worker: the next frames show its listing.
    if (screensavers) EXPECT_TRUE(settle(*screensavers));
    driver.frames(3);
}

void ManagerFixture::relistScreensavers() {
    // The result is dropped here; the view copies the listing only after the worker has settled,
    // or it could take an older one.
    screensavers->installed();
    ASSERT_TRUE(settle(*screensavers));
    view->refreshScreensavers();
}

fs::path ManagerFixture::recordingEditor(const fs::path& record) {
    const fs::path editor = home.path() / "editor.sh";
    // The rename makes the record appear whole, so a test polling for it never reads half the
    // arguments. The quoted "$@" keeps an argument such as `a b` on one line. The record's path
    // sits in single quotes and must not contain one.
    std::ofstream(editor) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string()
                          << ".tmp'\nmv '" << record.string() << ".tmp' '" << record.string() << "'\n";
    fs::permissions(editor, fs::perms::owner_all);
    return editor;
}

void ManagerFixture::probeUpdates() {
    // The checker may be idle before the probe begins, so Idle alone could end the wait at once; a
    // changed probe time shows that a new probe ran.
    const int64_t before = updates->lastProbeAt();
    updates->checkNow();
    ASSERT_TRUE(waitUntil(
        [&] {
            updates->tick();
            return updates->lastProbeAt() != before && updates->state() == PluginUpdateChecker::State::Idle;
        },
        std::chrono::seconds(120)));
}

void ManagerFixture::showScreensaverPage(const std::string& id) {
    if (!view) makeView();
    if (!view->open) {
        view->openInstalled();
        driver.frames(2);
    }
    ASSERT_NE(view->hostOverlay, nullptr);
    // The detail column may not be laid out yet, and rebuildDetails needs a box to fill.
    if (!view->detailBox) view->detailBox = lumo::addBox(*view->hostOverlay->content);
    relistScreensavers();
    view->selectedScreensaverId = id;
    view->rebuildDetails();
    driver.frames(2);
}

// ---- wt-m3 (install flows) ----

bool awaitStaging(PluginManagerView& view) {
    // Ticks before testing, so with nothing being staged it returns true after one turn.
    return waitUntil(
        [&] {
            view.tick();
            return !view.stagingBusy;
        },
        std::chrono::seconds(60));
}

void runInstallSteps(PluginManagerView& view, UiDriver& driver, int frames) {
    view.tick();
    if (view.downloadDone) view.finishUrlInstall();
    EXPECT_TRUE(awaitStaging(view)) << "the package was never staged";
    // Staging decides which dialog is pending, so these flags are read only after the wait. Each
    // is cleared before its dialog opens, so the frames run below don't open it twice.
    if (view.showImportConfirmPending) {
        view.showImportConfirmPending = false;
        view.showImportConfirmDialog();
    }
    if (view.showImportErrorPending) {
        view.showImportErrorPending = false;
        view.showImportErrorDialog(view.importError);
    }
    driver.frames(frames);
}

bool awaitDownload(PluginManagerView& view, UiDriver& driver) {
    // The outcome is kept now because the install steps take up the finished download and consume
    // its flag. They run even after a timeout.
    const bool done = waitUntil(
        [&] {
            view.tick();
            return view.downloadDone.load();
        },
        std::chrono::seconds(60));
    runInstallSteps(view, driver);
    return done;
}

} // namespace ovrin::test
