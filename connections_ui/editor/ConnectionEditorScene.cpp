/*
 * Builds the editor's widget tree from the form state, section by section, inside a scrolling body
 * with a fixed title and footer. Widgets hold no lasting data: handlers write each edit straight
 * into the form fields, so the tree can be thrown away and rebuilt without losing input. Handlers
 * whose change adds, removes or relabels widgets also set dirty to request a rebuild, while plain
 * value edits mostly leave the tree alone. Combos work by row number, and where row 0 means none,
 * any or the global setting, the list entries start at row 1.
 */
#include "connections_ui/editor/ConnectionEditor.h"

#include "connections_ui/editor/EditorFields.h"
#include "connections_ui/editor/ValidationHint.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/ColorField.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/text/TextArea.h"
#include "lumo/controls/Icon.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/RadioButton.h"
#include "lumo/ColorText.h"

namespace ovrin {

namespace {

lumo::Box* addRow(lumo::Box* parent, float gap) {
    auto* row = lumo::addBox(*parent);
    row->direction = lumo::Box::Row;
    row->gap = gap;
    row->crossAlign = lumo::Box::Center;
    return row;
}

// The cast is valid because the child handed to addChild was created as a Checkbox on the same
// line. The parent owns it, and the returned pointer is only for setting it up.
lumo::Checkbox* addCheckbox(lumo::Box* parent, const std::string& label, bool checked) {
    return static_cast<lumo::Checkbox*>(parent->addChild(std::make_unique<lumo::Checkbox>(label, checked)));
}

lumo::RadioButton* addRadio(lumo::Box* parent, const std::string& label, bool selected) {
    return static_cast<lumo::RadioButton*>(parent->addChild(std::make_unique<lumo::RadioButton>(label, selected)));
}

// Attaches the handler after the field has been created with its starting color, so onPick is not
// yet in place while that color is set.
lumo::ColorField* addColorField(lumo::Box* parent, lumo::Color color, std::function<void(lumo::Color)> onPick) {
    auto* field = lumo::addColorField(*parent, color);
    field->onChange = std::move(onPick);
    return field;
}

} // namespace

// Returns a new tree and points scrollView and saveButton into it. Both are borrowed pointers that
// last no longer than this tree, so each build must set them again.
std::unique_ptr<lumo::Widget> ConnectionEditor::buildScene() {
    auto root = lumo::makeBox();
    root->gap = 10;
    root->paddingTop = root->paddingBottom = 18;
    auto* title = lumo::addLabel(*root, isEdit ? "Edit Connection" : "New Connection", 1.8f);
    title->marginLeft = 18;

    auto* scroll = lumo::addScrollView(*root);
    scroll->flex = 1;
    scroll->height = 0;  // takes what title and footer leave, however tall the form is
    auto content = lumo::makeBox();
    content->gap = 14;
    content->paddingLeft = content->paddingRight = 18;
    // Taken before the move: handing over the unique_ptr changes the owner but not the object's
    // address, so the section builders can go on filling the box inside the scroll view.
    lumo::Box* body = content.get();
    scroll->setContent(std::move(content));
    // A new scroll view would start at the top. Restoring the remembered offset keeps the user's
    // place when a checkbox or radio button causes a rebuild.
    scroll->scrollY = scrollOffset;
    scrollView = scroll;
    buildBasic(body);
    buildAuth(body);
    buildJumpHost(body);
    buildAdvanced(body);
    buildCursor(body);
    buildPlugins(body);
    buildPortForwards(body);
    buildTestConnection(body);

    auto* footer = lumo::addBox(*root);
    footer->gap = 8;
    footer->marginLeft = footer->marginRight = 18;
    auto hint = std::make_unique<ValidationHint>();
    // The hint calls validate() through this function whenever it asks for messages, so it can
    // follow edits that do not rebuild the scene.
    hint->provider = [this] { return validate(); };
    footer->addChild(std::move(hint));
    if (!saveError.empty()) {
        auto* error = lumo::addParagraph(*footer, saveError, 1.05f);
        error->hasColorOverride = true;
        error->colorOverride = 0xFF6E6EF4;
    }
    auto* buttons = addRow(footer, 8);
    saveButton = lumo::addButton(*buttons, "Save", [this] { save(); });
    // Evaluated for the state at build time, with the same check that feeds the hint, so a form
    // with messages starts with Save disabled.
    saveButton->enabled = validate().empty();
    saveButton->isDefault = true;
    // An empty stretching widget that takes the spare width and pushes Cancel to the far edge of
    // the row.
    lumo::addWidget(*buttons)->flex = 1;
    lumo::addButton(*buttons, "Cancel", [this] { cancel(); });
    return root;
}

void ConnectionEditor::buildBasic(lumo::Box* body) {
    addSectionTitle(body, "Basic");
    boundField(body, "Name", name, "");
    boundField(body, "Hostname", hostname, "");
    portField(body, "Port", port);
    boundField(body, "Username", username, "");
    addFieldLabel(body, "Group");
    std::vector<std::string> options{"None"};
    for (const auto& g : groups) options.push_back(g.name);
    auto* combo = lumo::addCombo(*body, options, groupIndex);
    // Row 0 clears the group and row i stands for groups[i - 1]: picking row 3 stores the id of
    // groups[2]. The id is what identifies the group, since a row number only has meaning for the
    // current list. The bounds check covers a list that has become shorter since the build.
    combo->onChange = [this](int index, const std::string&) {
        groupIndex = index;
        if (index == 0) {
            groupId.reset();
        } else if (index - 1 < static_cast<int>(groups.size())) {
            groupId = groups[index - 1].id;
        }
    };
}

// Shows only the inputs the chosen method needs: 0 takes a key path, 1 a password, 2 both, and 3
// the agent section. Inputs that are hidden keep their contents, so changing the method back and
// forth loses nothing.
void ConnectionEditor::buildAuth(lumo::Box* body) {
    addSectionTitle(body, "Authentication");
    addFieldLabel(body, "Auth Method");
    auto* method = lumo::addCombo(*body, {kAuthLabels[0], kAuthLabels[1], kAuthLabels[2], kAuthLabels[3]}, authMethod);
    method->onChange = [this](int index, const std::string&) {
        authMethod = index;
        dirty = true;
    };
    if (authMethod == 0 || authMethod == 2) {
        addFieldLabel(body, "Key Path");
        auto* row = addRow(body, 8);
        auto* field = lumo::addTextField(*row, formText(keyPath));
        field->flex = 1;
        // Copied on every edit because the next rebuild creates the field again from keyPath. Text
        // left only in the widget would vanish then.
        field->onChange = [this](const std::string& t) { setFormText(keyPath, t); };
        // browseKeyFile changes form state and not the text field, so a rebuild is needed to show
        // the chosen path.
        lumo::addButton(*row, "Browse\u2026", [this] {
            browseKeyFile();
            dirty = true;
        });
    }
    if (authMethod == 1 || authMethod == 2) {
        addFieldLabel(body, "Password");
        auto* row = addRow(body, 6);
        auto* field = lumo::addTextField(*row, formText(password));
        field->flex = 1;
        // Masking is set when the field is created, which is why the eye button flips showPassword
        // and asks for a rebuild.
        field->password = !showPassword;
        field->onChange = [this](const std::string& t) { setFormText(password, t); };
        row->addChild(std::make_unique<IconButton>(showPassword ? Icon::EyeOff : Icon::Eye,
                                                   showPassword ? "Hide password" : "Show password",
                                                   [this] {
                                                       showPassword = !showPassword;
                                                       dirty = true;
                                                   },
                                                   30, 28));
        auto* save = addCheckbox(body, "Save password (stored encrypted)", savePassword);
        save->onChange = [this](bool on) { savePassword = on; };
    }
    if (authMethod == 3) buildAgent(body);
}

// Draws the agent choice once detection has finished. Source numbers are positions: 0 is
// auto-detect, 1 to n are the detected agents and n + 1 is the custom socket. With two agents
// found, 1 and 2 select them and 3 is custom, so the number for custom shifts with the number of
// agents.
void ConnectionEditor::buildAgent(lumo::Box* body) {
    if (!agentDetectionDone()) {
        addFieldLabel(body, "Detecting agents\u2026");
        return;
    }
    // Must come after the detection check and before the radio buttons, which read agentSource to
    // decide which of them is selected.
    resolveAgentSource();
    const auto& candidates = agentCandidates();
    const int n = static_cast<int>(candidates.size());
    addFieldLabel(body, "Agent source");
    // Each button keeps its own copy of index, as the loop variable is gone by the time it is
    // clicked. Choosing a source reloads the identities, since they belong to the agent behind the
    // selected socket.
    auto radio = [this](lumo::Box* parent, const std::string& label, int index) {
        auto* r = addRadio(parent, label, agentSource == index);
        r->onSelect = [this, index] {
            agentSource = index;
            reloadAgentIdentities();
            dirty = true;
        };
        return r;
    };
    radio(body, "Auto-detect (use first available)", 0);
    if (n == 0) addFieldLabel(body, "(no agents auto-detected \u2014 pick Custom to type a path)", 1.0f);
    for (int i = 0; i < n; ++i) radio(body, candidates[i].label, i + 1)->tooltip = candidates[i].path;
    radio(body, "Custom agent socket\u2026", n + 1);
    if (agentSource == n + 1) {
        auto* field = lumo::addTextField(*body, formText(customAgentSocket));
        field->placeholder = "/path/to/agent.sock";
        field->onChange = [this](const std::string& t) {
            setFormText(customAgentSocket, t);
            reloadAgentIdentities();
        };
        if (services_.validateAgentSocket) {
            const std::string problem = services_.validateAgentSocket(formText(customAgentSocket));
            if (!problem.empty()) {
                auto* p = lumo::addParagraph(*body, problem, 1.0f);
                p->hasColorOverride = true;
                p->colorOverride = 0xFF3C8CE2;
            }
        }
    }
    lumo::addButton(*body, "Refresh detected agents", [this] {
        // Read before detection restarts, because agentSource is only a position in the present
        // candidate list and could mean another agent in the next one. The path is kept in
        // customAgentSocket, and clearing agentSourceResolved lets the source be worked out again
        // against the new list.
        const std::string socket = currentAgentSocket();
        if (services_.invalidateAgentIdentities) services_.invalidateAgentIdentities(socket);
        setFormText(customAgentSocket, socket);
        agentSourceResolved = false;
        startAgentDetection();
        dirty = true;
    });
    addFieldLabel(body, "Identity");
    auto* row = addRow(body, 8);
    std::vector<std::string> options{"Any (try all)"};
    for (const auto& id : agentIdentities) {
        std::string text = id.comment.empty() ? "(no comment)" : id.comment;
        // A short piece of the fingerprint tells apart keys with equal or missing comments. substr
        // accepts fingerprints shorter than 16 characters and returns them whole.
        if (!id.fingerprint.empty()) text += "  [" + id.fingerprint.substr(0, 16) + "]";
        options.push_back(text);
    }
    auto* combo = lumo::addCombo(*row, options, agentIdentityIndex);
    combo->flex = 1;
    combo->onChange = [this](int index, const std::string&) {
        selectAgentIdentity(index);
    };
    lumo::addButton(*row, "Refresh", [this] {
        // The cached identities are dropped before the reload, so that the reload does not simply
        // return them again.
        if (services_.invalidateAgentIdentities) services_.invalidateAgentIdentities(currentAgentSocket());
        reloadAgentIdentities();
        dirty = true;
    });
}

void ConnectionEditor::buildJumpHost(lumo::Box* body) {
    addSectionTitle(body, "Jump Host");
    auto* enable = addCheckbox(body, "Enable Jump Host", jumpEnabled);
    enable->onChange = [this](bool on) {
        jumpEnabled = on;
        dirty = true;
    };
    if (!jumpEnabled) return;
    auto* modes = addRow(body, 14);
    for (int mode : {0, 1}) {
        auto* r = addRadio(modes, mode == 0 ? "Saved Connection" : "Custom", jumpMode == mode);
        r->onSelect = [this, mode] {
            jumpMode = mode;
            dirty = true;
        };
    }
    if (jumpMode == 1) {
        boundField(body, "Jump Host (user@host:port)", jumpHostRaw, "user@host:port");
        return;
    }
    addFieldLabel(body, "Jump Connection");
    std::vector<std::string> options{"Select\u2026"};
    // Maps combo rows to indexes in profiles, which differ once the edited profile is left out.
    // With profiles A, B, C and B being edited, the rows are Select, A, C and positions is -1, 0,
    // 2. Picking row 2 yields profiles[2], which is C, and a jumpProfileIndex of 3.
    std::vector<int> positions{-1};
    int selected = 0;
    for (size_t i = 0; i < profiles.size(); ++i) {
        // A connection cannot be its own jump host. A new connection has no saved entry to leave
        // out, hence the isEdit test.
        if (isEdit && profiles[i].id == editId) continue;
        // Must run before the push_back: the current size of options is the row this profile is
        // about to take. If no profile matches, row 0 stays selected.
        if (jumpHostId && profiles[i].id == *jumpHostId) selected = static_cast<int>(options.size());
        options.push_back(profiles[i].name);
        positions.push_back(static_cast<int>(i));
    }
    auto* combo = lumo::addCombo(*body, options, selected);
    // positions is captured by copy because the local vector is gone when the handler runs. Row 0,
    // or a row outside the map, clears the jump host, which also keeps the -1 entry from being
    // used as an index.
    combo->onChange = [this, positions](int index, const std::string&) {
        if (index <= 0 || index >= static_cast<int>(positions.size())) {
            jumpProfileIndex = 0;
            jumpHostId.reset();
        } else {
            jumpProfileIndex = positions[index] + 1;
            jumpHostId = profiles[positions[index]].id;
        }
    };
}

void ConnectionEditor::buildCursor(lumo::Box* body) {
    addSectionTitle(body, "Cursor & Colors");
    addFieldLabel(body, "Cursor Shape");
    // The form stores the shape as text, so its row is looked up here. Text that matches no entry
    // falls back to row 0, Use Global. kCursorShapes and kCursorLabels must keep the same order,
    // as the handler turns the row back into text by position.
    int shape = 0;
    for (int i = 0; i < 4; ++i) {
        if (cursorShape == kCursorShapes[i]) shape = i;
    }
    auto* shapes = lumo::addCombo(*body, {kCursorLabels[0], kCursorLabels[1], kCursorLabels[2], kCursorLabels[3]}, shape);
    shapes->onChange = [this](int index, const std::string&) {
        cursorShape = kCursorShapes[index];
    };
    auto* row = addRow(body, 10);
    auto* custom = addCheckbox(row, "Custom Cursor Color", customCursorColor);
    custom->onChange = [this](bool on) {
        customCursorColor = on;
        dirty = true;
    };
    if (customCursorColor) {
        // The color is kept as hex text in the form and converted on the way in and out of the
        // picker. Unticking the box hides the picker but leaves the text, so ticking it again
        // brings back the earlier color.
        addColorField(row, lumo::parseHexColor(cursorColor), [this](lumo::Color c) { cursorColor = lumo::colorToHex(c); });
    }
    addFieldLabel(body, "Hide Cursor Unfocused");
    auto* hide = lumo::addCombo(*body, {"Use Global", "On", "Off"}, hideCursorMode);
    hide->onChange = [this](int index, const std::string&) {
        hideCursorMode = index;
    };
    addFieldLabel(body, "Terminal Colors");
    std::vector<std::string> schemes{"Use Global"};
    for (const auto& s : colorSchemes) schemes.push_back(s.name);
    auto* colors = lumo::addCombo(*body, schemes, colorSchemeIndex);
    colors->onChange = [this](int index, const std::string&) {
        colorSchemeIndex = index;
    };
}

// Always draws the toggle but adds the fields only when expanded. Collapsing removes widgets, not
// values, so what was entered here remains part of the form.
void ConnectionEditor::buildAdvanced(lumo::Box* body) {
    auto* toggle = lumo::addButton(*body, advancedExpanded ? "\u25BE Advanced" : "\u25B8 Advanced", [this] {
        advancedExpanded = !advancedExpanded;
        dirty = true;
    });
    toggle->textScale = 1.5f;
    if (!advancedExpanded) return;
    boundField(body, "Default Directory", defaultDir, "");
    boundField(body, "Startup Command", startupCmd, "");
    addFieldLabel(body, "Notes");
    auto notesArea = std::make_unique<lumo::TextArea>(formText(notes));
    notesArea->rows = 4;
    auto* notesField = static_cast<lumo::TextArea*>(body->addChild(std::move(notesArea)));
    notesField->onChange = [this](const std::string& t) { setFormText(notes, t); };
    auto* row = addRow(body, 10);
    auto* override = addCheckbox(row, "Color Override", colorOverrideEnabled);
    override->onChange = [this](bool on) {
        colorOverrideEnabled = on;
        dirty = true;
    };
    if (colorOverrideEnabled) {
        // Points at the member array, so the picker's handler can write to it after this method
        // returns, for as long as the editor exists.
        float* rgb = colorOverride;
        // Packs the three channels with red in the low byte and full alpha. The casts truncate:
        // 0.5 * 255 is 127.5, stored as 7F, so the default gray becomes 0xFF7F7F7F. Channels must
        // lie between 0 and 1, because nothing here clamps them and a larger value would spill
        // into the next byte.
        const lumo::Color shown = 0xFF000000u | static_cast<lumo::Color>(rgb[0] * 255) |
                                  (static_cast<lumo::Color>(rgb[1] * 255) << 8) |
                                  (static_cast<lumo::Color>(rgb[2] * 255) << 16);
        addColorField(row, shown, [rgb](lumo::Color c) {
            // Reverses the packing and ignores alpha. A byte of 7F comes back as about 0.498, so a
            // color that passes through the picker may differ slightly from the float it began as.
            rgb[0] = (c & 0xFF) / 255.0f;
            rgb[1] = ((c >> 8) & 0xFF) / 255.0f;
            rgb[2] = ((c >> 16) & 0xFF) / 255.0f;
        });
    }
    auto* vpn = addCheckbox(body, "Require VPN connection", requireVpn);
    vpn->tooltip = "When enabled, Ovrin refuses to connect if no VPN is detected.";
    vpn->onChange = [this](bool on) { requireVpn = on; };
}

void ConnectionEditor::buildPlugins(lumo::Box* body) {
    // Without plugins the variables are hidden as well, though pluginVars itself is left
    // untouched.
    if (plugins.empty()) return;
    addSectionTitle(body, "Plugins");
    auto* intro = lumo::addParagraph(*body, "Override per-plugin enable + add host-specific variables.", 1.0f);
    intro->colorKey = "textDim";
    // Gives every plugin a state at the same index. Existing choices are kept and added entries
    // start at 0, which is Inherit. The loop below indexes both vectors with i and depends on
    // this.
    pluginStates.resize(plugins.size(), 0);
    for (size_t i = 0; i < plugins.size(); ++i) {
        auto* row = addRow(body, 8);
        lumo::addLabel(*row, plugins[i].name, 1.1f)->flex = 1;
        auto* combo = lumo::addCombo(*row, {"Inherit", "On", "Off"}, pluginStates[i]);
        combo->width = 120;
        combo->onChange = [this, i](int index, const std::string&) {
            // The vector may have been resized since the row was built, so the index is checked
            // again when the handler runs.
            if (i < pluginStates.size()) pluginStates[i] = index;
        };
    }
    addFieldLabel(body, "Variables (reach plugins as cfg._vars.<name>)", 1.05f);
    for (size_t i = 0; i < pluginVars.size(); ++i) {
        auto* row = addRow(body, 6);
        auto* nameField = lumo::addTextField(*row, formText(pluginVars[i].name));
        nameField->placeholder = "name";
        nameField->width = 150;
        // Captures the index and not a reference, since adding a variable can reallocate
        // pluginVars and erasing one moves the later entries.
        nameField->onChange = [this, i](const std::string& t) {
            if (i < pluginVars.size()) setFormText(pluginVars[i].name, t);
        };
        auto* valueField = lumo::addTextField(*row, formText(pluginVars[i].value));
        valueField->placeholder = "value";
        valueField->flex = 1;
        valueField->onChange = [this, i](const std::string& t) {
            if (i < pluginVars.size()) setFormText(pluginVars[i].value, t);
        };
        lumo::addButton(*row, "\u2715", [this, i] {
            // Later variables move down by one: erasing index 1 of three puts the old index 2 at
            // 1. The existing rows still carry their old indexes, so the rebuild that follows is
            // needed to pair rows and variables again.
            if (i < pluginVars.size()) pluginVars.erase(pluginVars.begin() + static_cast<long>(i));
            dirty = true;
        });
    }
    lumo::addButton(*body, "+ Add variable", [this] {
        pluginVars.emplace_back();
        dirty = true;
    });
}

// Shows one of four rows according to testState(). The test itself runs on a worker, so these
// handlers only start or abandon it, and the outcome appears when a later build reads the new
// state.
void ConnectionEditor::buildTestConnection(lumo::Box* body) {
    auto* row = addRow(body, 8);
    switch (testState()) {
    case 1: {
        // A disabled button serves as the progress text, and as it cannot be pressed it needs no
        // handler.
        lumo::addButton(*row, "Testing\u2026", nullptr)->enabled = false;
        lumo::addButton(*row, "Cancel", [this] { stopTest(); });
        break;
    }
    case 2: {
        auto* ok = lumo::addLabel(*row, "\u2713 Connection successful", 1.1f);
        ok->hasColorOverride = true;
        ok->colorOverride = 0xFF50C850;
        lumo::addButton(*row, "Retry", [this] { startTest(); });
        break;
    }
    case 3: {
        // A failure can be a long sentence: it wraps across the form's width, and Retry follows below it, where
        // no length of message can push it out of reach.
        row->direction = lumo::Box::Column;
        // Changes the alignment that addRow set: in a column, centering would apply across the
        // width, and the message and button should start at the left edge.
        row->crossAlign = lumo::Box::Start;
        auto* failed = lumo::addParagraph(*row, "Connection failed: " + testError(), 1.05f);
        failed->hasColorOverride = true;
        failed->colorOverride = 0xFF6E6EF4;
        lumo::addButton(*row, "Retry", [this] { startTest(); });
        break;
    }
    // Covers the idle state 0, in which no result is on display.
    default:
        lumo::addButton(*row, "Test Connection", [this] { startTest(); });
        break;
    }
}

} // namespace ovrin
