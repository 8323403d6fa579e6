/*
 * Generates SSH key pairs in memory and runs a generation on a worker thread. generateKeyPair
 * picks a generator by key type: Mbed TLS makes RSA keys, OpenSSL makes Ed25519 and ECDSA. The
 * generator fills a public and a private blob of SSH strings, from which the private key text and
 * then the public line are written. Errors travel as sentences, and an empty string means success.
 * KeyGenJob shares its cancel flag with the worker and publishes the outcome as message first,
 * state last.
 */
#include "keys/KeyGen.h"

#include "app/platform/CrashHandler.h"
#include "ssh/keys/OpenSshKeyFile.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <spdlog/spdlog.h>

#include <memory>
#include <utility>

namespace ovrin {

namespace {

constexpr int kRsaDefaultBits = 4096;
constexpr int kRsaMinBits = 2048;
constexpr int kRsaMaxBits = 16384;
constexpr int kEcdsaDefaultBits = 256;
constexpr const char* kCancelled = "Key generation cancelled";

// A size below 1 asks for the type's default: 0 becomes 4096 for RSA and 256 for ECDSA. A positive
// size passes through unchecked.
int effectiveBits(KeyType type, int32_t bits) {
    if (bits >= 1) return bits;
    if (type == KeyType::Rsa) return kRsaDefaultBits;
    if (type == KeyType::Ecdsa) return kEcdsaDefaultBits;
    return 0;
}

// An SSH mpint body from a big-endian magnitude: no leading zero bytes, one zero byte in front when the top bit
// is set (the number is positive), empty for zero.
Bytes mpintFromMagnitude(Bytes magnitude) {
    size_t skip = 0;
    while (skip < magnitude.size() && magnitude[skip] == 0) ++skip;
    // Bytes 00 00 80 01 lose two zeros and then gain one back for the set top bit, giving 00 80
    // 01; 00 7F becomes just 7F.
    magnitude.erase(magnitude.begin(), magnitude.begin() + static_cast<std::ptrdiff_t>(skip));
    if (!magnitude.empty() && (magnitude[0] & 0x80)) magnitude.insert(magnitude.begin(), 0);
    return magnitude;
}

// --- RSA (Mbed TLS) ---

struct Mpi {
    // Owns one Mbed TLS number, so an early return in generateRsa still frees it. A copy would
    // share the same storage and free it twice.
    mbedtls_mpi v;
    Mpi() { mbedtls_mpi_init(&v); }
    ~Mpi() { mbedtls_mpi_free(&v); }
    Mpi(const Mpi&) = delete;
    Mpi& operator=(const Mpi&) = delete;
    Bytes mpint() const {
        Bytes out(mbedtls_mpi_size(&v));
        if (!out.empty() && mbedtls_mpi_write_binary(&v, out.data(), out.size()) != 0) return {};
        return mpintFromMagnitude(std::move(out));
    }
};

// The random source of one RSA generation: the DRBG, refusing further bytes once the caller cancelled, which ends
// the prime search (it asks for fresh bytes for every candidate) within milliseconds.
struct RsaRandom {
    mbedtls_ctr_drbg_context* drbg;
    const std::atomic<bool>* cancel;
};

int rsaRandom(void* context, unsigned char* out, size_t length) {
    auto* random = static_cast<RsaRandom*>(context);
    // Relaxed is enough because the flag carries no other data. The non-zero return makes the key
    // generation give up; generateRsa reads the flag again to tell a cancel from a real error.
    if (random->cancel && random->cancel->load(std::memory_order_relaxed))
        return MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED;
    return mbedtls_ctr_drbg_random(random->drbg, out, length);
}

std::string mbedError(const char* what, int rc) {
    return std::string("Key generation failed (") + what + " error " + std::to_string(rc) + ")";
}

// The public blob and the private fields ("d p q iqmp" as SSH strings, the layout the OpenSSH writers take).
std::string generateRsa(int bits, const std::atomic<bool>* cancel, Bytes& publicBlob, Bytes& privateBlob) {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_rsa_context rsa;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
    // Declared only after all three contexts are initialised, so each return below frees them. The
    // DRBG goes before the entropy context it points to.
    struct Cleanup {
        mbedtls_entropy_context* e;
        mbedtls_ctr_drbg_context* d;
        mbedtls_rsa_context* r;
        ~Cleanup() {
            mbedtls_rsa_free(r);
            mbedtls_ctr_drbg_free(d);
            mbedtls_entropy_free(e);
        }
    } cleanup{&entropy, &drbg, &rsa};

    static const unsigned char personal[] = "ovrin-rsa-keygen";
    int rc = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, personal, sizeof(personal) - 1);
    if (rc != 0) return mbedError("random source", rc);
    RsaRandom random{&drbg, cancel};
    rc = mbedtls_rsa_gen_key(&rsa, rsaRandom, &random, static_cast<unsigned>(bits), 65537);
    // Tested before rc: a cancel surfaces as a random source error and would otherwise be reported
    // as an RSA failure. It also drops a key completed just as the cancel came.
    if (cancel && cancel->load()) return kCancelled;
    if (rc != 0) return mbedError("RSA", rc);

