// The OpenSSH client-config import over a small tree of files: the input is split at NUL bytes into the top file
// and the files it may include, so includes, globs over folders, cycles and nesting are all reached. An input that
// starts with a UTF-16 or UTF-32 byte-order mark holds NUL bytes of its own: it is the top file whole, kept inside
// the tree and saved as UTF-16, and its raw bytes go through the decoder too. Every host must have a concrete alias
// and a host name, and everything must come out as valid UTF-8.
// run-all: -max_len=4096 -timeout=20
#include "fuzz/FuzzSupport.h"
#include "import/ImportText.h"
#include "import/SshConfigReader.h"
#include "tests/import/Utf16Text.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

using namespace ovrin;

namespace {

// Where the pieces of an input land, relative to the tree: the top file first, then files its includes can
// reach by name, by glob and through folder wildcards.
constexpr const char* kFiles[] = {"config", "a.conf", "conf.d/b.conf", "conf.d/c.conf", "x/config", "y/config",
                                  ".ssh/config"};

// Keeps every include inside the tree: no absolute path, no way up. '~' stays, as HOME is the tree.
std::string confined(std::string_view piece) {
    std::string out(piece);
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '/' && (i == 0 || out[i - 1] == ' ' || out[i - 1] == '\t' || out[i - 1] == '=' ||
                              out[i - 1] == '"' || out[i - 1] == '\'' || out[i - 1] == '\n')) {
            out[i] = '_';
        }
        if (out[i] == '.' && i > 0 && out[i - 1] == '.') out[i] = '_';
        if (out[i] == '%') out[i] = '_';  // %d would name the home folder: still inside, but not worth the paths
    }
    return out;
}

void check(const SshConfigImportResult& result) {
    for (const std::string& warning : result.warnings) {
        if (!isValidUtf8(warning)) fuzz::fail("a warning is not UTF-8");
    }
    for (const SshConfigHost& host : result.hosts) {
        if (host.alias.empty()) fuzz::fail("a host without an alias");
        if (host.alias.find_first_of("*?") != std::string::npos) fuzz::fail("wildcard alias " + host.alias);
        if (host.hostName.empty()) fuzz::fail("host " + host.alias + " has no host name");
        if (host.proxyJump == "none" || host.proxyJump == "NONE") fuzz::fail("ProxyJump none was kept");
        for (const std::string* text : {&host.alias, &host.hostName, &host.user, &host.identityFile, &host.proxyJump}) {
            if (!isValidUtf8(*text)) fuzz::fail("a field of " + host.alias + " is not UTF-8");
        }
        for (const std::string& w : host.warnings) {
            if (!isValidUtf8(w)) fuzz::fail("a host warning is not UTF-8");
        }
    }
}

bool startsWithUnicodeMark(std::string_view input) {
    using namespace std::string_view_literals;
    return input.substr(0, 2) == "\xFF\xFE"sv || input.substr(0, 2) == "\xFE\xFF"sv ||
           input.substr(0, 4) == "\x00\x00\xFE\xFF"sv;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& root = fuzz::scratchFolder();
    static const bool homeSet = [&] { return ::setenv("HOME", root.c_str(), 1) == 0; }();
    (void)homeSet;
    std::error_code ec;
    for (const char* name : kFiles) std::filesystem::remove(root + "/" + name, ec);
    std::filesystem::create_directories(root + "/conf.d", ec);
    std::filesystem::create_directories(root + "/x", ec);
    std::filesystem::create_directories(root + "/y", ec);
    std::filesystem::create_directories(root + "/.ssh", ec);

    const std::string_view input = fuzz::asText(data, size);
    if (startsWithUnicodeMark(input)) {
        const std::string decoded = decodeUnicodeText(input);
        if (!isValidUtf8(decoded)) fuzz::fail("decoded text is not UTF-8");
        fuzz::writeScratchFile("config", test::utf16WithBom(confined(decoded)));
        check(importSshConfig(root + "/config"));
        return 0;
    }
    size_t start = 0;
    for (const char* name : kFiles) {
        if (start > input.size()) break;
        size_t end = input.find('\0', start);
        if (end == std::string_view::npos) end = input.size();
        fuzz::writeScratchFile(name, confined(input.substr(start, end - start)));
        start = end + 1;
    }
    check(importSshConfig(root + "/config"));
    return 0;
}
