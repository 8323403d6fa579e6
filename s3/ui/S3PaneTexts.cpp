/*
 * Builds the wording of the pane's error view and footer, and works out the parent of a location.
 * Each function depends on its arguments alone and keeps no state, so call order does not matter.
 */
#include "s3/ui/S3PaneTexts.h"

#include "sftp/remotefs/RemoteFs.h"

namespace ovrin {

std::string errorHint(int kind, bool hasSecretKey) {
    switch (kind) {
    case remotefs::NotFound: return "It may have been deleted or renamed, or the name may be mistyped.";
    case remotefs::AccessDenied:
        return "These credentials are not allowed to do this. A key limited to one bucket cannot list all buckets: "
               "set a default bucket on the connection, or type the bucket name in the path box.";
    case remotefs::BadCredentials:
        return hasSecretKey ? "The store rejected the access key or secret key. Edit the connection to correct them."
                            : "No secret key is saved for this connection. Edit the connection to enter one.";
    case remotefs::ClockSkew:
        return "This computer's clock is too far from the store's. Correct the date and time, then try again.";
    case remotefs::Network:
        return "The store could not be reached. Check the endpoint address and your network connection.";
    case remotefs::Unsupported: return "This store does not support that operation.";
    // Other kinds yield an empty string, which the caller must take as "no hint".
    default: return {};
    }
}

std::string parentLocation(const std::string& location) {
    std::string s = location;
    // At most one slash goes, so "bkt/a//" becomes "bkt/a/" and its parent is "bkt/a/".
    if (!s.empty() && s.back() == '/') s.pop_back();
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

std::string composeFooter(const std::string& status, size_t selectedCount, bool loading, size_t loadedCount) {
    std::string text = status;
    if (selectedCount >= 2) text += "  \u00B7  " + std::to_string(selectedCount) + " selected";
    // Needs rows already loaded, so a load that has nothing to show yet adds no suffix.
    if (loading && loadedCount > 0) text += "  \u00B7  loading\u2026";
    return text;
}

std::string missingKeyMessage(bool hasAccessKey, bool hasSecretKey) {
    // The access key is tested first, so when both are missing only that one is named.
    if (!hasAccessKey) return "No access key is saved for this connection.";
    if (!hasSecretKey) return "No secret key is saved for this connection.";
    return {};
}

} // namespace ovrin
