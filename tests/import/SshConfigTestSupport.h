#pragma once

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ovrin::test {

using ConfigFiles = std::vector<std::pair<std::string, std::string>>;

// A temporary folder that is also HOME, so that '~' and %d point into it.
class SshConfigHome {
public:
    SshConfigHome() : dir_("ovrin-sshcfg"), home_("HOME", dir_.path().string()), profile_("USERPROFILE", std::nullopt) {}

    std::string path(const std::string& relative = {}) const {
        return relative.empty() ? dir_.path().string() : (dir_.path() / relative).string();
    }
    // Writes each file (creating folders); returns the path of the first.
    std::string write(const ConfigFiles& files) const {
        for (const auto& [name, content] : files) {
            std::filesystem::create_directories((dir_.path() / name).parent_path());
            writeFile(dir_.path() / name, content);
        }
        return files.empty() ? std::string() : path(files.front().first);
    }
    // "{dir}" in `text` becomes the folder's path.
    std::string expand(std::string text) const {
        for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, path());
        return text;
    }

private:
    TempDir dir_;
    ScopedEnv home_;
    ScopedEnv profile_;
};

// Opens an import dialog that reads on a worker and waits until its table is filled; true once it is.
template <class Dialog>
bool openAndRead(Dialog& dialog, const std::string& path) {
    dialog.open(path);
    return waitUntil([&] {
        dialog.takeRead();
        return !dialog.reading();
    });
}

} // namespace ovrin::test
