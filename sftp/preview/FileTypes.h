#pragma once

// What a remote file is before it is previewed: decided from its name first and, when the name says nothing, from
// its first bytes. Pure functions, callable from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace ovrin {

enum class ContentKind : int {
    Text = 0,   // show the bytes as text
    Image = 1,  // decode and show as an image
    Data = 2,   // bytes with no built-in preview
};

// The lower-cased extension of the name's last path segment ("/" or "\" separated); empty for dot files
// (".profile"), names without a dot and names ending in a dot.
std::string extensionOf(std::string_view name);

// The kind the fixed extension tables give, or none when the extension is empty or in no table.
std::optional<ContentKind> classifyByExtension(std::string_view name);

bool looksLikeImage(std::string_view head);

// The kind given by the first bytes of a file (the preview builder passes up to 512).
ContentKind sniffContent(std::string_view head);

// The sentence for a format that looks previewable but has no viewer, or an empty text.
std::string unsupportedPreviewMessage(std::string_view name);

}  // namespace ovrin
