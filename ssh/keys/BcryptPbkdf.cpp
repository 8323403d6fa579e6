#include "ssh/keys/BcryptPbkdf.h"

#include "ssh/keys/Blowfish.h"

#include <algorithm>
#include <array>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha512.h>

namespace ovrin {

namespace {

constexpr std::size_t kHashWords = 8;
constexpr std::size_t kHashSize = kHashWords * 4;
using Digest = std::array<std::uint8_t, 64>;
using Block = std::array<std::uint8_t, kHashSize>;

// One bcrypt hash of the already-hashed passphrase and salt: an expensive key schedule, then 64 encryptions
// of a fixed 32-byte text. Output words are stored little-endian, as the reference does.
void bcryptHash(const Digest& pass, const Digest& salt, Block& out) {
    Blowfish state;
    state.expandState(salt.data(), salt.size(), pass.data(), pass.size());
    for (int i = 0; i < 64; ++i) {
        state.expand0State(salt.data(), salt.size());
        state.expand0State(pass.data(), pass.size());
    }
    static constexpr char kText[] = "OxychromaticBlowfishSwatDynamite";
    const auto* text = reinterpret_cast<const std::uint8_t*>(kText);
    std::uint32_t words[kHashWords];
    std::size_t pos = 0;
    for (auto& w : words) w = Blowfish::streamToWord(text, kHashSize, pos);
    for (int i = 0; i < 64; ++i)
        for (std::size_t w = 0; w < kHashWords; w += 2) state.encipher(words[w], words[w + 1]);
    for (std::size_t i = 0; i < kHashWords; ++i) {
        out[4 * i + 0] = static_cast<std::uint8_t>(words[i]);
        out[4 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
        out[4 * i + 2] = static_cast<std::uint8_t>(words[i] >> 16);
        out[4 * i + 3] = static_cast<std::uint8_t>(words[i] >> 24);
    }
    mbedtls_platform_zeroize(words, sizeof(words));
}

void sha512(const std::uint8_t* data, std::size_t length, Digest& out) {
    mbedtls_sha512_ret(data, length, out.data(), 0);
}

} // namespace

bool bcryptPbkdf(std::string_view passphrase, const Bytes& salt, unsigned rounds, std::size_t keyLength,
                 Bytes& key) {
    if (rounds < 1 || rounds > kMaxBcryptRounds || passphrase.empty() || salt.empty() || keyLength == 0 ||
        keyLength > kHashSize * kHashSize)
        return false;
    // The output is spread over the key non-linearly: byte i of block n lands at i * stride + n.
    const std::size_t stride = (keyLength + kHashSize - 1) / kHashSize;
    const std::size_t perBlock = (keyLength + stride - 1) / stride;
    key.assign(keyLength, 0);

    Digest passHash, saltHash;
    sha512(reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size(), passHash);
    Bytes countedSalt = salt;
    countedSalt.resize(salt.size() + 4);
    Block out, roundOut;
    std::size_t remaining = keyLength;
    for (std::uint32_t count = 1; remaining > 0; ++count) {
        countedSalt[salt.size() + 0] = static_cast<std::uint8_t>(count >> 24);
        countedSalt[salt.size() + 1] = static_cast<std::uint8_t>(count >> 16);
        countedSalt[salt.size() + 2] = static_cast<std::uint8_t>(count >> 8);
        countedSalt[salt.size() + 3] = static_cast<std::uint8_t>(count);
        sha512(countedSalt.data(), countedSalt.size(), saltHash);
        bcryptHash(passHash, saltHash, roundOut);
        out = roundOut;
        for (unsigned r = 1; r < rounds; ++r) {
            sha512(roundOut.data(), roundOut.size(), saltHash);
            bcryptHash(passHash, saltHash, roundOut);
            for (std::size_t j = 0; j < out.size(); ++j) out[j] ^= roundOut[j];
        }
        std::size_t i = 0;
        for (; i < std::min(perBlock, remaining); ++i) {
            std::size_t dest = i * stride + (count - 1);
            if (dest >= keyLength) break;
            key[dest] = out[i];
        }
        remaining -= i;
    }
    mbedtls_platform_zeroize(passHash.data(), passHash.size());
    mbedtls_platform_zeroize(saltHash.data(), saltHash.size());
    mbedtls_platform_zeroize(out.data(), out.size());
    mbedtls_platform_zeroize(roundOut.data(), roundOut.size());
    return true;
}

} // namespace ovrin
