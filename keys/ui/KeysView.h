#pragma once

#include "app/SidebarPane.h"
#include "connections/ConnectionProfile.h"
#include "keys/KeyDeployer.h"
#include "keys/KeyGen.h"
#include "keys/KeyManager.h"
#include "lumo/LumoHost.h"
#include "ssh/agent/AgentDiscovery.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lumo {
class Box;
class Context;
class Paragraph;
class TextField;
class Widget;
} // namespace lumo

namespace ovrin {

class CommandRegistry;
class ConnectionDb;
class EventBus;
class ICredentialStore;

// The hosted modal of the keys pane: its scene, per-frame hook and dismissal answer come from the pane.
class KeysModalHost final : public lumo::LumoHost {
public:
    KeysModalHost();
    ~KeysModalHost() override;

    std::function<std::unique_ptr<lumo::Widget>()> buildFn;
    std::function<void()> updateFn;
    std::function<bool()> canDismissFn;
    // Run every frame whether or not the modal is shown: the pane's requests reach it here.
    std::function<void()> pollFn;

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;
    void poll() override;
    bool canDismiss() override;
};

// One choice of the generate form's key-type list.
struct KeyTypeOption {
    const char* label;
    KeyType type;
    int bits;
    const char* defaultFileName;
};
// The six choices, in list order (Ed25519 first).
const std::vector<KeyTypeOption>& keyTypeOptions();

// The part of a path after its last slash or backslash; the whole path when it has neither.
std::string keyFileName(const std::string& path);
// The text unchanged when it has at most `limit` bytes, else its first `limit` bytes and an ellipsis.
std::string truncateWithEllipsis(const std::string& text, size_t limit);
// The generate form's default comment: USER (else "user"), "@" and the host name when it can be read; at most
// 255 bytes.
std::string defaultKeyComment();

// The Keys pane of the sidebar: the key pairs of the key folder with the details of the selected one and the
// connections using it, a toolbar, the SSH agents with their identities, and the modal with the generate, PuTTY
// import and deploy forms. Owns the key manager, the deployer and the generation job. UI thread only, except the
// agent detection and the key generation, each on a thread of its own that is joined.
class KeysView final : public SidebarPane {
public:
    enum class Modal : int { None = 0, Generate = 1, ImportPpk = 2, Deploy = 3 };

    KeysView(ConnectionDb& db, EventBus& bus, CommandRegistry& commands, ICredentialStore* credentials);
    ~KeysView() override;
    KeysView(const KeysView&) = delete;
    KeysView& operator=(const KeysView&) = delete;

    std::string title() override;
    std::unique_ptr<lumo::Widget> buildContent(lumo::Context& context) override;
    void update(lumo::Context& context) override;
    bool takeDirty() override;
    void onActivated() override;

    // Rung from the agent-detection thread when it is done, so the loop draws the frame that shows the agents.
    void setWake(std::function<void()> wake) { wake_ = std::move(wake); }

    void refreshKeys();
    std::string sceneSignature();

    // ---- form requests and openings ----
    void openGenerateForm();
    void openImportForm();
    void openDeployForm();
    void openDeployForKey(int index);
    void openDeployForIdentity(const std::string& publicKeyLine, const std::string& label);
    void openKeyMenu(int index, float x, float y);

    // ---- form actions ----
    void setGenerateType(int row);
    void browseDirectory(lumo::TextField* field);
    void generateKey();
    void convertPpk();
    void startDeploy();
    // The deploy form's "Save this password" box: a password typed for the deploy is kept for the profile (which
    // then logs in with it) once the deploy has proved it right.
    void setDeploySavePassword(bool save) { deploySavePassword_ = save; }

    // ---- modal callbacks ----
    std::unique_ptr<lumo::Widget> buildModal();
    void updateModal();
    bool canDismissModal();

    KeysModalHost& modalHost() { return modalHost_; }
    KeyDeployer& deployer() { return deployer_; }
    const std::vector<KeyInfo>& keys() const { return keys_; }
    int selected() const { return selected_; }
    void select(int index);
    Modal modalKind() const { return modalKind_; }
    bool agentsReady() const { return agentsReady_.load(std::memory_order_acquire); }
    // A generation runs on its thread.
    bool generating() const { return generating_; }

