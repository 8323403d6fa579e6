/*
 * Encodes and decodes the byte formats that key files are built from: length-prefixed SSH fields,
 * base64 and hex. The put functions append to a buffer, while the read functions move the caller's
 * pos past what they consumed, so successive calls walk through a blob field by field. Decoding
 * failures show as false or an empty result.
 */
#include "ssh/keys/SshWire.h"

#include <mbedtls/base64.h>
#include <mbedtls/platform_util.h>

namespace ovrin {

void putUint32BE(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// The bytes 61 62 63 become 00 00 00 03 61 62 63. The length field has 32 bits, so the data has to
// be shorter than 4 GiB.
void putSshString(Bytes& out, const Bytes& bytes) {
    putUint32BE(out, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void putSshString(Bytes& out, std::string_view text) {
    putUint32BE(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

bool readUint32BE(const Bytes& buffer, std::size_t& pos, std::uint32_t& out) {
    // pos is tested first because the unsigned subtraction would wrap to a huge number if it lay
    // past the end.
    if (pos > buffer.size() || buffer.size() - pos < 4) return false;
    out = (std::uint32_t{buffer[pos]} << 24) | (std::uint32_t{buffer[pos + 1]} << 16) |
          (std::uint32_t{buffer[pos + 2]} << 8) | std::uint32_t{buffer[pos + 3]};
    pos += 4;
    return true;
}

bool readSshStringChecked(const Bytes& buffer, std::size_t& pos, Bytes& out) {
    std::uint32_t length = 0;
    if (!readUint32BE(buffer, pos, length)) return false;
    if (buffer.size() - pos < length) return false;
    out.assign(buffer.begin() + static_cast<std::ptrdiff_t>(pos),
               buffer.begin() + static_cast<std::ptrdiff_t>(pos + length));
    pos += length;
    return true;
}

Bytes readSshString(const Bytes& buffer, std::size_t& pos) {
    Bytes out;
    if (!readSshStringChecked(buffer, pos, out)) return {};
    return out;
}

Bytes base64Decode(std::string_view text) {
    std::size_t needed = 0;
    const auto* src = reinterpret_cast<const unsigned char*>(text.data());
    // This first call only asks for the size: with no buffer, mbedTLS reports "too small" for
    // valid text and sets needed. Empty text gives 0 and an empty result.
    int rc = mbedtls_base64_decode(nullptr, 0, &needed, src, text.size());
    if (rc != 0 && rc != MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL) return {};
    Bytes out(needed);
    std::size_t written = 0;
    if (mbedtls_base64_decode(out.data(), out.size(), &written, src, text.size()) != 0) return {};
    out.resize(written);
    return out;
}

std::string base64Encode(const Bytes& bytes) {
    std::size_t needed = 0;
    mbedtls_base64_encode(nullptr, 0, &needed, bytes.data(), bytes.size());
    std::string out(needed, '\0');
    std::size_t written = 0;
    if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &written, bytes.data(),
                              bytes.size()) != 0)
        return {};
    // The size asked for above includes a terminating NUL that written leaves out: 3 input bytes
    // need 5 and write 4, so this drops the last one.
    out.resize(written);
    return out;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

Bytes hexDecode(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        int hi = hexValue(text[i]);
        int lo = hexValue(text[i + 1]);
        // The step stays at two characters, so "4g5a" gives only 0x5a.
        if (hi < 0 || lo < 0) continue;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::string hexEncode(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

std::string toString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

void wipe(Bytes& bytes) {
    // mbedTLS's zeroize is used because a plain memset right before the buffer is dropped may be
    // optimised away.
    if (!bytes.empty()) mbedtls_platform_zeroize(bytes.data(), bytes.size());
    bytes.clear();
}

void wipe(std::string& text) {
    if (!text.empty()) mbedtls_platform_zeroize(text.data(), text.size());
    text.clear();
}

} // namespace ovrin
