#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovrin::http {

struct SigV4Params {
    std::string accessKey;
    std::string secretKey;
    std::string region;
    std::string service;
};

// Everything a signature covers, taken from the request exactly as it goes on the wire.
struct SigV4Input {
    std::string method;
    std::string path;   // as written in the URL, percent-encoded; empty means "/"
    std::string query;  // the text after '?', without it
    std::vector<std::pair<std::string, std::string>> headers;  // every header to sign, repeats allowed
    std::string payloadHash;  // lower-case hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
    std::string amzDate;      // "YYYYMMDDTHHMMSSZ"
    SigV4Params params;
};

struct SigV4Signature {
    std::string canonicalRequest;
    std::string stringToSign;
    std::string signedHeaders;
    std::string signature;      // lower-case hex
    std::string authorization;  // the whole Authorization header value
};

// AWS Signature Version 4 with S3's canonical forms: the path and every query name and value are decoded and
// re-encoded with the unreserved set, parameters sorted by name then value, a parameter without '=' signed as
// "name=", header names lower-cased and sorted, repeated headers joined with ',' in the order given.
SigV4Signature signSigV4(const SigV4Input& in);

// Two lower-case hexadecimal digits per byte, the high half first.
std::string toHexLower(const void* bytes, size_t count);
// The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);
// The SHA-256 of a file's bytes in the same form, read in pieces of 8192 bytes; empty when it cannot be opened or
// read to its end.
std::string sha256FileHex(const std::string& path);
// The MD5 digest in standard Base64 with padding (24 characters), as a Content-MD5 header carries it; empty only
// when the crypto library cannot compute it.
std::string contentMd5Base64(std::string_view data);
std::string canonicalUri(std::string_view path);
std::string canonicalQuery(std::string_view query);
// "YYYYMMDDTHHMMSSZ" in UTC.
std::string amzDate(std::time_t t);

} // namespace ovrin::http
