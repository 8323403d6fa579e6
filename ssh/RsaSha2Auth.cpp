#include "ssh/RsaSha2Auth.h"

#include "ssh/keys/BcryptPbkdf.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <libssh2.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <spdlog/spdlog.h>

namespace ovrin::rsa_sha2 {

namespace {

struct Bn {
    BIGNUM* p = nullptr;
    Bn() = default;
    explicit Bn(const Bytes& bytes) : p(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr)) {}
    ~Bn() { BN_clear_free(p); }
    Bn(const Bn&) = delete;
    Bn& operator=(const Bn&) = delete;
};

// An SSH mpint: big-endian, with a leading zero byte when the top bit is set.
void putMpint(Bytes& out, const BIGNUM* value) {
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(value)));
    BN_bn2bin(value, bytes.data());
    if (!bytes.empty() && (bytes[0] & 0x80)) bytes.insert(bytes.begin(), 0);
    putSshString(out, bytes);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const EVP_MD* digestOf(const Algorithm& algorithm) {
    const std::string name = algorithm.name;
    if (name == "rsa-sha2-512") return EVP_sha512();
    if (name == "rsa-sha2-256") return EVP_sha256();
    return EVP_sha1();
}

// An EVP_PKEY from the key's numbers; the CRT parts are derived so signing stays fast.
EVP_PKEY* buildKey(const Bytes& nBytes, const Bytes& eBytes, const Bytes& dBytes, const Bytes& pBytes,
                   const Bytes& qBytes, const Bytes& iqmpBytes) {
    Bn n(nBytes), e(eBytes), d(dBytes), p(pBytes), q(qBytes), iqmp(iqmpBytes), dmp1, dmq1, p1, q1;
    BN_CTX* ctx = BN_CTX_new();
    dmp1.p = BN_new();
    dmq1.p = BN_new();
    p1.p = BN_dup(p.p);
    q1.p = BN_dup(q.p);
    EVP_PKEY* key = nullptr;
    if (ctx && n.p && e.p && d.p && p.p && q.p && iqmp.p && p1.p && q1.p && BN_sub_word(p1.p, 1) &&
        BN_sub_word(q1.p, 1) && BN_mod(dmp1.p, d.p, p1.p, ctx) && BN_mod(dmq1.p, d.p, q1.p, ctx)) {
        OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n.p);
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e.p);
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_D, d.p);
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR1, p.p);
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR2, q.p);
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.p);
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.p);
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.p);
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        if (params && pctx && EVP_PKEY_fromdata_init(pctx) == 1)
            EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_KEYPAIR, params);
        EVP_PKEY_CTX_free(pctx);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(build);
    }
    BN_CTX_free(ctx);
    return key;
}

const EVP_CIPHER* opensshCipher(const std::string& name) {
    if (name == "aes256-ctr") return EVP_aes_256_ctr();
    if (name == "aes192-ctr") return EVP_aes_192_ctr();
    if (name == "aes128-ctr") return EVP_aes_128_ctr();
    if (name == "aes256-cbc") return EVP_aes_256_cbc();
    if (name == "aes192-cbc") return EVP_aes_192_cbc();
    if (name == "aes128-cbc") return EVP_aes_128_cbc();
    return nullptr;
}

bool decrypt(const EVP_CIPHER* cipher, const Bytes& keyAndIv, Bytes& data) {
    const int keyLength = EVP_CIPHER_get_key_length(cipher);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(data.size() + 32);
    int n = 0, tail = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx, cipher, nullptr, keyAndIv.data(), keyAndIv.data() + keyLength) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_DecryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
              EVP_DecryptFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (ok) {
        out.resize(static_cast<std::size_t>(n + tail));
        wipe(data);
        data = std::move(out);
    }
    wipe(out);
    return ok;
}

