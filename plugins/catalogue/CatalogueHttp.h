#pragma once

#include <string>

namespace ovrin {

// The CA bundle the catalogue's transfers trust: the install's own asset "cacert.pem" (never one in the working
// folder) when it is there, else the system's bundle (the empty text). Under OVRIN_UITEST only,
// OVRIN_UITEST_CA_BUNDLE names the file instead, so tests can trust their own loopback server.
std::string catalogueCaBundle();

// True when the text starts with "https://", letters compared without regard to case.
bool startsWithHttpsNoCase(const std::string& url);

} // namespace ovrin
