/*
 * Backs the form that creates or edits a connection profile. Opening fills the fields from the
 * database and the credential store; saving validates them, builds a profile and hands it to
 * onSave. The connection test and agent detection run on worker threads that hold copies of what
 * they need and answer through a mailbox, which poll() drains into the editor's state. A worker no
 * longer wanted moves to retired_, which frees its slot for the next one. update() compares that
 * state with what it last saw and marks the form dirty when it changed.
 */
#include "connections_ui/editor/ConnectionEditor.h"

#include "app/platform/FileDialog.h"
#include "app/platform/LogEscape.h"
#include "connections/ConnectionDb.h"
#include "connections/ICredentialStore.h"
#include "connections_ui/editor/PluginConfig.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/ScrollView.h"
#include "ssh/keys/PrivateKeyFile.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

namespace ovrin {

namespace {

// Putting the terminator first makes the text empty, which is also how validate() recognises an
// empty hostname.
template <size_t N>
void clearText(FormText<N>& t) {
    t[0] = '\0';
}

// An unknown method falls back to index 0. The rest of the editor relies on the positions: 0 and 2
// need a key file, 1 and 2 take a password, 3 uses an agent.
int indexOfMethod(const std::string& method) {
    for (int i = 0; i < 4; ++i) {
        if (method == ConnectionEditor::kAuthMethods[i]) return i;
    }
    return 0;
}

// A leading "~" becomes the home folder (HOME, else USERPROFILE); anything else is returned unchanged.
std::string expandUserPath(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    const char* home = std::getenv("HOME");
    if (!home) home = std::getenv("USERPROFILE");
    if (!home) return path;
    return std::string(home) + path.substr(1);
}

// Only a status query that says "nothing there" counts as missing: an unreadable folder must not block Save.
bool pathIsMissing(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return true;
    if (!ec) return false;
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
           ec == std::errc::filename_too_long || ec == std::errc::invalid_argument;
}

// Expects components from 0 to 1; the buffer holds exactly "#RRGGBB" and its terminator. Fractions
// are cut off, not rounded: 0.5 gives 127.5, written as 7F.
std::string hexColor(const float rgb[3]) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", static_cast<int>(rgb[0] * 255), static_cast<int>(rgb[1] * 255),
                  static_cast<int>(rgb[2] * 255));
    return buf;
}

int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

ConnectionEditor::ConnectionEditor(ConnectionDb* database, ICredentialStore* store, ConnectionEditorServices services)
    : lumo::LumoHost("connection-editor", "Connection", 0), db(database), credentialStore(store),
      services_(std::move(services)) {
    modalWidth = 600;
    modalHeight = 720;
    setFormText(defaultDir, "~");
}

ConnectionEditor::~ConnectionEditor() {
    // Abandon first, join after: the joins then wait for workers already cut short, not one after the other.
    if (testResults_) testResults_->close();
    if (detectionResults_) detectionResults_->close();
    testWorker_.abandon();
    detectionWorker_.abandon();
    retired_.abandonAll();
}

// ---- opening ----

// Shared by both ways in: the agent list is asked for again, a running test ends, and the form shows from its top.
void ConnectionEditor::showFreshForm() {
    startAgentDetection();
    stopTest();
    // These two match what detection and stopTest() have just reset, so update() reports a change
    // only once a new result arrives.
    lastTestState = 0;
    lastAgentDetectionDone = false;
    forwardsLoaded = false;
    forwardFormOpen = false;
    // Every opened form starts at its top, whatever the last one was scrolled to.
    scrollOffset = 0;
    dirty = true;
    open = true;
}

// The lists are read first because the group's position is looked up in them, and groupId is set
// after resetForm(), which clears it.
void ConnectionEditor::openNew(std::optional<int> group) {
    groups = db->allGroups();
    profiles = db->allProfiles();
    resetForm();
    isEdit = false;
    editId = 0;
    groupId = group;
    groupIndex = 0;
    for (size_t i = 0; group && i < groups.size(); ++i) {
        // In this index 0 means no group, so the entry at position i is shown as i + 1. The jump
        // profile, color scheme, agent and identity indexes are shifted in the same way.
        if (groups[i].id == *group) groupIndex = static_cast<int>(i) + 1;
    }
    showFreshForm();
}

