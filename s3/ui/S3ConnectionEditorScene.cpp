/*
 * Builds the editor's widget tree from its state: a title, a scroll area with either the list or
 * the form, the test message and a row of buttons. Field callbacks write straight into
 * formConnection and secretKey, while most buttons call the editor's actions. A callback asks for
 * a rebuild only where other widgets depend on the value, such as the color field or the TLS
 * warning. The callbacks hold the editor or references to its members, so the tree must not
 * outlive it. Each build makes new widgets, so the scroll offset is kept in the editor.
 */
#include "s3/ui/S3ConnectionEditor.h"

#include "connections/ConnectionDb.h"
#include "lumo/Box.h"
#include "lumo/Color.h"
#include "lumo/ColorText.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/ColorField.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/text/TextField.h"
#include "s3/ui/S3EditorTexts.h"

namespace ovrin {

namespace {

// Warnings that do not block Save stand out in amber whatever the theme.
constexpr lumo::Color kWarningColor = lumo::rgba(0xFF, 0xC8, 0x50);
constexpr const char* kDangerColorKey = "error";
// Given to a connection when its box is ticked. The next build reads it back with parseHexColor,
// so it has to stay in a form that function accepts.
constexpr const char* kDefaultTabColor = "#4F9DDE";

lumo::Paragraph* addColoredParagraph(lumo::Widget& parent, const std::string& text, float scale, const char* key) {
    lumo::Paragraph* p = lumo::addParagraph(parent, text, scale);
    p->colorKey = key;
    return p;
}

// The field starts with the target's text and writes each change back at once. The target is
// captured by reference and must outlive the field, which holds for the editor members passed
// here. The callback does not set dirty, so hints and warnings are worked out again at the next
// build, not on each key press.
lumo::TextField* addBoundField(lumo::Box& form, std::string& target, const char* placeholder) {
    lumo::TextField* field = lumo::addTextField(form, target);
    field->placeholder = placeholder;
    field->onChange = [&target](const std::string& text) { target = text; };
    return field;
}

lumo::Checkbox* addCheckbox(lumo::Widget& parent, const std::string& label, bool checked) {
    return static_cast<lumo::Checkbox*>(parent.addChild(std::make_unique<lumo::Checkbox>(label, checked)));
}

// The list position for a stored style. Anything other than "path" or "virtual", "auto" and an
// empty value included, shows as 0, Automatic. The numbers must match the order of the choices in
// addAddressingField.
int addressingIndex(const std::string& style) {
    if (style == "path") return 1;
    if (style == "virtual") return 2;
    return 0;
}

} // namespace

std::unique_ptr<lumo::Widget> S3ConnectionEditor::buildScene() {
    auto root = lumo::makeBox();
    root->gap = 10;
    root->paddingTop = root->paddingBottom = 22;
    const char* title = !formMode ? "Object Storage Connections"
                        : isNew   ? "New Object Storage Connection"
                                  : "Edit Object Storage Connection";
    lumo::addLabel(*root, title, 1.7f)->marginLeft = 22;

    // The saved offset belongs to the view built last. Going from a list scrolled to 300 into the
    // form starts at 0, while a rebuild of the same view returns to where the user was.
    if (formMode != scrollOffsetIsForm) {
        scrollOffset = 0;
        scrollOffsetIsForm = formMode;
    }
    lumo::ScrollView* scroll = lumo::addScrollView(*root);
    scroll->flex = 1;
    scroll->height = 0;  // takes what the title and the buttons leave
    scroll->setContent(formMode ? buildForm() : buildList());
    scroll->scrollY = scrollOffset;
    // Points into the tree returned here and is replaced at each build; update reads the scroll
    // position through it.
    scrollView = scroll;

    if (formMode && !testMessage.empty()) {
        // A running test is looked at first: runTest has already set testOk to false, which would
        // otherwise show the waiting message in the error color.
        const char* key = testing ? "textDim" : testOk ? "success" : kDangerColorKey;
        addColoredParagraph(*root, testMessage, 1.1f, key)->marginLeft = 22;
    }
    addButtons(*root);
    return root;
}

void S3ConnectionEditor::addButtons(lumo::Box& root) {
    lumo::Box* row = lumo::addRow(root, 8);
    row->marginLeft = row->marginRight = 22;
    if (!formMode) {
        lumo::addButton(*row, "New Connection\u2026", [this] { startNew(); });
        lumo::addWidget(*row)->flex = 1;
        lumo::addButton(*row, "Close", [this] { open = false; });
        return;
    }
    lumo::addButton(*row, "Save", [this] { save(); });
    lumo::addButton(*row, "Cancel", [this] { cancelForm(); });
    if (!formError.empty()) addColoredParagraph(*row, formError, 1.1f, kDangerColorKey)->flex = 1;
    // Without an error this empty widget takes the spare width and keeps the test button at the
    // right. With one, the paragraph takes that width and the spacer gives up its share.
    lumo::addWidget(*row)->flex = formError.empty() ? 1.0f : 0.0f;
    lumo::addButton(*row, "Test Connection", [this] { runTest(); })->enabled = !testing;
}

std::unique_ptr<lumo::Widget> S3ConnectionEditor::buildList() {
    auto list = lumo::makeBox();
    list->gap = 10;
    list->paddingLeft = list->paddingRight = 22;
    if (connections.empty()) {
        addColoredParagraph(*list,
                            "No connections yet. Add one to browse an S3-compatible store: AWS S3, Linode, "
                            "DigitalOcean Spaces, Backblaze B2, Cloudflare R2, MinIO and others.",
                            1.2f, "textDim");
        return list;
    }
    for (const S3ConnectionDef& connection : connections) addListEntry(*list, connection);
    return list;
}

void S3ConnectionEditor::addListEntry(lumo::Box& list, const S3ConnectionDef& c) {
    lumo::Box* entry = lumo::addBox(list);
    entry->gap = 2;
    lumo::Box* line = lumo::addRow(*entry, 8);
    lumo::addLabel(*line, c.name, 1.3f)->flex = 1;
    // The callbacks keep the id, not a reference to c, because refreshList replaces the vector
    // that c lives in.
    const int id = c.id;
    lumo::addButton(*line, "Open", [this, id] { openConnection(id); });
    auto addIcon = [line](Icon icon, const char* tip, std::function<void()> action) {
        line->addChild(std::make_unique<IconButton>(icon, tip, std::move(action), 30.0f, 26.0f));
    };
    addIcon(Icon::Pencil, "Edit this connection", [this, id] { editConnection(id); });
    addIcon(Icon::Copy, "Duplicate this connection", [this, id] { duplicateConnection(id); });
    addIcon(Icon::Trash, "Delete this connection", [this, id] { deleteConnection(id); });

    std::string details = endpointDisplay(c.endpointUrl) + " \u00b7 " + c.region;
    if (!c.defaultBucket.empty()) details += " \u00b7 " + c.defaultBucket;
    if (startsWithHttpScheme(c)) details += " \u00b7 not encrypted";
    lumo::addLabel(*entry, details, 1.1f)->colorKey = "textDim";
}

void S3ConnectionEditor::addFieldLabel(lumo::Box& form, const std::string& text, bool first) {
    lumo::Label* label = lumo::addLabel(form, text, 1.2f);
    if (!first) label->marginTop = 8;
}

void S3ConnectionEditor::addFieldIssue(lumo::Box& form, const std::string& field) {
    // Nothing shows until a Save or Test has been refused, so a new form does not open full of
    // errors. After that the field gets its first blocking message from the last attempt.
    if (!showIssues) return;
    for (const FormIssue& issue : issues) {
        if (issue.blocking && issue.field == field) {
            addColoredParagraph(form, issue.message, 1.1f, kDangerColorKey);
            return;
        }
    }
}

void S3ConnectionEditor::addHint(lumo::Box& form, const std::string& text) {
    addColoredParagraph(form, text, 1.05f, "textDim");
}

void S3ConnectionEditor::addWarning(lumo::Box& form, const std::string& field) {
    const std::string warning = warningFor(field);
    if (warning.empty()) return;
    lumo::Paragraph* p = lumo::addParagraph(form, warning, 1.1f);
    p->colorOverride = kWarningColor;
    p->hasColorOverride = true;
}

// The names passed to addFieldIssue and addWarning must equal the ones validateS3Connection writes
// into FormIssue::field. A name that matches no finding shows nothing, so a mistyped one goes
// unnoticed.
std::unique_ptr<lumo::Widget> S3ConnectionEditor::buildForm() {
    auto owned = lumo::makeBox();
    lumo::Box& form = *owned;
    form.gap = 6;
    form.paddingLeft = form.paddingRight = 22;

    addFieldLabel(form, "Name", true);
    addBoundField(form, formConnection.name, "Release bucket");
    addFieldIssue(form, "name");

    addFieldLabel(form, "Provider");
    // Custom comes first so that a position in this list is the preset's number, as applyPreset
    // expects.
    std::vector<std::string> providers{"Custom"};
    for (const S3ProviderPreset& preset : s3ProviderPresets()) providers.emplace_back(preset.label);
    lumo::addCombo(form, std::move(providers), presetIndex)->onChange = [this](int index, const std::string&) {
        applyPreset(index);
    };

    addFieldLabel(form, "Endpoint URL");
    addBoundField(form, formConnection.endpointUrl, "https://s3.example.com");
    addFieldIssue(form, "endpointUrl");
    if (std::string hint = presetPlaceholderHint(presetIndex, formConnection.endpointUrl); !hint.empty())
        addHint(form, hint);
    addWarning(form, "endpointUrl");

    addFieldLabel(form, "Region");
    addBoundField(form, formConnection.region, "");
    addFieldIssue(form, "region");

    addFieldLabel(form, "Access key");
    addBoundField(form, formConnection.accessKeyId, "");
    addFieldIssue(form, "accessKeyId");

    addSecretField(form);

    addFieldLabel(form, "Default bucket");
    addBoundField(form, formConnection.defaultBucket, "optional");
    addHint(form, "Opened first. Required for a key that is limited to one bucket, which cannot list all buckets.");

    addGroupField(form);
    addColorRow(form);
    addAddressingField(form);
    addSecurityFields(form);
    return owned;
}

void S3ConnectionEditor::addSecretField(lumo::Box& form) {
    addFieldLabel(form, "Secret key");
    lumo::TextField* field = lumo::addTextField(form, secretKey);
    field->password = true;
    // A stored secret is not loaded into the field, so an empty field alone cannot tell "keep it"
    // from "cleared". secretEdited records that the user typed here.
    field->onChange = [this](const std::string& text) {
        secretKey = text;
        secretEdited = true;
    };
    addHint(form, s3SecretHint(isNew, !formConnection.credentialRef.empty(), secretEdited));
}

void S3ConnectionEditor::addGroupField(lumo::Box& form) {
    addFieldLabel(form, "Group");
    std::vector<ConnectionGroup> groups = db->allGroups();
    std::vector<std::string> names{"No group"};
    int selected = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        names.push_back(groups[i].name);
        if (groups[i].id == formConnection.groupId) selected = static_cast<int>(i) + 1;
    }
    // Row 0 is "No group" and row 3 is groups[2]. The callback keeps its own copy of the groups,
    // so a row still means the name shown if the database changes meanwhile. A stored group that
    // is not found shows as row 0, but groupId changes only when the user picks a row.
    lumo::addCombo(form, std::move(names), selected)->onChange = [this, groups](int index, const std::string&) {
        const bool inList = index >= 1 && index <= static_cast<int>(groups.size());
        formConnection.groupId = inList ? groups[static_cast<size_t>(index - 1)].id : 0;
    };
}

