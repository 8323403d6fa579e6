#pragma once

#include <cstddef>
#include <string>

// The object browser's own sentences and small location rules, kept apart from the pane so they can be checked
// without widgets or a store.
namespace ovrin {

// The second sentence of the error view for a listing failure of kind `kind` (a remotefs::RemoteErrorKind); empty
// when the kind has no remedy to offer.
std::string errorHint(int kind, bool hasSecretKey);

// The location one level up: one trailing "/" is ignored and everything after the last remaining "/" dropped, so
// "bkt/a/b/" gives "bkt/a/", "bkt/" the bucket list and the bucket list itself.
std::string parentLocation(const std::string& location);

// The footer line: the model's status, then "  ·  N selected" for two or more selected rows, then "  ·  loading…"
// while a further page loads.
std::string composeFooter(const std::string& status, size_t selectedCount, bool loading, size_t loadedCount);

// The first line of the error view when the pane cannot sign its requests: "" when both keys are there.
std::string missingKeyMessage(bool hasAccessKey, bool hasSecretKey);

// What a pane without usable keys tells the user instead of the store's answer.
inline constexpr const char* kEditKeysAdvice =
    "Right-click the connection in the sidebar and choose Edit to enter its keys, then open it again.";

} // namespace ovrin
