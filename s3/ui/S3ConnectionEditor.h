#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connections/S3ConnectionDef.h"
#include "lumo/LumoHost.h"
#include "s3/core/S3Client.h"
#include "s3/ui/S3ConnectionChecks.h"
#include "sftp/remotefs/RemoteFs.h"

namespace lumo {
class Box;
class ScrollView;
} // namespace lumo

namespace ovrin {

class ConnectionDb;
class ICredentialStore;

namespace remotefs {
class RemoteFsWorker;
}

// The saved object-storage connections: a list to open, duplicate and delete them, and a form to add, edit and
// test one. The secret key never enters the connection's row; Save hands it to the credential store. The test
// lists the store through a worker of its own, whose result `update` takes on the UI thread. A hosted view; UI
// thread only.
class S3ConnectionEditor final : public lumo::LumoHost {
public:
    S3ConnectionEditor(ConnectionDb* db, ICredentialStore* secrets);
    ~S3ConnectionEditor() override;
    S3ConnectionEditor(const S3ConnectionEditor&) = delete;
    S3ConnectionEditor& operator=(const S3ConnectionEditor&) = delete;

    void setOnOpen(std::function<void(int)> callback) { onOpen = std::move(callback); }
    void setOnChanged(std::function<void()> callback) { onChanged = std::move(callback); }

    void openList();
    // An id that is no longer stored shows the list instead.
    void openEdit(int id);
    void openNew();

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;

    ConnectionDb* db;
    ICredentialStore* secrets;
    std::function<void(int)> onOpen;
    std::function<void()> onChanged;
    std::vector<S3ConnectionDef> connections;
    lumo::ScrollView* scrollView = nullptr;
    float scrollOffset = 0;
    bool scrollOffsetIsForm = false;
    bool formMode = false;
    bool isNew = false;
    S3ConnectionDef formConnection;
    std::string secretKey;
    bool secretEdited = false;
    int presetIndex = 0;
    bool showIssues = false;
    std::vector<FormIssue> issues;
    std::string formError;
    std::unique_ptr<remotefs::RemoteFsWorker> testWorker;
    bool testing = false;
    std::string testMessage;
    bool testOk = false;

private:
    void refreshList();
    void loadConnection(const S3ConnectionDef& def, bool isNewConnection);
    void startNew();
    void applyPreset(int index);
    void cancelForm();
    void openConnection(int id);
    void editConnection(int id);
    void duplicateConnection(int id);
    void deleteConnection(int id);
    void changed();
    std::unique_ptr<lumo::Widget> buildList();
    std::unique_ptr<lumo::Widget> buildForm();
    void addListEntry(lumo::Box& list, const S3ConnectionDef& connection);
    void addSecretField(lumo::Box& form);
    void addGroupField(lumo::Box& form);
    void addColorRow(lumo::Box& form);
    void addAddressingField(lumo::Box& form);
    void addSecurityFields(lumo::Box& form);
    void addButtons(lumo::Box& root);
    void runTest();
    void finishTest(const remotefs::Result<remotefs::ListPage>& result, const std::string& defaultBucket);
    void save();
    std::string warningFor(const std::string& field) const;
    static s3::S3ClientConfig makeTestClientConfig(const S3ConnectionDef& def, const std::string& secret);
    void addFieldLabel(lumo::Box& form, const std::string& text, bool first = false);
    void addFieldIssue(lumo::Box& form, const std::string& field);
    void addHint(lumo::Box& form, const std::string& text);
    void addWarning(lumo::Box& form, const std::string& field);
};

} // namespace ovrin
