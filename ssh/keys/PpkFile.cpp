/*
 * Reads PuTTY private key files of versions 2 and 3, decrypts their private part and checks their
 * MAC. parsePpkText fills a PpkFile with the headers and both decoded blobs; the decryptPpk
 * function for the file's version then replaces privateBlob with plaintext in place, and the
 * matching verifyPpkMac function compares the stored MAC with one computed over that plaintext.
 * The order matters: decryption also succeeds with a wrong passphrase and yields garbage, so only
 * the MAC check tells whether the passphrase was right. For version 3 the MAC key comes out of the
 * decryption step and has to be handed on.
 */
#include "ssh/keys/PpkFile.h"

#include "app/platform/StringTrim.h"

#include <argon2.h>
#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <mbedtls/sha1.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>

namespace ovrin {

namespace {

constexpr std::string_view kV3Prefix = "PuTTY-User-Key-File-3:";
constexpr std::string_view kV2Prefix = "PuTTY-User-Key-File-2:";
constexpr std::string_view kAnyPrefix = "PuTTY-User-Key-File-";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The numeric value at the start of `text`; characters after the number are ignored.
template <typename T>
std::optional<T> leadingNumber(std::string_view text) {
    // Parsing into 64 bits first lets the range check below see values that T cannot hold: for
    // uint32_t, "-1" and "4294967296" both give nullopt instead of wrapping.
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(value);
}

// ORs the differences of all bytes together instead of stopping at the first mismatch, so the
// running time does not show how much of a MAC matched. Only a difference in length returns early.
bool constantTimeEqual(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return false;
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
    return diff == 0;
}

Bytes sha1(const Bytes& data) {
    Bytes out(20);
    mbedtls_sha1_ret(data.data(), data.size(), out.data());
    return out;
}

Bytes hmac(mbedtls_md_type_t type, const Bytes& key, const Bytes& data) {
    const auto* info = mbedtls_md_info_from_type(type);
    Bytes out(mbedtls_md_get_size(info));
    mbedtls_md_hmac(info, key.data(), key.size(), data.data(), data.size(), out.data());
    return out;
}

// Decrypts in place with a 32-byte key and a 16-byte IV; the length stays the same, so any padding
// is still at the end of the plaintext. False for data that is not whole 16-byte blocks, but never
// because the key is wrong.
bool aes256CbcDecrypt(Bytes& data, const std::uint8_t* key, const std::uint8_t* ivIn) {
    if (data.size() % 16 != 0) return false;
    unsigned char iv[16];
    std::copy(ivIn, ivIn + 16, iv);
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    bool ok = mbedtls_aes_setkey_dec(&aes, key, 256) == 0 &&
              mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_DECRYPT, data.size(), iv, data.data(), data.data()) == 0;
    mbedtls_aes_free(&aes);
    return ok;
}

struct LineCollector {
    int remaining = 0;
    std::string* target = nullptr;
};

// Handles one line outside a base64 block. A line count header arms the collector, and
// parsePpkText then appends that many lines to the text it points at. Unknown headers are accepted
// and ignored; false, which ends the parse, comes from an unreadable number or a Private-Hash
// line.
bool parseHeader(const std::string& line, PpkFile& file, std::string& publicText, std::string& privateText,
                 LineCollector& collector) {
    auto valueOf = [&](std::string_view name) { return trimWhitespace(std::string_view(line).substr(name.size())); };
    auto argon2Number = [&](std::string_view name, std::uint32_t& out) {
        auto n = leadingNumber<std::uint32_t>(valueOf(name));
        if (n) out = *n;
        return n.has_value();
    };
    auto lineCount = [&](std::string_view name, std::string& target) {
        auto n = leadingNumber<std::int32_t>(valueOf(name));
        if (!n) return false;
        collector.remaining = *n;
        collector.target = &target;
        return true;
    };
    if (startsWith(line, "Private-Hash:")) return false;
    if (startsWith(line, "Encryption:")) file.encryption = valueOf("Encryption:");
    else if (startsWith(line, "Comment:")) file.comment = valueOf("Comment:");
    else if (startsWith(line, "Key-Derivation:")) file.keyDerivation = valueOf("Key-Derivation:");
    else if (startsWith(line, "Private-MAC:")) file.privateMac = valueOf("Private-MAC:");
    else if (startsWith(line, "Argon2-Memory:")) return argon2Number("Argon2-Memory:", file.argon2Memory);
    else if (startsWith(line, "Argon2-Passes:")) return argon2Number("Argon2-Passes:", file.argon2Passes);
    else if (startsWith(line, "Argon2-Parallelism:"))
        return argon2Number("Argon2-Parallelism:", file.argon2Parallelism);
    else if (startsWith(line, "Argon2-Salt:")) file.argon2Salt = hexDecode(valueOf("Argon2-Salt:"));
    else if (startsWith(line, "Public-Lines:")) return lineCount("Public-Lines:", publicText);
    else if (startsWith(line, "Private-Lines:")) return lineCount("Private-Lines:", privateText);
    return true;
}

std::optional<std::string> firstLine(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return trimWhitespace(line);
}

} // namespace

