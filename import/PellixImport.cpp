#include "import/PellixImport.h"

#include "app/platform/HttpClient.h"
#include "app/platform/StringTrim.h"
#include "connections/IForeignKeyringReader.h"
#include "import/ImportText.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ovrin {
namespace {

constexpr const char* kKeyService = "pellix-s3-browser";
constexpr const char* kUnreadable = "pellix's connection file is there but could not be read. Check its permissions.";

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

std::string stripTrailingSlashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// Where the host part begins: after "scheme://" when the text starts with a scheme, else at the start ("a@b/x://c"
// has no scheme, so its "a@" is still found).
std::size_t authorityStart(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return 0;
    for (std::size_t i = 0; i < scheme; ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return scheme + 3;
}

} // namespace

std::string pellixConnectionsPath() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    return std::string(home) + "/.config/pellix/connections.json";
}

PellixReadResult readPellixConnections(const std::string& path) {
    PellixReadResult result;
    if (path.empty()) return result;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return result;
    result.found = true;
    std::string error;
    const auto bytes = readImportFile(path, kPellixMaxFileBytes, error);
    if (!bytes) {
        // A FIFO, a device or an oversized file is named as such; everything else is a permission matter.
        const bool refused = error.find("not a regular file") != std::string::npos ||
                             error.find("larger than") != std::string::npos;
        result.warnings.push_back(refused ? "pellix's connection file was not read: " + error : kUnreadable);
        return result;
    }
    parsePellixConnections(decodeUnicodeText(*bytes), result);
    return result;
}

std::string jsonStringField(const nlohmann::json& element, const char* member) {
    if (!element.is_object()) return {};
    const auto it = element.find(member);
    if (it == element.end() || !it->is_string()) return {};
    return trimWhitespace(it->get_ref<const std::string&>());
}

void parsePellixConnections(const std::string& text, PellixReadResult& result) {
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false, false);
    if (document.is_discarded() || !document.is_object()) {
        result.warnings.push_back("pellix's connection file could not be read: it is not valid JSON.");
        return;
    }
    const auto list = document.find("connections");
    if (list == document.end()) return;
    if (!list->is_array()) {
        result.warnings.push_back("pellix's connection file is not in the expected format.");
        return;
    }
    int nameless = 0;
    for (const nlohmann::json& element : *list) {
        PellixConnection connection;
        connection.name = jsonStringField(element, "name");
        // A user name or password in front of the host is cut here, before anything else sees it; an endpoint
        // that was nothing else has none left.
        connection.endpointUrl =
            withoutUserInfo(jsonStringField(element, "endpoint_url"), &connection.endpointHadCredentials);
        connection.region = jsonStringField(element, "region");
        if (connection.region.empty()) connection.region = "us-east-1";
        if (connection.name.empty()) {
            ++nameless;
            continue;
        }
        if (connection.endpointUrl.empty()) {
            result.warnings.push_back("Skipped " + inQuotes(connection.name) + ": it has no endpoint.");
            continue;
        }
        bool duplicateName = false;
        for (const PellixConnection& accepted : result.connections)
            if (accepted.name == connection.name) duplicateName = true;
        if (duplicateName) {
            result.warnings.push_back("Skipped a second connection named " + inQuotes(connection.name) + ".");
            continue;
        }
        result.connections.push_back(std::move(connection));
    }
    if (nameless == 1) result.warnings.push_back("Skipped one connection with no name.");
    if (nameless > 1) result.warnings.push_back("Skipped " + std::to_string(nameless) + " connections with no name.");
}

std::optional<std::string> readPellixKey(IForeignKeyringReader& reader, const std::string& name,
                                         const std::string& key) {
    auto value = reader.read(kKeyService, name + ":" + key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

PellixSecrets readPellixSecrets(const PellixConnection& connection, IForeignKeyringReader& reader) {
    PellixSecrets secrets;
    secrets.accessKey = readPellixKey(reader, connection.name, "access_key");
    secrets.secretKey = readPellixKey(reader, connection.name, "secret_key");
    return secrets;
}

std::string withoutUserInfo(const std::string& url, bool* removed) {
    if (removed) *removed = false;
    // Cutting one user name can bring a scheme to the front ("a@b:x://c@d"), behind which another one stands:
    // cut until none is left. Each cut shortens the text, so this ends.
    std::string text = url;
    for (;;) {
        const std::size_t start = authorityStart(text);
        std::size_t end = text.find_first_of("/?#", start);
        if (end == std::string::npos) end = text.size();
        const std::size_t at = end == 0 ? std::string::npos : text.rfind('@', end - 1);
        if (at == std::string::npos || at < start) return text;
        if (removed) *removed = true;
        text = text.substr(0, start) + text.substr(at + 1);
    }
}

std::string endpointHost(const std::string& url) {
    std::string host = toLowerAscii(http::urlHost(url));
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) host.resize(colon);
    return host;
}

std::string regionBeforeSuffix(const std::string& host, const std::string& suffix) {
    if (suffix.empty() || host.size() <= suffix.size() ||
        host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    const std::string front = host.substr(0, host.size() - suffix.size());
    const std::size_t dot = front.rfind('.');
    return dot == std::string::npos ? front : front.substr(dot + 1);
}

std::string s3StyleRegion(const std::string& host, const std::string& suffix) {
    const std::string label = regionBeforeSuffix(host, suffix);
    if (label.empty() || label == "s3") return {};
    const std::string rest = host.substr(0, host.size() - suffix.size() - label.size());
    if (rest == "s3." || (rest.size() > 4 && rest.compare(rest.size() - 4, 4, ".s3.") == 0)) return label;
    return {};
}

bool sameEndpoint(const std::string& a, const std::string& b) {
    auto normal = [](const std::string& url) { return stripTrailingSlashes(toLowerAscii(trimWhitespace(url))); };
    return normal(a) == normal(b);
}

const S3ConnectionDef* findExistingS3Connection(const PellixConnection& connection,
                                                const std::vector<S3ConnectionDef>& existing) {
    for (const S3ConnectionDef& candidate : existing)
        if (candidate.name == connection.name && sameEndpoint(candidate.endpointUrl, connection.endpointUrl))
            return &candidate;
    return nullptr;
}

} // namespace ovrin
