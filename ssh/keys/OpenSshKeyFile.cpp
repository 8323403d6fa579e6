#include "ssh/keys/OpenSshKeyFile.h"

#include "ssh/keys/BcryptPbkdf.h"

#include <mbedtls/aes.h>
#include <mbedtls/bignum.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>

#include <array>
#include <cctype>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <random>
#include <spdlog/spdlog.h>

namespace ovrin {

namespace {

constexpr char kMagic[] = "openssh-key-v1";  // written with its terminating zero byte
constexpr unsigned kBcryptRounds = 16;
constexpr std::size_t kSaltSize = 16;

std::uint32_t randomWord() {
    std::random_device device;
    return static_cast<std::uint32_t>(device());
}

Bytes randomBytes(std::size_t count) {
    std::random_device device;
    Bytes out;
    while (out.size() < count) {
        std::uint32_t w = static_cast<std::uint32_t>(device());
        for (int i = 0; i < 4 && out.size() < count; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    return out;
}

// Check integers, the key fields, the comment, and padding 1, 2, 3, ... to a whole number of cipher blocks.
Bytes privateSection(const Bytes& privateFields, const std::string& comment, std::size_t blockSize) {
    Bytes section;
    std::uint32_t check = randomWord();
    putUint32BE(section, check);
    putUint32BE(section, check);
    section.insert(section.end(), privateFields.begin(), privateFields.end());
    putSshString(section, comment);
    for (std::uint8_t pad = 1; section.size() % blockSize != 0; ++pad) section.push_back(pad);
    return section;
}

Bytes keyFileHeader(std::string_view cipher, std::string_view kdf, const Bytes& kdfOptions, const Bytes& publicBlob) {
    Bytes out(kMagic, kMagic + sizeof(kMagic));
    putSshString(out, cipher);
    putSshString(out, kdf);
    putSshString(out, kdfOptions);
    putUint32BE(out, 1);
    putSshString(out, publicBlob);
    return out;
}

std::string armour(const Bytes& content) {
    std::string body = base64Encode(content);
    std::string out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (std::size_t i = 0; i < body.size(); i += 70) {
        out.append(body, i, 70);
        out.push_back('\n');
    }
    out += "-----END OPENSSH PRIVATE KEY-----\n";
    wipe(body);
    return out;
}

bool aes256Ctr(Bytes& data, const std::uint8_t* key, const std::uint8_t* iv) {
    unsigned char counter[16];
    unsigned char stream[16] = {};
    std::copy(iv, iv + 16, counter);
    std::size_t offset = 0;
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    bool ok = mbedtls_aes_setkey_enc(&aes, key, 256) == 0 &&
              mbedtls_aes_crypt_ctr(&aes, data.size(), &offset, counter, stream, data.data(), data.data()) == 0;
    mbedtls_aes_free(&aes);
    return ok;
}

constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";

// The armour's base64 body, decoded; empty when there is no such armour.
Bytes unarmour(const std::string& text) {
    const auto begin = text.find(kBegin);
    if (begin == std::string::npos) return {};
    const auto end = text.find(kEnd, begin + kBegin.size());
    if (end == std::string::npos) return {};
    std::string body;
    for (std::size_t i = begin + kBegin.size(); i < end; ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i]))) body.push_back(text[i]);
    Bytes decoded = base64Decode(body);
    wipe(body);
    return decoded;
}

bool readKdfOptions(const Bytes& options, OpenSshKeyFile& file) {
    std::size_t at = 0;
    return readSshStringChecked(options, at, file.salt) && readUint32BE(options, at, file.rounds) &&
           at == options.size();
}

} // namespace

std::string bcryptRoundsError(std::uint32_t rounds) {
    if (rounds <= kMaxBcryptRounds) return {};
    return fmt::format("The key file asks for {} bcrypt rounds; Ovrin refuses more than {} (the file may be damaged "
                       "or hostile).",
                       rounds, kMaxBcryptRounds);
}

