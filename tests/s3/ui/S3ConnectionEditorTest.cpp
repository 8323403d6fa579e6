// The object-storage connection editor over a real connections database on a temporary file and a credential
// store that can be told to refuse, worked through its scene as a pointer would.
#include <gtest/gtest.h>

#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "connections/ICredentialStore.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/ScrollView.h"
#include "s3/ui/S3ConnectionEditor.h"
#include "tests/shell/HostedViewHarness.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <map>

namespace ovrin {
namespace {

// Credential store kept in a map that the tests can read directly. Setting refuse makes only
// store() fail, and it leaves the map as it was; load() and remove() go on working.
class FakeCredentialStore final : public ICredentialStore {
public:
    bool store(const std::string& key, const std::string& secret) override {
        if (refuse) return false;
        secrets[key] = secret;
        return true;
    }
    std::optional<std::string> load(const std::string& key) override {
        auto it = secrets.find(key);
        return it == secrets.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // Erasing a key that is not there returns false, since erase reports 0 removed elements.
    bool remove(const std::string& key) override { return secrets.erase(key) > 0; }
    bool isAvailable() const override { return true; }
    std::string backendName() const override { return "fake"; }

    bool refuse = false;
    std::map<std::string, std::string> secrets;
};

constexpr const char* kSecret = "wJalrXUtnFEMI-secret";

class S3ConnectionEditorTest : public ::testing::Test {
protected:
    S3ConnectionEditorTest() {
        // Room for the whole modal, buttons included.
        ui.r.width = 1600;
        ui.r.height = 1000;
        // The two callbacks record what the editor reports: how often it says the connections
        // changed, and which ids it asks to open.
        editor.setOnChanged([this] { ++changes; });
        editor.setOnOpen([this](int id) { opened.push_back(id); });
    }

    // A definition that passes the form's checks. The endpoint is plain http on purpose, because
    // the list marks such a store as not encrypted, and the region keeps its default.
    S3ConnectionDef usable(const std::string& name) const {
        S3ConnectionDef c;
        c.name = name;
        c.endpointUrl = "http://127.0.0.1:9000";
        c.accessKeyId = "AKIA-EDITOR";
        return c;
    }
    // A stored connection with its secret, as an earlier Save left it.
    int stored(const std::string& name, const std::string& secret = kSecret) {
        const int id = db.createS3Connection(usable(name));
        // An empty secret leaves the row without any stored secret, which several tests need as
        // their starting point.
        if (!secret.empty()) {
            EXPECT_TRUE(saveS3Secret(db, &store, id, secret));
        }
        return id;
    }
    // Fills the form by assigning its fields rather than typing. The assignments come after
    // openNew, which starts a new form, and secretEdited has to be set along with secretKey,
    // because the editor treats an unedited field as "keep what is stored".
    void fillNewForm(const std::string& name) {
        editor.openNew();
        ui.frames();
        editor.formConnection = usable(name);
        editor.secretKey = kSecret;
        editor.secretEdited = true;
    }
    // The form's first drop-down.
    lumo::Combo* providerCombo() { return ui.first<lumo::Combo>(); }

    // Order matters here: the database file lives in dir, the editor points to db and store, and
    // ui refers to the editor. Members are destroyed in reverse, so each one goes before what it
    // uses.
    test::TempDir dir{"ovrin-s3-editor"};
    ConnectionDb db{(dir.path() / "connections.db").string()};
    FakeCredentialStore store;
    S3ConnectionEditor editor{&db, &store};
    test::HostedViewHarness ui{editor};
    int changes = 0;
    std::vector<int> opened;
};

TEST_F(S3ConnectionEditorTest, ThePlaceholderPresetHintsUntilFilledAndBlocksSave) {
    editor.openNew();
    ui.frames();
    ASSERT_TRUE(ui.shows("New Object Storage Connection"));
    lumo::Combo* provider = providerCombo();
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->text(), "Custom") << "an empty endpoint is no preset";