    Mpi n, p, q, d, e, iqmp;
    rc = mbedtls_rsa_export(&rsa, &n.v, &p.v, &q.v, &d.v, &e.v);
    // The export does not deliver iqmp, the inverse of q modulo p, so it is computed here. With p
    // = 11 and q = 3 it would be 4, since 3 * 4 = 12 leaves 1.
    if (rc == 0) rc = mbedtls_mpi_inv_mod(&iqmp.v, &q.v, &p.v);
    if (rc != 0) return mbedError("RSA export", rc);

    publicBlob.clear();
    putSshString(publicBlob, "ssh-rsa");
    // The ssh-rsa blob has the exponent before the modulus, the reverse of the usual "n, e".
    putSshString(publicBlob, e.mpint());
    putSshString(publicBlob, n.mpint());
    privateBlob.clear();
    for (const Mpi* m : {&d, &p, &q, &iqmp}) {
        // A plain copy of a secret, wiped once it is in the blob; generateKeyPair wipes the blob
        // itself.
        Bytes value = m->mpint();
        putSshString(privateBlob, value);
        wipe(value);
    }
    return {};
}

// --- Ed25519 and ECDSA (OpenSSL libcrypto) ---

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::string generateEd25519(Bytes& publicBlob, Bytes& privateBlob) {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return "Key generation failed (Ed25519)";
    Bytes pub(32), priv(32);
    // The lengths go in as buffer sizes and come back as bytes written, hence the check for
    // exactly 32 after each call.
    size_t pubLen = pub.size(), privLen = priv.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &pubLen) != 1 || pubLen != 32 ||
        EVP_PKEY_get_raw_private_key(key.get(), priv.data(), &privLen) != 1 || privLen != 32) {
        wipe(priv);
        return "Key generation failed (Ed25519)";
    }
    publicBlob.clear();
    putSshString(publicBlob, "ssh-ed25519");
    putSshString(publicBlob, pub);
    privateBlob.clear();
    putSshString(privateBlob, priv);
    wipe(priv);
    return {};
}