std::string readOpenSshKeyFile(const std::string& text, OpenSshKeyFile& file) {
    const std::string damaged = "The key file is not a readable OpenSSH private key (it may be damaged).";
    file = OpenSshKeyFile{};
    Bytes blob = unarmour(text);
    std::size_t at = sizeof(kMagic);
    Bytes cipher, kdf, kdfOptions, type;
    std::uint32_t count = 0;
    const bool read = blob.size() >= sizeof(kMagic) && std::memcmp(blob.data(), kMagic, sizeof(kMagic)) == 0 &&
                      readSshStringChecked(blob, at, cipher) && readSshStringChecked(blob, at, kdf) &&
                      readSshStringChecked(blob, at, kdfOptions) && readUint32BE(blob, at, count) && count == 1 &&
                      readSshStringChecked(blob, at, file.publicBlob) &&
                      readSshStringChecked(blob, at, file.privateSection);
    wipe(blob);
    if (!read) return damaged;
    file.cipher = toString(cipher);
    file.kdf = toString(kdf);
    std::size_t inner = 0;
    if (!readSshStringChecked(file.publicBlob, inner, type) || type.empty()) return damaged;
    file.keyType = toString(type);
    if (file.kdf == "bcrypt") {
        if (!readKdfOptions(kdfOptions, file)) return damaged;
        return bcryptRoundsError(file.rounds);
    }
    if (file.kdf != "none" || !kdfOptions.empty()) return damaged;
    // An encrypted key needs a key derivation to be unlocked at all.
    if (file.isEncrypted()) return damaged;
    return {};
}

std::string checkOpenSshKeyFile(const std::string& path, OpenSshKeyFile* read) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    OpenSshKeyFile file;
    std::string error = readOpenSshKeyFile(text, file);
    wipe(text);
    wipe(file.privateSection);
    if (read) *read = std::move(file);
    return error;
}

std::string writeOpenSshPrivateKey(const Bytes& publicBlob, const Bytes& privateFields, const std::string& comment) {
    Bytes content = keyFileHeader("none", "none", {}, publicBlob);
    Bytes section = privateSection(privateFields, comment, 8);
    putSshString(content, section);
    std::string text = armour(content);
    wipe(section);
    wipe(content);
    return text;
}

std::string writeEncryptedOpenSshPrivateKey(const Bytes& publicBlob, const Bytes& privateFields,
                                            const std::string& comment, const std::string& passphrase) {
    Bytes salt = randomBytes(kSaltSize);
    Bytes keyAndIv;
    if (!bcryptPbkdf(passphrase, salt, kBcryptRounds, 32 + 16, keyAndIv)) return {};
    Bytes kdfOptions;
    putSshString(kdfOptions, salt);
    putUint32BE(kdfOptions, kBcryptRounds);
    Bytes content = keyFileHeader("aes256-ctr", "bcrypt", kdfOptions, publicBlob);
    Bytes section = privateSection(privateFields, comment, 16);
    bool ok = aes256Ctr(section, keyAndIv.data(), keyAndIv.data() + 32);
    wipe(keyAndIv);
    if (!ok) {
        wipe(section);
        return {};
    }
    putSshString(content, section);
    return armour(content);
}

std::string buildOpenSshPublicLine(const std::string& algorithm, const Bytes& publicBlob,
                                   const std::string& comment) {
    std::string line = algorithm + " " + base64Encode(publicBlob);
    if (!comment.empty()) line += " " + comment;
    return line;
}

Bytes dssPrivateFields(const Bytes& publicBlob, const Bytes& privateBlob) {
    std::size_t pos = 0, privPos = 0;
    readSshString(publicBlob, pos);
    Bytes out;
    putSshString(out, "ssh-dss");
    for (int i = 0; i < 4; ++i) putSshString(out, readSshString(publicBlob, pos));  // p, q, g, y
    putSshString(out, readSshString(privateBlob, privPos));                        // x
    return out;
}

Bytes ed25519PrivateFields(const Bytes& publicBlob, const Bytes& privateBlob) {
    std::size_t pos = 0, privPos = 0;
    readSshString(publicBlob, pos);
    Bytes publicKey = readSshString(publicBlob, pos);
    Bytes both = readSshString(privateBlob, privPos);
    both.insert(both.end(), publicKey.begin(), publicKey.end());
    Bytes out;
    putSshString(out, "ssh-ed25519");
    putSshString(out, publicKey);
    putSshString(out, both);
    wipe(both);
    return out;
}

Bytes ecdsaPrivateFields(const std::string& algorithm, const Bytes& publicBlob, const Bytes& privateBlob) {
    std::size_t pos = 0, privPos = 0;
    readSshString(publicBlob, pos);
    Bytes out;
    putSshString(out, algorithm);
    putSshString(out, readSshString(publicBlob, pos));      // curve name
    putSshString(out, readSshString(publicBlob, pos));      // Q
    Bytes d = readSshString(privateBlob, privPos);
    putSshString(out, d);
    wipe(d);
    return out;
}

