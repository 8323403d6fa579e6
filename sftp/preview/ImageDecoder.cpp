#include "sftp/preview/ImageDecoder.h"

#include "sftp/preview/FileTypes.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

// The system library builds stb_image with its default limits, which a hostile header could push towards huge
// allocations; this copy is compiled here, private to this file, with its own bound on a side.
#define STBI_MAX_DIMENSIONS (1 << 18)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
// Some of its readers (a cut-short PNM) hand back a pixel buffer they never filled; zeroed memory keeps whatever
// the heap held before out of the preview.
#define STBI_MALLOC(size) std::calloc(1, size)
#define STBI_REALLOC(pointer, size) std::realloc(pointer, size)
#define STBI_FREE(pointer) std::free(pointer)
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace ovrin {

namespace {

bool exceeds(std::int64_t width, std::int64_t height, std::int64_t maxPixels) {
    return width * height > maxPixels;
}

DecodedImage failed(std::string message) {
    DecodedImage image;
    image.status = DecodeStatus::Failed;
    image.message = std::move(message);
    return image;
}

DecodedImage tooLarge(int width, int height) {
    DecodedImage image;
    image.status = DecodeStatus::TooLarge;
    image.width = width;
    image.height = height;
    return image;
}

DecodedImage okImage(int width, int height, const std::uint8_t* pixels) {
    DecodedImage image;
    image.status = DecodeStatus::Ok;
    image.width = width;
    image.height = height;
    image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    return image;
}

DecodedImage decodeAnimatedWebp(std::string_view bytes, std::int64_t maxPixels) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return failed("WebPAnimDecoderOptionsInit failed");
    options.color_mode = MODE_RGBA;
    WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (decoder == nullptr) return failed("WebPAnimDecoderNew failed");
    struct Deleter {
        WebPAnimDecoder* decoder;
        ~Deleter() { WebPAnimDecoderDelete(decoder); }
    } deleter{decoder};
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder, &info) || info.canvas_width == 0 || info.canvas_height == 0)
        return failed("animated WebP has no canvas");
    const auto width = static_cast<int>(info.canvas_width);
    const auto height = static_cast<int>(info.canvas_height);
    if (exceeds(width, height, maxPixels)) return tooLarge(width, height);
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (WebPAnimDecoderHasMoreFrames(decoder) && WebPAnimDecoderGetNext(decoder, &frame, &timestamp) && frame)
        return okImage(width, height, frame);
    return failed("animated WebP has no decodable first frame");
}

DecodedImage decodeWebp(std::string_view bytes, std::int64_t maxPixels) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK)
        return failed("WebPGetFeatures rejected the bitstream");
    if (features.has_animation) return decodeAnimatedWebp(bytes, maxPixels);
    if (features.width < 1 || features.height < 1) return failed("WebP header has no dimensions");
    if (exceeds(features.width, features.height, maxPixels)) return tooLarge(features.width, features.height);
    int width = 0;
    int height = 0;
    std::uint8_t* pixels = WebPDecodeRGBA(data, bytes.size(), &width, &height);
    if (pixels == nullptr) return failed("WebPDecodeRGBA failed");
    DecodedImage image = okImage(width, height, pixels);
    WebPFree(pixels);
    return image;
}

std::string loaderNameFor(std::string_view head);

// gdk-pixbuf reads only the formats stb_image does not (TIFF, and HEIF or AVIF where a loader is installed), and
// only for bytes that carry one of their signatures, so no loader that merely claims random bytes gets them.
bool isSystemDecodedFormat(std::string_view bytes) {
    const std::string loader = loaderNameFor(bytes.substr(0, 512));
    // A format stb_image reads but refused here is damaged; the system's loaders of those formats (BMP's allocates
    // what a header claims) are not asked for a second opinion.
    return looksLikeImage(bytes.substr(0, 512)) && (loader == "tiff" || loader == "heif" || loader == "avif");
}

template <typename T>
struct GObjectRef {
    T* object = nullptr;
    ~GObjectRef() {
        if (object) g_object_unref(object);
    }
};

struct SizeProbe {
    std::int64_t maxPixels;
    int width = 0;
    int height = 0;
    bool tooLarge = false;
};

// Asking for a 0 × 0 image from the size callback is how a loader is told to stop before allocating pixels; the
// loader's own API cannot ask for that, so the size is learnt from a sealed in-memory file first.
bool probeSize(std::string_view bytes, int& width, int& height, std::string& formatName) {
    const int fd = memfd_create("ovrin-image", MFD_CLOEXEC);
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    GdkPixbufFormat* format = written == bytes.size() ? gdk_pixbuf_get_file_info(path.c_str(), &width, &height)
                                                      : nullptr;
    ::close(fd);
    if (format == nullptr) return false;
    gchar* name = gdk_pixbuf_format_get_name(format);
    formatName = name ? name : "";
    g_free(name);
    return true;
}