// The size selects two names for one curve: 384 gives OpenSSL "P-384", while the blob carries
// "nistp384" and the algorithm "ecdsa-sha2-nistp384". Other sizes are refused before a key is
// made.
std::string generateEcdsa(int bits, Bytes& publicBlob, Bytes& privateBlob, std::string& algorithm) {
    const char* group = nullptr;
    std::string curve;
    switch (bits) {
    case 256: group = "P-256"; curve = "nistp256"; break;
    case 384: group = "P-384"; curve = "nistp384"; break;
    case 521: group = "P-521"; curve = "nistp521"; break;
    default: return "ECDSA keys must have 256, 384 or 521 bits";
    }
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", group));
    if (!key) return "Key generation failed (ECDSA)";
    EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
    // An uncompressed point is 04, X and Y, so the largest, for P-521, takes 1 + 2 * 66 = 133
    // bytes and fits.
    Bytes point(256);
    size_t pointLen = 0;
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &pointLen) !=
            1 ||
        pointLen == 0 || point[0] != 0x04)
        return "Key generation failed (ECDSA public point)";
    point.resize(pointLen);
    // Starting from null makes OpenSSL allocate the number, which then belongs to this function;
    // BN_clear_free erases it as well as freeing it.
    BIGNUM* d = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1 || !d)
        return "Key generation failed (ECDSA private scalar)";
    Bytes magnitude(static_cast<size_t>(BN_num_bytes(d)));
    BN_bn2bin(d, magnitude.data());
    BN_clear_free(d);
    Bytes scalar = mpintFromMagnitude(std::move(magnitude));

    algorithm = "ecdsa-sha2-" + curve;
    publicBlob.clear();
    putSshString(publicBlob, algorithm);
    putSshString(publicBlob, curve);
    putSshString(publicBlob, point);
    privateBlob.clear();
    putSshString(privateBlob, scalar);
    wipe(scalar);
    return {};
}

bool hasByte(const std::string& text, std::string_view bytes) {
    return text.find_first_of(bytes) != std::string::npos;
}

} // namespace

// Returns the first problem found, or an empty string. Sizes are judged after defaults are filled
// in, so an RSA size of 0 passes as 4096 while 1024 is refused.
std::string checkKeyGenOptions(const KeyGenOptions& options) {
    const int bits = effectiveBits(options.type, options.bits);
    switch (options.type) {
    case KeyType::Ed25519: break;
    case KeyType::Rsa:
        if (bits < kRsaMinBits || bits > kRsaMaxBits)
            return "RSA keys must have " + std::to_string(kRsaMinBits) + " to " + std::to_string(kRsaMaxBits) +
                   " bits";
        break;
    case KeyType::Ecdsa:
        if (bits != 256 && bits != 384 && bits != 521) return "ECDSA keys must have 256, 384 or 521 bits";
        break;
    case KeyType::Dsa: return "DSA keys are no longer generated; choose Ed25519, RSA or ECDSA";
    default: return "Unknown key type";
    }
    using namespace std::string_view_literals;
    // The sv suffix keeps the leading NUL in the search set; as a plain C string the set would end
    // there and be empty. A line break in the comment would split the one-line public key.
    if (hasByte(options.comment, "\0\r\n"sv))
        return "The comment must be a single line: line breaks and NUL characters cannot be used in it";
    if (hasByte(options.passphrase, "\0"sv)) return "The passphrase cannot contain NUL characters";
    if (hasByte(options.directory, "\0"sv) || hasByte(options.fileName, "\0"sv))
        return "The folder and file name cannot contain NUL characters";
    if (options.fileName == "." || options.fileName == "..") return "Invalid key file name: " + options.fileName;
    return {};
}

