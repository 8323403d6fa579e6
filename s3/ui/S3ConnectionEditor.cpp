/*
 * Holds the state behind the connection list and the connection form, and carries out what their
 * buttons ask for. Actions change that state and set dirty, and the scene is then built again from
 * it. The secret key travels apart from the row, in secretKey, and is stored only once the row has
 * an id. A test runs on testWorker, and its answer reaches the form only through update, which has
 * to keep being called while a test is pending.
 */
#include "s3/ui/S3ConnectionEditor.h"

#include "app/platform/HttpClient.h"
#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "lumo/controls/ScrollView.h"
#include "s3/browser/S3ClientSettings.h"
#include "s3/fs/S3RemoteFs.h"
#include "s3/ui/S3EditorTexts.h"
#include "sftp/remotefs/RemoteFsWorker.h"

#include <spdlog/spdlog.h>

namespace ovrin {

namespace {

constexpr int kTestPageSize = 1000;

} // namespace

S3ConnectionEditor::S3ConnectionEditor(ConnectionDb* db, ICredentialStore* secrets)
    : lumo::LumoHost("s3-connection-editor", "Object Storage Connections", 0), db(db), secrets(secrets) {
    modalWidth = 680;
    modalHeight = 720;
}

// The worker goes first: destroying it cancels a test in flight, whose completion points at this editor.
S3ConnectionEditor::~S3ConnectionEditor() { testWorker.reset(); }

void S3ConnectionEditor::refreshList() { connections = db->allS3Connections(); }

void S3ConnectionEditor::openList() {
    refreshList();
    formMode = false;
    formError.clear();
    dirty = true;
    open = true;
}

void S3ConnectionEditor::openEdit(int id) {
    refreshList();
    if (auto connection = db->getS3Connection(id)) {
        loadConnection(*connection, false);
    } else {
        formMode = false;
    }
    dirty = true;
    open = true;
}

void S3ConnectionEditor::openNew() {
    refreshList();
    startNew();
    open = true;
}

void S3ConnectionEditor::startNew() { loadConnection(S3ConnectionDef{}, true); }

// Every way into the form goes through here, so nothing of the previous connection is carried
// over: its typed secret, findings, messages and running test are all dropped. The form edits a
// copy, and the row stays as it was until save.
void S3ConnectionEditor::loadConnection(const S3ConnectionDef& def, bool isNewConnection) {
    formConnection = def;
    isNew = isNewConnection;
    formMode = true;
    secretKey.clear();
    // False means the field was not touched, so save leaves the stored secret alone and runTest
    // reads it from the store.
    secretEdited = false;
    showIssues = false;
    issues.clear();
    formError.clear();
    testMessage.clear();
    testing = false;
    testWorker.reset();
    presetIndex = presetIndexForEndpoint(formConnection.endpointUrl);
    dirty = true;
}

void S3ConnectionEditor::applyPreset(int index) {
    presetIndex = index;
    // Index 0 is Custom and leaves the endpoint and region as they are; index 12 takes row 11.
    if (index >= 1 && index <= kS3PresetCount) {
        const S3ProviderPreset& preset = s3ProviderPresets()[static_cast<size_t>(index - 1)];
        formConnection.endpointUrl = preset.endpointTemplate;
        formConnection.region = preset.region;
    }
    dirty = true;
}

void S3ConnectionEditor::cancelForm() {
    formMode = false;
    testWorker.reset();
    testing = false;
    secretKey.clear();
    dirty = true;
}

void S3ConnectionEditor::changed() {
    if (onChanged) onChanged();
}

void S3ConnectionEditor::openConnection(int id) {
    open = false;
    if (onOpen) onOpen(id);
}

void S3ConnectionEditor::editConnection(int id) {
    if (auto connection = db->getS3Connection(id)) loadConnection(*connection, false);
}

void S3ConnectionEditor::duplicateConnection(int id) {
    if (duplicateS3Connection(*db, secrets, id) == 0) spdlog::warn("S3: connection {} could not be duplicated", id);
    refreshList();
    dirty = true;
    changed();
}

void S3ConnectionEditor::deleteConnection(int id) {
    removeS3Secret(*db, secrets, id);
    refreshList();
    dirty = true;
    changed();
}

void S3ConnectionEditor::update() {
    // A rebuild makes a new ScrollView, so the position is copied out here for buildScene to put
    // back.
    if (scrollView) scrollOffset = scrollView->scrollY;
    if (testWorker) testWorker->pump();
}

s3::S3ClientConfig S3ConnectionEditor::makeTestClientConfig(const S3ConnectionDef& def, const std::string& secret) {
    s3::S3ClientConfig config = makeS3ClientConfig(def, secret);
    // A test answers after the first failure instead of retrying while the user waits.
    config.maxRetries = 0;
    return config;
}

void S3ConnectionEditor::runTest() {
    // Refreshed even when the form turns out valid: showIssues stays on after a refused attempt,
    // so old findings would otherwise remain on the screen.
    issues = validateS3Connection(formConnection);
    if (!s3ConnectionIsValid(formConnection)) {
        showIssues = true;
        testOk = false;
        testMessage = "Fix the problems above first.";
        dirty = true;
        return;
    }
    std::string secret = secretKey;
    // Only an untouched field of a stored connection falls back to the credential store. A key
    // that was typed and then cleared stays empty, and the test asks for it.
    if (!secretEdited && !isNew) {
        if (auto stored = loadS3Secret(*db, secrets, formConnection.id)) secret = *stored;
    }
    if (secret.empty()) {
        testOk = false;
        testMessage = "Enter the secret key first.";
        dirty = true;
        return;
    }
    const s3::S3ClientConfig config = makeTestClientConfig(formConnection, secret);
    testWorker = std::make_unique<remotefs::RemoteFsWorker>([config]() -> std::unique_ptr<remotefs::IRemoteFs> {
        return std::make_unique<s3::S3RemoteFs>(config, http::makeCurlHttpClient(), kTestPageSize);
    });
    testing = true;
    testOk = false;
    testMessage = "Testing\u2026";
    dirty = true;
    // Copied because the field can change before the answer arrives. A bucket named media is
    // listed as "media/", while the empty path lists the buckets.
    const std::string bucket = formConnection.defaultBucket;
    testWorker->list(remotefs::RemoteFsWorker::Listing, bucket.empty() ? std::string() : bucket + "/", {},
                     [this, bucket](remotefs::Result<remotefs::ListPage> result) { finishTest(result, bucket); });
}

void S3ConnectionEditor::finishTest(const remotefs::Result<remotefs::ListPage>& result,
                                    const std::string& defaultBucket) {
    testing = false;
    const S3TestOutcome outcome = s3TestOutcome(result, defaultBucket);
    testOk = outcome.ok;
    testMessage = outcome.message;
    dirty = true;
}

void S3ConnectionEditor::save() {
    issues = validateS3Connection(formConnection);
    if (!s3ConnectionIsValid(formConnection)) {
        showIssues = true;
        dirty = true;
        return;
    }
    // Stays 0 when the edited row no longer exists, and 0 keeps the form open with the user's
    // input.
    int id = 0;
    if (isNew) {
        id = db->createS3Connection(formConnection);
    } else if (db->getS3Connection(formConnection.id)) {
        // A row deleted elsewhere while the form was open is not written back, nor its secret stored for nothing.
        db->updateS3Connection(formConnection);
        id = formConnection.id;
    }
    if (id == 0) {
        formError = "The connection could not be saved.";
        dirty = true;
        return;
    }
    formError.clear();
    // The secret comes after the row because a new connection has no id before that. An empty
    // field stores nothing, so an existing secret is kept.
    if (secretEdited && !secretKey.empty() && !saveS3Secret(*db, secrets, id, secretKey)) {
        // The form stays on the stored row, as the database wrote it (its place in the list, its times), so a
        // second Save updates that row instead of moving it.
        if (auto stored = db->getS3Connection(id)) formConnection = *stored;
        formConnection.id = id;
        isNew = false;
        formError = kS3SecretNotStored;
    } else {
        secretKey.clear();
        formMode = false;
        testWorker.reset();
        testing = false;
    }
    refreshList();
    dirty = true;
    changed();
}

std::string S3ConnectionEditor::warningFor(const std::string& field) const {
    // Checks the form as it is now instead of reading issues, so a warning needs no Save or Test
    // first; the first match for the field wins.
    for (const FormIssue& issue : validateS3Connection(formConnection))
        if (!issue.blocking && issue.field == field) return issue.message;
    return {};
}

} // namespace ovrin