// The extension settles it alone, in any letter case and without opening the file; otherwise the
// first line has to carry the PuTTY prefix plus at least one more character. Any version number
// passes here, so parsePpkText can still refuse the file.
bool isPpkFile(const std::string& path) {
    if (path.size() > 3) {
        std::string ending = path.substr(path.size() - 4);
        std::transform(ending.begin(), ending.end(), ending.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (ending == ".ppk") return true;
    }
    auto line = firstLine(path);
    return line && line->size() > kAnyPrefix.size() && startsWith(*line, kAnyPrefix);
}

// Scans only as far as the Encryption line, so it needs no passphrase and no full parse. A file
// that cannot be read or has no such line counts as not encrypted.
bool ppkIsEncrypted(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        std::string trimmed = trimWhitespace(line);
        if (startsWith(trimmed, "Encryption:")) return trimWhitespace(trimmed.substr(11)) != "none";
    }
    return false;
}

bool parsePpkText(const std::string& text, PpkFile& file) {
    std::istringstream in(text);
    std::string raw;
    if (!std::getline(in, raw)) return false;
    std::string first = trimWhitespace(raw);
    if (startsWith(first, kV3Prefix)) file.version = 3;
    else if (startsWith(first, kV2Prefix)) file.version = 2;
    else return false;
    file.algorithm = trimWhitespace(std::string_view(first).substr(kV3Prefix.size()));

    std::string publicText, privateText;
    LineCollector collector;
    while (std::getline(in, raw)) {
        std::string line = trimWhitespace(raw);
        // Checked before the headers, so a base64 line is never taken for one. With "Public-Lines:
        // 6" the next six lines are joined without breaks, which gives base64Decode the single
        // line it expects.
        if (collector.remaining > 0) {
            *collector.target += line;
            --collector.remaining;
            continue;
        }
        if (!parseHeader(line, file, publicText, privateText, collector)) return false;
    }
    file.publicBlob = base64Decode(publicText);
    file.privateBlob = base64Decode(privateText);
    wipe(privateText);
    return !file.publicBlob.empty() && !file.privateBlob.empty();
}

// The AES key is SHA-1 over a 4-byte counter and the passphrase, run with counter 0 and then 1.
// The two 20-byte digests make 40 bytes, of which AES-256 uses the first 32.
bool decryptPpkV2(PpkFile& file, const std::string& passphrase) {
    if (file.encryption == "none") return true;
    if (file.encryption != "aes256-cbc") return false;
    Bytes input = {0, 0, 0, 0};
    input.insert(input.end(), passphrase.begin(), passphrase.end());
    Bytes key = sha1(input);
    input[3] = 1;
    Bytes second = sha1(input);
    key.insert(key.end(), second.begin(), second.end());
    const std::uint8_t zeroIv[16] = {};
    bool ok = aes256CbcDecrypt(file.privateBlob, key.data(), zeroIv);
    wipe(input);
    wipe(key);
    wipe(second);
    return ok;
}