// The RSA range is not checked here, so the options must have passed checkKeyGenOptions. A null
// cancel means the run cannot be cancelled.
GeneratedKey generateKeyPair(KeyType type, int32_t bits, const std::string& comment, const std::string& passphrase,
                             const std::atomic<bool>* cancel) {
    GeneratedKey out;
    Bytes publicBlob, privateBlob, fields;
    std::string algorithm;
    switch (type) {
    case KeyType::Ed25519:
        algorithm = "ssh-ed25519";
        out.error = generateEd25519(publicBlob, privateBlob);
        if (out.error.empty()) fields = ed25519PrivateFields(publicBlob, privateBlob);
        break;
    case KeyType::Rsa:
        algorithm = "ssh-rsa";
        out.error = generateRsa(effectiveBits(type, bits), cancel, publicBlob, privateBlob);
        if (out.error.empty()) fields = rsaPrivateFields(publicBlob, privateBlob);
        break;
    case KeyType::Ecdsa:
        out.error = generateEcdsa(effectiveBits(type, bits), publicBlob, privateBlob, algorithm);
        if (out.error.empty()) fields = ecdsaPrivateFields(algorithm, publicBlob, privateBlob);
        break;
    case KeyType::Dsa: out.error = "DSA keys are no longer generated; choose Ed25519, RSA or ECDSA"; break;
    default: out.error = "Unknown key type"; break;
    }
    // Wiped before the error test so that success and failure are both covered; from here on only
    // fields holds the secret.
    wipe(privateBlob);
    if (!out.error.empty()) {
        wipe(fields);
        return out;
    }
    // Ed25519 and ECDSA generation never look at the flag, so this is where a cancel takes effect
    // for them.
    if (cancel && cancel->load()) {
        wipe(fields);
        out.error = kCancelled;
        return out;
    }
    out.privateKeyText = passphrase.empty()
                             ? writeOpenSshPrivateKey(publicBlob, fields, comment)
                             : writeEncryptedOpenSshPrivateKey(publicBlob, fields, comment, passphrase);
    wipe(fields);
    // An empty text is how a failed write shows. The public line is built after this test, so a
    // result with an error carries neither half of the key.
    if (out.privateKeyText.empty()) {
        out.error = "Key generation failed (the private key could not be encrypted)";
        return out;
    }
    out.publicKeyLine = buildOpenSshPublicLine(algorithm, publicBlob, comment);
    return out;
}

// --- KeyGenJob ---

KeyGenJob::~KeyGenJob() {
    // The worker uses this object's members, so it must have ended before they are destroyed; the
    // flag comes first to shorten the wait.
    cancel_.store(true);
    join();
}

bool KeyGenJob::start(KeyGenOptions options) {
    if (running()) return false;
    // A finished worker is still joinable, and assigning a new thread over it would terminate the
    // program. The flag is cleared only after the join, so an old worker cannot miss its cancel.
    join();
    cancel_.store(false);
    std::string description = KeyManager::keyTypeName(options.type);
    if (options.type == KeyType::Rsa || options.type == KeyType::Ecdsa)
        description += " " + std::to_string(effectiveBits(options.type, options.bits));
    {
        std::lock_guard lock(mutex_);
        target_ = KeyManager::targetPath(options);
        message_ = "Generating " + description + " key...";
    }
    // Set before the thread exists; set afterwards, it could overwrite the final state of a worker
    // that finished quickly.
    state_.store(State::Running, std::memory_order_release);
    worker_ = startGuardedThread([this, options = std::move(options)]() mutable {
        std::string result;
        try {
            result = KeyManager::generate(options, &cancel_);
        } catch (const std::exception& e) {
            result = std::string("Key generation failed: ") + e.what();
        }
        // Reached after a caught exception too, so the worker's copy of the passphrase is erased
        // either way.
        wipe(options.passphrase);
        {
            std::lock_guard lock(mutex_);
            message_ = result;
        }
        // Stored after the message, with release order, so a reader that acquires the final state
        // also finds its text.
        state_.store(result.empty() ? State::Succeeded : State::Failed, std::memory_order_release);
    });
    return true;
}

// Blocks the caller until the worker has ended. The flag stays set until the next start clears it.
void KeyGenJob::cancel() {
    cancel_.store(true);
    join();
}

std::string KeyGenJob::message() const {
    std::lock_guard lock(mutex_);
    return message_;
}

std::string KeyGenJob::targetPath() const {
    std::lock_guard lock(mutex_);
    return target_;
}

void KeyGenJob::join() {
    // False when no thread was started or it was already joined, so repeated calls do nothing.
    if (worker_.joinable()) worker_.join();
}

} // namespace ovrin
