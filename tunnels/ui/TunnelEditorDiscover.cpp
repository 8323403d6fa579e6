/*
 * Starts a search for listening ports, shows its progress in a modal and turns the result into
 * clickable rows. openDiscoverOverlay starts the search and opens the modal, pollDiscovery
 * collects the finished result and swaps the modal's content, and useSelected copies the picked
 * listener into the form. The rows and the editor share selectedListener, an index into listeners,
 * so it has a meaning only for the order the list has at that moment.
 */
#include "tunnels/ui/TunnelEditor.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/text/TextField.h"
#include "tunnels/PortDiscovery.h"
#include "tunnels/TunnelManager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

// The listening-port picker of the tunnel editor: a modal over the form that lists what listens on the session's
// host and fills the destination from the chosen row.

namespace ovrin {

namespace {

// Packed as alpha, blue, green, red: the red byte F4 is the lowest one.
constexpr lumo::Color kErrorRed = 0xff4747f4;  // #F44747
constexpr float kDoubleClickSeconds = 0.4f;

// The destination host for a listener: wildcard and IPv6-loopback listeners are reached as "localhost" on the
// server. An interface suffix only means something to an IPv6 address; "127.0.0.53%lo" is not a host name the
// server can connect to, so an IPv4 address loses it.
std::string destinationHost(const std::string& address) {
    if (address == "0.0.0.0" || address == "::" || address == "*" || address == "::1") return "localhost";
    const size_t percent = address.find('%');
    if (percent != std::string::npos && address.find(':') == std::string::npos) return address.substr(0, percent);
    return address;
}

} // namespace

bool isLoopbackListener(const port_discovery::Listener& listener) {
    return listener.address == "::1" || listener.address.rfind("127.", 0) == 0;
}

ListenerRow::ListenerRow() = default;
ListenerRow::~ListenerRow() = default;

lumo::Size ListenerRow::measure(lumo::Renderer&, float availW, float) { return {availW > 0 ? availW : 460, 29.95f}; }

void ListenerRow::update(float dt) {
    // Sums frame times into the clock that onClick measures double clicks against, so the interval
    // is in seconds of updates, not wall time.
    clock += dt;
    lumo::Widget::update(dt);
}

void ListenerRow::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const lumo::Rect& b = bounds;
    const lumo::Color accent = theme.colorOr("accent", 0xFFCD7E60);
    // Reading the index through the pointer lets the highlight move to another row without
    // rebuilding the list.
    const bool selected = selection && *selection == rowIndex;
    if (selected || hovered) {
        const lumo::Color fill = lumo::withAlpha(accent, selected ? 0x46 : 0x1a);
        r.fillRoundedRect(b.x + b.w / 2, b.y + b.h / 2, b.w, b.h, 5, fill, fill);
    }
    const float y = b.y + (b.h - lumo::lineHeight(1.15f)) / 2;
    const lumo::Color text = theme.colorOr("text", 0xFFEBE0DC);
    const lumo::Color dim = theme.colorOr("textDim", 0xFFA0908C);
    r.drawText(b.x + 8, y, 1.15f, text, addressText.c_str());
    r.drawText(b.x + 180, y, 1.15f, text, portText.c_str());
    r.drawText(b.x + 250, y, 1.15f, dim, processText.empty() ? "-" : processText.c_str());
    if (loopback) r.drawText(b.x + b.w - 78, y, 1.0f, dim, "loopback");
}

// onClick is not told which button was used, so the press leaves it here.
bool ListenerRow::onMouseDown(float, float, int button, bool, bool) {
    pressedButton = button;
    return true;
}

void ListenerRow::onClick() {
    // A click of another button is dropped before it touches lastPrimaryClick, so it cannot count
    // as half of a double click.
    if (pressedButton != 0) {
        pressedButton = 0;
        return;
    }
    // Primary clicks at 2.0 s and 2.3 s activate the row; at 2.0 s and 2.5 s they select it twice.
    // The start value of -10 keeps a first click at clock 0 from passing as a second one.
    const bool second = clock - lastPrimaryClick < kDoubleClickSeconds;
    lastPrimaryClick = clock;
    if (second) {
        if (onActivate) onActivate();
    } else if (onSelect) {
        onSelect();
    }
}

void TunnelEditor::openDiscoverOverlay() {
    SshTransport* transport = tunnels.transportForPane(static_cast<uint32_t>(paneId));
    if (transport) {
        listeners.clear();
        discoverError.clear();
        // With -1, "Use selected" does nothing until a row of the new list is picked.
        selectedListener = -1;
        discovery = port_discovery::discoverListeners(*transport);
        discovering = true;
    } else {
        discoverError = "Connection is not active.";
    }

    auto modal = lumo::makeModal();
    modal->scrim = true;
    modal->closeOnOutsideClick = true;
    modal->closeOnEscape = true;
    // Taken before the modal is moved into the context, because onClose compares it with the
    // current picker.
    lumo::Overlay* overlay = modal.get();
    // A picker still fading out after a newer one opened must not clear the newer one's pointer.
    modal->onClose = [this, overlay] {
        if (discoverOverlay == overlay) discoverOverlay = nullptr;
        dirty = true;
    };
    modal->setContent(buildDiscoverContent());
    discoverOverlay = context().addLayer(std::move(modal));
}