std::string argon2LimitError(const PpkFile& file) {
    // Widened to 64 bits before multiplying: in 32 bits, 65536 KiB times 65536 passes would wrap
    // to 0 and pass. At the full 1048576 KiB of memory, 16 passes just reach the work limit and 17
    // exceed it.
    std::uint64_t work = std::uint64_t{file.argon2Memory} * file.argon2Passes;
    if (file.argon2Memory <= kMaxArgon2MemoryKiB && file.argon2Parallelism <= kMaxArgon2Parallelism &&
        work <= kMaxArgon2WorkKiB)
        return {};
    return fmt::format(
        "This key file asks for more passphrase hashing than this program allows (Argon2 memory {} KiB, passes {}, "
        "parallelism {}); the limits are {} KiB of memory, parallelism {}, and memory times passes of at most {} KiB.",
        file.argon2Memory, file.argon2Passes, file.argon2Parallelism, kMaxArgon2MemoryKiB, kMaxArgon2Parallelism,
        kMaxArgon2WorkKiB);
}

bool decryptPpkV3(PpkFile& file, const std::string& passphrase, Bytes& macKey) {
    macKey.clear();
    if (file.encryption == "none") return true;
    if (file.encryption != "aes256-cbc") return false;
    if (!argon2LimitError(file).empty()) return false;
    // Any derivation name other than the two below, even a missing one, is treated as Argon2id.
    argon2_type type = Argon2_id;
    if (file.keyDerivation == "Argon2i") type = Argon2_i;
    else if (file.keyDerivation == "Argon2d") type = Argon2_d;
    // One Argon2 output supplies everything: bytes 0 to 31 are the AES key, 32 to 47 the IV and 48
    // to 79 the MAC key.
    Bytes derived(80);
    int rc = argon2_hash(file.argon2Passes, file.argon2Memory, file.argon2Parallelism, passphrase.data(),
                         passphrase.size(), file.argon2Salt.data(), file.argon2Salt.size(), derived.data(),
                         derived.size(), nullptr, 0, type, ARGON2_VERSION_13);
    if (rc != ARGON2_OK) {
        wipe(derived);
        return false;
    }
    bool ok = aes256CbcDecrypt(file.privateBlob, derived.data(), derived.data() + 32);
    if (ok) macKey.assign(derived.begin() + 48, derived.end());
    wipe(derived);
    return ok;
}

// The field order and the length prefixes are part of what is MACed, so a change here makes
// verification fail. privateBlob must already be decrypted.
Bytes buildPpkMacData(const PpkFile& file) {
    Bytes data;
    putSshString(data, file.algorithm);
    putSshString(data, file.encryption);
    putSshString(data, file.comment);
    putSshString(data, file.publicBlob);
    putSshString(data, file.privateBlob);
    return data;
}

bool verifyPpkMacV2(const PpkFile& file, const std::string& passphrase) {
    // An unencrypted file is MACed under the empty passphrase whatever the caller typed.
    Bytes keyInput = toBytes("putty-private-key-file-mac-key");
    if (file.isEncrypted()) keyInput.insert(keyInput.end(), passphrase.begin(), passphrase.end());
    Bytes key = sha1(keyInput);
    Bytes data = buildPpkMacData(file);
    bool ok = constantTimeEqual(hexDecode(file.privateMac), hmac(MBEDTLS_MD_SHA1, key, data));
    wipe(keyInput);
    wipe(key);
    wipe(data);
    return ok;
}

bool verifyPpkMacV3(const PpkFile& file, const Bytes& macKey) {
    Bytes key = macKey.empty() ? Bytes(32, 0) : macKey;
    Bytes data = buildPpkMacData(file);
    bool ok = constantTimeEqual(hexDecode(file.privateMac), hmac(MBEDTLS_MD_SHA256, key, data));
    wipe(key);
    wipe(data);
    return ok;
}

} // namespace ovrin