void ConnectionEditor::openEdit(const ConnectionProfile& profile) {
    groups = db->allGroups();
    profiles = db->allProfiles();
    // loadProfile() leaves several fields alone when the profile has no value for them, so without
    // this reset the previous profile's password or jump host would stay in the form.
    resetForm();
    isEdit = true;
    editId = profile.id;
    loadProfile(profile);
    showFreshForm();
}

void ConnectionEditor::onHide() {
    // The scene goes with the layer.
    saveButton = nullptr;
    scrollView = nullptr;
    lumo::LumoHost::onHide();
}

void ConnectionEditor::resetForm() {
    saveError.clear();
    for (auto* t : {&name, &username}) clearText(*t);
    for (auto* t : {&hostname, &password, &jumpHostRaw}) clearText(*t);
    clearText(keyPath);
    clearText(customAgentSocket);
    clearText(startupCmd);
    clearText(notes);
    setFormText(defaultDir, "~");
    port = 22;
    groupIndex = 0;
    groupId.reset();
    authMethod = 0;
    showPassword = savePassword = agentSourceResolved = jumpEnabled = false;
    colorOverrideEnabled = requireVpn = customCursorColor = false;
    agentSource = agentIdentityIndex = jumpMode = jumpProfileIndex = colorSchemeIndex = hideCursorMode = 0;
    agentIdentities.clear();
    agentIdentityFingerprint.clear();
    jumpHostId.reset();
    colorOverride[0] = colorOverride[1] = colorOverride[2] = 0.5f;
    cursorShape = "default";
    cursorColor = "#00FF00";
    // Holds one state per plugin, in the order of the plugins list; the vector must keep that
    // length.
    pluginStates.assign(plugins.size(), 0);
    pluginVars.clear();
    pluginConfigText.clear();
    stopTest();
    portForwards.clear();
    forwardsLoaded = forwardFormOpen = false;
    forwardFormId = 0;
    forwardFormError.clear();
}

void ConnectionEditor::loadProfile(const ConnectionProfile& p) {
    setFormText(name, p.name);
    setFormText(hostname, p.hostname);
    port = p.port;
    setFormText(username, p.username);
    groupId = p.groupId;
    groupIndex = 0;
    for (size_t i = 0; p.groupId && i < groups.size(); ++i) {
        if (groups[i].id == *p.groupId) groupIndex = static_cast<int>(i) + 1;
    }
    authMethod = indexOfMethod(p.authMethod);
    setFormText(keyPath, p.keyPath);
    // The stored socket first goes in as custom text. resolveAgentSource() turns it into a list
    // choice once the detected agents are known.
    if (!p.agentSocket.empty()) setFormText(customAgentSocket, p.agentSocket);
    agentIdentityFingerprint = p.agentIdentityFingerprint;
    agentIdentityIndex = 0;
    // A secret that cannot be loaded leaves the password empty and savePassword off, so the form
    // still opens.
    if (!p.credentialRef.empty() && credentialStore) {
        if (auto secret = credentialStore->load(p.credentialRef)) {
            setFormText(password, *secret);
            savePassword = true;
        }
    }
    // A jump host given by profile id wins over a raw address when both are stored.
    if (p.jumpHostId) {
        jumpEnabled = true;
        jumpMode = 0;
        jumpHostId = p.jumpHostId;
        profiles = db->allProfiles();
        jumpProfileIndex = 0;
        for (size_t i = 0; i < profiles.size(); ++i) {
            if (profiles[i].id == *p.jumpHostId) jumpProfileIndex = static_cast<int>(i) + 1;
        }
    } else if (!p.jumpHostRaw.empty()) {
        jumpEnabled = true;
        jumpMode = 1;
        setFormText(jumpHostRaw, p.jumpHostRaw);
    }
    setFormText(defaultDir, p.defaultDir.empty() ? std::string("~") : p.defaultDir);
    setFormText(startupCmd, p.startupCmd);
    setFormText(notes, p.notes);
    requireVpn = p.requireVpn;
    if (!p.colorOverride.empty()) {
        colorOverrideEnabled = true;
        // Text that is not in the "#RRGGBB" shape shows as mid grey. "#FF8000" reads as 255, 128,
        // 0 and becomes about 1.0, 0.5, 0.0; a component that fails to parse stays 0.
        unsigned r = 128, g = 128, b = 128;
        if (p.colorOverride.size() >= 7 && p.colorOverride[0] == '#') {
            r = g = b = 0;
            std::sscanf(p.colorOverride.c_str() + 1, "%02x%02x%02x", &r, &g, &b);
        }
        colorOverride[0] = r / 255.0f;
        colorOverride[1] = g / 255.0f;
        colorOverride[2] = b / 255.0f;
    }
    cursorShape = p.cursorShape.empty() ? "default" : p.cursorShape;
    customCursorColor = !p.cursorColor.empty();
    cursorColor = customCursorColor ? p.cursorColor : "#00FF00";
    // Three states: 0 leaves the choice to the default (stored as empty), 1 is "true" and 2 is
    // "false". collectProfile() writes them back the same way.
    hideCursorMode = p.hideCursorWhenUnfocused == "true" ? 1 : p.hideCursorWhenUnfocused == "false" ? 2 : 0;
    colorSchemeIndex = 0;
    for (size_t i = 0; !p.terminalColorScheme.empty() && i < colorSchemes.size(); ++i) {
        if (colorSchemes[i].id == p.terminalColorScheme) colorSchemeIndex = static_cast<int>(i) + 1;
    }
    pluginStates.assign(plugins.size(), 0);
    pluginVars.clear();
    pluginConfigText = p.pluginConfig;
    if (!pluginConfigText.empty()) {
        PluginConfigView view;
        if (!readPluginConfig(pluginConfigText, plugins, view)) {
            spdlog::debug("ConnectionEditor: pluginConfig parse failed for profile {}", p.id);
        }
        pluginStates = view.states;
        // Brings the list back to one state per plugin whatever the stored text contained,
        // including after a failed parse.
        pluginStates.resize(plugins.size(), 0);
        for (const auto& [varName, value] : view.vars) {
            PluginVar v;
            setFormText(v.name, varName);
            setFormText(v.value, value);
            pluginVars.push_back(v);
        }
    }
}

