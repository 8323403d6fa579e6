#pragma once

#include <filesystem>
#include <string>

namespace ovrin::test {

// A fresh private folder under the system temp dir, removed with everything in it on destruction.
class TempDir final {
public:
    explicit TempDir(const std::string& prefix = "ovrin-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& content);

// GL tests call this first: without a display (Xvfb) they are skipped with a clear reason.
bool hasDisplay();

} // namespace ovrin::test
