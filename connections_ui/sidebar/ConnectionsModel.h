#pragma once

#include "connections/ConnectionGroup.h"
#include "connections/ConnectionProfile.h"
#include "connections/S3ConnectionDef.h"

#include <optional>
#include <string>
#include <vector>

namespace ovrin {

class ConnectionDb;
class ICredentialStore;

// One group as the sidebar shows it, with the connections it holds. Groups are listed flat: parentId is kept
// but does not nest them.
struct GroupNode {
    int id = 0;
    std::string name;
    std::string color;
    std::optional<int> parentId;
    int sortOrder = 0;
    std::string createdAt, updatedAt;
    std::vector<ConnectionProfile> profiles;
    std::vector<S3ConnectionDef> s3Connections;
};

// The sidebar's in-memory picture of connections.db, and the door through which it changes groups and profiles.
// Every change goes to the database and is followed by a full reload, so the model never holds an edited copy of
// its own. Database errors pass through; when a write throws, no reload runs. UI thread only.
class ConnectionsModel final {
public:
    explicit ConnectionsModel(ConnectionDb& db);

    // With a store, a duplicated profile gets its own copy of the password (never a shared key).
    void setCredentialStore(ICredentialStore* store) { store_ = store; }

    void reload();
    void setFilter(const std::string& text);
    void applyFilter();
    bool isFiltering() const { return !filter_.empty(); }
    const std::string& filter() const { return filter_; }

    const std::vector<GroupNode>& groups() const { return groups_; }
    const std::vector<GroupNode>& visibleGroups() const { return visibleGroups_; }
    const std::vector<ConnectionProfile>& visibleProfiles() const { return visibleProfiles_; }
    const std::vector<S3ConnectionDef>& visibleS3() const { return visibleS3_; }
    int visibleConnectionCount() const;

    int createGroup(const ConnectionGroup& group);
    void updateGroup(const ConnectionGroup& group);
    void deleteGroup(int id);
    int createProfile(const ConnectionProfile& profile);
    void updateProfile(const ConnectionProfile& profile);
    void deleteProfile(int id);
    // The new id, or -1 when the profile does not exist (nothing written).
    int duplicateProfile(int id);
    // A group id of 0 or less takes the connection out of its group; it goes to the end of the target.
    void moveS3Connection(int connectionId, int groupId);

private:
    bool profileMatches(const ConnectionProfile& p, const std::string& needle) const;

    ConnectionDb* db_;
    ICredentialStore* store_ = nullptr;
    std::string filter_;
    std::vector<GroupNode> groups_;
    std::vector<ConnectionProfile> ungroupedProfiles_;
    std::vector<S3ConnectionDef> ungroupedS3_;
    std::vector<GroupNode> visibleGroups_;
    std::vector<ConnectionProfile> visibleProfiles_;
    std::vector<S3ConnectionDef> visibleS3_;
};

} // namespace ovrin