Bytes rsaPrivateFields(const Bytes& publicBlob, const Bytes& privateBlob) {
    std::size_t pos = 0, privPos = 0;
    readSshString(publicBlob, pos);
    Bytes e = readSshString(publicBlob, pos);
    Bytes n = readSshString(publicBlob, pos);
    std::array<Bytes, 4> secret;  // d, p, q, iqmp
    for (auto& v : secret) v = readSshString(privateBlob, privPos);
    Bytes out;
    putSshString(out, "ssh-rsa");
    putSshString(out, n);
    putSshString(out, e);
    putSshString(out, secret[0]);
    putSshString(out, secret[3]);
    putSshString(out, secret[1]);
    putSshString(out, secret[2]);
    for (auto& v : secret) wipe(v);
    return out;
}

namespace {

// The big numbers and key context of one PEM build, released together.
struct RsaParts {
    mbedtls_mpi n, e, d, p, q;
    mbedtls_pk_context pk;
    RsaParts() {
        for (auto* m : {&n, &e, &d, &p, &q}) mbedtls_mpi_init(m);
        mbedtls_pk_init(&pk);
    }
    ~RsaParts() {
        for (auto* m : {&n, &e, &d, &p, &q}) mbedtls_mpi_free(m);
        mbedtls_pk_free(&pk);
    }
};

} // namespace

std::string buildRsaPem(const Bytes& publicBlob, const Bytes& privateBlob) {
    std::size_t pos = 0, privPos = 0;
    readSshString(publicBlob, pos);
    Bytes e = readSshString(publicBlob, pos);
    Bytes n = readSshString(publicBlob, pos);
    Bytes d = readSshString(privateBlob, privPos);
    Bytes p = readSshString(privateBlob, privPos);
    Bytes q = readSshString(privateBlob, privPos);
    auto cleanup = [&] {
        wipe(d);
        wipe(p);
        wipe(q);
    };
    if (n.empty() || e.empty() || d.empty() || p.empty() || q.empty()) {
        spdlog::error("PPK: buildRsaPem: one or more RSA components empty");
        cleanup();
        return {};
    }
    RsaParts parts;
    int ret = 0;
    const std::array<std::pair<mbedtls_mpi*, const Bytes*>, 5> values = {
        {{&parts.n, &n}, {&parts.e, &e}, {&parts.d, &d}, {&parts.p, &p}, {&parts.q, &q}}};
    for (auto [mpi, bytes] : values) {
        if ((ret = mbedtls_mpi_read_binary(mpi, bytes->data(), bytes->size())) != 0) break;
    }
    cleanup();
    if (ret != 0) {
        spdlog::error("PPK: buildRsaPem: mpi_read_binary failed (ret=0x{:04x})", -ret);
        return {};
    }
    if ((ret = mbedtls_pk_setup(&parts.pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA))) != 0) {
        spdlog::error("PPK: buildRsaPem: pk_setup failed (ret=0x{:04x})", -ret);
        return {};
    }
    mbedtls_rsa_context* rsa = mbedtls_pk_rsa(parts.pk);
    if ((ret = mbedtls_rsa_import(rsa, &parts.n, &parts.p, &parts.q, &parts.d, &parts.e)) != 0) {
        spdlog::error("PPK: buildRsaPem: rsa_import failed (ret=0x{:04x})", -ret);
        return {};
    }
    if ((ret = mbedtls_rsa_complete(rsa)) != 0) {
        spdlog::error("PPK: buildRsaPem: rsa_complete failed (ret=0x{:04x})", -ret);
        return {};
    }
    if ((ret = mbedtls_rsa_check_privkey(rsa)) != 0) {
        spdlog::error("PPK: buildRsaPem: rsa_check_privkey failed (ret=0x{:04x})", -ret);
        return {};
    }
    std::vector<unsigned char> buffer(16000, 0);
    if ((ret = mbedtls_pk_write_key_pem(&parts.pk, buffer.data(), buffer.size())) != 0) {
        spdlog::error("PPK: buildRsaPem: pk_write_key_pem failed (ret=0x{:04x})", -ret);
        return {};
    }
    std::string pem(reinterpret_cast<const char*>(buffer.data()));
    mbedtls_platform_zeroize(buffer.data(), buffer.size());
    return pem;
}

} // namespace ovrin