// ---- saving ----

ConnectionProfile ConnectionEditor::collectProfile() {
    ConnectionProfile p;
    if (isEdit) p.id = editId;
    p.name = formText(name);
    p.hostname = formText(hostname);
    p.port = port;
    p.username = formText(username);
    p.groupId = groupId;
    // The index is checked before use, so an out-of-range choice falls back to the first method.
    p.authMethod = kAuthMethods[authMethod >= 0 && authMethod < 4 ? authMethod : 0];
    p.keyPath = formText(keyPath);
    if (authMethod == 3) {
        // Until detection has matched the stored socket, the form still holds it as typed text: keep it.
        p.agentSocket = agentSourceResolved ? currentAgentSocket() : formText(customAgentSocket);
        p.agentIdentityFingerprint = agentIdentityFingerprint;
    }
    const std::string pw = formText(password);
    if ((authMethod == 1 || authMethod == 2) && savePassword && !pw.empty() && credentialStore) {
        // Editing profile 7 on host db1 gives "connection:7:db1", so saving again with the same
        // host reuses the key. A new profile has no id yet, and the current time in milliseconds
        // stands in for it.
        const std::string key = isEdit ? "connection:" + std::to_string(editId) + ":" + p.hostname
                                       : "connection:new:" + std::to_string(nowMillis()) + ":" + p.hostname;
        if (credentialStore->store(key, pw)) {
            // Set only after the store accepted the secret; otherwise the profile is saved without
            // a reference and only the log tells of it.
            p.credentialRef = key;
            spdlog::info("Password stored securely for {}", escapeForLog(p.name));
        } else {
            spdlog::warn("Failed to store password for {}", escapeForLog(p.name));
        }
    }
    // At most one of the two jump fields is filled, and neither when jumping is switched off.
    if (jumpEnabled) {
        if (jumpMode == 1) {
            p.jumpHostRaw = formText(jumpHostRaw);
        } else {
            p.jumpHostId = jumpHostId;
        }
    }
    p.defaultDir = formText(defaultDir);
    p.startupCmd = formText(startupCmd);
    p.notes = formText(notes);
    p.requireVpn = requireVpn;
    if (colorOverrideEnabled) p.colorOverride = hexColor(colorOverride);
    if (cursorShape != "default") p.cursorShape = cursorShape;
    if (customCursorColor) p.cursorColor = cursorColor;
    p.hideCursorWhenUnfocused = hideCursorMode == 1 ? "true" : hideCursorMode == 2 ? "false" : "";
    if (colorSchemeIndex >= 1 && colorSchemeIndex <= static_cast<int>(colorSchemes.size()))
        p.terminalColorScheme = colorSchemes[colorSchemeIndex - 1].id;
    p.pluginConfig = mergedPluginConfig();
    keepStoredCounters(p);
    return p;
}

