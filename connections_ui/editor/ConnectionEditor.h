#pragma once

#include "app/Mailbox.h"
#include "app/WorkerThread.h"
#include "connections/ConnectionGroup.h"
#include "connections/ConnectionProfile.h"
#include "connections/PortForwardDef.h"
#include "connections_ui/editor/EditorServices.h"
#include "connections_ui/editor/FormText.h"
#include "lumo/LumoHost.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo {
class Box;
class Button;
class ScrollView;
} // namespace lumo

namespace ovrin {

class ConnectionDb;
class ICredentialStore;

// The hosted view in which one SSH connection profile is created or edited. The form lives in fixed-size
// buffers, numbers and flags that the scene edits in place; only Save turns it back into a ConnectionProfile.
// One editor is reused for every open. UI thread only, apart from its two workers (agent detection and the
// connection test): the editor owns and joins them, and they hand their results over through mailboxes that
// poll() drains once per frame. A test the user leaves is abandoned: its socket is shut, so it ends at once, and
// it is joined once finished without the UI thread waiting for it.
class ConnectionEditor final : public lumo::LumoHost {
public:
    using SaveCallback = std::function<void(const ConnectionProfile&, bool isNew)>;

    static constexpr const char* kAuthMethods[4] = {"key", "password", "key_passphrase", "agent"};
    static constexpr const char* kAuthLabels[4] = {"Key", "Password", "Key + Passphrase", "Agent"};
    static constexpr const char* kCursorShapes[4] = {"default", "block", "underline", "bar"};
    static constexpr const char* kCursorLabels[4] = {"Use Global", "Block", "Underline", "Bar"};

    ConnectionEditor(ConnectionDb* db, ICredentialStore* credentialStore, ConnectionEditorServices services = {});
    ~ConnectionEditor() override;
    ConnectionEditor(const ConnectionEditor&) = delete;
    ConnectionEditor& operator=(const ConnectionEditor&) = delete;

    void setSaveCallback(SaveCallback callback) { onSave = std::move(callback); }
    void setPlugins(std::vector<PluginChoice> list) { plugins = std::move(list); }
    void setColorSchemes(std::vector<ColorSchemeChoice> list) { colorSchemes = std::move(list); }
    void setServices(ConnectionEditorServices s) { services_ = std::move(s); }

    void openNew(std::optional<int> groupId);
    void openEdit(const ConnectionProfile& profile);
    void resetForm();
    void loadProfile(const ConnectionProfile& profile);
    ConnectionProfile collectProfile();
    // Validates, collects, hands the profile to the save callback and closes; false when the form is invalid.
    bool save();
    void cancel();

    // Messages that keep the form from being saved, in a fixed order; empty when it may be saved.
    std::vector<std::string> validate() const;

    // Connection test: 0 idle, 1 testing, 2 succeeded, 3 failed.
    int testState() const { return testState_; }
    std::string testError() const { return testState_ == 3 ? testError_ : std::string(); }
    // Neither waits for a worker: a running test is abandoned and joined later.
    void startTest();
    int stopTest();
    // Workers started and not yet joined (running, or abandoned and still winding down).
    size_t workerCount() const;

    // Agent source and identities.
    bool agentDetectionDone() const;
    const std::vector<AgentChoice>& agentCandidates() const;
    void startAgentDetection();
    void resolveAgentSource();
    std::string currentAgentSocket() const;
    void reloadAgentIdentities();
    void selectAgentIdentity(int index);
    void browseKeyFile();

    // Port forwards.
    void resetForwardForm(const PortForwardDef* forward);
    void saveForwardForm();
    void loadForwardsIfNeeded();
    void deleteForward(int id);
    void setForwardAutoStart(int id, bool on);

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;
    // Every frame, shown or not: takes the workers' results and joins the workers that finished.
    void poll() override;
    void onHide() override;

