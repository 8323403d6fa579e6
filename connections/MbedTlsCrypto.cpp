#include "connections/MbedTlsCrypto.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/gcm.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/version.h>

// Written against the 2.28 long-term branch; the calls used here kept their signatures in 3.x, where the
// configuration header and the error-code spelling below are the only things that moved.
#if MBEDTLS_VERSION_NUMBER < 0x02100000
#error "Mbed TLS 2.16 or later is required"
#endif
#ifndef MBEDTLS_ERR_GCM_AUTH_FAILED
#define MBEDTLS_ERR_GCM_AUTH_FAILED -0x0012
#endif
#ifndef MBEDTLS_ERR_GCM_BAD_INPUT
#define MBEDTLS_ERR_GCM_BAD_INPUT -0x0014
#endif

namespace ovrin {
namespace {

// GCM calls want real buffers even for an empty secret.
uint8_t gEmpty[1];

template <typename T>
const uint8_t* bytesOf(const T& container) {
    return container.empty() ? gEmpty : reinterpret_cast<const uint8_t*>(container.data());
}

class GcmContext final {
public:
    GcmContext() { mbedtls_gcm_init(&ctx_); }
    ~GcmContext() { mbedtls_gcm_free(&ctx_); }
    GcmContext(const GcmContext&) = delete;
    GcmContext& operator=(const GcmContext&) = delete;
    mbedtls_gcm_context* get() { return &ctx_; }

private:
    mbedtls_gcm_context ctx_;
};

} // namespace

RandomResult drbgRandom(const std::string& personalization, uint8_t* out, size_t size) {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    RandomResult result;
    result.code = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy,
                                        reinterpret_cast<const unsigned char*>(personalization.data()),
                                        personalization.size());
    if (result.code != 0) {
        result.stage = RandomResult::Stage::Seed;
    } else {
        result.stage = RandomResult::Stage::Draw;
        result.code = mbedtls_ctr_drbg_random(&drbg, out, size);
    }
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    return result;
}

int aesGcmEncrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv, const std::string& aad,
                  const std::string& plaintext, std::vector<uint8_t>& ciphertext, std::vector<uint8_t>& tag) {
    if (key.size() != kAesKeySize || iv.size() != kGcmIvSize) return MBEDTLS_ERR_GCM_BAD_INPUT;
    GcmContext gcm;
    int rc = mbedtls_gcm_setkey(gcm.get(), MBEDTLS_CIPHER_ID_AES, key.data(), 256);
    if (rc != 0) return rc;
    std::vector<uint8_t> out(plaintext.size());
    std::vector<uint8_t> outTag(kGcmTagSize);
    rc = mbedtls_gcm_crypt_and_tag(gcm.get(), MBEDTLS_GCM_ENCRYPT, plaintext.size(), iv.data(), iv.size(),
                                   bytesOf(aad), aad.size(), bytesOf(plaintext),
                                   out.empty() ? gEmpty : out.data(), outTag.size(), outTag.data());
    if (rc != 0) return rc;
    ciphertext = std::move(out);
    tag = std::move(outTag);
    return 0;
}

int aesGcmDecrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv, const std::string& aad,
                  const std::vector<uint8_t>& ciphertext, const std::vector<uint8_t>& tag, std::string& plaintext) {
    // A shortened tag would be accepted by GCM and weaken the check, so only the full tag is taken.
    if (key.size() != kAesKeySize || iv.size() != kGcmIvSize || tag.size() != kGcmTagSize)
        return MBEDTLS_ERR_GCM_AUTH_FAILED;
    GcmContext gcm;
    int rc = mbedtls_gcm_setkey(gcm.get(), MBEDTLS_CIPHER_ID_AES, key.data(), 256);
    if (rc != 0) return rc;
    std::string out(ciphertext.size(), '\0');
    rc = mbedtls_gcm_auth_decrypt(gcm.get(), ciphertext.size(), iv.data(), iv.size(), bytesOf(aad), aad.size(),
                                  tag.data(), tag.size(), bytesOf(ciphertext),
                                  out.empty() ? gEmpty : reinterpret_cast<uint8_t*>(out.data()));
    if (rc != 0) {
        secureWipe(out.data(), out.size());
        return rc;
    }
    plaintext = std::move(out);
    return 0;
}

void secureWipe(void* data, size_t size) {
    if (data && size) mbedtls_platform_zeroize(data, size);
}

} // namespace ovrin
