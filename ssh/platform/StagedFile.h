#pragma once

#include <string>

namespace ovrin {

// A file written beside its destination under a temporary name and moved into place only on commit, so that
// readers see either the old file or the whole new one. The temporary file has its final mode from the moment
// it exists (a private key is never readable by others, not even briefly). Uncommitted files are removed on
// destruction.
class StagedFile final {
public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file with `mode`, writes `content` and flushes it to disk. False on any failure,
    // with nothing left behind.
    bool stage(const std::string& destination, const std::string& content, unsigned mode);
    // Renames the staged file over the destination.
    bool commit();
    // Moves the staged file to the destination only while nothing is there; an entry that appears meanwhile is
    // never replaced. False when it could not be put in place, with `taken` (when given) telling whether the
    // name was in use; the staged file then stays staged.
    bool commitNew(bool* taken = nullptr);
    void discard();

    const std::string& destination() const { return destination_; }

private:
    std::string destination_;
    std::string tempPath_;
};

} // namespace ovrin
