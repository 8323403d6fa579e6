#pragma once

#include "connections/ConnectionGroup.h"
#include "connections/ConnectionProfile.h"
#include "connections/PortForwardDef.h"
#include "connections/QuickConnectEntry.h"
#include "connections/S3ConnectionDef.h"
#include "connections/Snippet.h"
#include "connections/SwarmAlertCommandDef.h"
#include "connections/SwarmClusterDef.h"

#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace ovrin {

class SqliteStatement;

// The store of everything the user saves about remote systems, in one SQLite file (connections.db).
// Opening migrates the file to the current schema. UI thread only: no lock, no cache, no statement outlives a call.
// Local failures throw std::runtime_error with fixed prefixes ("Failed to open database: ", "SQL error: ",
// "Failed to prepare: ", "Failed to create profile: ", ...) followed by SQLite's message.
class ConnectionDb final {
public:
    static constexpr int kSchemaVersion = 16;

    explicit ConnectionDb(const std::string& path);
    ~ConnectionDb();
    ConnectionDb(const ConnectionDb&) = delete;
    ConnectionDb& operator=(const ConnectionDb&) = delete;

    // The current UTC time as "%Y-%m-%dT%H:%M:%SZ"; whole seconds, so the texts sort in time order.
    static std::string nowIsoUtc();

    // Profiles and groups
    std::optional<ConnectionProfile> getProfile(int id);
    std::vector<ConnectionProfile> allProfiles();
    std::vector<ConnectionProfile> profilesInGroup(std::optional<int> groupId);
    std::vector<ConnectionProfile> searchProfiles(const std::string& query);
    int createProfile(const ConnectionProfile& profile);
    // Inserts every profile in one transaction and returns their new ids in order. On any failure nothing is
    // written and std::runtime_error carries "Failed to create profile: " with SQLite's message.
    std::vector<int> createProfiles(const std::vector<ConnectionProfile>& profiles);
    void updateProfile(const ConnectionProfile& profile);
    void deleteProfile(int id);
    void recordConnect(int id);
    int createGroup(const ConnectionGroup& group);
    void updateGroup(const ConnectionGroup& group);
    void deleteGroup(int id);
    std::vector<ConnectionGroup> allGroups();

    // Quick-connect history (at most 50 rows, the most recently used)
    void recordQuickConnect(const std::string& inputText, const std::string& hostname, int port,
                            const std::string& username);
    void clearQuickConnectHistory();
    std::vector<QuickConnectEntry> recentQuickConnects(int limit);
    std::vector<QuickConnectEntry> searchQuickConnects(const std::string& query);

    // Object-storage connections: failures are answered with 0 or silence, never thrown.
    std::optional<S3ConnectionDef> getS3Connection(int id);
    std::vector<S3ConnectionDef> allS3Connections();
    int createS3Connection(const S3ConnectionDef& connection);
    void updateS3Connection(const S3ConnectionDef& connection);
    void deleteS3Connection(int id);
    void moveS3ConnectionToGroup(int connectionId, int groupId);

    // Port forwards
    int createPortForward(const PortForwardDef& forward);
    void updatePortForward(const PortForwardDef& forward);
    void deletePortForward(int id);
    std::vector<PortForwardDef> allPortForwards();
    std::vector<PortForwardDef> portForwardsFor(int profileId);

    // Snippets
    int createSnippet(const Snippet& snippet);
    void updateSnippet(const Snippet& snippet);
    void deleteSnippet(int id);
    std::vector<Snippet> allSnippets();
    void moveSnippet(int id, int newSortOrder);
    // Puts the snippet at `index` of the list as allSnippets orders it (clamped to the list) and renumbers every
    // snippet 0..n-1, all in one transaction. False, with nothing changed, when the id is unknown or a write fails.
    bool moveSnippetToIndex(int id, int index);

    // Swarm clusters and alert commands
    std::vector<SwarmClusterDef> allSwarmClusters();
    int createSwarmCluster(const SwarmClusterDef& cluster);
    void updateSwarmCluster(const SwarmClusterDef& cluster);
    void deleteSwarmCluster(int id);
    std::vector<SwarmAlertCommandDef> allAlertCommands();
    int createAlertCommand(const SwarmAlertCommandDef& command);
    void updateAlertCommand(const SwarmAlertCommandDef& command);
    // Throws std::runtime_error when the row could not be deleted (a database another connection holds locked).
    void deleteAlertCommand(int id);

private:
    void exec(const char* sql);
    bool tableHasColumn(const char* table, const char* column);
    void migrate();
    int currentSchemaVersion();
    void runMigrationStep(int version);
    void createSchema();
    // A step's statements and its version row, inside the caller's transaction.
    void applyMigrationStep(int version);
    void applyMigrationStatements(int version);
    int nextPosition(const char* sql, std::optional<int> container);
    int lastInsertId() const;

    static ConnectionProfile readProfileRow(const SqliteStatement& row);
    static ConnectionGroup readGroupRow(const SqliteStatement& row);
    static QuickConnectEntry readQuickConnectRow(const SqliteStatement& row);
    static S3ConnectionDef readS3ConnectionRow(const SqliteStatement& row);
    static PortForwardDef readPortForwardRow(const SqliteStatement& row);
    static Snippet readSnippetRow(const SqliteStatement& row);
    static SwarmClusterDef readSwarmClusterRow(const SqliteStatement& row);
    std::vector<ConnectionProfile> readProfiles(SqliteStatement& statement);
    int nextS3SortOrder(int groupId);
    void setClusterManagers(int clusterId, const std::vector<int>& profileIds);
    std::string errorMessage() const;

    sqlite3* db_ = nullptr;
};

} // namespace ovrin
