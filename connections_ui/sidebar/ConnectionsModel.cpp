/*
 * Reads groups, profiles and storage connections from the database into full lists, then derives
 * the visible lists from them by the search text. reload() rebuilds the full lists and ends in
 * applyFilter(), so the current search survives a write, while setFilter() redoes just the second
 * step without touching the database. Both steps replace the contents of vectors, so references
 * taken from the getters must not be kept across them.
 */
#include "connections_ui/sidebar/ConnectionsModel.h"

#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "connections_ui/sidebar/S3ConnectionText.h"

namespace ovrin {

namespace {

// The needle must already be lower case, since just the text is folded here; applyFilter() lowers
// it once for the whole pass. "Web-01" matches the needle "web".
bool textMatches(const std::string& text, const std::string& needle) {
    if (text.size() < needle.size()) return false;
    return asciiLower(text).find(needle) != std::string::npos;
}

} // namespace

ConnectionsModel::ConnectionsModel(ConnectionDb& db) : db_(&db) { reload(); }

void ConnectionsModel::reload() {
    groups_.clear();
    ungroupedProfiles_.clear();
    for (ConnectionGroup& g : db_->allGroups()) {
        GroupNode node{g.id, std::move(g.name), std::move(g.color), g.parentId, g.sortOrder,
                       std::move(g.createdAt), std::move(g.updatedAt), {}, {}};
        node.profiles = db_->profilesInGroup(node.id);
        groups_.push_back(std::move(node));
    }
    ungroupedProfiles_ = db_->profilesInGroup(std::nullopt);
    ungroupedS3_.clear();
    for (S3ConnectionDef& c : db_->allS3Connections()) {
        // A connection whose group id matches no loaded group joins the ungrouped list, as one
        // with id 0 does, so it still shows. The groups must be loaded before this loop: owner
        // points into groups_, which must not grow while it is in use.
        GroupNode* owner = nullptr;
        if (c.groupId != 0) {
            for (GroupNode& g : groups_) {
                if (g.id == c.groupId) owner = &g;
            }
        }
        if (owner) {
            owner->s3Connections.push_back(std::move(c));
        } else {
            ungroupedS3_.push_back(std::move(c));
        }
    }
    applyFilter();
}

void ConnectionsModel::setFilter(const std::string& text) {
    filter_ = text;
    applyFilter();
}

bool ConnectionsModel::profileMatches(const ConnectionProfile& p, const std::string& needle) const {
    return textMatches(p.name, needle) || textMatches(p.hostname, needle) || textMatches(p.username, needle) ||
           textMatches(p.notes, needle);
}

void ConnectionsModel::applyFilter() {
    if (filter_.empty()) {
        visibleGroups_ = groups_;
        visibleProfiles_ = ungroupedProfiles_;
        visibleS3_ = ungroupedS3_;
        return;
    }
    const std::string needle = asciiLower(filter_);
    visibleGroups_.clear();
    visibleProfiles_.clear();
    visibleS3_.clear();
    for (const GroupNode& g : groups_) {
        // A match on the group's own name keeps its whole content; otherwise the copy is cut down
        // to the matching connections and dropped when none remain. groups_ itself stays whole, so
        // clearing the search brings everything back.
        const bool nameMatches = textMatches(g.name, needle);
        GroupNode copy = g;
        if (!nameMatches) {
            copy.profiles.clear();
            copy.s3Connections.clear();
            for (const auto& p : g.profiles) {
                if (profileMatches(p, needle)) copy.profiles.push_back(p);
            }
            for (const auto& c : g.s3Connections) {
                if (s3ConnectionMatches(c, needle)) copy.s3Connections.push_back(c);
            }
        }
        if (nameMatches || !copy.profiles.empty() || !copy.s3Connections.empty())
            visibleGroups_.push_back(std::move(copy));
    }
    for (const auto& p : ungroupedProfiles_) {
        if (profileMatches(p, needle)) visibleProfiles_.push_back(p);
    }
    for (const auto& c : ungroupedS3_) {
        if (s3ConnectionMatches(c, needle)) visibleS3_.push_back(c);
    }
}

int ConnectionsModel::visibleConnectionCount() const {
    // Group headers are not counted: two profiles and one storage connection in a group plus one
    // ungrouped profile give 4.
    size_t n = visibleProfiles_.size() + visibleS3_.size();
    for (const GroupNode& g : visibleGroups_) n += g.profiles.size() + g.s3Connections.size();
    return static_cast<int>(n);
}

int ConnectionsModel::createGroup(const ConnectionGroup& group) {
    const int id = db_->createGroup(group);
    reload();
    return id;
}

void ConnectionsModel::updateGroup(const ConnectionGroup& group) {
    db_->updateGroup(group);
    reload();
}

void ConnectionsModel::deleteGroup(int id) {
    db_->deleteGroup(id);
    reload();
}

int ConnectionsModel::createProfile(const ConnectionProfile& profile) {
    const int id = db_->createProfile(profile);
    reload();
    return id;
}

void ConnectionsModel::updateProfile(const ConnectionProfile& profile) {
    db_->updateProfile(profile);
    reload();
}

void ConnectionsModel::deleteProfile(int id) {
    db_->deleteProfile(id);
    reload();
}

int ConnectionsModel::duplicateProfile(int id) {
    const int newId = duplicateConnectionProfile(*db_, store_, id);
    // A negative id means no copy was made, so the lists are still current and need no reload.
    if (newId < 0) return -1;
    reload();
    return newId;
}

void ConnectionsModel::moveS3Connection(int connectionId, int groupId) {
    db_->moveS3ConnectionToGroup(connectionId, groupId);
    reload();
}

} // namespace ovrin
