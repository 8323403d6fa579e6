#include "keys/ui/KeysView.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/commands/CommandRegistry.h"
#include "app/platform/CrashHandler.h"
#include "app/platform/LogEscape.h"
#include "connections/ConnectionDb.h"
#include "connections_ui/sidebar/ConnRow.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Menu.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/controls/WrapBox.h"
#include "lumo/text/Clipboard.h"
#include "ssh/agent/SshAgentIdentityCache.h"

#include <spdlog/spdlog.h>

#include <ctime>
#include <unistd.h>

namespace ovrin {

namespace {

void addDetailRow(lumo::Box& box, const char* label, const std::string& value) {
    if (value.empty()) return;
    lumo::addDimParagraph(box, std::string(label) + ": " + value, 1.1f);
}

std::string localTimeText(int64_t seconds) {
    if (seconds == 0) return {};
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    char buf[32];
    return std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm) ? std::string(buf) : std::string();
}

std::string keySubtitle(const KeyInfo& key) {
    std::string s = KeyManager::keyTypeName(key.type);
    if (key.bits > 0) s += " \u00b7 " + std::to_string(key.bits);
    return s;
}

// The first `limit` bytes of a text, never ending inside a UTF-8 sequence.
std::string cutUtf8(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

} // namespace

// ---- free helpers ----

const std::vector<KeyTypeOption>& keyTypeOptions() {
    static const std::vector<KeyTypeOption> options = {
        {"Ed25519 (Recommended)", KeyType::Ed25519, 0, "id_ed25519"},
        {"RSA 2048", KeyType::Rsa, 2048, "id_rsa"},
        {"RSA 4096", KeyType::Rsa, 4096, "id_rsa"},
        {"ECDSA 256", KeyType::Ecdsa, 256, "id_ecdsa"},
        {"ECDSA 384", KeyType::Ecdsa, 384, "id_ecdsa"},
        {"ECDSA 521", KeyType::Ecdsa, 521, "id_ecdsa"},
    };
    return options;
}

std::string keyFileName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string truncateWithEllipsis(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    return text.substr(0, limit) + "\u2026";
}

std::string defaultKeyComment() {
    const char* user = std::getenv("USER");
    std::string comment = user && *user ? user : "user";
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) comment += std::string("@") + host;
    return cutUtf8(comment, 255);
}

// ---- the modal host ----

KeysModalHost::KeysModalHost() : lumo::LumoHost("keys-modal", "Keys", 0) {}
KeysModalHost::~KeysModalHost() = default;

std::unique_ptr<lumo::Widget> KeysModalHost::buildScene() {
    if (buildFn) return buildFn();
    return lumo::makeBox();
}

void KeysModalHost::update() {
    if (updateFn) updateFn();
}

void KeysModalHost::poll() {
    if (pollFn) pollFn();
}

bool KeysModalHost::canDismiss() { return canDismissFn ? canDismissFn() : true; }

// ---- the pane ----

KeysView::KeysView(ConnectionDb& db, EventBus& bus, CommandRegistry& commands, ICredentialStore* credentials)
    : db_(db), credentials_(credentials), bus_(bus), commands_(commands), keyManager_(db), deployer_(db, credentials) {
    refreshKeys();
    registerCommands();
    modalHost_.buildFn = [this] { return buildModal(); };
    modalHost_.updateFn = [this] { updateModal(); };
    modalHost_.canDismissFn = [this] { return canDismissModal(); };
    modalHost_.pollFn = [this] { pollRequests(); };
    profileChangedSub_ = bus_.subscribe<Events::ConnectionProfileChanged>(
        [this](const Events::ConnectionProfileChanged&) { refreshKeys(); });
}

KeysView::~KeysView() {
    forgetPasswordToKeep();
    bus_.unsubscribe(profileChangedSub_);
    if (agentThread_.joinable()) agentThread_.join();
}

std::string KeysView::title() { return "Keys"; }

bool KeysView::takeDirty() {
    const bool d = dirty_;
    dirty_ = false;
    return d;
}

void KeysView::refreshKeys() {
    try {
        keys_ = keyManager_.listKeys();
    } catch (const std::exception& e) {
        // The listing copes with its own errors; anything else must not end the program.
        spdlog::warn("KeyManager: listing keys failed: {}", escapeForLog(e.what()));
        keys_.clear();
    }
    dirty_ = true;
    if (selected_ >= static_cast<int>(keys_.size())) selected_ = -1;
}

void KeysView::select(int index) {
    selected_ = index;
    dirty_ = true;
}