// openssh-key-v1: magic, cipher, kdf, kdf options, key count, public blob, (encrypted) private section.
EVP_PKEY* loadOpenSsh(const std::string& text, const std::string& passphrase, std::string& error) {
    const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    const auto b = text.find(begin);
    const auto e = text.find("-----END OPENSSH PRIVATE KEY-----");
    std::string b64;
    for (std::size_t i = b + begin.size(); i < e; ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i]))) b64.push_back(text[i]);
    const Bytes blob = base64Decode(b64);
    const std::string magic("openssh-key-v1\0", 15);
    if (blob.size() < magic.size() || std::memcmp(blob.data(), magic.data(), magic.size()) != 0) {
        error = "not an OpenSSH private key";
        return nullptr;
    }
    std::size_t pos = magic.size();
    Bytes cipherName, kdfName, kdfOptions, publicBlob, secret;
    std::uint32_t count = 0;
    if (!readSshStringChecked(blob, pos, cipherName) || !readSshStringChecked(blob, pos, kdfName) ||
        !readSshStringChecked(blob, pos, kdfOptions) || !readUint32BE(blob, pos, count) || count != 1 ||
        !readSshStringChecked(blob, pos, publicBlob) || !readSshStringChecked(blob, pos, secret)) {
        error = "damaged OpenSSH private key";
        return nullptr;
    }
    if (!isRsaBlob(publicBlob)) {
        error = "not an RSA key";
        return nullptr;
    }
    const std::string cipher = toString(cipherName);
    if (cipher != "none") {
        const EVP_CIPHER* evp = opensshCipher(cipher);
        if (!evp || toString(kdfName) != "bcrypt") {
            error = "unsupported key encryption " + cipher;
            return nullptr;
        }
        if (passphrase.empty()) {
            error = "the key needs a passphrase";
            return nullptr;
        }
        std::size_t at = 0;
        Bytes salt;
        std::uint32_t rounds = 0;
        Bytes keyAndIv;
        const std::size_t length = static_cast<std::size_t>(EVP_CIPHER_get_key_length(evp) + EVP_CIPHER_get_iv_length(evp));
        if (!readSshStringChecked(kdfOptions, at, salt) || !readUint32BE(kdfOptions, at, rounds) ||
            !bcryptPbkdf(passphrase, salt, rounds, length, keyAndIv) || !decrypt(evp, keyAndIv, secret)) {
            wipe(keyAndIv);
            error = "the key could not be decrypted";
            return nullptr;
        }
        wipe(keyAndIv);
    }
    std::size_t at = 0;
    std::uint32_t check1 = 0, check2 = 0;
    Bytes type, n, e2, d, iqmp, p, q;
    bool ok = readUint32BE(secret, at, check1) && readUint32BE(secret, at, check2) && check1 == check2;
    if (!ok) {
        error = "wrong passphrase";
    } else if (!readSshStringChecked(secret, at, type) || toString(type) != "ssh-rsa" ||
               !readSshStringChecked(secret, at, n) || !readSshStringChecked(secret, at, e2) ||
               !readSshStringChecked(secret, at, d) || !readSshStringChecked(secret, at, iqmp) ||
               !readSshStringChecked(secret, at, p) || !readSshStringChecked(secret, at, q)) {
        ok = false;
        error = "damaged RSA private key";
    }
    EVP_PKEY* key = ok ? buildKey(n, e2, d, p, q, iqmp) : nullptr;
    if (ok && !key) error = "OpenSSL refused the RSA key";
    for (Bytes* secretPart : {&secret, &d, &p, &q, &iqmp}) wipe(*secretPart);
    return key;
}

// OpenSSL asks for the passphrase through this; with none, it must not fall back to prompting on a terminal.
int passphraseCallback(char* buffer, int size, int, void* user) {
    const auto* passphrase = static_cast<const std::string*>(user);
    if (!passphrase || passphrase->empty() || static_cast<int>(passphrase->size()) >= size) return -1;
    std::memcpy(buffer, passphrase->data(), passphrase->size());
    return static_cast<int>(passphrase->size());
}

EVP_PKEY* loadPem(const std::string& text, const std::string& passphrase, std::string& error) {
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, passphraseCallback,
                                                   const_cast<std::string*>(&passphrase))
                        : nullptr;
    BIO_free(bio);
    if (!key) {
        error = passphrase.empty() ? "the key cannot be read (it may need a passphrase)"
                                   : "the key cannot be read with the given passphrase";
        return nullptr;
    }
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        error = "not an RSA key";
        return nullptr;
    }
    return key;
}

Bytes publicBlobOf(EVP_PKEY* key) {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    Bytes blob;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1) {
        putSshString(blob, std::string_view("ssh-rsa"));
        putMpint(blob, e);
        putMpint(blob, n);
    }
    BN_free(n);
    BN_free(e);
    return blob;
}

struct SignContext {
    const Algorithm* algorithm;
    const Signer* signer;
    bool called = false;
    bool made = false;
};

LIBSSH2_USERAUTH_PUBLICKEY_SIGN_FUNC(signCallback) {
    (void)session;
    auto* context = abstract ? static_cast<SignContext*>(*abstract) : nullptr;
    if (!context || !sig || !sig_len) return -1;
    context->called = true;
    auto signature = (*context->signer)(*context->algorithm, Bytes(data, data + data_len));
    if (!signature || signature->empty()) return -1;
    // libssh2 releases the buffer with free(): the session uses the default allocator.
    auto* buffer = static_cast<unsigned char*>(std::malloc(signature->size()));
    if (!buffer) return -1;
    std::memcpy(buffer, signature->data(), signature->size());
    *sig = buffer;
    *sig_len = signature->size();
    context->made = true;
    return 0;
}

} // namespace

bool needed() {
#if LIBSSH2_VERSION_NUM >= 0x010b00
    return false;
#else
    return true;
#endif
}