    // Form state, readable by the wiring and tests.
    int genTypeIndex() const { return genTypeIndex_; }
    const std::string& genComment() const { return genComment_; }
    const std::string& genDirectory() const { return genDirectory_; }
    const std::string& genFileName() const { return genFileName_; }
    const std::string& ppkPath() const { return ppkPath_; }
    bool ppkEncrypted() const { return ppkEncrypted_; }
    const std::string& deployPublicKey() const { return deployPublicKey_; }
    const std::string& deployKeyLabel() const { return deployKeyLabel_; }
    int deployProfileIndex() const { return deployProfileIndex_; }

private:
    void registerCommands();
    void buildToolbar(lumo::Box& root);
    void buildKeyList(lumo::Box& box);
    void buildKeyDetails(lumo::Box& box);
    void buildAgents(lumo::Box& box);
    void agentDetectionThread();
    void copyToClipboard(const std::string& text);
    void openModal(Modal kind, float width, float height);
    bool validSelection() const { return selected_ >= 0 && selected_ < static_cast<int>(keys_.size()); }

    std::unique_ptr<lumo::Widget> buildGenerateForm();
    std::unique_ptr<lumo::Widget> buildImportForm();
    std::unique_ptr<lumo::Widget> buildDeployContent();
    void updateOverwriteWarning();
    // Reads the profiles the deploy form offers and asks for the form.
    void loadDeployProfiles();
    // Opens the forms asked for by the toolbar, the commands and the menus; takes a finished generation.
    void pollRequests();
    // Takes a finished generation's result: joins its thread, shows the outcome, refreshes the list.
    void pollGeneration();
    // Once the deploy that took a password to keep has ended: keeps it when the deploy succeeded, forgets it
    // otherwise.
    void pollPasswordToKeep();
    void forgetPasswordToKeep();
    // The status lines outlive a rebuild of their form: a colour of 0 is the theme's text colour.
    void showGenerateStatus(const std::string& text, uint32_t colour);
    void showImportStatus(const std::string& text, uint32_t colour);

    ConnectionDb& db_;
    ICredentialStore* credentials_;
    EventBus& bus_;
    CommandRegistry& commands_;
    uint64_t profileChangedSub_ = 0;
    KeyManager keyManager_;
    KeyDeployer deployer_;
    std::vector<KeyInfo> keys_;
    int selected_ = -1;

    bool generateRequested_ = false;
    int genTypeIndex_ = 0;
    std::string genComment_;
    std::string genPassphrase_;
    std::string genDirectory_;
    std::string genFileName_;

    std::string genStatusText_;
    uint32_t genStatusColour_ = 0;
    // The pair the running generation writes, and the one the last generation made: the form's existence warning
    // is about a key someone else put there, not the one it has just reported as generated.
    std::string genTarget_;
    std::string generatedTarget_;

    bool importRequested_ = false;
    std::string ppkPath_;
    std::string ppkPassphrase_;
    bool ppkEncrypted_ = false;
    std::string importStatusText_;
    uint32_t importStatusColour_ = 0;

    bool deployRequested_ = false;
    int deployKeyIndex_ = -1;
    int deployProfileIndex_ = 0;
    std::vector<ConnectionProfile> deployProfiles_;
    std::string deployPublicKey_;
    std::string deployKeyLabel_;
    std::string deployPassword_;
    bool deploySavePassword_ = false;
    // The password of the running deploy that the user asked to keep, and its profile; kept only until the run
    // ends.
    std::string passwordToKeep_;
    int passwordToKeepProfile_ = 0;

    std::vector<AgentCandidate> agents_;
    std::atomic<bool> agentsReady_{false};
    bool agentDetectionStarted_ = false;

    KeysModalHost modalHost_;
    Modal modalKind_ = Modal::None;
    lumo::TextField* fileNameField_ = nullptr;
    lumo::Paragraph* overwriteWarning_ = nullptr;
    lumo::Paragraph* generateStatus_ = nullptr;
    lumo::Paragraph* importStatus_ = nullptr;
    lumo::Paragraph* deployProgress_ = nullptr;
    lumo::TextField* deployPasswordField_ = nullptr;
    // The deploy form has just asked for a password: its field gets the keyboard on the next frame.
    bool focusDeployPassword_ = false;
    lumo::Widget* generateButton_ = nullptr;
    lumo::Widget* generateCloseButton_ = nullptr;
    int lastDeployState_ = 0;

    // A generation started from the form whose outcome the form has not shown yet.
    bool generating_ = false;
    std::function<void()> wake_;

    lumo::Context* context_ = nullptr;
    std::string lastSignature_;
    bool dirty_ = true;

    // The threads go first at destruction: each only touches the members above. The generation job cancels and
    // joins its worker when destroyed.
    KeyGenJob genJob_;
    std::thread agentThread_;
};

} // namespace ovrin