// An edit must not reset what the form does not show: how often and when the profile connected, its place.
void ConnectionEditor::keepStoredCounters(ConnectionProfile& p) const {
    // A new profile, or one deleted while the form was open, keeps the default values.
    if (!isEdit) return;
    auto stored = db->getProfile(editId);
    if (!stored) return;
    p.lastConnected = stored->lastConnected;
    p.connectCount = stored->connectCount;
    p.sortOrder = stored->sortOrder;
    p.createdAt = stored->createdAt;
}

// Passes along the config text the form was loaded with, so the merge starts from it and not only
// from the states and variables shown.
std::string ConnectionEditor::mergedPluginConfig() const {
    std::vector<std::pair<std::string, std::string>> vars;
    for (const auto& v : pluginVars) vars.emplace_back(formText(v.name), formText(v.value));
    return mergePluginConfig(pluginConfigText, plugins, pluginStates, vars);
}

bool ConnectionEditor::save() {
    // update() disables the button while the form is invalid, but the check is repeated here
    // because the key file may have vanished since or save() may be called another way.
    if (!validate().empty()) return false;
    const ConnectionProfile profile = collectProfile();
    // A database that refuses the write must not take the program down or lose the form: say so and stay open.
    try {
        // The second argument is true for a new profile and false for an edit.
        if (onSave) onSave(profile, !isEdit);
    } catch (const std::exception& e) {
        spdlog::error("ConnectionEditor: could not save '{}': {}", escapeForLog(profile.name), escapeForLog(e.what()));
        saveError = std::string("Could not save: ") + e.what();
        dirty = true;
        return false;
    }
    saveError.clear();
    stopTest();
    open = false;
    return true;
}

void ConnectionEditor::cancel() {
    stopTest();
    open = false;
}

// ---- validation ----

std::optional<std::string> ConnectionEditor::circularJumpMessage() const {
    if (!jumpEnabled || jumpMode != 0 || !jumpHostId) return std::nullopt;
    std::set<int> visited;
    if (isEdit) visited.insert(editId);
    std::optional<int> next = jumpHostId;
    while (next) {
        if (visited.count(*next))
            return "Circular jump host reference detected (profile id " + std::to_string(*next) + ")";
        visited.insert(*next);
        std::optional<int> hop;
        for (const auto& p : profiles) {
            if (p.id == *next) hop = p.jumpHostId;
        }
        next = hop;
    }
    return std::nullopt;
}

// An empty result means the form can be saved. While the form is shown this runs on every
// update(), including the file lookup, so it should stay cheap.
std::vector<std::string> ConnectionEditor::validate() const {
    std::vector<std::string> out;
    if (hostname[0] == '\0') out.emplace_back("Hostname is required");
    if (port <= 0 || port > 65535) out.emplace_back("Port must be 1-65535");
    if (authMethod == 0 || authMethod == 2) {
        const std::string typed = formText(keyPath);
        if (typed.empty())
            out.emplace_back("Key file is required");
        else if (pathIsMissing(expandUserPath(typed)))
            out.push_back("Key file does not exist: " + typed);
    }
    if (jumpEnabled && jumpMode == 1 && jumpHostRaw[0] == '\0')
        out.emplace_back("Jump host address is required when custom jump host is enabled");
    if (auto circular = circularJumpMessage()) out.push_back(*circular);
    return out;
}

// ---- connection test ----

void ConnectionEditor::abandonTest() {
    if (testResults_) testResults_->close();
    testResults_.reset();
    testWorker_.abandon();
    retired_.retire(std::move(testWorker_));
}

