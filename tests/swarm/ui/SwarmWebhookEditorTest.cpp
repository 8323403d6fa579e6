// The webhook editor shown as the shell shows a hosted view, drawn with the recording renderer and worked through
// its widgets; its owner is a set of callbacks over an in-memory credential map that record what they are handed.
#include <gtest/gtest.h>

#include "lumo/controls/Combo.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/controls/Toggle.h"
#include "lumo/text/TextField.h"
#include "swarm/engine/SwarmWebhooks.h"
#include "swarm/ui/SwarmWebhookEditor.h"
#include "tests/shell/HostedViewHarness.h"

#include <map>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using swarm::WebhookConfig;

constexpr const char* kStoreHint = "Kept in Ovrin's encrypted secret store, not in its database.";
constexpr const char* kSlackUrl = "https://hooks.slack.com/services/T000/B000/XXXX";
constexpr const char* kInfoWarning =
    "Every alert will be posted, including Info. That is a lot of traffic for a busy cluster.";

// The id also yields the credential reference, so `webhook("team", ...)` gets
// "swarm-webhook:team", the key under which a test puts that webhook's URL in `secrets`. The tests
// read format 1 back as discord and severity 2 as "Critical only".
WebhookConfig webhook(const std::string& id, const std::string& name, int format, int minSeverity) {
    WebhookConfig w;
    w.id = id;
    w.name = name;
    w.credentialRef = "swarm-webhook:" + id;
    w.format = format;
    w.minSeverity = minSeverity;
    return w;
}

// What one call to an owner callback handed over: the webhooks and the URLs typed for them, keyed
// by webhook id. A test delivery is recorded in the same shape, with a list of one webhook and a
// map of one URL.
struct Save {
    std::vector<WebhookConfig> list;
    std::map<std::string, std::string> urls;
};

class SwarmWebhookEditorTest : public ::testing::Test {
protected:
    SwarmWebhookEditorTest() {
        ui.r.width = 1600;
        ui.r.height = 1000;
        // Both arguments are copied, so a record keeps its state when the editor changes its list
        // later. The URLs are not put into `secrets`, which is why a webhook saved here still
        // reads as having no stored URL.
        editor.setOnSave([this](std::vector<WebhookConfig>& list, const std::map<std::string, std::string>& urls) {
            saves.push_back({list, urls});
        });
        // The returned text is what the form shows as the outcome of the send.
        editor.setOnTest([this](const WebhookConfig& w, const std::string& url) {
            tests.push_back({{w}, {{w.id, url}}});
            return std::string("Queued a test delivery \u2014 watch for it arriving.");
        });
    }

    // An absent credential is answered with an empty string, which the list shows as "no URL
    // stored". The frames at the end draw the view, so its widgets can be found and have bounds to
    // press.
    void openWith(std::vector<WebhookConfig> list) {
        editor.open(std::move(list), [this](const WebhookConfig& w) {
            const auto it = secrets.find(swarm::webhookUrlKey(w));
            return it == secrets.end() ? std::string() : it->second;
        });
        ui.frames();
    }
    // Finds a form field through its label: the field must be the very next sibling. The result is
    // null when the label is not shown, has nothing after it, or is followed by something other
    // than a text field.
    lumo::TextField* fieldAfter(const std::string& label) {
        lumo::Widget* l = ui.find(label);
        if (!l || !l->parent) return nullptr;
        auto& siblings = l->parent->children;
        for (size_t i = 0; i + 1 < siblings.size(); ++i)
            if (siblings[i].get() == l) return dynamic_cast<lumo::TextField*>(siblings[i + 1].get());
        return nullptr;
    }
    // Text goes to whatever holds the focus, so the field is pressed first, just inside its left
    // edge at half height. The assertion leaves only this helper when the field is null; the
    // calling test runs on.
    void typeInto(lumo::Widget* field, const std::string& text) {
        ASSERT_NE(field, nullptr);
        ui.press(field->bounds.x + 5, field->bounds.y + field->bounds.h / 2);
        ui.typeText(text);
    }
    // The name and value fields of the header being added.
    std::pair<lumo::Widget*, lumo::Widget*> headerFields() {
        // These two fields are found by position, as the first two children of the row that holds
        // the add button. A change to that row's order breaks this helper.
        lumo::Widget* plus = ui.find("Add this header");
        if (!plus) return {nullptr, nullptr};
        return {plus->parent->children[0].get(), plus->parent->children[1].get()};
    }
    // An empty value leaves the value field untouched, so the header is added with whatever that
    // field holds, which is nothing on a fresh row.
    void addHeader(const std::string& name, const std::string& value) {
        auto [n, v] = headerFields();
        typeInto(n, name);
        if (!value.empty()) typeInto(v, value);
        ui.click("Add this header");
    }
    // The form is taller than the view: its last rows are reached by scrolling.
    void scrollToEnd() {
        // The offset is far beyond the height of any form; the frames that follow let the view
        // settle before a widget is looked up and clicked.
        editor.scrollPlace.view->scrollY = 1e9f;
        ui.frames(2);
    }
    // Combos are numbered in tree order. On the webhook form 0 is the format and 1 the lowest
    // severity to post; an index past the last one gives null.
    lumo::Combo* combo(size_t i) {
        std::vector<lumo::Combo*> all;
        collect(ui.layer(), all);
        return i < all.size() ? all[i] : nullptr;
    }
    // Walks depth first, parent before children, so the hits come out in tree order. It goes on
    // below a hit and accepts a null root.
    template <class W>
    static void collect(lumo::Widget* w, std::vector<W*>& out) {
        if (!w) return;
        if (auto* hit = dynamic_cast<W*>(w)) out.push_back(hit);
        for (auto& c : w->children) collect(c.get(), out);
    }