    // The drop-down counts "Custom" as 0, so index 11 is element 10 of the preset table.
    provider->onChange(11, "Cloudflare R2");
    ui.frames();
    EXPECT_EQ(editor.formConnection.endpointUrl, "https://<account_id>.r2.cloudflarestorage.com");
    EXPECT_EQ(editor.formConnection.region, "auto");
    EXPECT_TRUE(ui.shows("Replace <account_id> with your own value."));

    editor.formConnection.name = "R2";
    editor.formConnection.accessKeyId = "AK";
    ui.click("Save");
    EXPECT_TRUE(ui.shows("Replace the placeholder in the endpoint with your own value."));
    // The check stops Save before it reaches the database: no row is written and the change
    // callback does not run.
    EXPECT_TRUE(db.allS3Connections().empty());
    EXPECT_EQ(changes, 0);

    // Filled in: the hint goes and the form shows "Custom" from then on.
    editor.formConnection.endpointUrl = "https://abc123.r2.cloudflarestorage.com";
    // Assigning to formConnection bypasses the controls, so the scene has to be told to rebuild
    // before the hint can go.
    editor.dirty = true;
    ui.frames();
    EXPECT_FALSE(ui.shows("Replace <account_id> with your own value."));
    // The combo is looked up again after the rebuild instead of reusing the earlier pointer.
    providerCombo()->onChange(12, "MinIO (local)");
    ui.frames();
    EXPECT_EQ(editor.formConnection.name, "R2") << "a preset changes only the endpoint and region";
    EXPECT_EQ(editor.formConnection.accessKeyId, "AK");
}

TEST_F(S3ConnectionEditorTest, SaveKeepsTheSecretOutOfTheRowAndListsTheConnection) {
    fillNewForm("Backups");
    ui.click("Save");
    const auto all = db.allS3Connections();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "Backups");
    // The reference is the key under which the secret lies in the credential store. An empty one
    // has to end the test here, since at() below throws for a key that is missing.
    ASSERT_FALSE(all[0].credentialRef.empty());
    EXPECT_EQ(store.secrets.at(all[0].credentialRef), kSecret);
    // Searching the raw bytes of the file covers every column at once, not just those that
    // S3ConnectionDef exposes.
    EXPECT_EQ(test::readFile(dir.path() / "connections.db").find(kSecret), std::string::npos);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(editor.formMode);
    EXPECT_TRUE(ui.shows("Backups"));
    // The line joins the endpoint without its scheme, the default region and a note that comes
    // from the http scheme.
    EXPECT_TRUE(ui.shows("127.0.0.1:9000 \u00b7 us-east-1 \u00b7 not encrypted"));
}

TEST_F(S3ConnectionEditorTest, ASecretTheStoreRefusesKeepsTheSavedRowInTheFormForASecondSave) {
    // With another row already in the list, a second Save that moved the new row could show up in
    // its sortOrder.
    stored("Earlier");
    fillNewForm("Backups");
    // The refusal is switched on only now, because stored() above needs the store to accept its
    // secret.
    store.refuse = true;
    ui.click("Save");
    ASSERT_EQ(db.allS3Connections().size(), 2u) << "the row is saved";
    EXPECT_TRUE(ui.shows("The connection was saved, but the secret key could not be stored in Ovrin's credential "
                         "store."));
    EXPECT_TRUE(ui.shows("Edit Object Storage Connection")) << "the form is on the now existing connection";
    // The change is reported although the secret failed, because the list does have a new row.
    EXPECT_EQ(changes, 1);
    // After the first Save the form carries the id of the inserted row. That id is what makes the
    // next Save an update rather than a second insert.
    const int id = editor.formConnection.id;
    const int position = db.getS3Connection(id)->sortOrder;

    store.refuse = false;
    ui.click("Save");
    const auto all = db.allS3Connections();
    ASSERT_EQ(all.size(), 2u) << "the second Save updates the row";
    EXPECT_EQ(db.getS3Connection(id)->sortOrder, position) << "and leaves it in its place";
    EXPECT_EQ(loadS3Secret(db, &store, id), kSecret);
    EXPECT_FALSE(editor.formMode);
    EXPECT_EQ(changes, 2);
}

TEST_F(S3ConnectionEditorTest, AnEmptySecretFieldKeepsTheStoredSecret) {
    const int id = stored("Media");
    editor.openEdit(id);
    ui.frames();
    EXPECT_TRUE(ui.shows("A secret key is saved for this connection. Leave this empty to keep it, or type a new one "
                         "to replace it."));
    // Only the region changes. The secret field stays empty and unedited, so Save must leave the
    // stored secret alone.
    editor.formConnection.region = "eu-west-1";
    ui.click("Save");
    EXPECT_EQ(db.getS3Connection(id)->region, "eu-west-1");
    EXPECT_EQ(loadS3Secret(db, &store, id), kSecret);
}

TEST_F(S3ConnectionEditorTest, SavingAConnectionDeletedMeanwhileStoresNothing) {
    // The row is stored without a secret so that the credential store starts empty, and anything
    // found in it at the end could only come from the Save below.
    const int id = stored("Gone", "");
    editor.openEdit(id);
    ui.frames();
    // The row is removed behind the open form, which still holds its id. Save must fail instead of
    // inserting the connection again.
    db.deleteS3Connection(id);
    editor.secretKey = kSecret;
    editor.secretEdited = true;
    ui.click("Save");
    EXPECT_TRUE(ui.shows("The connection could not be saved."));
    EXPECT_TRUE(db.allS3Connections().empty()) << "nothing comes back";
    EXPECT_TRUE(store.secrets.empty()) << "no secret without its row";
    EXPECT_TRUE(editor.formMode);
    EXPECT_EQ(changes, 0);
}

TEST_F(S3ConnectionEditorTest, TestRefusesAnInvalidFormAndAMissingSecret) {
    editor.openNew();
    ui.frames();
    ui.click("Test Connection");
    EXPECT_TRUE(ui.shows("Fix the problems above first."));
    EXPECT_TRUE(ui.shows("Give the connection a name."));
    // No worker exists, so the form was refused before any request could start.
    EXPECT_EQ(editor.testWorker, nullptr);

    // Stored without a secret: the untouched field has nothing to fall back on.
    editor.openEdit(stored("Bare", ""));
    ui.frames();
    EXPECT_TRUE(ui.shows("No secret key is saved for this connection yet."));
    ui.click("Test Connection");
    EXPECT_TRUE(ui.shows("Enter the secret key first."));
    EXPECT_EQ(editor.testWorker, nullptr);

    // Typed and emptied again: the test asks, whatever is stored.
    editor.openEdit(stored("Kept"));
    ui.frames();
    // The field is marked as edited while secretKey is still empty. This differs from an untouched
    // field, which would fall back on the stored secret.
    editor.secretEdited = true;
    ui.click("Test Connection");
    EXPECT_TRUE(ui.shows("Enter the secret key first."));
}

TEST_F(S3ConnectionEditorTest, ATestOfAClosedPortEndsWithTheNetworkErrorAndCancelDropsALateResult) {
    fillNewForm("Nowhere");
    // Nothing is expected to listen on port 1 of the local machine, so the connection fails
    // without leaving it.
    editor.formConnection.endpointUrl = "http://127.0.0.1:1";
    ui.click("Test Connection");
    EXPECT_TRUE(editor.testing);
    EXPECT_TRUE(ui.shows("Testing\u2026"));
    ASSERT_TRUE(test::waitUntil([&] {
        ui.frames();
        return !editor.testing;
    }));
    ui.frames();
    EXPECT_FALSE(editor.testOk);
    EXPECT_FALSE(editor.testMessage.empty());
    // The final text must be the error itself, not the progress text left standing.
    EXPECT_NE(editor.testMessage, "Testing\u2026");
    EXPECT_TRUE(ui.shows(editor.testMessage)) << editor.testMessage;

    // The second test is cancelled right after it starts. The frames drawn afterwards give a late
    // result the chance to arrive, and the list must still be showing then.
    ui.click("Test Connection");
    ui.click("Cancel");
    EXPECT_EQ(editor.testWorker, nullptr);
    EXPECT_FALSE(editor.formMode);
    ui.frames(3);
    EXPECT_TRUE(ui.shows("Object Storage Connections"));
}

TEST_F(S3ConnectionEditorTest, ListDuplicatesDeletesAndOpensWithoutAQuestion) {
    const int id = stored("Logs");
    editor.openList();
    ui.frames();
    ui.click("Duplicate this connection");
    auto all = db.allS3Connections();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].name, "Logs (copy)");
    // Each row needs a reference of its own. With a shared one, deleting the original would take
    // the copy's secret along.
    EXPECT_NE(all[1].credentialRef, all[0].credentialRef);
    EXPECT_EQ(loadS3Secret(db, &store, all[1].id), kSecret);
    EXPECT_TRUE(ui.shows("Logs (copy)"));
    EXPECT_EQ(changes, 1);

    // The reference is read before the delete, because the row that holds it is gone afterwards.
    const std::string ref = db.getS3Connection(id)->credentialRef;
    ui.click("Delete this connection");
    EXPECT_FALSE(db.getS3Connection(id).has_value());
    EXPECT_EQ(store.secrets.count(ref), 0u) << "the secret goes with the row";
    // This can hold only because shows() compares whole texts: "Logs (copy)" is still listed and
    // contains "Logs".
    EXPECT_FALSE(ui.shows("Logs"));
    EXPECT_EQ(changes, 2);

    // One row is left, so this button belongs to the copy. Its id comes from the rows read before
    // the delete.
    ui.click("Open");
    EXPECT_EQ(opened, std::vector<int>{all[1].id});
    EXPECT_FALSE(editor.open);
}

