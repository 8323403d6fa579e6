#pragma once

#include "plugins/runtime/screensaver/ScreensaverMetadata.h"

#include <memory>
#include <string>
#include <vector>

namespace ovrin {

class CancelToken;

// Installs the shipped screensavers into the user's folder and lists the installed ones with their metadata.
// Every script runs in a fresh sandbox of its own, closed before the next one runs; nothing is cached. A broken
// folder (a failing script, an unreadable entry, a symbolic link loop, a script that is no regular file or too
// large) is logged and skipped: no file-system error leaves these operations. What a script declares is copied
// with caps on the number of settings and choices and on the length of every text, and read raw: no metamethod of
// the script runs while the host reads its tables.
class ScreensaverLoader final {
public:
    static constexpr uint64_t kMemoryLimit = 8 * 1024 * 1024;
    static constexpr int32_t kInstructionLimit = 5'000'000;

    ScreensaverLoader(std::string userDir, std::string builtinDir);

    const std::string& userDir() const { return userDir_; }
    const std::string& builtinDir() const { return builtinDir_; }
    // A cancelled token ends the script running now at the sandbox's next check, and a scan at its next script.
    void setCancelToken(std::shared_ptr<CancelToken> token) { cancel_ = std::move(token); }

    // Copies the shipped screensavers' missing files; files the user changed are left alone, and a shipped
    // screensaver the user uninstalled (RemovedBundled.h) is not copied again.
    void installBundled() const;
    // Every installed screensaver whose script loads, ordered by name (bytes).
    std::vector<ScreensaverMetadata> scan() const;
    bool load(const std::string& directory, const std::string& script, ScreensaverMetadata& out) const;
    // Copies the files of `source` that `target` lacks; false when anything failed.
    bool copyTree(const std::string& source, const std::string& target) const;

private:
    std::string userDir_;
    std::string builtinDir_;
    std::shared_ptr<CancelToken> cancel_;
};

// `text` with every byte that is not part of well-formed UTF-8 replaced by U+FFFD, so script texts can be stored
// and shown.
std::string validUtf8(const std::string& text);

} // namespace ovrin
