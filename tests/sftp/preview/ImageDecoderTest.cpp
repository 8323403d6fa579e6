/*
 * Feeds whole files to decodeImage as byte strings and checks the status, size and RGBA bytes that
 * come back, then checks the arithmetic of fitImageSize. The pictures come from command line tools
 * that write into a temporary directory, or from bytes put together by hand where a test needs a
 * header that does not match its contents. Two rules run through the tests: a picture over the
 * pixel limit has its size reported but carries no pixels, and an Ok picture holds width × height
 * × 4 bytes.
 */
#include "sftp/preview/ImageDecoder.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using namespace std::string_literals;

// Counted in pixels, not bytes: at four bytes each, a picture just inside the limit takes
// 256,000,000 bytes. The 10000 × 10000 and 20000 × 20000 claims below lie above it.
constexpr std::int64_t kPreviewPixels = 64'000'000;

// Makes an image file with an external tool and returns its bytes.
std::string makeImage(const test::TempDir& dir, const std::string& name, const std::vector<std::string>& argv) {
    // The tool must write to dir / name itself, because argv and name are not compared. A failed
    // command does not end the test, so its output stays in the report beside whatever fails
    // later.
    std::string output;
    const int status = test::runCommand(argv, &output);
    EXPECT_EQ(status, 0) << argv[0] << " failed (scripts/install-deps.sh installs it): " << output;
    return test::readFile(dir / name);
}