void ConnectionEditor::startTest() {
    abandonTest();
    // States are 0 for no test, 1 running, 2 succeeded and 3 failed.
    testState_ = 1;
    testError_.clear();
    auto results = std::make_shared<Mailbox<TestOutcome>>(services_.wake);
    // The form's values are copied here, on the calling thread, so the worker never reads fields
    // the user is still editing. The key path is expanded because the form may hold a "~".
    ConnectionTestRequest request{formText(hostname), port, formText(username), expandUserPath(formText(keyPath)),
                                  formText(password), nullptr};
    auto tester = services_.testConnection;
    try {
        testWorker_ = WorkerThread([results, request = std::move(request), tester = std::move(tester)](
                                       const std::shared_ptr<CancelToken>& cancel) mutable {
            request.cancel = cancel;
            TestOutcome outcome;
            try {
                // A missing tester takes the same path as a failed connection and ends up as the
                // test's error text.
                if (!tester) throw std::runtime_error("The SSH layer is not available");
                tester(request);
                outcome.ok = true;
            } catch (const std::exception& e) {
                outcome.error = e.what();
            }
            results->post(std::move(outcome));
        });
    } catch (const std::system_error& e) {
        // No worker exists to post an answer, so the failure is recorded directly; testResults_
        // stays empty after abandonTest().
        testState_ = 3;
        testError_ = std::string("Could not start the test: ") + e.what();
        return;
    }
    testResults_ = std::move(results);
}

// Returns the state from before the reset, so a caller can tell whether there was a test to stop.
// Calling it with none running does no harm to the form.
int ConnectionEditor::stopTest() {
    const int previous = testState();
    abandonTest();
    testState_ = 0;
    testError_.clear();
    return previous;
}

// Retired workers count until poll() reaps them, so the number can stay above zero after a test
// was stopped.
size_t ConnectionEditor::workerCount() const {
    return retired_.size() + (testWorker_.started() ? 1 : 0) + (detectionWorker_.started() ? 1 : 0);
}

// Takes finished results into the editor's state; the workers themselves only post. A worker that
// has answered is retired at once, and reap() then clears out the retired ones.
void ConnectionEditor::poll() {
    if (testResults_) {
        for (auto& outcome : testResults_->drain()) {
            testState_ = outcome.ok ? 2 : 3;
            testError_ = std::move(outcome.error);
            retired_.retire(std::move(testWorker_));
        }
    }
    if (detectionResults_) {
        for (auto& outcome : detectionResults_->drain()) {
            candidates_ = std::move(outcome.candidates);
            detectionDone_ = true;
            retired_.retire(std::move(detectionWorker_));
        }
    }
    retired_.reap();
    lumo::LumoHost::poll();
}

// ---- agents ----

bool ConnectionEditor::agentDetectionDone() const { return detectionDone_; }

const std::vector<AgentChoice>& ConnectionEditor::agentCandidates() const {
    // Static, so the returned reference stays valid while detection is still running.
    static const std::vector<AgentChoice> none;
    return detectionDone_ ? candidates_ : none;
}

void ConnectionEditor::startAgentDetection() {
    // An earlier detection's answer would be as good, but a reopened editor asks afresh.
    if (detectionResults_) detectionResults_->close();
    detectionWorker_.abandon();
    retired_.retire(std::move(detectionWorker_));
    detectionDone_ = false;
    candidates_.clear();
    agentIdentities.clear();
    auto results = std::make_shared<Mailbox<DetectionOutcome>>(services_.wake);
    // Stored before the thread starts, so that the catch below can post an empty outcome to it.
    // poll() then marks detection as done with no agents; otherwise resolveAgentSource() would
    // wait forever.
    detectionResults_ = results;
    auto detect = services_.detectAgents;
    try {
        detectionWorker_ = WorkerThread([results, detect = std::move(detect)](const std::shared_ptr<CancelToken>&) {
            DetectionOutcome outcome;
            try {
                if (detect) outcome.candidates = detect();
            } catch (const std::exception& e) {
                spdlog::warn("ConnectionEditor: agent detection failed: {}", escapeForLog(e.what()));
            }
            // Posted after a failed detection too, with an empty list, so the form does not keep
            // waiting.
            results->post(std::move(outcome));
        });
    } catch (const std::system_error& e) {
        spdlog::warn("ConnectionEditor: agent detection not started: {}", escapeForLog(e.what()));
        results->post(DetectionOutcome{});
    }
}

