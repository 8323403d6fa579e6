// SigV4 canonical forms: the canonical path and query are made of the unreserved set and escapes only, and are
// their own canonical forms; a whole signature is made from any request without failing.
// Input: method, path, query, header name, header value, amz date, separated by newlines.
// run-all: -max_len=2048 -timeout=10
#include "app/platform/SigV4Signer.h"
#include "fuzz/FuzzSupport.h"

#include <vector>

using namespace ovrin;

namespace {

bool onlyCanonicalBytes(const std::string& text, const char* extra) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved || std::string_view(extra).find(c) != std::string_view::npos) continue;
        const auto upperHex = [&](size_t at) {
            return at < text.size() && ((text[at] >= '0' && text[at] <= '9') || (text[at] >= 'A' && text[at] <= 'F'));
        };
        if (c == '%' && upperHex(i + 1) && upperHex(i + 2)) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts(6);
    size_t field = 0;
    for (char c : fuzz::asText(data, size)) {
        if (c == '\n' && field + 1 < parts.size()) ++field;
        else parts[field] += c;
    }
    const std::string uri = http::canonicalUri(parts[1]);
    if (uri.empty() || !onlyCanonicalBytes(uri, "/")) fuzz::fail("canonical path '" + uri + "'");
    if (http::canonicalUri(uri) != uri) fuzz::fail("canonical path changes again: '" + uri + "'");
    const std::string query = http::canonicalQuery(parts[2]);
    if (!onlyCanonicalBytes(query, "&=")) fuzz::fail("canonical query '" + query + "'");
    if (http::canonicalQuery(query) != query) fuzz::fail("canonical query changes again: '" + query + "'");

    http::SigV4Input in;
    in.method = parts[0];
    in.path = parts[1];
    in.query = parts[2];
    in.headers = {{parts[3], parts[4]}, {"Host", "bucket.example"}};
    in.payloadHash = "UNSIGNED-PAYLOAD";
    in.amzDate = parts[5];
    in.params = {"AKID", "secret", "eu-west-1", "s3"};
    const http::SigV4Signature sig = http::signSigV4(in);
    if (sig.signature.size() != 64) fuzz::fail("a signature of " + std::to_string(sig.signature.size()) + " digits");
    return 0;
}
