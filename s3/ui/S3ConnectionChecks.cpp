/*
 * Checks an S3 connection form and returns its findings, each tied to a field and marked blocking
 * or advisory. validateS3Connection gathers them all in one pass, so the user sees several
 * problems at once, and s3ConnectionIsValid runs the same checks and looks only at the blocking
 * ones.
 */
#include "s3/ui/S3ConnectionChecks.h"

#include <algorithm>

#include "app/platform/HttpClient.h"

namespace ovrin {
namespace {

// Also true for an empty string, because all_of holds when there is nothing to test.
bool blankText(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

bool startsWithNoCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The one blocking finding an endpoint gets, the first that applies; empty when it is usable.
std::string endpointProblem(const std::string& url) {
    if (blankText(url)) return "Enter the store's endpoint URL.";
    // Later steps rely on this test: it guarantees that "://" is present, so the find below cannot
    // fail.
    if (!startsWithNoCase(url, "https://") && !startsWithNoCase(url, "http://"))
        return "The endpoint must start with https:// or http://.";
    if (url.find_first_of("<>") != std::string::npos) return "Replace the placeholder in the endpoint with your own value.";
    if (url.find('@') != std::string::npos) return "Do not put credentials in the endpoint URL; use the key fields.";
    if (http::urlHost(url).empty()) return "The endpoint has no host name.";
    const size_t afterScheme = url.find("://") + 3;
    const size_t rest = url.find_first_of("/?#", afterScheme);
    if (rest != std::string::npos && url.substr(rest) != "/")
        return "Enter only the host, without a bucket, path or query after it.";
    return {};
}

} // namespace

// The fields are checked independently, but the endpoint yields at most one blocking finding. The
// advisory ones at the end do not stop the connection from counting as valid.
std::vector<FormIssue> validateS3Connection(const S3ConnectionDef& c) {
    std::vector<FormIssue> issues;
    if (blankText(c.name)) issues.push_back({"name", "Give the connection a name.", true});
    if (std::string problem = endpointProblem(c.endpointUrl); !problem.empty())
        issues.push_back({"endpointUrl", std::move(problem), true});
    if (blankText(c.region))
        issues.push_back({"region", "Enter a region. Use us-east-1 if the store does not have one.", true});
    if (c.addressingStyle != "auto" && c.addressingStyle != "path" && c.addressingStyle != "virtual")
        issues.push_back({"addressingStyle", "Addressing must be auto, path or virtual.", true});
    if (blankText(c.accessKeyId)) issues.push_back({"accessKeyId", "Enter the access key.", true});
    if (startsWithHttpScheme(c))
        issues.push_back({"endpointUrl",
                          "This endpoint is not encrypted: everything sent to it can be read on the network. Use it "
                          "only for a store on a network you trust.",
                          false});
    // Requires https, so this warning and the unencrypted one never appear together.
    if (!c.tlsVerify && startsWithNoCase(c.endpointUrl, "https://"))
        issues.push_back({"tlsVerify",
                          "Certificate checking is off: the connection is encrypted but the store's identity is not "
                          "verified.",
                          false});
    return issues;
}

bool s3ConnectionIsValid(const S3ConnectionDef& connection) {
    const auto issues = validateS3Connection(connection);
    return std::none_of(issues.begin(), issues.end(), [](const FormIssue& i) { return i.blocking; });
}

// An https address does not match, since its fifth character is "s" where the prefix has ":".
bool startsWithHttpScheme(const S3ConnectionDef& connection) {
    return startsWithNoCase(connection.endpointUrl, "http://");
}

} // namespace ovrin
