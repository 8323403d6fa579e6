#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin {

using Bytes = std::vector<std::uint8_t>;

// SSH wire encoding (big-endian, strings length-prefixed) and the text encodings key files use.
void putUint32BE(Bytes& out, std::uint32_t value);
void putSshString(Bytes& out, const Bytes& bytes);
void putSshString(Bytes& out, std::string_view text);

// Reads one string at `pos`. When fewer than 4 bytes remain, returns empty and leaves `pos`; when the announced
// length runs past the end, returns empty and leaves `pos` just after the length field.
Bytes readSshString(const Bytes& buffer, std::size_t& pos);
// Like readSshString, but tells an empty string apart from a string that does not fit.
bool readSshStringChecked(const Bytes& buffer, std::size_t& pos, Bytes& out);
bool readUint32BE(const Bytes& buffer, std::size_t& pos, std::uint32_t& out);

// Standard alphabet with "=" padding, one line. A decoding error gives an empty result.
Bytes base64Decode(std::string_view text);
std::string base64Encode(const Bytes& bytes);

// Pairs of hex digits from the start; a pair that is not hex is skipped, a trailing single digit ignored.
Bytes hexDecode(std::string_view text);
std::string hexEncode(const Bytes& bytes);

std::string toString(const Bytes& bytes);
Bytes toBytes(std::string_view text);

// Overwrites secrets before their memory is released.
void wipe(Bytes& bytes);
void wipe(std::string& text);

} // namespace ovrin