std::string bigEndian32(std::uint32_t value) {
    // Each cast keeps the low eight bits of the shifted value, so 10000 (0x2710) becomes 00 00 27
    // 10.
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::string littleEndian(std::uint32_t value, int bytes) {
    std::string out;
    // Low byte first: 24 in four bytes gives 18 00 00 00. bytes must not exceed 4, since shifting
    // a 32-bit value by 32 or more is undefined.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

// A grey TIFF whose directory claims side × side pixels, with one strip of a few bytes.
std::string tiffClaiming(std::uint32_t side) {
    struct Entry { std::uint16_t tag, type; std::uint32_t value; };
    // TIFF wants the entries in ascending tag order. The strip is said to start at byte 8 and to
    // hold 16 bytes whatever side is, so only side 4 (4 × 4 grey pixels of one byte) matches the
    // data really present.
    const std::vector<Entry> entries{{256, 4, side}, {257, 4, side}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                     {273, 4, 8}, {277, 3, 1}, {278, 4, side}, {279, 4, 16}};
    // The eight header bytes end with the offset of the directory. The 16 strip bytes come in
    // between, hence 8 + 16 = 24.
    std::string tiff = "II*\0"s + littleEndian(8 + 16, 4) + std::string(16, '\x7f');
    tiff += littleEndian(static_cast<std::uint32_t>(entries.size()), 2);
    // An entry takes 12 bytes: tag, type, a count of one, and a four-byte value field. A type 3
    // value is two bytes wide and sits in the first half of that field, so two zero bytes fill the
    // rest.
    for (const Entry& e : entries)
        tiff += littleEndian(e.tag, 2) + littleEndian(e.type, 2) + littleEndian(1, 4) +
                (e.type == 3 ? littleEndian(e.value, 2) + littleEndian(0, 2) : littleEndian(e.value, 4));
    // A next-directory offset of zero ends the chain.
    return tiff + littleEndian(0, 4);
}

bool systemReads(const std::string& format) {
    GSList* formats = gdk_pixbuf_get_formats();
    bool found = false;
    for (GSList* item = formats; item != nullptr; item = item->next) {
        // The name is a fresh copy that the caller frees, while the format objects belong to
        // GdkPixbuf. That is why g_slist_free below releases only the list cells.
        gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(item->data));
        found = found || (name != nullptr && format == name);
        g_free(name);
    }
    g_slist_free(formats);
    return found;
}

// Ints rather than bytes, so that a failed comparison prints numbers instead of characters.
struct Rgba { int r, g, b, a; };

Rgba pixelAt(const DecodedImage& image, int x, int y) {
    // Rows follow each other without padding. In a 4 × 3 picture the pixel (3, 2) starts at (2 × 4
    // + 3) × 4 = 44, the last four of 48 bytes. Nothing is bounds-checked here, so a caller must
    // first assert that the picture was decoded.
    const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

void expectRedAt(const DecodedImage& image, int x, int y) {
    const Rgba p = pixelAt(image, x, y);
    // The margins leave room for the colour shifts of a lossy JPEG, while alpha has to be exactly
    // opaque.
    EXPECT_GT(p.r, 200) << x << "," << y;
    EXPECT_LT(p.b, 60) << x << "," << y;
    EXPECT_EQ(p.a, 255);
}

void expectBlueAt(const DecodedImage& image, int x, int y) {
    const Rgba p = pixelAt(image, x, y);
    EXPECT_LT(p.r, 60) << x << "," << y;
    EXPECT_GT(p.b, 200) << x << "," << y;
}

TEST(ImageDecoder, AHugePngHeaderIsTooLargeWithoutAllocatingItsPixels) {
    // Only the signature and the header chunk: the pixel limit must be decided from the header alone.
    const std::string png = "\x89PNG\r\n\x1A\n"s + bigEndian32(13) + "IHDR" + bigEndian32(10000) + bigEndian32(10000) +
                            "\x08\x06\0\0\0"s + bigEndian32(0);
    const DecodedImage image = decodeImage(png, kPreviewPixels);
    EXPECT_EQ(image.status, DecodeStatus::TooLarge);
    // The size is filled in even though the picture was refused.
    EXPECT_EQ(image.width, 10000);
    EXPECT_EQ(image.height, 10000);
    EXPECT_TRUE(image.pixels.empty());
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    // Linux reports the peak in KiB, so the bound is 100 MiB, while 10000 × 10000 RGBA pixels
    // would fill about 381 MiB. The peak belongs to the whole process and never falls, so tests
    // that ran earlier in the same process count towards it too.
    EXPECT_LT(usage.ru_maxrss, 100 * 1024) << "peak RSS in KiB";
}

TEST(ImageDecoder, TheLimitAdmitsExactlyMaxPixelsAndRejectsOneMore) {
    test::TempDir dir;
    const std::string png =
        makeImage(dir, "red.png", {"convert", "-size", "4x3", "xc:red", (dir / "red.png").string()});
    // 4 × 3 is 12 pixels, so a limit of 12 is met exactly and 11 is one too few: the limit is
    // inclusive.
    const DecodedImage fits = decodeImage(png, 12);
    ASSERT_EQ(fits.status, DecodeStatus::Ok) << fits.message;
    EXPECT_EQ(fits.width, 4);
    EXPECT_EQ(fits.height, 3);
    ASSERT_EQ(fits.pixels.size(), 4u * 3u * 4u);
    expectRedAt(fits, 3, 2);

    const DecodedImage over = decodeImage(png, 11);
    EXPECT_EQ(over.status, DecodeStatus::TooLarge);
    EXPECT_EQ(over.width, 4);
    EXPECT_TRUE(over.pixels.empty());
}

// A 40 × 20 picture, red on the left and blue on the right, stored with the orientation "rotate 90° clockwise".
std::vector<std::string> halvesRotatedBy6(const test::TempDir& dir, const std::string& name) {
    // +append joins the two squares side by side, and -orient only writes the tag, leaving the
    // stored pixels where they are. The function builds the command; makeImage runs it.
    return {"convert", "-size", "20x20", "xc:red", "-size", "20x20", "xc:blue", "+append", "-orient", "RightTop",
            (dir / name).string()};
}

TEST(ImageDecoder, ATiffComesOutTurnedByItsOrientationWhileAJpegKeepsItsStoredOrientation) {
    test::TempDir dir;
    const DecodedImage tiff = decodeImage(makeImage(dir, "o6.tif", halvesRotatedBy6(dir, "o6.tif")), kPreviewPixels);
    ASSERT_EQ(tiff.status, DecodeStatus::Ok) << tiff.message;
    ASSERT_EQ(tiff.width, 20);
    // The sides have changed places, 40 × 20 to 20 × 40, with red in rows 0 to 19 and blue in rows
    // 20 to 39.
    ASSERT_EQ(tiff.height, 40);
    ASSERT_EQ(tiff.pixels.size(), 20u * 40u * 4u);
    expectRedAt(tiff, 10, 5);    // the left half turned to the top
    expectBlueAt(tiff, 10, 35);

    const DecodedImage jpeg = decodeImage(makeImage(dir, "o6.jpg", halvesRotatedBy6(dir, "o6.jpg")), kPreviewPixels);
    ASSERT_EQ(jpeg.status, DecodeStatus::Ok) << jpeg.message;
    EXPECT_EQ(jpeg.width, 40);
    EXPECT_EQ(jpeg.height, 20);
    // Still in the left half, because the stored layout was not turned.
    expectRedAt(jpeg, 5, 10);

    // The turned picture has 20 × 40 = 800 pixels, one more than this limit.
    const DecodedImage tiffOverLimit = decodeImage(test::readFile(dir / "o6.tif"), 799);
    EXPECT_EQ(tiffOverLimit.status, DecodeStatus::TooLarge);
    EXPECT_TRUE(tiffOverLimit.pixels.empty());
}

TEST(ImageDecoder, AHugeTiffDirectoryIsTooLargeWithoutAllocatingItsPixels) {
    const DecodedImage small = decodeImage(tiffClaiming(4), kPreviewPixels);
    ASSERT_EQ(small.status, DecodeStatus::Ok) << small.message;  // the crafted file is a real TIFF
    EXPECT_EQ(small.width, 4);

    // 400 million pixels, well over the limit, yet backed by the same 16 strip bytes. The answer
    // has to come from the directory.
    const DecodedImage huge = decodeImage(tiffClaiming(20000), kPreviewPixels);
    EXPECT_EQ(huge.status, DecodeStatus::TooLarge) << huge.message;
    EXPECT_EQ(huge.width, 20000);
    EXPECT_EQ(huge.height, 20000);

    // Past what the system's TIFF reader accepts at all: a failure of a known format, not a missing decoder.
    const DecodedImage beyond = decodeImage(tiffClaiming(60000), kPreviewPixels);
    EXPECT_EQ(beyond.status, DecodeStatus::Failed);
    EXPECT_TRUE(beyond.pixels.empty());

    // An ISO media head with an image brand but no installed reader has no decoder.
    const std::string heic = "\0\0\0\x18" "ftypheic\0\0\0\0mif1heic"s + std::string(64, '\0');
    // The length 0x18 covers the 24 bytes from the length field through the second brand. The
    // literal above is split after \x18 because the f of ftyp is a hex digit and would otherwise
    // join the escape.
    const DecodedImage unreadable = decodeImage(heic, kPreviewPixels);
    // The right answer depends on the machine: an installed reader tries the file and fails for
    // want of a picture, while without one no decoder can be named.
    if (systemReads("heif")) {
        EXPECT_EQ(unreadable.status, DecodeStatus::Failed);
    } else {
        EXPECT_EQ(unreadable.status, DecodeStatus::NoCodec);
        EXPECT_EQ(unreadable.message, "no decoder is installed for this format");
    }
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 100 * 1024) << "peak RSS in KiB";
}

TEST(ImageDecoder, WebpStillAndAnimatedImagesDecodeAndABrokenHeaderFailsAtOnce) {
    test::TempDir dir;
    // Only the files matter here, as input for the two WebP tools, so the returned bytes are
    // dropped.
    makeImage(dir, "red.png", {"convert", "-size", "30x20", "xc:red", (dir / "red.png").string()});
    makeImage(dir, "blue.png", {"convert", "-size", "30x20", "xc:blue", (dir / "blue.png").string()});
    const std::string still = makeImage(
        dir, "still.webp", {"cwebp", "-quiet", "-lossless", (dir / "blue.png").string(), "-o", (dir / "still.webp").string()});
    // Red is the first frame and blue the second, so the red pixels expected below show which
    // frame is returned.
    const std::string animated =
        makeImage(dir, "anim.webp", {"img2webp", "-lossless", (dir / "red.png").string(), "-d", "100",
                                     (dir / "blue.png").string(), "-o", (dir / "anim.webp").string()});

    const DecodedImage stillImage = decodeImage(still, kPreviewPixels);
    ASSERT_EQ(stillImage.status, DecodeStatus::Ok) << stillImage.message;
    EXPECT_EQ(stillImage.width, 30);
    expectBlueAt(stillImage, 29, 19);

    const DecodedImage first = decodeImage(animated, kPreviewPixels);
    ASSERT_EQ(first.status, DecodeStatus::Ok) << first.message;
    EXPECT_EQ(first.width, 30);
    EXPECT_EQ(first.height, 20);
    // Room for one frame only: 30 × 20 × 4 = 2400 bytes.
    ASSERT_EQ(first.pixels.size(), 30u * 20u * 4u);
    expectRedAt(first, 0, 0);
    expectRedAt(first, 29, 19);
    EXPECT_EQ(decodeImage(animated, 599).status, DecodeStatus::TooLarge);

    // The container signature is enough to pick the WebP path, and the junk where a chunk should
    // begin is then refused while the features are read, before there is a size.
    const DecodedImage broken = decodeImage("RIFF\x20\0\0\0WEBPjunkjunkjunk"s, kPreviewPixels);
    EXPECT_EQ(broken.status, DecodeStatus::Failed);
    EXPECT_EQ(broken.message, "WebPGetFeatures rejected the bitstream");
}

TEST(ImageDecoder, EmptyUnknownAndRandomInputsGiveAStatusNeverACrash) {
    const DecodedImage empty = decodeImage("", kPreviewPixels);
    EXPECT_EQ(empty.status, DecodeStatus::NotRecognised);
    EXPECT_EQ(empty.message, "empty file");

    const DecodedImage text = decodeImage("just some text, not a picture", kPreviewPixels);
    EXPECT_EQ(text.status, DecodeStatus::NoCodec);
    EXPECT_EQ(text.message, "no decoder is installed for this format");

    // A fixed seed gives the same 200 inputs (ten prefixes, twenty rounds each) on each run, so a
    // failure can be repeated.
    std::mt19937 random(23);
    // The signatures carry the random bytes past format detection and into the individual readers;
    // the empty prefix leaves detection itself to cope. The s suffix keeps the zero bytes that
    // would end a plain literal.
    const std::vector<std::string> prefixes{"", "\x89PNG\r\n\x1A\n"s, "\xFF\xD8\xFF"s, "GIF89a", "BM", "II*\0"s,
                                            "MM\0*"s, "RIFF\x40\0\0\0WEBPVP8 "s, "P6\n", "#?RADIANCE\n"};
    for (const std::string& prefix : prefixes) {
        for (int round = 0; round < 20; ++round) {
            std::string bytes = prefix;
            const std::size_t length = 1 + random() % 300;
            for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(random()));
            const DecodedImage image = decodeImage(bytes, kPreviewPixels);
            // Random bytes may happen to form a picture, so Ok is allowed as long as the buffer
            // matches the size. Widening width first keeps the product out of int range trouble.
            if (image.status == DecodeStatus::Ok)
                EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height * 4);
            else
                EXPECT_TRUE(image.pixels.empty());
        }
    }
}