TEST_F(S3ConnectionEditorTest, EditOpensThePresetOfASavedEndpointAndAMissingIdShowsTheList) {
    S3ConnectionDef aws = usable("AWS");
    aws.endpointUrl = "https://s3.us-west-2.amazonaws.com";
    const int id = db.createS3Connection(aws);
    editor.openEdit(id);
    ui.frames();
    ASSERT_NE(providerCombo(), nullptr);
    // Preset 7 is element 6 of the table, as 0 stands for "Custom".
    EXPECT_EQ(editor.presetIndex, 7);
    EXPECT_TRUE(ui.shows("AWS S3 (us-west-2)"));

    // The database holds a single row, so this id belongs to no connection.
    editor.openEdit(id + 100);
    ui.frames();
    EXPECT_FALSE(editor.formMode);
    EXPECT_TRUE(ui.shows("Object Storage Connections"));
    EXPECT_TRUE(ui.shows("AWS"));
}

TEST_F(S3ConnectionEditorTest, SwitchingModesStartsAtTheTopAndARebuildKeepsTheScroll) {
    // Thirty rows make the list taller than its view, so that a scroll position of 120 is
    // possible.
    for (int i = 0; i < 30; ++i) stored("Store " + std::to_string(i), "");
    editor.openList();
    ui.frames();
    ASSERT_NE(editor.scrollView, nullptr);
    editor.scrollView->scrollY = 120;
    ui.frames();
    // A rebuild in the same mode must carry the position over. The view is read through the editor
    // each time, since a rebuild may replace it.
    editor.dirty = true;
    ui.frames();
    EXPECT_EQ(editor.scrollView->scrollY, 120);
    ui.click("New Connection\u2026");
    ui.frames();
    EXPECT_EQ(editor.scrollView->scrollY, 0);
}

} // namespace
} // namespace ovrin
