#pragma once

#include "connections/PortForwardDef.h"
#include "lumo/LumoHost.h"
#include "lumo/Widget.h"
#include "tunnels/PortDiscovery.h"

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace lumo {
class Box;
class Overlay;
class TextField;
} // namespace lumo

namespace ovrin {

class TunnelManager;
struct TunnelGroup;

// True for a listener on "::1" or on an address beginning with "127.".
bool isLoopbackListener(const port_discovery::Listener& listener);

// One row of the listening-port picker: address, port and process, a loopback tag, and the selection highlight,
// read from the editor's selection every paint. A second primary click within 0.4 s activates the row.
class ListenerRow final : public lumo::Widget {
public:
    ListenerRow();
    ~ListenerRow() override;

    std::string addressText;
    std::string portText;
    std::string processText;
    bool loopback = false;
    int32_t rowIndex = 0;
    // The editor's selected index; not owned.
    const int32_t* selection = nullptr;
    std::function<void()> onSelect;
    std::function<void()> onActivate;
    float clock = 0;
    float lastPrimaryClick = -10;
    int32_t pressedButton = 0;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void update(float dt) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    void onClick() override;
};

// The modal form that defines one port forward. New mode starts a forward on a live session of a terminal pane
// and, when asked, saves it for the session's connection; edit mode changes a saved forward without touching a
// running copy of it. For a local forward the form can list the host's listening ports and fill the destination
// from one (the picker, in TunnelEditorDiscover.cpp). UI thread only; the editor never waits on a discovery, it
// tests its future once per frame.
class TunnelEditor final : public lumo::LumoHost {
public:
    explicit TunnelEditor(TunnelManager& tunnels);
    ~TunnelEditor() override;
    TunnelEditor(const TunnelEditor&) = delete;
    TunnelEditor& operator=(const TunnelEditor&) = delete;

    // Opens an empty form on the live session of `paneId` (0: the first live session).
    void openNew(int32_t paneId);
    // Opens the form on a saved forward.
    void openEdit(const PortForward& forward);

    std::unique_ptr<lumo::Widget> buildScene() override;
    // Per frame while open: takes a finished discovery's result.
    void update() override;

    // The form state, public so the pane and the tests can read what the form holds.
    TunnelManager& tunnels;
    bool editMode = false;
    int32_t editingId = 0;
    int32_t editConnectionId = 0;
    std::string connectionText;
    int32_t paneId = 0;
    int32_t type = 0;
    int32_t listenPort = 0;
    char host[256] = "localhost";
    int32_t targetPort = 0;
    char label[128] = {};
    bool autoStart = false;
    bool saveForLater = true;
    std::string error;
    lumo::TextField* hostField = nullptr;
    lumo::TextField* targetPortField = nullptr;
    lumo::TextField* listenPortField = nullptr;

    // The listening-port picker.
    std::future<std::vector<port_discovery::Listener>> discovery;
    std::vector<port_discovery::Listener> listeners;
    bool discovering = false;
    std::string discoverError;
    int32_t selectedListener = -1;
    lumo::Overlay* discoverOverlay = nullptr;

    // The buttons' actions, public for the tests.
    void startNew();
    void saveEdit();
    void openDiscoverOverlay();
    void useSelected();
    std::unique_ptr<lumo::Widget> buildDiscoverContent();

private:
    void resetForm(int32_t paneId);
    void buildNewMode(lumo::Box& column);
    void buildEditMode(lumo::Box& column);
    void buildTypeAndFields(lumo::Box& column);
    // The validation sentence of the first failing check, empty when the form is valid.
    std::string validate() const;
    PortForward formForward(int32_t id, int32_t connectionId) const;
    // Removes the row a start that then failed had saved; a database that refuses is logged.
    void discardSaved(int32_t forwardId);
    void close();
    // The picker's per-frame poll of the discovery.
    void pollDiscovery();
    // Adds the red message (when there is one) and the row of action buttons to the footer below the form.
    void addErrorAndActions(lumo::Box& footer, const char* action, void (TunnelEditor::*run)());

    // The footer being filled while the scene is built, null otherwise.
    lumo::Box* footer_ = nullptr;
};

} // namespace ovrin