// The loader name that reads the format a head's signature names, or empty for formats left to stb_image alone.
std::string loaderNameFor(std::string_view head) {
    if (head.substr(0, 4) == std::string_view("II*\0", 4) || head.substr(0, 4) == std::string_view("MM\0*", 4))
        return "tiff";
    if (head.size() >= 12 && head.substr(4, 4) == "ftyp")
        return head.substr(8, 3) == "avi" ? "avif" : "heif";
    if (head.substr(0, 4) == "\x89PNG") return "png";
    if (head.substr(0, 3) == "\xFF\xD8\xFF") return "jpeg";
    if (head.substr(0, 3) == "GIF") return "gif";
    if (head.substr(0, 2) == "BM") return "bmp";
    if (head.substr(0, 1) == "P") return "pnm";
    return {};
}

// Tells a format no installed loader reads (NoCodec) from bytes a present loader rejected (Failed).
bool hasLoaderFor(std::string_view bytes) {
    const std::string wanted = loaderNameFor(bytes);
    if (wanted.empty()) return false;
    GSList* formats = gdk_pixbuf_get_formats();
    bool found = false;
    for (GSList* item = formats; item != nullptr && !found; item = item->next) {
        gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(item->data));
        found = name != nullptr && wanted == name;
        g_free(name);
    }
    g_slist_free(formats);
    return found;
}

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* probe = static_cast<SizeProbe*>(data);
    probe->width = width;
    probe->height = height;
    if (exceeds(width, height, probe->maxPixels)) {
        probe->tooLarge = true;
        gdk_pixbuf_loader_set_size(loader, 1, 1);
    }
}

DecodedImage rgbaFrom(GdkPixbuf* pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    if (width < 1 || height < 1) return failed("the image has no size");
    GObjectRef<GdkPixbuf> withAlpha{gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0)};
    if (withAlpha.object == nullptr || gdk_pixbuf_get_bits_per_sample(withAlpha.object) != 8)
        return failed("the image cannot be converted to RGBA");
    const int stride = gdk_pixbuf_get_rowstride(withAlpha.object);
    const guint8* source = gdk_pixbuf_read_pixels(withAlpha.object);
    DecodedImage image;
    image.status = DecodeStatus::Ok;
    image.width = width;
    image.height = height;
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    image.pixels.resize(row * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(image.pixels.data() + row * static_cast<std::size_t>(y), source + static_cast<std::ptrdiff_t>(y) * stride, row);
    return image;
}

DecodedImage decodeWithSystemLoader(std::string_view bytes, std::int64_t maxPixels) {
    if (!isSystemDecodedFormat(bytes)) {
        DecodedImage image;
        image.status = DecodeStatus::NoCodec;
        image.message = "no decoder is installed for this format";
        return image;
    }
    int width = 0;
    int height = 0;
    std::string formatName;
    if (!probeSize(bytes, width, height, formatName)) {
        if (hasLoaderFor(bytes)) return failed("the installed decoder could not read this image");
        DecodedImage image;
        image.status = DecodeStatus::NoCodec;
        image.message = "no decoder is installed for this format";
        return image;
    }
    if (width < 1 || height < 1) return failed("the image has no size");
    if (exceeds(width, height, maxPixels)) return tooLarge(width, height);

    GError* error = nullptr;
    GObjectRef<GdkPixbufLoader> loader{gdk_pixbuf_loader_new_with_type(formatName.c_str(), &error)};
    if (loader.object == nullptr) {
        g_clear_error(&error);
        DecodedImage image;
        image.status = DecodeStatus::NoCodec;
        image.message = "no decoder is installed for this format";
        return image;
    }
    SizeProbe probe{maxPixels};
    g_signal_connect(loader.object, "size-prepared", G_CALLBACK(onSizePrepared), &probe);
    const bool written = gdk_pixbuf_loader_write(loader.object, reinterpret_cast<const guchar*>(bytes.data()),
                                                 bytes.size(), &error);
    const bool closed = gdk_pixbuf_loader_close(loader.object, written ? &error : nullptr);
    if (probe.tooLarge) {
        g_clear_error(&error);
        return tooLarge(probe.width, probe.height);
    }
    if (!written || !closed) {
        std::string reason = error && error->message ? error->message : "the image could not be decoded";
        g_clear_error(&error);
        return failed(std::move(reason));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.object);  // owned by the loader
    if (pixbuf == nullptr) return failed("the decoder returned no image");
    GObjectRef<GdkPixbuf> oriented{gdk_pixbuf_apply_embedded_orientation(pixbuf)};
    if (oriented.object == nullptr) return failed("the image could not be oriented");
    return rgbaFrom(oriented.object);
}

