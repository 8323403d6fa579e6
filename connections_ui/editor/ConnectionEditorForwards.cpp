/*
 * Lists a saved connection's port forwards as editor rows and edits one at a time through an
 * inline form. The rows are drawn from the portForwards list, while the form works on the separate
 * forwardForm fields, so nothing typed reaches the list until saveForwardForm has validated and
 * stored it. Each change goes to the store at once, through a service hook when one is set and
 * otherwise through the database, and does not wait for the connection's own Save. The list is
 * then changed in memory rather than read again. Handlers that alter what is shown set dirty so
 * the scene is built anew.
 */
#include "connections_ui/editor/ConnectionEditor.h"

#include "connections/ConnectionDb.h"
#include "connections_ui/editor/EditorFields.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/RadioButton.h"

#include <cstdio>

namespace ovrin {

namespace {

// Index 0, and any index other than 1 or 2, becomes Local. resetForwardForm holds the inverse
// mapping and buildForwardForm orders its radio labels the same way, so all three must change
// together.
PortForwardType typeFromIndex(int index) {
    return index == 1 ? PortForwardType::Remote : index == 2 ? PortForwardType::Dynamic : PortForwardType::Local;
}

// "Local 8080 → db1:5432  [prod]", "Remote :9000 → localhost:3000", "SOCKS5 :1080".
std::string describeForward(const PortForwardDef& f) {
    char buf[160];
    switch (f.type) {
    case PortForwardType::Remote:
        std::snprintf(buf, sizeof buf, "Remote :%d \u2192 %s:%d", f.localPort, f.remoteHost.c_str(), f.remotePort);
        break;
    case PortForwardType::Dynamic:
        std::snprintf(buf, sizeof buf, "SOCKS5 :%d", f.localPort);
        break;
    default:
        std::snprintf(buf, sizeof buf, "Local %d \u2192 %s:%d", f.localPort, f.remoteHost.c_str(), f.remotePort);
        break;
    }
    // The buffer holds at most 159 bytes plus the terminator, so a very long host is shortened and
    // can take the port with it. The label is added afterwards and is therefore not subject to
    // that limit.
    std::string text = cutUtf8(buf, 159);
    if (!f.label.empty()) text += "  [" + f.label + "]";
    return text;
}

} // namespace

// Makes the file-local formatter callable from outside, so other callers get the same wording as
// the rows here.
std::string describePortForward(const PortForwardDef& f) { return describeForward(f); }

// Fills the form either with defaults (null) or with a copy of an existing forward, and drops any
// earlier error in both cases. Because the values are copied, the pointer need not outlive the
// call. An id of 0 marks the form as creating a new forward. Opening the form is left to the
// caller.
void ConnectionEditor::resetForwardForm(const PortForwardDef* f) {
    forwardFormError.clear();
    if (!f) {
        forwardFormId = 0;
        forwardFormType = 0;
        forwardFormLocalPort = 0;
        setFormText(forwardFormHost, "localhost");
        forwardFormRemotePort = 0;
        forwardFormLabel[0] = '\0';
        forwardFormAutoStart = false;
        return;
    }
    forwardFormId = f->id;
    forwardFormType = f->type == PortForwardType::Remote ? 1 : f->type == PortForwardType::Dynamic ? 2 : 0;
    forwardFormLocalPort = f->localPort;
    setFormText(forwardFormHost, f->remoteHost);
    forwardFormRemotePort = f->remotePort;
    setFormText(forwardFormLabel, f->label);
    forwardFormAutoStart = f->autoStart;
}

// Builds a definition from the form, checks it, stores it and only then updates the list and
// closes the form. Any early return or caught exception leaves the form open with its values
// intact and a message in forwardFormError.
void ConnectionEditor::saveForwardForm() {
    forwardFormError.clear();
    PortForwardDef f;
    f.id = forwardFormId;
    f.connectionId = editId;
    f.type = typeFromIndex(forwardFormType);
    f.localHost = "localhost";
    f.localPort = forwardFormLocalPort;
    // A dynamic forward has no fixed target, so the remote fields keep their defaults even if the
    // form still holds a host and port from another type.
    if (f.type != PortForwardType::Dynamic) {
        f.remoteHost = formText(forwardFormHost);
        f.remotePort = forwardFormRemotePort;
    }
    f.label = formText(forwardFormLabel);
    f.autoStart = forwardFormAutoStart;
    const bool remote = f.type == PortForwardType::Remote;
    if (f.localPort < 1 || f.localPort > 65535) {
        // For a remote forward localPort holds the port the server listens on, and remoteHost and
        // remotePort name the target on the local side. The messages follow the labels the user
        // sees, not the field names.
        forwardFormError = remote ? "Remote listen port must be 1-65535." : "Local port must be 1-65535.";
        return;
    }
    if (f.type != PortForwardType::Dynamic && f.remoteHost.empty()) {
        forwardFormError = remote ? "Local forward host is required." : "Remote host is required.";
        return;
    }
    if (f.type != PortForwardType::Dynamic && (f.remotePort < 1 || f.remotePort > 65535)) {
        forwardFormError = remote ? "Local forward port must be 1-65535." : "Remote port must be 1-65535.";
        return;
    }
    try {
        if (services_.saveForward) {
            // The id comes back from the store, so a new forward can enter the list under its real
            // id and later be edited or deleted by it.
            f.id = services_.saveForward(f);
        } else if (f.id == 0) {
            f.id = db->createPortForward(f);
        } else {
            db->updatePortForward(f);
        }
        // Tests the form's id and not f.id, which the store may have just replaced: a new forward
        // starts with 0 here but may already carry, say, 17 in f.id.
        if (forwardFormId <= 0) {
            portForwards.push_back(f);
        } else {
            for (auto& existing : portForwards) {
                if (existing.id == f.id) existing = f;
            }
        }
        forwardFormOpen = false;
    } catch (const std::exception& e) {
        forwardFormError = std::string("Could not save: ") + e.what();
    }
}

// Reads the forwards once and serves later builds from memory. The flag is set after the query, so
// an exception from it leaves the next call free to try again.
void ConnectionEditor::loadForwardsIfNeeded() {
    if (forwardsLoaded || !isEdit) return;
    portForwards = db->portForwardsFor(editId);
    forwardsLoaded = true;
}

// Removes the forward from the store first, so an exception there leaves the row in the list.
void ConnectionEditor::deleteForward(int id) {
    if (services_.deleteForward) {
        services_.deleteForward(id);
    } else {
        db->deletePortForward(id);
    }
    std::erase_if(portForwards, [id](const PortForwardDef& f) { return f.id == id; });
    // If the open form was editing this forward, it closes too, since saving it would otherwise
    // refer to a deleted id.
    if (forwardFormId == id) forwardFormOpen = false;
}

// Writes the complete stored definition back with just this flag changed. Unsaved values in an
// open form are not involved, and an unknown id does nothing.
void ConnectionEditor::setForwardAutoStart(int id, bool on) {
    for (auto& f : portForwards) {
        if (f.id != id) continue;
        f.autoStart = on;
        if (services_.saveForward) {
            services_.saveForward(f);
        } else {
            db->updatePortForward(f);
        }
        return;
    }
}

void ConnectionEditor::buildPortForwards(lumo::Box* body) {
    addSectionTitle(body, "Port Forwards");
    // A forward is stored with its connection's id, which a new connection does not have yet.
    if (!isEdit) {
        addFieldLabel(body, "Save the connection first to add port forwards.", 1.0f);
        return;
    }
    loadForwardsIfNeeded();
    if (portForwards.empty()) addFieldLabel(body, "No port forwards saved for this connection.", 1.0f);
    for (const auto& f : portForwards) {
        auto* row = lumo::addBox(*body);
        row->direction = lumo::Box::Row;
        row->gap = 8;
        row->crossAlign = lumo::Box::Center;
        lumo::addLabel(*row, describeForward(f), 1.05f)->flex = 1;
        auto* autoBox = static_cast<lumo::Checkbox*>(row->addChild(std::make_unique<lumo::Checkbox>("auto", f.autoStart)));
        autoBox->tooltip = "Open this tunnel automatically when the SSH session connects.";
        // The handlers keep the id rather than a reference to f, because adding or erasing
        // forwards can move or destroy the list's elements before the handler runs.
        const int id = f.id;
        autoBox->onChange = [this, id](bool on) { setForwardAutoStart(id, on); };
        lumo::addButton(*row, "\u22EF", [this, id] {
            for (const auto& existing : portForwards) {
                if (existing.id == id) {
                    resetForwardForm(&existing);
                    forwardFormOpen = true;
                    break;
                }
            }
            dirty = true;
        });
        lumo::addButton(*row, "\u2715", [this, id] {
            deleteForward(id);
            dirty = true;
        });
    }
    // The caption is fixed when the scene is built, while the handler checks the flag at the
    // click. Cancel only hides the form; the next opening resets its fields.
    lumo::addButton(*body, forwardFormOpen ? "Cancel" : "+ Add forward", [this] {
        if (forwardFormOpen) {
            forwardFormOpen = false;
        } else {
            resetForwardForm(nullptr);
            forwardFormOpen = true;
        }
        dirty = true;
    });
    if (forwardFormOpen) buildForwardForm(body);
}

void ConnectionEditor::buildForwardForm(lumo::Box* body) {
    auto* form = lumo::addBox(*body);
    form->gap = 8;
    form->setPadding(10);
    form->marginLeft = 8;
    auto* heading = lumo::addLabel(*form, forwardFormId > 0 ? "Editing forward" : "New forward", 1.05f);
    heading->colorKey = "textDim";
    auto* types = lumo::addBox(*form);
    types->direction = lumo::Box::Row;
    types->gap = 12;
    types->crossAlign = lumo::Box::Center;
    const char* typeLabels[3] = {"Local (-L)", "Remote (-R)", "Dynamic (-D)"};
    for (int t = 0; t < 3; ++t) {
        auto* radio = static_cast<lumo::RadioButton*>(
            types->addChild(std::make_unique<lumo::RadioButton>(typeLabels[t], forwardFormType == t)));
        // The type decides which fields exist and how they are labelled, so a change needs a
        // rebuild.
        radio->onSelect = [this, t] {
            forwardFormType = t;
            dirty = true;
        };
    }
    const bool remote = forwardFormType == 1;
    portField(form, remote ? "Remote Listen Port" : "Local Port", forwardFormLocalPort);
    // Hidden target fields keep their values, so switching to Dynamic and back does not lose the
    // host or port.
    if (forwardFormType != 2) {
        boundField(form, remote ? "Local Forward Host" : "Remote Host", forwardFormHost, "");
        portField(form, remote ? "Local Forward Port" : "Remote Port", forwardFormRemotePort);
    }
    boundField(form, "Label", forwardFormLabel, "");
    auto* autoStart = static_cast<lumo::Checkbox*>(
        form->addChild(std::make_unique<lumo::Checkbox>("Open automatically on SSH connect", forwardFormAutoStart)));
    autoStart->onChange = [this](bool on) { forwardFormAutoStart = on; };
    if (!forwardFormError.empty()) {
        auto* error = lumo::addParagraph(*form, forwardFormError, 1.0f);
        error->hasColorOverride = true;
        // Colors are packed with red in the lowest byte and alpha in the highest, as buildAdvanced
        // does it: 0xFF4747F4 is red F4, green 47, blue 47, opaque.
        error->colorOverride = 0xFF4747F4;
    }
    lumo::addButton(*form, forwardFormId > 0 ? "Save changes" : "Save forward", [this] {
        saveForwardForm();
        dirty = true;
    });
}

} // namespace ovrin