std::unique_ptr<lumo::Widget> TunnelEditor::buildDiscoverContent() {
    auto root = lumo::makeBox();
    root->direction = lumo::Box::Column;
    root->width = 520;
    root->setPadding(18);
    root->gap = 10;
    lumo::addLabel(*root, "Discover open ports", 1.6f);

    // The order of the tests matters: listeners is also empty while a search runs and after one
    // has failed, so the "no ports" text may only come after both.
    if (discovering) {
        lumo::addDimLabel(*root, "Discovering open ports on the host\u2026", 1.15f);
        lumo::addDimLabel(*root, "(Running ss / netstat over an SSH exec channel.)", 1.0f);
    } else if (!discoverError.empty()) {
        auto* text = lumo::addParagraph(*root, discoverError, 1.1f);
        text->colorOverride = kErrorRed;
        text->hasColorOverride = true;
    } else if (listeners.empty()) {
        auto* text = lumo::addParagraph(*root,
                                        "No listening TCP ports found on the host. Either ss / netstat are "
                                        "unavailable, or the user can't list listeners \u2014 you can still set the "
                                        "remote port manually.",
                                        1.05f);
        text->colorKey = "textDim";
    } else {
        auto* scroll = lumo::addScrollView(*root);
        scroll->height = 300;
        auto list = lumo::makeBox();
        list->direction = lumo::Box::Column;
        list->gap = 1;
        for (size_t i = 0; i < listeners.size(); ++i) {
            const port_discovery::Listener& l = listeners[i];
            auto row = std::make_unique<ListenerRow>();
            row->addressText = l.address;
            row->portText = std::to_string(l.port);
            row->processText = l.process;
            row->loopback = isLoopbackListener(l);
            row->rowIndex = static_cast<int32_t>(i);
            // The row keeps the address of an editor member, so the editor has to outlive its
            // rows.
            row->selection = &selectedListener;
            const auto index = static_cast<int32_t>(i);
            row->onSelect = [this, index] { selectedListener = index; };
            row->onActivate = [this, index] {
                // useSelected reads selectedListener, so the index has to be stored first.
                selectedListener = index;
                useSelected();
            };
            list->addChild(std::move(row));
        }
        scroll->setContent(std::move(list));
    }

    lumo::Box* buttons = lumo::addRow(*root, 8);
    buttons->marginLeft = 6;
    // Cancel closes the picker only. A running search goes on, and pollDiscovery still takes its
    // result.
    lumo::addButton(*buttons, "Cancel", [this] {
        if (discoverOverlay) discoverOverlay->close();
    });
    // The stretching empty widget pushes "Use selected" to the right edge.
    lumo::addWidget(*buttons)->flex = 1;
    lumo::addButton(*buttons, "Use selected", [this] { useSelected(); });
    return root;
}

void TunnelEditor::pollDiscovery() {
    if (!discovering || !discovery.valid()) return;
    // A zero timeout only asks whether the result is there, so the UI thread does not block.
    if (discovery.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    try {
        // get() rethrows what the search threw. In that case listeners stays empty, as
        // openDiscoverOverlay left it, and the message takes the place of the list.
        listeners = discovery.get();
    } catch (const std::exception& e) {
        discoverError = std::string("Discovery failed: ") + e.what();
    } catch (...) {
        discoverError = "Discovery failed: unknown error";
    }
    discovery = {};
    discovering = false;
    std::stable_sort(listeners.begin(), listeners.end(),
                     [](const port_discovery::Listener& a, const port_discovery::Listener& b) {
                         const bool la = isLoopbackListener(a);
                         const bool lb = isLoopbackListener(b);
                         if (la != lb) return la;
                         return a.port < b.port;
                     });
    if (discoverOverlay) {
        lumo::Context& ctx = context();
        // Retired, not destroyed: this may run inside a frame that still walks the old rows.
        ctx.clearChildren(*discoverOverlay);
        // The pointer still names the retired root, so it is cleared before the new content goes
        // in.
        discoverOverlay->content = nullptr;
        discoverOverlay->setContent(buildDiscoverContent());
    } else {
        // The form's button still reads "Discovering…"; with no picker to close, nothing else would rebuild it.
        dirty = true;
    }
}

void TunnelEditor::useSelected() {
    // Without a valid choice the form stays as it is and the picker stays open.
    if (selectedListener < 0 || static_cast<size_t>(selectedListener) >= listeners.size()) return;
    const port_discovery::Listener& l = listeners[static_cast<size_t>(selectedListener)];
    const std::string chosenHost = destinationHost(l.address);
    // A name longer than 255 bytes is cut, leaving room for the terminating zero in the 256-byte
    // buffer.
    const size_t n = std::min(chosenHost.size(), sizeof host - 1);
    std::memcpy(host, chosenHost.data(), n);
    host[n] = '\0';
    targetPort = l.port;
    // A listen port already entered is kept: with 9000 in the form, choosing port 5432 changes
    // only the target; with 0, both become 5432.
    if (listenPort == 0) listenPort = l.port;
    // The text fields show their own copy of the text, so changing the form values alone would
    // leave the old input on screen.
    if (hostField) hostField->setText(host);
    if (targetPortField) targetPortField->setText(std::to_string(targetPort));
    if (listenPortField) listenPortField->setText(std::to_string(listenPort));
    if (discoverOverlay) discoverOverlay->close();
}

} // namespace ovrin