    // ---- form state ----
    ConnectionDb* db;
    ICredentialStore* credentialStore;
    SaveCallback onSave;
    bool advancedExpanded = false;
    lumo::Button* saveButton = nullptr;
    lumo::ScrollView* scrollView = nullptr;
    float scrollOffset = 0;
    bool lastAgentDetectionDone = false;
    bool isEdit = false;
    int editId = 0;
    FormText<128> name{};
    FormText<256> hostname{};
    int port = 22;
    FormText<128> username{};
    int groupIndex = 0;
    std::optional<int> groupId;
    int authMethod = 0;
    FormText<512> keyPath{};
    FormText<256> password{};
    bool showPassword = false;
    bool savePassword = false;
    int agentSource = 0;
    FormText<512> customAgentSocket{};
    std::vector<AgentIdentityChoice> agentIdentities;
    int agentIdentityIndex = 0;
    std::string agentIdentityFingerprint;
    bool agentSourceResolved = false;
    bool jumpEnabled = false;
    int jumpMode = 0;
    int jumpProfileIndex = 0;
    std::optional<int> jumpHostId;
    FormText<256> jumpHostRaw{};
    FormText<256> defaultDir{};
    FormText<512> startupCmd{};
    FormText<1024> notes{};
    bool colorOverrideEnabled = false;
    float colorOverride[3] = {0.5f, 0.5f, 0.5f};
    bool requireVpn = false;
    std::vector<ConnectionGroup> groups;
    std::vector<ConnectionProfile> profiles;
    std::string cursorShape = "default";
    bool customCursorColor = false;
    std::string cursorColor = "#00FF00";
    int colorSchemeIndex = 0;
    int hideCursorMode = 0;
    std::vector<PluginChoice> plugins;
    std::vector<int> pluginStates;
    struct PluginVar {
        FormText<64> name{};
        FormText<256> value{};
    };
    std::vector<PluginVar> pluginVars;
    std::string pluginConfigText;
    std::vector<ColorSchemeChoice> colorSchemes;
    int lastTestState = 0;
    std::vector<PortForwardDef> portForwards;
    bool forwardsLoaded = false;
    bool forwardFormOpen = false;
    int forwardFormId = 0;
    int forwardFormType = 0;
    int forwardFormLocalPort = 0;
    FormText<256> forwardFormHost{};
    int forwardFormRemotePort = 0;
    FormText<128> forwardFormLabel{};
    bool forwardFormAutoStart = false;
    std::string forwardFormError;
    // Why the last Save could not write the profile; shown in the footer until the next open.
    std::string saveError;

private:
    void showFreshForm();
    // What the workers post. Each run has a mailbox of its own, closed when the run is abandoned, so a late
    // result of an earlier run is dropped on its worker.
    struct TestOutcome {
        bool ok = false;
        std::string error;
    };
    struct DetectionOutcome {
        std::vector<AgentChoice> candidates;
    };

    void abandonTest();

    std::string mergedPluginConfig() const;
    void keepStoredCounters(ConnectionProfile& p) const;
    std::optional<std::string> circularJumpMessage() const;

    void buildBasic(lumo::Box* body);
    void buildAuth(lumo::Box* body);
    void buildAgent(lumo::Box* body);
    void buildJumpHost(lumo::Box* body);
    void buildCursor(lumo::Box* body);
    void buildAdvanced(lumo::Box* body);
    void buildPlugins(lumo::Box* body);
    void buildPortForwards(lumo::Box* body);
    void buildForwardForm(lumo::Box* body);
    void buildTestConnection(lumo::Box* body);

    ConnectionEditorServices services_;
    int testState_ = 0;
    std::string testError_;
    bool detectionDone_ = false;
    std::vector<AgentChoice> candidates_;
    std::shared_ptr<Mailbox<TestOutcome>> testResults_;
    std::shared_ptr<Mailbox<DetectionOutcome>> detectionResults_;
    RetiredWorkers retired_;
    // Last: joined first when the editor goes, while the mailboxes still stand.
    WorkerThread testWorker_;
    WorkerThread detectionWorker_;
};

} // namespace ovrin