void KeysView::registerCommands() {
    auto add = [this](const char* id, const char* title, const char* description, std::function<void()> action,
                      std::function<bool()> enabled = {}) {
        commands_.add(id, "Keys", title, description, std::move(action), {}, true, std::move(enabled));
    };
    add("keys.generate", "Generate SSH Key", "Generate a new SSH key pair", [this] { generateRequested_ = true; });
    add("keys.refresh", "Refresh SSH Keys", "Re-scan ~/.ssh for keys", [this] { refreshKeys(); });
    add("keys.import_ppk", "Import PPK Key", "Convert a PuTTY PPK key to OpenSSH format",
        [this] { importRequested_ = true; });
    add("keys.copy_public", "Copy Public Key", "Copy the selected public key to clipboard",
        [this] {
            if (validSelection()) copyToClipboard(keys_[static_cast<size_t>(selected_)].publicKey);
        },
        [this] { return validSelection(); });
}

void KeysView::copyToClipboard(const std::string& text) { lumo::clipboardSetText(text); }

std::unique_ptr<lumo::Widget> KeysView::buildContent(lumo::Context& context) {
    context_ = &context;
    lastSignature_ = sceneSignature();
    auto root = lumo::makeBox();
    root->gap = 8;
    buildToolbar(*root);
    lumo::ScrollView* scroll = lumo::addScrollView(*root);
    scroll->flex = 1;
    auto content = lumo::makeBox();
    content->gap = 8;
    buildKeyList(*content);
    if (validSelection()) buildKeyDetails(*content);
    buildAgents(*content);
    scroll->setContent(std::move(content));
    return root;
}

void KeysView::buildToolbar(lumo::Box& root) {
    lumo::WrapBox* bar = lumo::addWrapBox(root);
    bar->gapX = bar->gapY = 6;
    auto icon = [bar](Icon i, const char* tip, std::function<void()> action) {
        return static_cast<IconButton*>(bar->addChild(std::make_unique<IconButton>(i, tip, std::move(action), 36, 30)));
    };
    icon(Icon::Refresh, "Refresh keys", [this] { refreshKeys(); });
    icon(Icon::Key, "Generate a key", [this] { generateRequested_ = true; });
    icon(Icon::Import, "Import a PuTTY .ppk key", [this] { importRequested_ = true; });
    IconButton* deploy = icon(Icon::Upload, "Deploy the selected key", [this] { openDeployForKey(selected_); });
    deploy->enabled = validSelection();
    deploy->focusable = deploy->enabled;
}

void KeysView::buildKeyList(lumo::Box& box) {
    if (keys_.empty()) {
        lumo::addDimLabel(box, "No SSH keys found in ~/.ssh/", 1.2f);
        return;
    }
    for (size_t i = 0; i < keys_.size(); ++i) {
        const int index = static_cast<int>(i);
        auto row = std::make_unique<ConnRow>();
        row->name = keyFileName(keys_[i].privateKeyPath);
        row->subtitle = keySubtitle(keys_[i]);
        row->colorText = "#7E8FCD";
        row->selected = index == selected_;
        row->onSelect = [this, index](bool, bool) { select(index); };
        row->onActivate = [this, index] {
            selected_ = index;
            if (validSelection()) copyToClipboard(keys_[static_cast<size_t>(index)].publicKey);
        };
        row->onContextMenu = [this, index](float x, float y) {
            selected_ = index;
            openKeyMenu(index, x, y);
        };
        box.addChild(std::move(row));
    }
}

void KeysView::buildKeyDetails(lumo::Box& box) {
    const KeyInfo& key = keys_[static_cast<size_t>(selected_)];
    lumo::addLabel(box, "Key Details", 1.4f);
    addDetailRow(box, "Private Key", key.privateKeyPath);
    addDetailRow(box, "Public Key", key.publicKeyPath);
    addDetailRow(box, "Type", KeyManager::keyTypeName(key.type));
    addDetailRow(box, "Bits", key.bits > 0 ? std::to_string(key.bits) : std::string());
    addDetailRow(box, "Fingerprint", key.fingerprint);
    addDetailRow(box, "Comment", key.comment);
    addDetailRow(box, "Modified", localTimeText(key.modified));
    if (key.usedBy.empty()) return;
    lumo::addLabel(box, "Used by connections:", 1.1f);
    for (int id : key.usedBy) {
        std::optional<ConnectionProfile> profile;
        try {
            profile = db_.getProfile(id);
        } catch (const std::exception& e) {
            spdlog::warn("KeyManager: reading profile {} failed: {}", id, escapeForLog(e.what()));
        }
        if (profile) lumo::addDimLabel(box, "  \u2022 " + profile->name, 1.1f);
    }
}

void KeysView::openKeyMenu(int index, float x, float y) {
    if (index < 0 || index >= static_cast<int>(keys_.size())) return;
    lumo::Context* ctx = context_ ? context_ : lumo::Context::current();
    if (!ctx) return;
    auto menu = lumo::makeMenu();
    menu->anchorX = x;
    menu->anchorY = y;
    menu->addItem("Copy Public Key",
                  [this, line = keys_[static_cast<size_t>(index)].publicKey] { copyToClipboard(line); });
    menu->addItem("Deploy to Server\u2026", [this, index] { openDeployForKey(index); });
    ctx->addLayer(std::move(menu));
}

