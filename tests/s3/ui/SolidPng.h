/*
 * Builds a single-colour PNG in memory so that tests can have large pictures without image files.
 * The rows are assembled uncompressed, packed with zlib and wrapped in the chunks a PNG needs,
 * each with its length and checksum.
 */
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace ovrin::test {

// The colour of every pixel of solidPng's pictures.
constexpr uint8_t kSolidPngRgb[3] = {0x30, 0x90, 0xE0};

// Writes the highest byte first, as PNG requires: 0x01020304 becomes 01 02 03 04 on any host.
inline void putBigEndian32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A PNG of one opaque colour: small on the wire, many pixels once decoded.
inline std::string solidPng(int width, int height) {
    std::string raw;
    // Each PNG row starts with a filter byte, and 0 means unfiltered. The pixel bytes are red,
    // green, blue and opaque alpha, and must stay in step with kSolidPngRgb.
    const std::string row = std::string(1, '\0') + [&] {
        std::string px;
        for (int x = 0; x < width; ++x) px += std::string{'\x30', '\x90', '\xE0', '\xFF'};
        return px;
    }();
    for (int y = 0; y < height; ++y) raw += row;
    // compressBound gives the worst case, so the buffer is large enough. compress2 then stores the
    // real length in packedSize, and the resize cuts off the unused tail.
    uLongf packedSize = compressBound(raw.size());
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
              raw.size(), 9);
    packed.resize(packedSize);
    std::string png = "\x89PNG\r\n\x1a\n";
    const auto chunk = [&png](const std::string& type, const std::string& data) {
        putBigEndian32(png, static_cast<uint32_t>(data.size()));
        // The checksum covers the type and the data but not the length, so those two are joined
        // first.
        const std::string body = type + data;
        png += body;
        putBigEndian32(png, crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
    };
    std::string header;
    putBigEndian32(header, width);
    putBigEndian32(header, height);
    // Bit depth 8 and colour type 6 (RGBA), then compression, filter and interlace methods, all 0.
    // The braces keep the zero bytes, which a plain string literal would end at.
    header += std::string{'\x08', '\x06', '\0', '\0', '\0'};
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", "");
    return png;
}

} // namespace ovrin::test
