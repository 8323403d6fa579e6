// The media type an upload declares. Stores serve objects with the type they were given, so a page or a picture
// uploaded without one downloads as bytes in a browser instead of showing.
#include "s3/transfer/S3TransferTransport.h"

#include <array>
#include <string_view>
#include <utility>

namespace ovrin::s3 {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kContentTypes = {{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".json", "application/json"},
    {".xml", "application/xml"},
    {".txt", "text/plain"},
    {".md", "text/markdown"},
    {".csv", "text/csv"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
    {".gz", "application/gzip"},
    {".tar", "application/x-tar"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".mp3", "audio/mpeg"},
    {".wasm", "application/wasm"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
}};

} // namespace

std::string contentTypeForPath(const std::string& localPath) {
    const size_t separator = localPath.find_last_of("/\\");
    const std::string_view name =
        separator == std::string::npos ? std::string_view(localPath) : std::string_view(localPath).substr(separator + 1);
    if (name == "." || name == "..") return {};
    const size_t dot = name.rfind('.');
    // No dot, or only the leading one of a hidden file such as .bashrc.
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string extension(name.substr(dot));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [ext, type] : kContentTypes)
        if (ext == extension) return std::string(type);
    return {};
}

} // namespace ovrin::s3
