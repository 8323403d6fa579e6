#pragma once

#include <set>
#include <string>

namespace ovrin {

// Shipped plug-ins and screensavers are copied into the user's folder whenever their folder is missing there. The
// ones the user uninstalled are named in the file ".removed-bundled" of that user folder, one folder name a line,
// so the copy step leaves them out instead of bringing back what the user just deleted; installing a package of
// that name again takes the name off the list. The file is rewritten whole (AtomicFile); one that cannot be read,
// is no regular file or is too large counts as empty, and lines that are no plain folder name are ignored.

inline constexpr const char* kRemovedBundledFile = ".removed-bundled";

// Not empty, not "." or "..", and without '/', NUL or a line break: a name that can only mean a folder directly
// inside the user folder.
bool isPlainFolderName(const std::string& name);

// The names listed in `userFolder`'s file.
std::set<std::string> readRemovedBundled(const std::string& userFolder);

// After the user chose to uninstall `userFolder`/`name`: lists the name when `shippedFolder` (empty: nothing is
// shipped) has a folder of that name. True when listed or when there was nothing to list; false with a sentence in
// `error` when the list could not be written (the caller should then keep the package, or it comes back).
bool rememberRemovedBundled(const std::string& userFolder, const std::string& shippedFolder, const std::string& name,
                            std::string& error);

// After a package was installed as `userFolder`/`name`: takes the name off the list (the file goes when the list
// becomes empty). True when it was not listed or is no longer; false with a sentence in `error` otherwise.
bool forgetRemovedBundled(const std::string& userFolder, const std::string& name, std::string& error);

} // namespace ovrin