    // The editor must stay declared before the harness, which is constructed with a reference to
    // it and is destroyed first.
    SwarmWebhookEditor editor;
    test::HostedViewHarness ui{editor};
    std::map<std::string, std::string> secrets;
    std::vector<Save> saves;
    std::vector<Save> tests;
};

TEST_F(SwarmWebhookEditorTest, ANewWebhookIsSavedWithItsUrlBesideTheRecord) {
    openWith({});
    EXPECT_TRUE(ui.shows("No webhooks yet. Add one to post alerts to Slack, Discord, or any endpoint that accepts "
                         "JSON."));
    ui.click("New webhook\u2026");
    EXPECT_TRUE(ui.shows("Webhook"));
    EXPECT_EQ(combo(0)->text(), "slack");
    EXPECT_EQ(combo(1)->text(), "Warning and above");
    EXPECT_TRUE(ui.shows(kStoreHint));
    EXPECT_FALSE(ui.shows("Kept in the system keychain, not in Ovrin's database. For Slack and Discord this URL is "
                          "the credential."));
    EXPECT_TRUE(editor.form.headers.empty());

    typeInto(fieldAfter("Name"), "Ops");
    typeInto(fieldAfter("URL"), kSlackUrl);
    // This flag is what tells a URL field nobody touched from one that was typed in and emptied
    // again.
    EXPECT_TRUE(editor.urlEdited);
    ui.click("Save");

    ASSERT_EQ(saves.size(), 1u);
    ASSERT_EQ(saves[0].list.size(), 1u);
    const WebhookConfig& saved = saves[0].list[0];
    // The id is made from the name, "Ops" giving "ops", and the credential reference and the key
    // in the URL map both follow from it.
    EXPECT_EQ(saved.id, "ops");
    EXPECT_EQ(saved.credentialRef, "swarm-webhook:ops");
    EXPECT_EQ(saved.minSeverity, 1);
    EXPECT_TRUE(saved.enabled);
    EXPECT_EQ(saves[0].urls, (std::map<std::string, std::string>{{"ops", kSlackUrl}}));
    EXPECT_TRUE(ui.shows("Alert Webhooks"));
    // The owner has not stored it in this test: the list says so, in the danger colour.
    EXPECT_EQ(ui.findOf<lumo::Label>("slack \u00b7 no URL stored \u00b7 Warning and above")->colorKey, "error");
}