void KeysView::buildAgents(lumo::Box& box) {
    lumo::addLabel(box, "SSH Agents", 1.4f);
    if (!agentsReady_.load(std::memory_order_acquire)) {
        lumo::addDimLabel(box, "Detecting agents\u2026", 1.1f);
        return;
    }
    if (agents_.empty()) {
        lumo::addDimParagraph(box,
                        "(no SSH agents detected \u2014 start ssh-agent or 1Password's SSH agent integration)", 1.1f);
        return;
    }
    for (const AgentCandidate& agent : agents_) {
        const auto identities = SshAgentIdentityCache::instance().get(agent.path);
        lumo::Box* row = lumo::addRow(box, 8);
        const std::string path = agent.path;
        row->addChild(std::make_unique<IconButton>(Icon::Refresh, "Refresh identities",
                                                   [this, path] {
                                                       SshAgentIdentityCache::instance().invalidate(path);
                                                       dirty_ = true;
                                                   },
                                                   36, 30));
        lumo::addParagraph(*row, agent.label, 1.2f)->flex = 1;
        const size_t n = identities->size();
        lumo::Label* count = lumo::addLabel(box, std::to_string(n) + (n == 1 ? " identity" : " identities"), 1.0f);
        count->colorKey = "accent";
        count->marginLeft = 44;
        count->marginBottom = 4;
        if (n == 0) {
            lumo::addDimParagraph(box, "(no identities \u2014 agent unreachable, locked, or empty)", 1.1f);
            continue;
        }
        for (const auto& identity : *identities) {
            const std::string line = KeyManager::publicKeyLine(identity.keyType, identity.blob, identity.comment);
            lumo::Box* entry = lumo::addBox(box);
            entry->gap = 2;
            entry->marginLeft = 12;
            entry->marginBottom = 4;
            lumo::addLabel(*entry, identity.comment.empty() ? "(no comment)" : identity.comment, 1.15f);
            std::string detail = identity.keyType.empty() ? "?" : identity.keyType;
            if (!identity.fingerprint.empty()) detail += " \u00b7 " + truncateWithEllipsis(identity.fingerprint, 22);
            lumo::addDimLabel(*entry, detail, 1.0f);
            lumo::Box* buttons = lumo::addBox(*entry);
            buttons->direction = lumo::Box::Row;
            buttons->gap = 6;
            buttons->crossAlign = lumo::Box::Start;
            std::string label = identity.comment.empty() ? identity.keyType : identity.comment;
            if (!identity.fingerprint.empty()) label += " \u2014 " + identity.fingerprint;
            lumo::Button* copy = lumo::addButton(*buttons, "Copy", [this, line] { copyToClipboard(line); });
            lumo::Button* deploy = lumo::addButton(*buttons, "Deploy\u2026",
                                                   [this, line, label] { openDeployForIdentity(line, label); });
            for (lumo::Button* b : {copy, deploy}) {
                b->textScale = 1.0f;
                b->enabled = !line.empty();
                b->focusable = b->enabled;
            }
        }
    }
}

void KeysView::onActivated() {
    if (!agentDetectionStarted_) {
        agentDetectionStarted_ = true;
        if (agentThread_.joinable()) agentThread_.join();
        agentsReady_.store(false, std::memory_order_release);
        agents_.clear();
        agentThread_ = startGuardedThread([this] { agentDetectionThread(); });
    }
    dirty_ = true;
}

void KeysView::agentDetectionThread() {
    std::vector<AgentCandidate> found;
    try {
        found = ssh_agent_discovery::candidates();
    } catch (const std::exception& e) {
        spdlog::warn("KeyManager: agent detection failed: {}", escapeForLog(e.what()));
    }
    agents_ = std::move(found);
    agentsReady_.store(true, std::memory_order_release);
    if (wake_) wake_();
}

void KeysView::update(lumo::Context& context) {
    context_ = &context;
    pollRequests();
    std::string signature = sceneSignature();
    if (signature != lastSignature_) {
        lastSignature_ = std::move(signature);
        dirty_ = true;
    }
}

// The modal host polls this every frame, so a form asked for by a command opens whichever pane is shown.
void KeysView::pollRequests() {
    pollGeneration();
    pollPasswordToKeep();
    if (generateRequested_) {
        generateRequested_ = false;
        openGenerateForm();
    }
    if (importRequested_) {
        importRequested_ = false;
        openImportForm();
    }
    if (deployRequested_) {
        deployRequested_ = false;
        openDeployForm();
    }
}

std::string KeysView::sceneSignature() {
    const bool ready = agentsReady_.load(std::memory_order_acquire);
    std::string s = ready ? "D" : "-";
    s += "k" + std::to_string(keys_.size()) + "/" + std::to_string(selected_);
    for (const KeyInfo& key : keys_) s += "|" + key.privateKeyPath + "#" + key.fingerprint;
    if (ready) {
        for (const AgentCandidate& agent : agents_)
            s += ";a" + agent.path + ":" + std::to_string(SshAgentIdentityCache::instance().get(agent.path)->size());
    }
    return s;
}

} // namespace ovrin
