/*
 * Edits a list of webhooks in memory and builds the widgets for it, showing either the list or a
 * form for one entry. The form works on a copy of the entry, so nothing reaches the list until
 * Save has validated it; toggling and deleting act on the list directly. These three paths end in
 * commit, which hands the whole list and the typed URLs to the owner. The open call has to come
 * first, since it supplies the list and the URL lookup and resets the view. Handlers change the
 * shared fields and set dirty, and the build methods read those fields afresh.
 */
#include "swarm/ui/SwarmWebhookEditor.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/controls/Toggle.h"
#include "lumo/text/TextField.h"
#include "swarm/engine/SwarmWebhooks.h"
#include "swarm/ui/SwarmFormChecks.h"
#include "swarm/ui/SwarmOutputEditorParts.h"

#include <algorithm>

namespace ovrin {

namespace {

using swarm::WebhookConfig;

constexpr const char* kNoWebhooks =
    "No webhooks yet. Add one to post alerts to Slack, Discord, or any endpoint that accepts JSON.";
// There is no system keychain here: the URL goes to the program's own encrypted secret store.
constexpr const char* kUrlStoreHint = "Kept in Ovrin's encrypted secret store, not in its database.";
constexpr const char* kTemplateHint =
    "Optional. Leave empty for the format's default, which is what almost everyone wants. Supports {{cluster}}, "
    "{{severity}}, {{title}}, {{body}} and {{count}}.";
constexpr const char* kNoTransport = "No transport is configured.";
constexpr const char* kFixFirst = "Fix the problems above first.";

// The "Send" choices, in display order, and the minimum severity each stands for.
const std::vector<std::string>& severityOptions() {
    static const std::vector<std::string> options{"Critical only", "Warning and above", "Everything, including Info"};
    return options;
}
// Runs parallel to severityOptions: choosing option 0, "Critical only", stores severity 2.
// Reordering one without the other would save a different threshold from the one shown.
constexpr int kSeverityOfOption[] = {2, 1, 0};

std::string severityText(int minSeverity) {
    if (minSeverity == 2) return "Critical only";
    if (minSeverity == 1) return "Warning and above";
    return "Everything, including Info";
}

// The inverse of kSeverityOfOption: severity 0 is found at index 2, so the combo shows
// "Everything, including Info". A severity outside the table selects option 0.
int severityOption(int minSeverity) {
    for (int i = 0; i < 3; ++i)
        if (kSeverityOfOption[i] == minSeverity) return i;
    return 0;
}

// The mask has a fixed length, so it doesn't give away how long the value is. An empty value shows
// nothing after the colon, which tells it apart from a hidden one.
std::string headerText(const std::string& name, const std::string& value) {
    return name + ": " + (value.empty() ? std::string() : std::string("********"));
}

// Plain range checks keep ids independent of the locale. Bytes of 0x80 and above, as in UTF-8
// accented letters, fail them and count as separators.
bool isAsciiAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

} // namespace

SwarmWebhookEditor::SwarmWebhookEditor() : lumo::LumoHost("swarm-webhook-editor", "Alert Webhooks", 0) {
    modalWidth = 720;
    modalHeight = 660;
}

SwarmWebhookEditor::~SwarmWebhookEditor() = default;

// Typed URLs from an earlier session are dropped here, so they can't be handed over with the new
// list. The callbacks onSave and onTest are left as they are.
void SwarmWebhookEditor::open(std::vector<WebhookConfig> list, UrlLookup lookup) {
    webhooks = std::move(list);
    storedUrl = std::move(lookup);
    pendingUrls.clear();
    formOpen = false;
    showErrors = false;
    issues.clear();
    statusText.clear();
    dirty = true;
    // The qualifier is needed because this method hides the base class member of the same name.
    LumoHost::open = true;
}

// Copies the live scroll position into scrollPlace, which outlives the widgets and is passed to
// buildEditorFrame at the next build.
void SwarmWebhookEditor::update() {
    if (scrollPlace.view) scrollPlace.offset = scrollPlace.view->scrollY;
}

// An unset lookup counts as no URL stored, because calling an empty std::function would throw.
std::string SwarmWebhookEditor::storedUrlOf(const WebhookConfig& webhook) const {
    return storedUrl ? storedUrl(webhook) : std::string();
}

std::string SwarmWebhookEditor::effectiveUrl() const { return urlEdited ? urlText : storedUrlOf(form); }

std::string SwarmWebhookEditor::errorFor(const std::string& field) const {
    return showErrors ? firstIssueFor(issues, field, true) : std::string();
}

std::string SwarmWebhookEditor::warningFor(const std::string& field) const {
    return firstIssueFor(issues, field, false);
}

// For example, "Café Ops" becomes "caf-ops": both bytes of the "é" and the space fall into one
// dash. If that id is taken, "caf-ops-2" is tried next, then "caf-ops-3".
std::string SwarmWebhookEditor::newWebhookId(const std::string& name, const std::vector<WebhookConfig>& list) {
    std::string slug;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // The dash is added only after a letter or digit, so a slug can't start with one or hold
        // two in a row; the loop below trims one left at the end.
        if (isAsciiAlnum(c)) slug += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        else if (!slug.empty() && slug.back() != '-') slug += '-';
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    if (slug.empty()) slug = "webhook";
    auto taken = [&list](const std::string& id) {
        return std::any_of(list.begin(), list.end(), [&id](const WebhookConfig& w) { return w.id == id; });
    };
    if (!taken(slug)) return slug;
    // Ends without a bound on n because the list is finite and each candidate is different.
    for (int n = 2;; ++n) {
        std::string candidate = slug + "-" + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

void SwarmWebhookEditor::resetForm() {
    // With -1, saveForm appends the form instead of replacing an entry.
    selectedIndex = -1;
    form = WebhookConfig{};
    // New webhooks start at "Warning and above".
    form.minSeverity = 1;
    urlText.clear();
    urlEdited = false;
    newHeaderName.clear();
    newHeaderValue.clear();
    formOpen = true;
    showErrors = false;
    statusText.clear();
    issues.clear();
    dirty = true;
}

void SwarmWebhookEditor::editWebhook(size_t index) {
    if (index >= webhooks.size()) return;
    selectedIndex = static_cast<int64_t>(index);
    form = webhooks[index];
    urlText.clear();
    urlEdited = false;
    newHeaderName.clear();
    newHeaderValue.clear();
    formOpen = true;
    showErrors = false;
    statusText.clear();
    // Runs after form and urlEdited are set, because effectiveUrl reads both. Warnings therefore
    // show as soon as the form opens, while blocking messages stay hidden until showErrors is set.
    issues = swarm::validateWebhook(form, effectiveUrl(), webhooks);
    dirty = true;
}

// Later entries move down by one, so deleting index 1 turns entry 2 into entry 1. The indexes
// captured by the list's existing buttons are then out of date, which is why the view must be
// marked dirty.
void SwarmWebhookEditor::deleteWebhook(size_t index) {
    if (index >= webhooks.size()) return;
    webhooks.erase(webhooks.begin() + static_cast<std::ptrdiff_t>(index));
    commit();
    dirty = true;
}

void SwarmWebhookEditor::setEnabledInList(size_t index, bool enabled) {
    if (index >= webhooks.size()) return;
    webhooks[index].enabled = enabled;
    commit();
    dirty = true;
}

// The list goes out by non-const reference, so the callback may change it in place. The class
// doesn't empty pendingUrls afterwards: a typed URL goes out again with each later commit until
// open clears the map. Without a callback, changes stay in memory.
void SwarmWebhookEditor::commit() {
    if (onSave) onSave(webhooks, pendingUrls);
}

// Validates first and touches the list only when nothing blocks. On failure the form stays open
// with what was typed, and showErrors lets errorFor return the messages.
void SwarmWebhookEditor::saveForm() {
    const bool editing = selectedIndex >= 0 && static_cast<size_t>(selectedIndex) < webhooks.size();
    // The list without the entry being edited, since the form is about to take that entry's place.
    std::vector<WebhookConfig> others;
    for (size_t i = 0; i < webhooks.size(); ++i)
        if (!editing || i != static_cast<size_t>(selectedIndex)) others.push_back(webhooks[i]);
    issues = swarm::validateWebhook(form, effectiveUrl(), others);
    if (hasNoBlockingIssue(issues)) {
        // An existing id is kept, so renaming a webhook doesn't change it. The id must be settled
        // before the next two steps: the credential reference is computed from the form, and the
        // typed URL is filed under the id.
        if (form.id.empty()) form.id = newWebhookId(form.name, webhooks);
        if (form.credentialRef.empty()) form.credentialRef = swarm::webhookCredentialRef(form);
        if (urlEdited) pendingUrls[form.id] = urlText;
        if (editing) webhooks[static_cast<size_t>(selectedIndex)] = form;
        else webhooks.push_back(form);
        formOpen = false;
        showErrors = false;
        commit();
    } else {
        showErrors = true;
    }
    dirty = true;
}

// Tests the form as it stands, including a URL not yet saved, and commits nothing. The text
// returned by onTest becomes the status line beside the button.
void SwarmWebhookEditor::sendTest() {
    // Set before the early return so that the missing transport message is displayed too.
    dirty = true;
    if (!onTest) {
        statusText = kNoTransport;
        return;
    }
    const std::string url = effectiveUrl();
    issues = swarm::validateWebhook(form, url, webhooks);
    if (hasNoBlockingIssue(issues)) {
        statusText = onTest(form, url);
    } else {
        showErrors = true;
        statusText = kFixFirst;
    }
}

// Refreshes the issues without changing showErrors, so picking a combo entry can update warnings
// but doesn't reveal blocking messages early.
void SwarmWebhookEditor::revalidate() { issues = swarm::validateWebhook(form, effectiveUrl(), webhooks); }

// The list needs no undoing because only the form copy was edited. The leftover form values are
// harmless to the next form, as resetForm and editWebhook overwrite them.
void SwarmWebhookEditor::cancelForm() {
    formOpen = false;
    showErrors = false;
    issues.clear();
    statusText.clear();
    dirty = true;
}

// Adding a name that is already there replaces its value. An empty name is ignored, while an empty
// value is accepted. The header reaches the list only when the form is saved.
void SwarmWebhookEditor::addHeader() {
    if (newHeaderName.empty()) return;
    form.headers[newHeaderName] = newHeaderValue;
    newHeaderName.clear();
    newHeaderValue.clear();
    dirty = true;
}

void SwarmWebhookEditor::removeHeader(const std::string& name) {
    form.headers.erase(name);
    dirty = true;
}

std::unique_ptr<lumo::Widget> SwarmWebhookEditor::buildScene() {
    // An output of buildEditorFrame, which has to point it at the button row before it returns, as
    // it is dereferenced right after.
    lumo::Box* buttons = nullptr;
    auto root = buildEditorFrame(formOpen ? "Webhook" : "Alert Webhooks", formOpen, scrollPlace,
                                 [this] { return formOpen ? buildForm() : buildList(); }, buttons);
    addButtons(*buttons);
    return root;
}

void SwarmWebhookEditor::addButtons(lumo::Box& row) {
    if (formOpen) {
        lumo::addButton(row, "Save", [this] { saveForm(); });
        lumo::addButton(row, "Cancel", [this] { cancelForm(); });
    } else {
        lumo::addButton(row, "New webhook\u2026", [this] { resetForm(); });
        lumo::addButton(row, "Close", [this] { LumoHost::open = false; });
    }
}

std::unique_ptr<lumo::Widget> SwarmWebhookEditor::buildList() {
    auto list = lumo::makeBox();
    list->gap = 8;
    list->paddingLeft = list->paddingRight = 22;
    if (webhooks.empty()) {
        addEditorParagraph(*list, kNoWebhooks, 1.2f, "textDim");
        return list;
    }
    for (size_t i = 0; i < webhooks.size(); ++i) addListEntry(*list, i);
    return list;
}

void SwarmWebhookEditor::addListEntry(lumo::Box& list, size_t index) {
    const WebhookConfig& webhook = webhooks[index];
    lumo::Box* entry = lumo::addBox(list);
    entry->gap = 2;
    lumo::Box* line = lumo::addRow(*entry, 8);
    auto* toggle = static_cast<lumo::Toggle*>(line->addChild(std::make_unique<lumo::Toggle>("", webhook.enabled)));
    toggle->onChange = [this, index](bool on) { setEnabledInList(index, on); };
    lumo::Label* name = lumo::addLabel(*line, webhook.name, 1.3f);
    name->flex = 1;
    if (!webhook.enabled) name->colorKey = "textDim";
    addEditorIconButton(*line, Icon::Pencil, "Edit this webhook", [this, index] { editWebhook(index); });
    addEditorIconButton(*line, Icon::Trash, "Delete this webhook", [this, index] { deleteWebhook(index); });

    // The lookup runs for each entry whenever the list is built. An entry without a stored URL
    // gets the danger colour on its details line.
    const std::string url = storedUrlOf(webhook);
    std::string details = swarm::webhookFormatName(webhook.format);
    details += url.empty() ? std::string(" \u00b7 no URL stored") : " \u00b7 " + swarm::redactWebhookUrl(url);
    details += " \u00b7 " + severityText(webhook.minSeverity);
    lumo::addLabel(*entry, details, 1.1f)->colorKey = url.empty() ? kEditorDangerKey : "textDim";
}

void SwarmWebhookEditor::addErrorLine(lumo::Box& box, const std::string& field) {
    const std::string message = errorFor(field);
    if (!message.empty()) addEditorParagraph(box, message, 1.1f, kEditorDangerKey);
}

std::unique_ptr<lumo::Widget> SwarmWebhookEditor::buildForm() {
    auto owned = lumo::makeBox();
    lumo::Box& box = *owned;
    box.gap = 6;
    box.paddingLeft = box.paddingRight = 22;

    lumo::addLabel(box, "Name", 1.2f);
    addBoundTextField(box, form.name, "");
    addErrorLine(box, "name");

    addUrlField(box);
    addChoices(box);
    addHeaderBlock(box);

    lumo::addLabel(box, "Message template", 1.2f)->marginTop = 10;
    addBoundTextField(box, form.bodyTemplate, "");
    addEditorParagraph(box, kTemplateHint, 1.05f, "textDim");

    lumo::Box* actions = lumo::addRow(box, 8);
    actions->marginTop = 12;
    lumo::addButton(*actions, "Send test", [this] { sendTest(); });
    if (!statusText.empty()) lumo::addLabel(*actions, statusText, 1.1f)->colorKey = "textDim";
    return owned;
}

void SwarmWebhookEditor::addUrlField(lumo::Box& box) {
    lumo::addLabel(box, "URL", 1.2f)->marginTop = 8;
    // Bound to urlText, not to the stored URL, so the secret is never placed in the field; it
    // appears only in redacted form below.
    lumo::TextField* field = lumo::addTextField(box, urlText);
    field->onChange = [this](const std::string& text) {
        urlText = text;
        urlEdited = true;
    };
    const std::string stored = urlEdited ? std::string() : storedUrlOf(form);
    if (!stored.empty())
        addEditorParagraph(box,
                           "Stored: " + swarm::redactWebhookUrl(stored) +
                               ". Leave empty to keep it, or paste a new one to replace it.",
                           1.05f, "textDim");
    else
        addEditorParagraph(box, kUrlStoreHint, 1.05f, "textDim");
    // A blocking error takes the place of the warning, so at most one message about the URL is
    // shown.
    if (!errorFor("url").empty()) addErrorLine(box, "url");
    else if (std::string warning = warningFor("url"); !warning.empty())
        addEditorParagraph(box, warning, 1.05f, "textDim");
}

void SwarmWebhookEditor::addChoices(lumo::Box& box) {
    lumo::addLabel(box, "Format", 1.2f)->marginTop = 8;
    // A format outside 0 to 2 is displayed as the first choice, but form.format keeps its value
    // until the user picks an entry.
    const int format = form.format >= 0 && form.format <= 2 ? form.format : 0;
    lumo::addCombo(box, {"slack", "discord", "generic"}, format)->onChange = [this](int index, const std::string&) {
        form.format = index;
        revalidate();
        dirty = true;
    };

    lumo::addLabel(box, "Send", 1.2f)->marginTop = 8;
    lumo::addCombo(box, severityOptions(), severityOption(form.minSeverity))->onChange =
        [this](int index, const std::string&) {
            // Keeps an index without a matching option from reading outside kSeverityOfOption.
            if (index < 0 || index > 2) return;
            form.minSeverity = kSeverityOfOption[index];
            revalidate();
            dirty = true;
        };
    if (std::string warning = warningFor("severity"); !warning.empty())
        addEditorParagraph(box, warning, 1.05f, "textDim");
}

void SwarmWebhookEditor::addHeaderBlock(lumo::Box& box) {
    lumo::addLabel(box, "Extra headers", 1.2f)->marginTop = 10;
    for (const auto& [name, value] : form.headers) {
        lumo::Box* row = lumo::addRow(box, 6);
        lumo::addLabel(*row, headerText(name, value), 1.15f)->flex = 1;
        // The button's handler runs long after this loop, so it captures a string of its own
        // rather than referring to the map's key, which disappears when the header is removed.
        const std::string header = name;
        addEditorIconButton(*row, Icon::Trash, "Remove the " + name + " header",
                            [this, header] { removeHeader(header); });
    }
    lumo::Box* adder = lumo::addRow(box, 6);
    // Return in the header being added is not the dialog's Save: the half-typed header would be saved without it.
    lumo::TextField* name = addBoundTextField(*adder, newHeaderName, "");
    lumo::TextField* value = addBoundTextField(*adder, newHeaderValue, "");
    for (lumo::TextField* field : {name, value}) {
        field->flex = 1;
        // An empty handler, not an unset one, is what makes Return do nothing here.
        field->onSubmit = [] {};
    }
    addEditorIconButton(*adder, Icon::Plus, "Add this header", [this] { addHeader(); });
    addErrorLine(box, "headers");
}

} // namespace ovrin
