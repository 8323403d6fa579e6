/*
 * Ties secrets in a credential store to the profiles and S3 connections in the database: the
 * record holds only a key, the store holds the secret under it. Saving reads the record, picks the
 * key, writes the secret and then updates the record if needed. Both duplicate functions reuse the
 * save path, so a copy gets a key built from its own id.
 */
#include "connections/ConnectionSecrets.h"

#include "connections/ConnectionDb.h"
#include "connections/ICredentialStore.h"

#include <spdlog/spdlog.h>

namespace ovrin {
namespace {

bool usable(const ICredentialStore* store) { return store && store->isAvailable(); }

// An existing key wins, so a later save overwrites the same entry even after the host is edited.
// Profile 7 on "db1" gets "connection:7:db1" and keeps it when its hostname becomes "db2".
std::string profilePasswordKey(const ConnectionProfile& profile) {
    if (!profile.credentialRef.empty()) return profile.credentialRef;
    return "connection:" + std::to_string(profile.id) + ":" + profile.hostname;
}

// Keep leaves the profile's login method as it is; Password switches it to "password".
enum class Method { Keep, Password };

bool storeProfilePassword(ConnectionDb& db, ICredentialStore* store, int profileId, const std::string& password,
                          Method method) {
    if (!usable(store)) return false;
    auto profile = db.getProfile(profileId);
    if (!profile) return false;
    const std::string key = profilePasswordKey(*profile);
    // The store comes first: if it refuses, the record is still untouched and names no key without
    // a secret behind it.
    if (!store->store(key, password)) {
        spdlog::warn("Credentials: failed to save password for '{}'", profile->name);
        return false;
    }
    const bool switchMethod = method == Method::Password && profile->authMethod != "password";
    // Copied now because authMethod may be overwritten below, and the log reports the old value.
    const std::string before = profile->authMethod;
    // Saving again under the same key with the same method skips the database write.
    if (profile->credentialRef != key || switchMethod) {
        profile->credentialRef = key;
        if (switchMethod) profile->authMethod = "password";
        db.updateProfile(*profile);
    }
    // The key, never the secret: it tells where the password went.
    spdlog::info("Credentials: saved password for '{}' under {}", profile->name, key);
    if (switchMethod)
        spdlog::info("Credentials: '{}' now logs in with its saved password (was: {})", profile->name, before);
    return true;
}

} // namespace

// The prefix keeps these apart from profile keys: S3 connection 7 and profile 7 never share an
// entry.
std::string s3SecretKeyName(int connectionId) { return "s3-connection:" + std::to_string(connectionId); }

bool canSaveConnectionPassword(ConnectionDb& db, ICredentialStore* store, int profileId) {
    return usable(store) && profileId >= 1 && db.getProfile(profileId).has_value();
}

bool saveConnectionPassword(ConnectionDb& db, ICredentialStore* store, int profileId, const std::string& password) {
    return storeProfilePassword(db, store, profileId, password, Method::Keep);
}

bool saveLoginPassword(ConnectionDb& db, ICredentialStore* store, int profileId, const std::string& password) {
    return storeProfilePassword(db, store, profileId, password, Method::Password);
}

// Looks at the record alone, without asking the store, so true means a key is recorded, not that
// the secret can still be loaded.
bool hasSavedLoginPassword(ConnectionDb& db, int profileId) {
    if (profileId < 1) return false;
    const auto profile = db.getProfile(profileId);
    return profile && !profile->credentialRef.empty() && profile->authMethod != "key_passphrase";
}

std::optional<std::string> loadS3Secret(ConnectionDb& db, ICredentialStore* store, int connectionId) {
    if (!usable(store)) return std::nullopt;
    auto connection = db.getS3Connection(connectionId);
    if (!connection || connection->credentialRef.empty()) return std::nullopt;
    return store->load(connection->credentialRef);
}

bool saveS3Secret(ConnectionDb& db, ICredentialStore* store, int connectionId, const std::string& secret) {
    if (!usable(store) || connectionId < 1) return false;
    auto connection = db.getS3Connection(connectionId);
    if (!connection) return false;
    // Only a connection's first save builds a key, so only then does the record need the update
    // below.
    const std::string key = connection->credentialRef.empty() ? s3SecretKeyName(connectionId) : connection->credentialRef;
    if (!store->store(key, secret)) {
        spdlog::warn("Credentials: failed to save the secret key for '{}'", connection->name);
        return false;
    }
    if (connection->credentialRef != key) {
        connection->credentialRef = key;
        db.updateS3Connection(*connection);
    }
    return true;
}

void removeS3Secret(ConnectionDb& db, ICredentialStore* store, int connectionId) {
    auto connection = db.getS3Connection(connectionId);
    if (!connection) return;
    // The secret goes before the record, since the record holds the only note of its key. A failed
    // removal is logged and does not stop the deletion.
    if (usable(store) && !connection->credentialRef.empty() && !store->remove(connection->credentialRef))
        spdlog::warn("Credentials: could not remove the secret key for '{}'", connection->name);
    db.deleteS3Connection(connectionId);
}

int duplicateS3Connection(ConnectionDb& db, ICredentialStore* store, int connectionId) {
    auto source = db.getS3Connection(connectionId);
    if (!source) return 0;
    S3ConnectionDef copy = *source;
    copy.id = 0;
    copy.name += " (copy)";
    // Without this, saveS3Secret would reuse the source's key and both records would share one
    // entry. Cleared, a copy with id 9 gets "s3-connection:9".
    copy.credentialRef.clear();
    copy.sortOrder = 0;
    const int newId = db.createS3Connection(copy);
    if (newId == 0) return 0;
    if (usable(store)) {
        auto current = db.getS3Connection(connectionId);
        if (current && !current->credentialRef.empty()) {
            // The warning covers a secret that was loaded but could not be saved; one that does
            // not load is passed over silently. Either way the copy stays and its id is returned.
            if (auto secret = store->load(current->credentialRef); secret && !saveS3Secret(db, store, newId, *secret))
                spdlog::warn("Credentials: the copy of '{}' was made without its secret key", current->name);
        }
    }
    return newId;
}

// A missing source gives -1 here, while duplicateS3Connection gives 0, so callers must not mix the
// two checks.
int duplicateConnectionProfile(ConnectionDb& db, ICredentialStore* store, int profileId) {
    auto source = db.getProfile(profileId);
    if (!source) return -1;
    ConnectionProfile copy = *source;
    copy.id = 0;
    copy.name += " (copy)";
    copy.connectCount = 0;
    copy.lastConnected.clear();
    copy.credentialRef.clear();  // never shared: the copy's password gets a key of its own below
    const int newId = db.createProfile(copy);
    // Saving goes through saveConnectionPassword, which keeps the login method, so a copied
    // "key_passphrase" profile stays one.
    if (usable(store) && !source->credentialRef.empty()) {
        if (auto password = store->load(source->credentialRef);
            password && !saveConnectionPassword(db, store, newId, *password))
            spdlog::warn("Credentials: the copy of '{}' was made without its password", source->name);
    }
    return newId;
}

} // namespace ovrin
