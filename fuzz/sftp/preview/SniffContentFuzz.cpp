// File names and heads from a remote host: the sniffer and the extension rules agree with their own definitions.
// run-all: -max_len=1024 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "sftp/preview/FileTypes.h"

#include <string>
#include <string_view>

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::asText(data, size);
    const ContentKind kind = sniffContent(input);
    if ((kind == ContentKind::Image) != looksLikeImage(input)) fuzz::fail("the sniffer and the image signatures disagree");
    if (kind == ContentKind::Text && input.find(std::string_view("\0", 1)) != std::string_view::npos) fuzz::fail("text with a zero byte");

    const std::string extension = extensionOf(input);
    if (extension.find_first_of("/\\.") != std::string::npos) fuzz::fail("an extension with a separator: " + extension);
    for (char c : extension)
        if (c >= 'A' && c <= 'Z') fuzz::fail("an extension not lower-cased: " + extension);
    if (extension.empty() && classifyByExtension(input).has_value()) fuzz::fail("a kind without an extension");
    (void)unsupportedPreviewMessage(input);
    return 0;
}
