/*
 * Computes AWS Signature Version 4 authorization for an HTTP request, plus the digests and date
 * text such a request carries. signSigV4 turns headers, path and query into a canonical request,
 * hashes that into the string to sign, and signs it with a key derived through a chain of HMACs.
 * The server rebuilds the same text, so encoding, sorting and joining must agree with it byte for
 * byte. No state is kept between calls; sha256Hex, sha256FileHex and amzDate can produce the
 * payload hash and date that the caller puts into the input.
 */
#include "app/platform/SigV4Signer.h"

#include <mbedtls/base64.h>
#include <mbedtls/md.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace ovrin::http {
namespace {

using Digest = std::array<unsigned char, 32>;

const mbedtls_md_info_t* sha256Info() {
    return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
}

Digest hmac(std::string_view key, std::string_view data) {
    Digest out{};
    mbedtls_md_hmac(sha256Info(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                    reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
    return out;
}

// The view borrows the digest's bytes, so the digest must outlive it. It lets the raw 32 bytes of
// one HMAC, not their hex text, key the next.
std::string_view asView(const Digest& d) {
    return {reinterpret_cast<const char*>(d.data()), d.size()};
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A '%' not followed by two hex digits stays a literal '%', which then encodes as "%25".
std::string percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
            // Both digits are consumed and the output is not scanned again, so "%2541" becomes
            // "%41", not "A".
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

std::string uriEncode(std::string_view s, bool keepSlash) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 3);
    // Taking the bytes as unsigned keeps c >> 4 between 0 and 15 above 0x7F, where a signed char
    // could give a negative index. The bytes C3 A9 become "%C3%A9".
    for (unsigned char c : s) {
        if (isUnreserved(c) || (keepSlash && c == '/')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Leading and trailing blanks removed, inner runs of blanks reduced to one space.
std::string canonicalHeaderValue(std::string_view v) {
    std::string out;
    bool pendingSpace = false;
    for (char c : v) {
        if (c == ' ' || c == '\t') {
            // A blank counts only once something has been written, which drops leading blanks. A
            // trailing run sets the flag too, but no character follows to write the space.
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out.push_back(' ');
        pendingSpace = false;
        out.push_back(c);
    }
    return out;
}

} // namespace

std::string toHexLower(const void* bytes, size_t count) {
    static const char* digits = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::string s;
    s.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

std::string sha256Hex(std::string_view data) {
    Digest d{};
    mbedtls_md(sha256Info(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data());
    return toHexLower(d.data(), d.size());
}

std::string sha256FileHex(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    mbedtls_md_context_t ctx;
    mbedtls_md_init(&ctx);
    bool good = mbedtls_md_setup(&ctx, sha256Info(), 0) == 0 && mbedtls_md_starts(&ctx) == 0;
    std::array<unsigned char, 8192> buffer{};
    while (good) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
        if (n > 0) good = mbedtls_md_update(&ctx, buffer.data(), n) == 0;
        // A short read means end of file or an error, and ferror tells them apart, so a partly
        // read file yields no digest. A file of exactly 8192 bytes takes a second read that
        // returns 0.
        if (n < buffer.size()) {
            good = good && !std::ferror(f);
            break;
        }
    }
    Digest d{};
    good = good && mbedtls_md_finish(&ctx, d.data()) == 0;
    mbedtls_md_free(&ctx);
    std::fclose(f);
    return good ? toHexLower(d.data(), d.size()) : std::string();
}

std::string contentMd5Base64(std::string_view data) {
    const mbedtls_md_info_t* md5 = mbedtls_md_info_from_type(MBEDTLS_MD_MD5);
    std::array<unsigned char, 16> digest{};
    if (!md5 || mbedtls_md(md5, reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data()) != 0)
        return {};
    // 16 bytes encode to 24 characters, and mbedtls also needs room for a terminating zero, which
    // written does not count.
    std::array<unsigned char, 32> text{};
    size_t written = 0;
    if (mbedtls_base64_encode(text.data(), text.size(), &written, digest.data(), digest.size()) != 0) return {};
    return std::string(reinterpret_cast<const char*>(text.data()), written);
}

std::string canonicalUri(std::string_view path) {
    if (path.empty()) return "/";
    // Decoding first keeps an escaped path from being escaped twice: "/a%20b" stays as it is
    // instead of becoming "/a%2520b".
    return uriEncode(percentDecode(path), true);
}

std::string canonicalQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> params;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view part = query.substr(start, end - start);
        if (!part.empty()) {
            size_t eq = part.find('=');
            // Only the first '=' splits, so "a=b=c" has the value "b=c", encoded as "b%3Dc".
            // Without one, eq is npos and the name is the whole part.
            std::string_view name = part.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
            params.emplace_back(uriEncode(percentDecode(name), false), uriEncode(percentDecode(value), false));
        }
        start = end + 1;
    }
    // Sorted after encoding because the order is that of the encoded text: a name starting with
    // byte C3 becomes "%C3" and sorts before "a", while its raw form would sort after.
    std::sort(params.begin(), params.end());
    std::string out;
    for (const auto& [name, value] : params) {
        if (!out.empty()) out.push_back('&');
        out += name;
        out.push_back('=');
        out += value;
    }
    return out;
}

std::string amzDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

SigV4Signature signSigV4(const SigV4Input& in) {
    // Stable sort keeps repeated headers in the order they were given, which the signature depends on.
    std::vector<std::pair<std::string, std::string>> headers;
    headers.reserve(in.headers.size());
    for (const auto& [name, value] : in.headers) headers.emplace_back(lower(name), canonicalHeaderValue(value));
    std::stable_sort(headers.begin(), headers.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    SigV4Signature sig;
    std::string canonicalHeaders;
    for (size_t i = 0; i < headers.size(); ++i) {
        if (i > 0 && headers[i].first == headers[i - 1].first) {
            // A repeated header continues the line already written: the closing newline turns into
            // the comma, so x-a given as 1 and then 2 reads "x-a:1,2", and its name is listed
            // once.
            canonicalHeaders.back() = ',';
        } else {
            if (!sig.signedHeaders.empty()) sig.signedHeaders.push_back(';');
            sig.signedHeaders += headers[i].first;
            canonicalHeaders += headers[i].first + ":";
        }
        canonicalHeaders += headers[i].second + "\n";
    }

    // Each header line already ends in a newline, so the extra one leaves the blank line that
    // parts the headers from the signed names.
    sig.canonicalRequest = in.method + "\n" + canonicalUri(in.path) + "\n" + canonicalQuery(in.query) + "\n" +
                           canonicalHeaders + "\n" + sig.signedHeaders + "\n" + in.payloadHash;

    const std::string day = in.amzDate.substr(0, 8);
    const std::string scope = day + "/" + in.params.region + "/" + in.params.service + "/aws4_request";
    sig.stringToSign = "AWS4-HMAC-SHA256\n" + in.amzDate + "\n" + scope + "\n" + sha256Hex(sig.canonicalRequest);

    // Each result keys the next step, tying the final key to one day, region and service, in the
    // same order as the scope. Only the last MAC is turned into hex.
    Digest key = hmac("AWS4" + in.params.secretKey, day);
    key = hmac(asView(key), in.params.region);
    key = hmac(asView(key), in.params.service);
    key = hmac(asView(key), "aws4_request");
    Digest mac = hmac(asView(key), sig.stringToSign);
    sig.signature = toHexLower(mac.data(), mac.size());
    sig.authorization = "AWS4-HMAC-SHA256 Credential=" + in.params.accessKey + "/" + scope +
                        ", SignedHeaders=" + sig.signedHeaders + ", Signature=" + sig.signature;
    return sig;
}

} // namespace ovrin::http
