#include "plugins/catalogue/PackageSwap.h"

#include "app/platform/AtomicFile.h"
#include "app/platform/ExchangePaths.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include <sys/stat.h>

namespace ovrin {
namespace fs = std::filesystem;

namespace {

constexpr const char* kJournalSuffix = ".swap";

std::mutex& hooksMutex() {
    static std::mutex mutex;
    return mutex;
}

SwapHooks& hooksStore() {
    static SwapHooks hooks;
    return hooks;
}

SwapHooks currentHooks() {
    std::lock_guard lock(hooksMutex());
    return hooksStore();
}

bool present(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void removeTree(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string randomName(const std::string& prefix) {
    std::random_device device;
    std::mt19937_64 generator(device());
    return prefix + std::to_string(generator());
}

// Whether `path` lies strictly below `root` (both as written; the journal's paths come from this file).
bool isBelow(const std::string& path, const std::string& root) {
    const fs::path p = fs::path(path).lexically_normal();
    const fs::path r = fs::path(root).lexically_normal();
    const fs::path rel = p.lexically_relative(r);
    return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

struct Journal {
    std::string dest;
    std::string fresh;
    std::string holder;  // the private folder the installed one is moved into
    std::string old;     // holder + the installed folder's name
};

bool writeJournal(const std::string& path, const Journal& j, std::string& error) {
    const nlohmann::json text = {{"dest", j.dest}, {"fresh", j.fresh}, {"holder", j.holder}, {"old", j.old}};
    return platform::AtomicFile::write(path, text.dump(2), &error);
}

std::optional<Journal> readJournal(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json j = nlohmann::json::parse(text.str(), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    Journal out;
    for (auto [key, field] : {std::pair{"dest", &out.dest}, std::pair{"fresh", &out.fresh},
                              std::pair{"holder", &out.holder}, std::pair{"old", &out.old}}) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    return out;
}

// The two-rename swap, for file systems without an atomic exchange: journal, installed folder aside, new folder
// in, journal gone, old folder gone. Each rename is atomic, and the journal says which state a killed process
// left.
std::string swapWithJournal(const std::string& fresh, const std::string& dest, const std::string& stagingRoot,
                            const std::string& noun, const SwapHooks& hooks) {
    const auto step = [&](SwapStep s) {
        if (hooks.onStep) hooks.onStep(s);
    };
    Journal j{dest, fresh, (fs::path(stagingRoot) / randomName("old-")).string(), {}};
    j.old = (fs::path(j.holder) / fs::path(dest).filename()).string();
    if (::mkdir(j.holder.c_str(), 0700) != 0) return "Could not create the staging folder";
    const std::string journal = (fs::path(stagingRoot) / randomName("install-")).string() + kJournalSuffix;
    std::string error;
    if (!writeJournal(journal, j, error)) {
        removeTree(j.holder);
        return "Could not write the install journal: " + error;
    }
    step(SwapStep::JournalWritten);
    if (std::rename(dest.c_str(), j.old.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(journal.c_str());
        removeTree(j.holder);
        return "Could not move the installed " + noun + " aside: " + reason;
    }
    step(SwapStep::OldMovedAside);
    if (std::rename(fresh.c_str(), dest.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        // When even the way back fails the journal stays, and the next start puts the old folder back.
        if (std::rename(j.old.c_str(), dest.c_str()) == 0) {
            std::remove(journal.c_str());
            removeTree(j.holder);
        } else {
            spdlog::error("Package install: could not restore {}, kept at {}", dest, j.old);
        }
        return "Could not move the new " + noun + " into place: " + reason;
    }
    step(SwapStep::Swapped);
    std::remove(journal.c_str());
    step(SwapStep::JournalRemoved);
    removeTree(j.holder);
    step(SwapStep::OldRemoved);
    return {};
}

} // namespace

void setSwapHooks(SwapHooks hooks) {
    std::lock_guard lock(hooksMutex());
    hooksStore() = std::move(hooks);
}

std::string swapIntoPlace(const std::string& fresh, const std::string& dest, const std::string& stagingRoot,
                          const std::string& noun) {
    const SwapHooks hooks = currentHooks();
    const auto step = [&](SwapStep s) {
        if (hooks.onStep) hooks.onStep(s);
    };
    step(SwapStep::Staged);
    if (!present(dest)) {
        std::string error;
        // Nothing to lose: a plain rename, which never replaces a folder that appeared meanwhile.
        if (!movePathNoReplace(fresh, dest, &error) && (present(dest) || std::rename(fresh.c_str(), dest.c_str()) != 0))
            return "Could not move the new " + noun + " into place: " + std::strerror(errno);
        step(SwapStep::Swapped);
        step(SwapStep::OldRemoved);
        return {};
    }
    std::string error;
    if (!hooks.twoRenames && exchangePaths(fresh, dest, &error)) {
        step(SwapStep::Swapped);
        // `fresh` now names the old folder.
        removeTree(fresh);
        step(SwapStep::OldRemoved);
        return {};
    }
    if (!hooks.twoRenames) spdlog::info("Package install: no atomic exchange here ({}); using a journal", error);
    return swapWithJournal(fresh, dest, stagingRoot, noun, hooks);
}

int recoverInterruptedSwaps(const std::string& stagingRoot) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(stagingRoot, ec))) return 0;
    int settled = 0;
    bool understood = true;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(stagingRoot, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const fs::path& path : entries) {
        if (path.extension() != kJournalSuffix) continue;
        const std::optional<Journal> j = readJournal(path.string());
        // A journal names only folders of the staging folder to move back; anything else is not ours to act on.
        if (j && isBelow(j->old, stagingRoot) && isBelow(j->holder, stagingRoot) && isBelow(j->fresh, stagingRoot)) {
            if (!present(j->dest) && present(j->old)) {
                if (std::rename(j->old.c_str(), j->dest.c_str()) == 0)
                    spdlog::warn("Package install: an interrupted install was undone; {} is back", j->dest);
                else
                    spdlog::error("Package install: could not put {} back from {}", j->dest, j->old);
            } else if (present(j->dest)) {
                spdlog::info("Package install: an interrupted install of {} was completed", j->dest);
            }
            ++settled;
            fs::remove(path, ec);
        } else {
            understood = false;
            spdlog::error("Package install: {} cannot be read; the staging folder is kept as it is", path.string());
        }
    }
    if (!understood) return settled;
    // Whatever is left (new folders never swapped in, old ones never deleted, previews of a killed session) is
    // no package's only copy any more.
    for (fs::directory_iterator it(stagingRoot, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == kJournalSuffix) continue;
        removeTree(it->path().string());
    }
    return settled;
}

} // namespace ovrin