// PNGs go to a decoder of their own; each kind of PNG must give the pixels ImageMagick reads from it (16-bit
// channels may round either way).
TEST(ImageDecoder, EveryKindOfPngGivesThePixelsOfTheSamePictureInAnotherFormat) {
    test::TempDir dir;
    const std::string source = (dir / "source.miff").string();
    // A colour gradient whose opacity is taken from the brightness of a second gradient, so both
    // colour and alpha vary. Neither 37 nor 23 is a multiple of 8, which leaves partial blocks at
    // the edges of the interlaced case.
    makeImage(dir, "source.miff",
              {"convert", "-size", "37x23", "gradient:red-blue", "(", "-size", "37x23", "gradient:white-gray40",
               ")", "-alpha", "off", "-compose", "copy_opacity", "-composite", source});
    struct Case { const char* name; std::vector<std::string> options; const char* output; };
    const std::vector<Case> cases{
        {"RGBA, 8 bits", {"-depth", "8"}, "PNG32:"},
        {"RGBA, 16 bits", {"-depth", "16"}, "PNG64:"},
        {"RGB", {"-alpha", "off", "-depth", "8"}, "PNG24:"},
        {"grey", {"-alpha", "off", "-colorspace", "Gray", "-depth", "8"}, "PNG:"},
        {"palette with transparency", {"-colors", "16"}, "PNG8:"},
        {"interlaced", {"-interlace", "PNG", "-depth", "8"}, "PNG32:"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> png{"convert", source};
        png.insert(png.end(), c.options.begin(), c.options.end());
        // The prefix before the path makes ImageMagick write that kind of PNG. out.png is
        // overwritten by each case in turn.
        png.push_back(std::string(c.output) + (dir / "out.png").string());
        const DecodedImage fromPng = decodeImage(makeImage(dir, "out.png", png), kPreviewPixels);
        std::string raw;
        // The reference is read back from the same out.png, not from the source, so losses made
        // while writing it, such as the cut to 16 colours, appear on both sides.
        ASSERT_EQ(test::runCommand({"convert", (dir / "out.png").string(), "-depth", "8", "RGBA:-"}, &raw), 0);
        // Going through uint8_t turns a byte 0xFF into 255 where a signed char would compare as
        // -1.
        const std::vector<std::uint8_t> expected(raw.begin(), raw.end());
        ASSERT_EQ(fromPng.status, DecodeStatus::Ok) << c.name << ": " << fromPng.message;
        EXPECT_EQ(fromPng.width, 37) << c.name;
        EXPECT_EQ(fromPng.height, 23) << c.name;
        ASSERT_EQ(fromPng.pixels.size(), expected.size()) << c.name;
        int worst = 0;
        for (std::size_t i = 0; i < fromPng.pixels.size(); ++i)
            worst = std::max(worst, std::abs(fromPng.pixels[i] - expected[i]));
        EXPECT_LE(worst, 1) << c.name;
        // Entered only after the check above has failed, to print one differing pixel from both
        // sides. i is a byte offset, so 148 is reported as pixel 37, the first of the second row.
        for (std::size_t i = 0; i < fromPng.pixels.size() && worst > 1; i += 4)
            if (std::abs(fromPng.pixels[i] - expected[i]) > 1) {
                ADD_FAILURE() << c.name << " pixel " << i / 4 << ": " << int(fromPng.pixels[i]) << ","
                              << int(fromPng.pixels[i + 1]) << "," << int(fromPng.pixels[i + 2]) << ","
                              << int(fromPng.pixels[i + 3]) << " vs " << int(expected[i]) << ","
                              << int(expected[i + 1]) << "," << int(expected[i + 2]) << ","
                              << int(expected[i + 3]);
                break;
            }
    }
}

// A PNM whose pixels stop early: the reader keeps the buffer it never filled, so what shows must not be whatever
// the heap held before.
TEST(ImageDecoder, ACutShortPictureShowsNothingOfTheMemoryBeforeIt) {
    // The header takes 11 bytes and two pixels need six more, but only one follows. The explicit
    // length marks where the file stops.
    const DecodedImage image = decodeImage(std::string("P6\n2 1\n255\n\xFF", 12), kPreviewPixels);
    if (image.status == DecodeStatus::Ok) {
        ASSERT_EQ(image.pixels.size(), 8u);
        // Bytes 3 and 7 are alpha and are left out. Byte 0 must be zero as well, although the file
        // did supply 0xFF for it.
        for (int i : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(image.pixels[i], 0) << "byte " << i;
    }
}

// Code counts adding up to more than 256 would make the decoder write past its tables.
TEST(ImageDecoder, AJpegHuffmanTableWithTooManyCodesIsRefusedBeforeDecoding) {
    // The segment length 0x13 is 19: two bytes for itself, one for the table id and 16 counts.
    // Sixteen counts of 32 add up to 512 codes.
    const std::string table = "\xFF\xC4\x00\x13\x00"s + std::string(16, '\x20');
    // The second form puts fill bytes before a marker and an unrelated four-byte segment before
    // the table, so the check has to walk the segments rather than look at a fixed offset.
    for (const std::string& jpeg : {"\xFF\xD8"s + table, "\xFF\xFF\xFF\xD8\xFF\xE0\x00\x04" "ab"s + table + "\xFF\xD9"s}) {
        const DecodedImage image = decodeImage(jpeg, kPreviewPixels);
        EXPECT_EQ(image.status, DecodeStatus::Failed);
        EXPECT_EQ(image.message, "a JPEG Huffman table has more than 256 codes");
    }
}

// Found by fuzzing: a GIF frame of no height came back as an Ok picture of a width and no pixels.
TEST(ImageDecoder, APictureOfNoHeightIsNotOk) {
    // The length is given because the zero bytes would otherwise end the string early.
    const std::string gif("\x47\x49\x46\x38\x39\x61\x00\x00\x00\x21\xF9\x04\x00\x00\x00\x8F\xB1\x06\x00\x40\x60\x00\x00\x00\x00\x2C\x00\x00\x00", 29);
    const DecodedImage image = decodeImage(gif, kPreviewPixels);
    EXPECT_NE(image.status, DecodeStatus::Ok) << image.width << "x" << image.height;
    EXPECT_TRUE(image.pixels.empty());
}

TEST(ImageDecoder, FittingKeepsTheAspectAndNeverGoesBelowOnePixel) {
    struct Case { int width, height; float maxWidth, maxHeight; bool upscale; float fitWidth, fitHeight; };
    const std::vector<Case> cases{
        {200, 100, 400, 400, false, 200, 100},  {200, 100, 400, 400, true, 400, 200},
        {4000, 10, 100, 100, false, 100, 1},    {1000, 500, 100, 100, false, 100, 50},
        {0, 100, 400, 400, false, 0, 0},        {100, 100, 0, 400, true, 0, 0},
    };
    for (const Case& c : cases) {
        // The smaller of the two ratios decides: 200 × 100 in a 400 × 400 box gives min(2, 4) = 2,
        // so 400 × 200, or no change without upscale. 4000 × 10 in 100 × 100 scales by 0.025 to
        // 100 × 0.25, and the height is raised to 1. A zero side in the picture or the box gives 0
        // × 0.
        const auto [width, height] = fitImageSize(c.width, c.height, c.maxWidth, c.maxHeight, c.upscale);
        EXPECT_FLOAT_EQ(width, c.fitWidth) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(height, c.fitHeight) << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace ovrin
