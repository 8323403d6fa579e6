#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ovrin {

// The program's only use of Mbed TLS for secrets: random bytes from a freshly seeded CTR-DRBG, AES-256-GCM and
// secure wiping. Differences between Mbed TLS versions stay in MbedTlsCrypto.cpp.
// Mbed TLS error codes are negative; 0 means success.

struct RandomResult {
    enum class Stage { Seed, Draw };
    Stage stage = Stage::Draw;  // where it failed
    int code = 0;
    bool ok() const { return code == 0; }
};

// Fills `out` with `size` bytes. Each call seeds its own generator, so callers share no generator state.
using RandomSource = std::function<RandomResult(const std::string& personalization, uint8_t* out, size_t size)>;

RandomResult drbgRandom(const std::string& personalization, uint8_t* out, size_t size);

// AES-256-GCM with a 12-byte IV and a 16-byte tag; the ciphertext is exactly as long as the plaintext.
int aesGcmEncrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv, const std::string& aad,
                  const std::string& plaintext, std::vector<uint8_t>& ciphertext, std::vector<uint8_t>& tag);
// Fails (the code of an authentication failure) for a wrong key, IV, AAD, tag, or an IV or tag of the wrong size.
int aesGcmDecrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv, const std::string& aad,
                  const std::vector<uint8_t>& ciphertext, const std::vector<uint8_t>& tag, std::string& plaintext);

void secureWipe(void* data, size_t size);

inline constexpr size_t kAesKeySize = 32;
inline constexpr size_t kGcmIvSize = 12;
inline constexpr size_t kGcmTagSize = 16;

} // namespace ovrin
