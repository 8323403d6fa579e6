#pragma once

#include <optional>
#include <string>

namespace ovrin {

class ConnectionDb;
class ICredentialStore;

// Secrets of saved connections, kept together with their records. Readers find a secret only through the
// record's credentialRef; writers store the secret first and only then write its key into the record.
// A null or unavailable store makes saves answer false and loads empty. Errors of ConnectionDb pass through.

// "s3-connection:" + id
std::string s3SecretKeyName(int connectionId);

// A store is there and available and the profile (id 1 or more) exists.
bool canSaveConnectionPassword(ConnectionDb& db, ICredentialStore* store, int profileId);
// Stores under the profile's credentialRef, or "connection:" + id + ":" + hostname when it has none.
bool saveConnectionPassword(ConnectionDb& db, ICredentialStore* store, int profileId, const std::string& password);
// A password the user typed to log in and asked to keep: stored as saveConnectionPassword does, and the profile
// logs in with it from now on (its method becomes "password"). A stored password belongs to the password method
// (the editor keeps one for no other), so a profile left on the agent or a key file would never use it. The key
// path and the agent choice stay in the profile for a switch back. False, and the profile unchanged, when the
// secret could not be stored.
bool saveLoginPassword(ConnectionDb& db, ICredentialStore* store, int profileId, const std::string& password);
// Whether the profile keeps a password it logs in with (a stored secret that is not a key's passphrase).
bool hasSavedLoginPassword(ConnectionDb& db, int profileId);

std::optional<std::string> loadS3Secret(ConnectionDb& db, ICredentialStore* store, int connectionId);
bool saveS3Secret(ConnectionDb& db, ICredentialStore* store, int connectionId, const std::string& secret);
// Deletes the connection and, when the store can be used, its secret.
void removeS3Secret(ConnectionDb& db, ICredentialStore* store, int connectionId);
// A copy named "<name> (copy)" at the end of its group, with its own copy of the secret under its own key.
// The new id, or 0.
int duplicateS3Connection(ConnectionDb& db, ICredentialStore* store, int connectionId);

// A copy of a profile named "<name> (copy)", never connected, at the end of its group. It gets its own copy of
// the password under its own key, so saving a new password for one never changes the other's.
// The new id, or -1 when the profile does not exist.
int duplicateConnectionProfile(ConnectionDb& db, ICredentialStore* store, int profileId);

} // namespace ovrin