TEST_F(SwarmWebhookEditorTest, AStoredUrlIsShownRedactedAndKeptWhenTheFieldIsLeftAlone) {
    secrets["swarm-webhook:team"] = "https://discord.com/api/webhooks/123/secret-token?wait=true";
    openWith({webhook("team", "Team", 1, 2), webhook("bare", "Bare", 1, 2)});
    EXPECT_EQ(ui.findOf<lumo::Label>("discord \u00b7 discord.com/[REDACTED] \u00b7 Critical only")->colorKey,
              "textDim");
    EXPECT_EQ(ui.findOf<lumo::Label>("discord \u00b7 no URL stored \u00b7 Critical only")->colorKey, "error");
    // Searches every text drawn, not just the row's label, so the token may not turn up anywhere
    // in the list view.
    for (const std::string& t : ui.texts()) EXPECT_EQ(t.find("secret-token"), std::string::npos) << t;

    editor.editWebhook(0);
    ui.frames();
    EXPECT_TRUE(ui.shows("Stored: discord.com/[REDACTED]. Leave empty to keep it, or paste a new one to replace it."));
    EXPECT_EQ(fieldAfter("URL")->value(), "");
    ui.click("Save");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_TRUE(saves[0].urls.empty()) << "an untouched URL field keeps the stored URL";
    EXPECT_EQ(saves[0].list[0].id, "team");

    // Typed and erased again: the URL counts as empty and the save is refused.
    editor.editWebhook(0);
    ui.frames();
    // Typing marks the URL as edited, and clearing the text directly leaves that mark set. The
    // same empty field that kept the stored URL above now means no URL, so the count of saves
    // stays at one.
    typeInto(fieldAfter("URL"), "x");
    editor.urlText.clear();
    ui.click("Save");
    EXPECT_EQ(saves.size(), 1u);
    EXPECT_TRUE(ui.shows("Paste the webhook URL."));
}

TEST_F(SwarmWebhookEditorTest, HeadersAreListedMaskedReplacedByNameAndABlankNameIsRefused) {
    openWith({});
    ui.click("New webhook\u2026");
    typeInto(fieldAfter("Name"), "Generic");
    typeInto(fieldAfter("URL"), "http://127.0.0.1:9/echo/hook");
    // Calls the combo's handler directly, with the index and text a choice would pass, so no popup
    // has to be opened. The frames then redraw the form for the new format.
    combo(0)->onChange(2, "generic");
    ui.frames();
    // Three additions leave two headers, because the second Authorization overwrites the first.
    addHeader("Authorization", "Bearer one");
    addHeader("X-Empty", "");
    addHeader("Authorization", "Bearer two");
    EXPECT_EQ(editor.form.headers.at("Authorization"), "Bearer two") << "the same name replaces the value";
    // The ten characters of "Bearer two" are drawn as eight asterisks, so the mask does not give
    // the length away. An empty value gets no mask at all.
    EXPECT_TRUE(ui.shows("Authorization: ********"));
    EXPECT_TRUE(ui.shows("X-Empty: "));
    for (const std::string& t : ui.texts()) EXPECT_EQ(t.find("Bearer"), std::string::npos) << t;

    ui.click("Remove the X-Empty header");
    EXPECT_EQ(editor.form.headers.count("X-Empty"), 0u);

    // Blank names are judged on saving, not on adding: the two spaces become a key of their own,
    // and the save is refused until that header is removed. The button's label holds the name as
    // typed, spaces included.
    addHeader("  ", "v");
    EXPECT_EQ(editor.form.headers.count("  "), 1u) << "the add button takes any name";
    ui.click("Save");
    EXPECT_TRUE(saves.empty());
    EXPECT_TRUE(ui.shows("A header has no name."));
    ui.click("Remove the " + std::string("  ") + " header");
    ui.click("Save");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].list[0].headers, (std::map<std::string, std::string>{{"Authorization", "Bearer two"}}));
}

TEST_F(SwarmWebhookEditorTest, ChoosingInfoWarnsAtOnce) {
    openWith({});
    ui.click("New webhook\u2026");
    EXPECT_FALSE(ui.shows(kInfoWarning));
    // The position in the combo is not the severity number: entry 2, "Everything, including Info",
    // must become severity 0, while the default "Warning and above" is 1.
    combo(1)->onChange(2, "Everything, including Info");
    ui.frames();
    EXPECT_EQ(editor.form.minSeverity, 0);
    EXPECT_TRUE(ui.shows(kInfoWarning));
    EXPECT_FALSE(editor.showErrors);
    EXPECT_FALSE(ui.shows("Give the webhook a name.")) << "errors wait for a refused save or test";
}

