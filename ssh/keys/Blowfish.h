#pragma once

#include <cstddef>
#include <cstdint>

namespace ovrin {

// The Blowfish block cipher with the "expensive key schedule" operations that bcrypt builds on. Only what
// key derivation needs: a fresh state, the two expansions, and enciphering one block.
class Blowfish final {
public:
    Blowfish();
    ~Blowfish();

    // Standard Blowfish keying: the initial state expanded with `key` (1 to 72 bytes used).
    void setKey(const std::uint8_t* key, std::size_t keyLength);

    // XORs the key stream into P, then rekeys P and S by enciphering a chain that mixes in the data stream.
    void expandState(const std::uint8_t* data, std::size_t dataLength, const std::uint8_t* key,
                     std::size_t keyLength);
    // expandState with no data stream.
    void expand0State(const std::uint8_t* key, std::size_t keyLength);

    void encipher(std::uint32_t& left, std::uint32_t& right) const;

    // The next 32-bit big-endian word of `data`, read cyclically from `position`.
    static std::uint32_t streamToWord(const std::uint8_t* data, std::size_t dataLength, std::size_t& position);

private:
    void resetState();
    std::uint32_t mix(std::uint32_t x) const;

    std::uint32_t p_[18];
    std::uint32_t s_[4][256];
};

} // namespace ovrin
