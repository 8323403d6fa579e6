#pragma once

#include "connections/S3ConnectionDef.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

class IForeignKeyringReader;

// One usable connection of pellix's file, its values trimmed. An endpoint that carried a user name or password
// has lost it here, so that nothing after the reader can store it; `endpointHadCredentials` remembers that.
struct PellixConnection {
    std::string name;
    std::string endpointUrl;
    std::string region;
    bool endpointHadCredentials = false;
};

struct PellixReadResult {
    bool found = false;
    std::vector<PellixConnection> connections;
    std::vector<std::string> warnings;
};

// Empty strings count as missing.
struct PellixSecrets {
    std::optional<std::string> accessKey;
    std::optional<std::string> secretKey;
};

// pellix's connection file is small; anything larger is not one.
inline constexpr std::size_t kPellixMaxFileBytes = 4u * 1024 * 1024;

// $HOME/.config/pellix/connections.json; empty without a home folder.
std::string pellixConnectionsPath();
PellixReadResult readPellixConnections(const std::string& path);
void parsePellixConnections(const std::string& text, PellixReadResult& result);
// The member as trimmed text; empty when the element is no object, lacks it, or holds something else.
std::string jsonStringField(const nlohmann::json& element, const char* member);

std::optional<std::string> readPellixKey(IForeignKeyringReader& reader, const std::string& name,
                                         const std::string& key);
PellixSecrets readPellixSecrets(const PellixConnection& connection, IForeignKeyringReader& reader);

// The URL without the user name and password in front of its host ("https://key:secret@host/" becomes
// "https://host/"); `removed` tells whether there were any.
std::string withoutUserInfo(const std::string& url, bool* removed = nullptr);

// The URL's host in lower case, without a port (an IPv6 literal stays whole).
std::string endpointHost(const std::string& url);
// The label right before `suffix` ("a.b.us-east-1.linodeobjects.com" gives "us-east-1"), or empty.
std::string regionBeforeSuffix(const std::string& host, const std::string& suffix);
// The region of an "s3.<region><suffix>" host (also "<bucket>.s3.<region><suffix>"), or empty.
std::string s3StyleRegion(const std::string& host, const std::string& suffix);
// Equal apart from surrounding blanks, letter case and trailing slashes.
bool sameEndpoint(const std::string& a, const std::string& b);
// The saved connection with the same name (letter case counts) and the same endpoint, or null.
const S3ConnectionDef* findExistingS3Connection(const PellixConnection& connection,
                                                const std::vector<S3ConnectionDef>& existing);

} // namespace ovrin