// A PNG is decoded by libpng straight into the result: stb_image would hold its inflated rows, its own pixel buffer
// and then the result's copy of it at once, two and a half times the result at the peak, and it believes a chunk's
// length enough to allocate it before reading it. What libpng refuses is not handed on to stb_image.
DecodedImage decodePng(std::string_view bytes, std::int64_t maxPixels) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    const auto refused = [&png] {
        return failed(png.message[0] != '\0' ? std::string(png.message) : "libpng could not read this image");
    };
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return refused();
    struct Release {
        png_image* png;
        ~Release() { png_image_free(png); }
    } release{&png};
    const auto width = static_cast<std::int64_t>(png.width);
    const auto height = static_cast<std::int64_t>(png.height);
    if (width < 1 || height < 1 || width > INT_MAX / 4 || height > INT_MAX) return failed("the image has no size");
    if (exceeds(width, height, maxPixels)) return tooLarge(static_cast<int>(width), static_cast<int>(height));
    // 8-bit RGBA as stb_image gives it; a 16-bit file without colour-space chunks is sRGB, as stb_image takes it.
    png.format = PNG_FORMAT_RGBA;
    png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    DecodedImage image;
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    image.pixels.resize(row * static_cast<std::size_t>(height));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), static_cast<png_int_32>(row), nullptr))
        return refused();
    image.status = DecodeStatus::Ok;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    return image;
}

DecodedImage decodeWithStb(std::string_view bytes, std::int64_t maxPixels) {
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(data, length, &width, &height, &channels))
        return decodeWithSystemLoader(bytes, maxPixels);
    if (exceeds(width, height, maxPixels)) return tooLarge(width, height);
    if (bytes.substr(0, 8) == "\x89PNG\r\n\x1A\n") return decodePng(bytes, maxPixels);
    stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 4);
    if (pixels == nullptr) {
        const char* reason = stbi_failure_reason();
        return failed(reason ? reason : "stb_image decode failed");
    }
    // Its GIF reader takes a frame of no height as a picture, with the other side as the header put it.
    if (width < 1 || height < 1 || exceeds(width, height, maxPixels)) {
        stbi_image_free(pixels);
        return failed("the image has no size");
    }
    DecodedImage image = okImage(width, height, pixels);
    stbi_image_free(pixels);
    return image;
}

// The stb_image here trusts a JPEG Huffman table's code counts and writes past its tables when they add up to more
// than 256. Every byte pair that could start a table segment is checked, wherever it sits, so no reading of the
// marker structure can differ from the decoder's.
bool jpegHuffmanTablesFit(std::string_view bytes) {
    const auto at = [&bytes](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
    for (std::size_t marker = bytes.find("\xFF\xC4"); marker != std::string_view::npos;
         marker = bytes.find("\xFF\xC4", marker + 1)) {
        const std::size_t end = marker + 2 + (at(marker + 2) << 8 | at(marker + 3));
        for (std::size_t table = marker + 4; table < end && table < bytes.size();) {
            unsigned codes = 0;
            for (std::size_t i = 1; i <= 16; ++i) codes += at(table + i);
            if (codes > 256) return false;
            table += 17 + codes;
        }
    }
    return true;
}

// The decoder takes a start of image after any number of fill bytes for a JPEG.
bool readsAsJpeg(std::string_view bytes) {
    const std::size_t first = bytes.find_first_not_of('\xFF');
    return first != 0 && first != std::string_view::npos && bytes[first] == '\xD8';
}

}  // namespace

DecodedImage decodeImage(std::string_view bytes, std::int64_t maxPixels) {
    if (bytes.empty()) {
        DecodedImage image;
        image.message = "empty file";
        return image;
    }
    if (bytes.size() > 11 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
        return decodeWebp(bytes, maxPixels);
    if (readsAsJpeg(bytes) && !jpegHuffmanTablesFit(bytes))
        return failed("a JPEG Huffman table has more than 256 codes");
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return decodeWithSystemLoader(bytes, maxPixels);
    return decodeWithStb(bytes, maxPixels);
}

std::pair<float, float> fitImageSize(int width, int height, float maxWidth, float maxHeight, bool allowUpscale) {
    if (width < 1 || height < 1 || maxWidth <= 0 || maxHeight <= 0) return {0.0f, 0.0f};
    float scale = std::min(maxHeight / static_cast<float>(height), maxWidth / static_cast<float>(width));
    if (!allowUpscale) scale = std::min(scale, 1.0f);
    return {std::max(static_cast<float>(width) * scale, 1.0f), std::max(static_cast<float>(height) * scale, 1.0f)};
}

}  // namespace ovrin
