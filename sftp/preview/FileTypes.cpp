/*
 * Sorts files into text, image or undisplayable data by two independent routes: one looks the
 * extension up in three fixed tables, the other matches leading bytes against signatures and then
 * counts control characters. Both give a ContentKind, but only the extension route can answer that
 * it does not know. The signature route runs from the most specific test to the most general, so
 * the order of its checks is part of the result. The tables are constant after their first use,
 * and no call leaves state behind for the next.
 */
#include "sftp/preview/FileTypes.h"

#include <array>
#include <unordered_set>

namespace ovrin {

namespace {

using ExtensionSet = std::unordered_set<std::string>;

// The set is built on the first call, which C++ makes thread-safe, and is only read afterwards.
// Entries must be lower case and have no dot, because extensionOf returns them that way.
const ExtensionSet& imageExtensions() {
    static const ExtensionSet set{"png", "jpg", "jpeg", "jpe",  "jfif", "gif",  "bmp",  "dib",
                                  "tga", "targa", "psd", "pnm", "ppm",  "pgm",  "pbm",  "hdr",
                                  "pic", "webp", "heic", "heif", "avif", "tif", "tiff"};
    return set;
}

const ExtensionSet& textExtensions() {
    static const ExtensionSet set{
        "txt",   "text",       "md",       "markdown",  "rst",    "log",           "csv",       "tsv",
        "json",  "jsonl",      "yaml",     "yml",       "toml",   "ini",           "cfg",       "conf",
        "env",   "xml",        "html",     "htm",       "xhtml",  "svg",           "css",       "scss",
        "sass",  "less",       "js",       "mjs",       "cjs",    "jsx",           "ts",        "tsx",
        "py",    "rb",         "pl",       "pm",        "php",    "lua",           "sh",        "bash",
        "zsh",   "fish",       "ps1",      "bat",       "cmd",    "c",             "h",         "cc",
        "cpp",   "cxx",        "hpp",      "hh",        "hxx",    "m",             "mm",        "cs",
        "go",    "rs",         "swift",    "kt",        "kts",    "java",          "scala",     "clj",
        "ex",    "exs",        "erl",      "hs",        "r",      "jl",            "sql",       "graphql",
        "proto", "cmake",      "mk",       "make",      "gradle", "properties",    "patch",     "diff",
        "gitignore", "gitattributes", "gitmodules", "editorconfig", "dockerfile", "tf", "tfvars", "service",
        "desktop", "plist",    "pub",      "pem",       "crt",    "key"};
    return set;
}

// Image formats such as jxl, ico and cr2 belong here as well, so their names give Data and not
// Image.
const ExtensionSet& dataExtensions() {
    static const ExtensionSet set{
        "jxl",  "ico",   "icns",  "svgz",  "raw",  "cr2",   "nef",  "pdf",      "doc",  "docx", "xls",
        "xlsx", "ppt",   "pptx",  "odt",   "ods",  "odp",   "rtf",  "epub",     "mobi", "zip",  "tar",
        "gz",   "tgz",   "bz2",   "xz",    "zst",  "7z",    "rar",  "lz4",      "jar",  "war",  "whl",
        "exe",  "dll",   "so",    "dylib", "o",    "a",     "lib",  "obj",      "class", "pyc", "wasm",
        "bin",  "app",   "dmg",   "iso",   "img",  "pkg",   "deb",  "rpm",      "msi",  "appimage", "mp3",
        "wav",  "flac",  "aac",   "ogg",   "oga",  "opus",  "m4a",  "wma",      "aiff", "mp4",  "m4v",
        "mkv",  "mov",   "avi",   "wmv",   "flv",  "webm",  "mpg",  "mpeg",     "ttf",  "otf",  "ttc",
        "woff", "woff2", "eot",   "db",    "sqlite", "sqlite3", "mdb", "dat"};
    return set;
}

using namespace std::string_view_literals;

// Two literals are split because a hex escape takes in every hex digit after it: "\x7FELF" would
// read the E as part of the number.
constexpr std::array kDataSignatures{
    "%PDF-"sv,          "PK\x03\x04"sv,       "\x1F\x8B"sv,        "BZh"sv,
    "\xFD" "7zXZ"sv,    "7z\xBC\xAF\x27\x1C"sv, "Rar!\x1A\x07"sv,  "\x7F" "ELF"sv,
    "MZ"sv,             "\xCA\xFE\xBA\xBE"sv, "\xCF\xFA\xED\xFE"sv, "SQLite format 3"sv,
    "ID3"sv,            "OggS"sv,
};

constexpr std::array kHeifBrands{"heic"sv, "heix"sv, "heim"sv, "heis"sv, "hevc"sv, "hevx"sv,
                                 "hevm"sv, "hevs"sv, "mif1"sv, "msf1"sv, "avif"sv, "avis"sv};

// The length check comes first because substr throws when the offset lies past the end; a head
// that is too short simply does not match.
bool hasAt(std::string_view head, std::size_t offset, std::string_view what) {
    return head.size() >= offset + what.size() && head.substr(offset, what.size()) == what;
}

// Only the major brand at bytes 8 to 11 is compared, so an MP4 with the brand "isom" is refused
// here and becomes Data in sniffContent.
bool isHeifHead(std::string_view head) {
    if (head.size() < 12 || !hasAt(head, 4, "ftyp")) return false;
    const std::string_view brand = head.substr(8, 4);
    for (std::string_view known : kHeifBrands)
        if (brand == known) return true;
    return false;
}

// P1 to P3, the plain-text variants, are refused and can still pass as text. The whitespace after
// the digit keeps a word such as "P5x" from matching.
bool isRawPnmHead(std::string_view head) {
    if (head.size() < 3 || head[0] != 'P') return false;
    if (head[1] != '4' && head[1] != '5' && head[1] != '6') return false;
    const char separator = head[2];
    return separator == '\n' || separator == '\t' || separator == '\r' || separator == ' ';
}

// Tab, line breaks and escape (0x1B, used in coloured terminal logs) count as ordinary text. Bytes
// from 0x80 up pass too, so UTF-8 is not penalised. Zero gives false because sniffContent has
// already settled it.
bool isSuspiciousControl(unsigned char byte) {
    if (byte == 0x7F) return true;
    if (byte >= 0x20 || byte == 0) return false;
    return byte != 0x09 && byte != 0x0A && byte != 0x0B && byte != 0x0C && byte != 0x0D && byte != 0x1B;
}

}  // namespace

std::string extensionOf(std::string_view name) {
    const std::size_t slash = name.find_last_of("/\\");
    // Cutting at the last separator first keeps a dot in a directory name out: "conf.d/hosts" has
    // no extension.
    const std::string_view segment = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const std::size_t dot = segment.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == segment.size()) return {};
    std::string extension(segment.substr(dot + 1));
    // Only ASCII letters change, whatever the locale, so UTF-8 bytes stay intact.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

std::optional<ContentKind> classifyByExtension(std::string_view name) {
    const std::string extension = extensionOf(name);
    if (extension.empty()) return std::nullopt;
    if (imageExtensions().contains(extension)) return ContentKind::Image;
    if (textExtensions().contains(extension)) return ContentKind::Text;
    if (dataExtensions().contains(extension)) return ContentKind::Data;
    return std::nullopt;
}

bool looksLikeImage(std::string_view head) {
    if (head.size() >= 12 && hasAt(head, 0, "RIFF") && hasAt(head, 8, "WEBP")) return true;
    if (isHeifHead(head)) return true;
    // The sv suffix keeps the embedded zero; as a plain C string "MM\0*" would end after "MM" and
    // match any text starting so.
    if (hasAt(head, 0, "II*\0"sv) || hasAt(head, 0, "MM\0*"sv)) return true;
    if (hasAt(head, 0, "\x89PNG\r\n\x1A\n"sv)) return true;
    if (hasAt(head, 0, "\xFF\xD8\xFF"sv)) return true;
    if (hasAt(head, 0, "GIF87a") || hasAt(head, 0, "GIF89a")) return true;
    if (hasAt(head, 0, "BM") || hasAt(head, 0, "8BPS")) return true;
    if (hasAt(head, 0, "#?RADIANCE") || hasAt(head, 0, "#?RGBE")) return true;
    return isRawPnmHead(head);
}

ContentKind sniffContent(std::string_view head) {
    if (head.empty()) return ContentKind::Text;
    // Images must be tested before the RIFF and ftyp checks below, which would otherwise claim
    // WebP and HEIF as Data.
    if (looksLikeImage(head)) return ContentKind::Image;
    for (std::string_view signature : kDataSignatures)
        if (hasAt(head, 0, signature)) return ContentKind::Data;
    if (hasAt(head, 0, "RIFF")) return ContentKind::Data;
    if (head.size() >= 12 && hasAt(head, 4, "ftyp")) return ContentKind::Data;
    std::size_t suspicious = 0;
    for (char c : head) {
        const auto byte = static_cast<unsigned char>(c);
        // A single zero byte decides, so UTF-16 text with ASCII letters in it counts as Data.
        if (byte == 0) return ContentKind::Data;
        if (isSuspiciousControl(byte)) ++suspicious;
    }
    // More than a tenth must be suspicious: in 512 bytes, 51 still give Text (510 > 512 fails) and
    // 52 give Data.
    return suspicious * 10 > head.size() ? ContentKind::Data : ContentKind::Text;
}

std::string unsupportedPreviewMessage(std::string_view name) {
    const std::string extension = extensionOf(name);
    if (extension == "pdf") return "Ovrin has no built-in PDF viewer yet \u2014 open it in your default PDF app.";
    // The extension tables are not consulted here: svg gets this sentence although
    // classifyByExtension calls it Text.
    if (extension == "jxl" || extension == "svg" || extension == "svgz")
        return "Ovrin's image decoders don't read this format.";
    return {};
}

}  // namespace ovrin
