// Image bytes from a remote host: every input gives a status; Ok holds exactly width × height RGBA pixels within
// the limit, and every other status holds none.
// run-all: -max_len=65536 -timeout=10 -rss_limit_mb=1024
#include "fuzz/FuzzSupport.h"
#include "sftp/preview/ImageDecoder.h"

#include <string>
#include <string_view>

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr std::int64_t maxPixels = 4'000'000;
    const std::string_view bytes = fuzz::asText(data, size);
    const DecodedImage image = decodeImage(bytes, maxPixels);
    if (image.status == DecodeStatus::Ok) {
        const auto pixels = static_cast<std::int64_t>(image.width) * image.height;
        if (image.width < 1 || image.height < 1 || pixels > maxPixels)
            fuzz::fail("an Ok image of " + std::to_string(image.width) + "x" + std::to_string(image.height));
        if (static_cast<std::int64_t>(image.pixels.size()) != pixels * 4) fuzz::fail("the pixel buffer has the wrong size");
    } else if (!image.pixels.empty()) {
        fuzz::fail("a failed decode kept pixels");
    }
    if (image.status == DecodeStatus::TooLarge &&
        static_cast<std::int64_t>(image.width) * image.height <= maxPixels)
        fuzz::fail("TooLarge within the limit");
    return 0;
}