// Matches the stored socket against the detected agents once detection has finished.
void ConnectionEditor::resolveAgentSource() {
    // Runs once per opened form, since resetForm() clears the flag; a later call cannot undo what
    // the user has chosen.
    if (agentSourceResolved || !agentDetectionDone()) return;
    agentSourceResolved = true;
    const auto& candidates = agentCandidates();
    const std::string stored = formText(customAgentSocket);
    if (stored.empty()) {
        agentSource = 0;
    } else {
        // Starts from the custom entry, which follows the detected ones. With two agents, 0 means
        // no explicit socket, 1 and 2 are the agents and 3 is custom text. A match replaces it and
        // empties the custom text, as the index then stands for the path.
        agentSource = static_cast<int>(candidates.size()) + 1;
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (candidates[i].path == stored) {
                agentSource = static_cast<int>(i) + 1;
                clearText(customAgentSocket);
                break;
            }
        }
    }
    reloadAgentIdentities();
}

std::string ConnectionEditor::currentAgentSocket() const {
    const auto& candidates = agentCandidates();
    if (agentSource == 0) return {};
    if (agentSource >= 1 && agentSource <= static_cast<int>(candidates.size())) return candidates[agentSource - 1].path;
    // Reached for the custom entry, and also while detection is unfinished, when the candidate
    // list is empty.
    return formText(customAgentSocket);
}

void ConnectionEditor::reloadAgentIdentities() {
    const std::string socket = currentAgentSocket();
    agentIdentityIndex = 0;
    if (socket.empty()) {
        agentIdentities.clear();
        // A fingerprint belongs to an explicit socket, so it is dropped when none is chosen.
        agentIdentityFingerprint.clear();
        return;
    }
    agentIdentities = services_.agentIdentities ? services_.agentIdentities(socket) : std::vector<AgentIdentityChoice>{};
    // If the stored fingerprint is not among the listed identities, the index stays 0 but the
    // fingerprint is kept, so saving does not lose a key the agent does not hold at the moment.
    if (agentIdentityFingerprint.empty()) return;
    for (size_t i = 0; i < agentIdentities.size(); ++i) {
        if (agentIdentities[i].fingerprint == agentIdentityFingerprint) {
            agentIdentityIndex = static_cast<int>(i) + 1;
            break;
        }
    }
}

// Index 0, or one outside the list, clears the fingerprint, so no particular identity is stored.
void ConnectionEditor::selectAgentIdentity(int index) {
    agentIdentityIndex = index;
    agentIdentityFingerprint = index >= 1 && index <= static_cast<int>(agentIdentities.size())
                                   ? agentIdentities[index - 1].fingerprint
                                   : std::string();
}

void ConnectionEditor::browseKeyFile() {
    std::string folder;
    if (const char* home = std::getenv("HOME")) {
        std::error_code ec;
        // The error-code overload does not throw, so an unreadable home folder just leaves the
        // starting folder empty.
        if (std::filesystem::is_directory(std::string(home) + "/.ssh", ec)) folder = std::string(home) + "/.ssh";
    }
    // The key a profile needs is the private one: the filter lists the files that start with a private-key
    // header (OpenSSH's own have no extension) and never a ".pub", and the dialog opens on the profile's key or
    // the folder's usual default.
    FileFilter keys{"SSH Keys", "pem,key,ppk", folder.empty() ? std::vector<std::string>{}
                                                             : PrivateKeyFile::namesIn(folder)};
    const std::string current = expandUserPath(formText(keyPath));
    auto picked = pickOpenFile({keys, {"All Files", "*"}}, folder, PrivateKeyFile::preselected(folder, current));
    // Cancelling the dialog leaves the typed path as it was.
    if (picked) setFormText(keyPath, *picked);
}

// ---- per frame ----

void ConnectionEditor::update() {
    // Copied out each time because the scroll view goes away with its scene, while scrollOffset
    // stays with the editor.
    if (scrollView) scrollOffset = scrollView->scrollY;
    // Only called while the scene is shown, so the button is alive.
    if (saveButton) saveButton->enabled = validate().empty();
    const bool detectionDone = agentDetectionDone();
    if (detectionDone != lastAgentDetectionDone) {
        lastAgentDetectionDone = detectionDone;
        // Only the agent method shows detected agents, so with the other methods the form need not
        // be rebuilt.
        if (authMethod == 3) dirty = true;
    }
    const int state = testState();
    if (state != lastTestState) {
        lastTestState = state;
        dirty = true;
    }
}

} // namespace ovrin
