#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ovrin {

// The texts and rules of the SFTP pane's dialogs and viewers that need no connection.

// The permission bits the editor handles: the nine rwx bits and setuid, setgid and sticky, which the editor shows
// and keeps unless the user changes them.
inline constexpr int kSftpPermissionMask = 07777;
// A new or changed name stays in the folder on show: it may be neither "." nor ".." and holds no "/".
inline constexpr const char* kBadNameMessage = "A name cannot be \".\" or \"..\" or contain \"/\"";

// "0%o" of the mode's permission bits: 0644, 02775.
std::string sftpOctalText(int mode);

// The octal field's text as a mode: the leading octal digits ("8" gives 0, "75x" gives 075), masked with
// kSftpPermissionMask; nullopt for an empty text, which leaves the mode as it was.
std::optional<int> parseSftpOctal(const std::string& text);

// The connection-error dialog's sentence: the session's error, or the key-conversion advice for a PuTTY key; never
// the SSH layer's marker.
std::string sftpConnectionErrorText(const std::string& lastError);

// The status line's refusal of a text file over the viewer's limit, with both sizes as the file list writes them.
std::string sftpTooLargeForViewerText(uint64_t size, uint64_t limit);

} // namespace ovrin