void S3ConnectionEditor::addColorRow(lumo::Box& form) {
    lumo::Box* row = lumo::addRow(form, 10);
    row->marginTop = 10;
    // An empty color means no tab color, so the box needs no flag of its own. Unticking discards
    // the chosen color, and ticking again starts from the default. The rebuild adds or removes the
    // color field.
    addCheckbox(*row, "Tab color", !formConnection.color.empty())->onChange = [this](bool checked) {
        formConnection.color = checked ? kDefaultTabColor : "";
        dirty = true;
    };
    if (formConnection.color.empty()) return;
    lumo::addColorField(*row, lumo::parseHexColor(formConnection.color))->onChange = [this](lumo::Color color) {
        formConnection.color = lumo::colorToHex(color);
    };
}

void S3ConnectionEditor::addAddressingField(lumo::Box& form) {
    addFieldLabel(form, "Addressing");
    lumo::addCombo(form, {"Automatic", "Path style (endpoint/bucket)", "Virtual hosted (bucket.endpoint)"},
                   addressingIndex(formConnection.addressingStyle))
        ->onChange = [this](int index, const std::string&) {
        // In the order of the labels above; an index other than 1 or 2 falls back to "auto".
        static const char* const styles[] = {"auto", "path", "virtual"};
        formConnection.addressingStyle = styles[index == 1 || index == 2 ? index : 0];
    };
    addColoredParagraph(form, "Automatic suits almost every store. Change it only if the provider's documentation says to.",
                        1.05f, "textDim");
}

void S3ConnectionEditor::addSecurityFields(lumo::Box& form) {
    addFieldLabel(form, "Security");
    addCheckbox(form, "Verify the store's TLS certificate", formConnection.tlsVerify)->onChange = [this](bool checked) {
        formConnection.tlsVerify = checked;
        // The warning below depends on tlsVerify, so the form has to be rebuilt for it to appear
        // or go away.
        dirty = true;
    };
    addWarning(form, "tlsVerify");
    lumo::addLabel(form, "Custom CA bundle (PEM file)", 1.1f)->colorKey = "textDim";
    addBoundField(form, formConnection.caBundlePath, "optional \u2014 for a store with a private certificate authority");
}

} // namespace ovrin
