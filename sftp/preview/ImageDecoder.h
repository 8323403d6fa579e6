#pragma once

// Turns a remote image file's bytes into 8-bit RGBA pixels, guarding every decoder with a pixel limit that is tested
// on the header's dimensions before any pixel buffer exists. Callable on any thread; no shared state.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovrin {

enum class DecodeStatus : int {
    Ok = 0,
    NotRecognised = 1,  // nothing to decode (the input is empty)
    NoCodec = 2,        // no decoder is installed for this format
    TooLarge = 3,       // width × height exceeds the pixel limit; width and height say by how much
    Failed = 4,         // the format was recognised but decoding failed
};

struct DecodedImage {
    DecodeStatus status = DecodeStatus::NotRecognised;
    int width = 0;
    int height = 0;
    // width × height × 4 bytes, rows top to bottom, RGBA not premultiplied; empty unless the status is Ok.
    std::vector<std::uint8_t> pixels;
    // A short technical reason when decoding failed, for logs; may be empty.
    std::string message;
};

DecodedImage decodeImage(std::string_view bytes, std::int64_t maxPixels);

// The on-screen size of an image fitted into a box, never below one pixel a side.
std::pair<float, float> fitImageSize(int width, int height, float maxWidth, float maxHeight, bool allowUpscale);

}  // namespace ovrin