TEST_F(SwarmWebhookEditorTest, SendTestUsesTheUnsavedFormAndCommitsNothing) {
    openWith({webhook("ops", "ops", 0, 1)});
    ui.click("New webhook\u2026");
    scrollToEnd();
    // A refused test turns on the same field errors as a refused save, and the owner's callback is
    // not reached.
    ui.click("Send test");
    EXPECT_TRUE(ui.shows("Fix the problems above first."));
    EXPECT_TRUE(ui.shows("Give the webhook a name."));
    EXPECT_TRUE(ui.shows("Paste the webhook URL."));
    EXPECT_TRUE(tests.empty());

    // Fields are pressed by coordinates, so the top of the form has to be back in view before
    // typing.
    editor.scrollPlace.view->scrollY = 0;
    ui.frames(2);
    typeInto(fieldAfter("Name"), "Second");
    typeInto(fieldAfter("URL"), "http://127.0.0.1:8/echo/hook");
    addHeader("Authorization", "Bearer t");
    scrollToEnd();
    ui.click("Send test");
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(tests[0].urls.begin()->second, "http://127.0.0.1:8/echo/hook");
    EXPECT_EQ(tests[0].list[0].headers.at("Authorization"), "Bearer t");
    EXPECT_TRUE(ui.shows("Queued a test delivery \u2014 watch for it arriving."));
    EXPECT_TRUE(saves.empty());
    // The list still holds just the webhook it was opened with; "Second" lives only in the form.
    EXPECT_EQ(editor.webhooks.size(), 1u);

    // With an empty callback the form answers by itself, so the button still gives a result.
    editor.setOnTest({});
    scrollToEnd();
    ui.click("Send test");
    EXPECT_TRUE(ui.shows("No transport is configured."));
}

TEST_F(SwarmWebhookEditorTest, TheListCommitsTogglesAndDeletesWithTheTypedUrls) {
    openWith({webhook("a", "A", 2, 1), webhook("b", "B", 2, 1)});
    ui.click("New webhook\u2026");
    typeInto(fieldAfter("Name"), "C");
    typeInto(fieldAfter("URL"), "http://127.0.0.1:7/c");
    combo(0)->onChange(2, "generic");
    ui.click("Save");
    ASSERT_EQ(saves.size(), 1u);

    // The pointers are collected after the save has brought the list back, one toggle for each of
    // A, B and C in row order.
    std::vector<lumo::Toggle*> toggles;
    collect(ui.layer(), toggles);
    ASSERT_EQ(toggles.size(), 3u);
    ui.press(toggles[0]->bounds.x + 5, toggles[0]->bounds.y + toggles[0]->bounds.h / 2);
    ui.frames();
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_FALSE(saves[1].list[0].enabled);
    EXPECT_EQ(saves[1].urls.count("c"), 1u) << "a URL typed since opening goes with every later save";
    EXPECT_EQ(ui.findOf<lumo::Label>("A")->colorKey, "textDim");

    // What remains starts with b, so this click removed A, the first row. Deleting commits at
    // once, as the toggle did.
    ui.click("Delete this webhook");
    ASSERT_EQ(saves.size(), 3u);
    ASSERT_EQ(saves[2].list.size(), 2u);
    EXPECT_EQ(saves[2].list[0].id, "b");

    // An index past the end is ignored: nothing is saved and no form opens.
    editor.deleteWebhook(9);
    editor.editWebhook(9);
    EXPECT_EQ(saves.size(), 3u);
    EXPECT_FALSE(editor.formOpen);

    // `openWith` takes its list by value, so the editor's own list is copied before the editor is
    // opened again with it.
    openWith(editor.webhooks);
    EXPECT_TRUE(editor.pendingUrls.empty()) << "a new opening starts without typed URLs";
}

// One name, the ids already in use, and the id expected for it.
struct IdCase {
    const char* name;
    std::vector<const char*> taken;
    const char* id;
};

class NewWebhookIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(NewWebhookIdTest, SlugsTheNameAndAvoidsTakenIds) {
    std::vector<WebhookConfig> list;
    for (const char* id : GetParam().taken) list.push_back(webhook(id, id, 0, 1));
    EXPECT_EQ(SwarmWebhookEditor::newWebhookId(GetParam().name, list), GetParam().id);
}

// Letters are lowered, each run of other characters becomes one dash, and dashes at the ends go:
// "--A__b--" gives "a-b". A name that leaves nothing, such as the umlauts or the empty string,
// becomes "webhook". A taken id gets the first free number from 2 up, so with ops, ops-2 and ops-3
// in use the result is "ops-4".
INSTANTIATE_TEST_SUITE_P(
    SwarmWebhookEditor, NewWebhookIdTest,
    ::testing::Values(IdCase{"Ops Team (prod)", {}, "ops-team-prod"},
                      IdCase{"Ops-Team-Prod", {"ops-team-prod"}, "ops-team-prod-2"},
                      IdCase{"Alerts?", {"alerts"}, "alerts-2"},
                      IdCase{"ops", {"ops", "ops-2", "ops-3"}, "ops-4"},
                      IdCase{"\u00c4\u00d6\u00dc", {}, "webhook"}, IdCase{"", {"webhook"}, "webhook-2"},
                      IdCase{"--A__b--", {}, "a-b"}));

} // namespace
} // namespace ovrin