bool serverAcceptsSha2Names(LIBSSH2_SESSION* session) {
    const char* banner = libssh2_session_banner_get(session);
    if (!banner) return false;
    const std::string text = banner;
    const auto at = text.find("OpenSSH_");
    if (at == std::string::npos) return false;
    int major = 0, minor = 0;
    if (std::sscanf(text.c_str() + at + 8, "%d.%d", &major, &minor) != 2) return false;
    return major > 7 || (major == 7 && minor >= 2);
}

bool isRsaBlob(const Bytes& blob) {
    std::size_t pos = 0;
    Bytes type;
    return readSshStringChecked(blob, pos, type) && toString(type) == "ssh-rsa";
}

Bytes renamedBlob(const Bytes& rsaBlob, const std::string& algorithm) {
    std::size_t pos = 0;
    Bytes type;
    readSshStringChecked(rsaBlob, pos, type);
    Bytes out;
    putSshString(out, algorithm);
    out.insert(out.end(), rsaBlob.begin() + static_cast<std::ptrdiff_t>(pos), rsaBlob.end());
    return out;
}

std::optional<Bytes> unwrapSignature(const Bytes& encoded, const std::string& expected) {
    std::size_t pos = 0;
    Bytes name, raw;
    if (!readSshStringChecked(encoded, pos, name) || !readSshStringChecked(encoded, pos, raw) || raw.empty())
        return std::nullopt;
    if (!expected.empty() && toString(name) != expected) {
        spdlog::warn("SSH: agent answered with a '{}' signature where '{}' was asked for", toString(name), expected);
        return std::nullopt;
    }
    return raw;
}

Attempt classify(LIBSSH2_SESSION* session, int rc, bool signatureMade) {
    (void)session;
    if (rc == 0) return Attempt::Accepted;
    if (rc != LIBSSH2_ERROR_AUTHENTICATION_FAILED && rc != LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED)
        return Attempt::OtherError;
    return signatureMade ? Attempt::SignatureRefused : Attempt::OfferRefused;
}

Attempt tryAlgorithm(LIBSSH2_SESSION* session, const std::string& user, const Bytes& rsaBlob,
                     const Algorithm& algorithm, const Signer& signer, int& rc) {
    const Bytes blob = renamedBlob(rsaBlob, algorithm.name);
    SignContext context{&algorithm, &signer};
    void* abstract = &context;
    spdlog::info("SSH: offering RSA key as {}", algorithm.name);
    rc = libssh2_userauth_publickey(session, user.c_str(), blob.data(), blob.size(), signCallback, &abstract);
    if (context.called && !context.made) return rc == 0 ? Attempt::Accepted : Attempt::SignFailed;
    return classify(session, rc, context.made);
}

RsaKey::RsaKey(void* pkey) : pkey_(pkey), blob_(publicBlobOf(static_cast<EVP_PKEY*>(pkey))) {}

RsaKey::RsaKey(RsaKey&& other) noexcept : pkey_(other.pkey_), blob_(std::move(other.blob_)) { other.pkey_ = nullptr; }

RsaKey& RsaKey::operator=(RsaKey&& other) noexcept {
    if (this != &other) {
        EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
        pkey_ = other.pkey_;
        blob_ = std::move(other.blob_);
        other.pkey_ = nullptr;
    }
    return *this;
}

RsaKey::~RsaKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_)); }

std::optional<RsaKey> RsaKey::load(const std::string& path, const std::string& passphrase, std::string& error) {
    std::string text = readFile(path);
    EVP_PKEY* key = nullptr;
    if (text.find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string::npos &&
        text.find("-----END OPENSSH PRIVATE KEY-----") != std::string::npos)
        key = loadOpenSsh(text, passphrase, error);
    else if (text.find("-----BEGIN ") != std::string::npos)
        key = loadPem(text, passphrase, error);
    else
        error = "unknown key file format";
    wipe(text);
    if (!key) return std::nullopt;
    RsaKey loaded(key);
    if (loaded.blob_.empty()) {
        error = "the RSA public key could not be derived";
        return std::nullopt;
    }
    return loaded;
}

std::optional<Bytes> RsaKey::sign(const Algorithm& algorithm, const Bytes& data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t length = 0;
    Bytes signature;
    bool ok = ctx &&
              EVP_DigestSignInit(ctx, nullptr, digestOf(algorithm), nullptr, static_cast<EVP_PKEY*>(pkey_)) == 1 &&
              EVP_DigestSign(ctx, nullptr, &length, data.data(), data.size()) == 1;
    if (ok) {
        signature.resize(length);
        ok = EVP_DigestSign(ctx, signature.data(), &length, data.data(), data.size()) == 1;
        signature.resize(length);
    }
    EVP_MD_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return signature;
}

} // namespace ovrin::rsa_sha2
