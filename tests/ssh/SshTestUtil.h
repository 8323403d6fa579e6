#pragma once

#include "ssh/SshChannel.h"
#include "ssh/SshSession.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <libssh2.h>
#include <openssl/evp.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovrin::test {

// Runs `echo ok` on a fresh blocking channel: proof the session is logged in.
inline std::string runEcho(SshSession& s) {
    auto ch = s.openChannel();
    if (libssh2_channel_process_startup(ch->raw(), "exec", 4, "echo ok", 7) != 0) return "exec refused";
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = libssh2_channel_read_ex(ch->raw(), 0, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// What a connect with `cfg` threw; empty when it logged in.
inline std::string connectError(const SshConfig& cfg) {
    try {
        SshSession s(cfg);
        s.connect();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Lower-case hex SHA-256, as sha256sum prints it.
inline std::string sha256Hex(const std::string& data) {
    unsigned char d[32];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), d, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

// Bytes from a seeded generator: the same seed gives the same bytes.
inline std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// curl's body of a URL fetched with the extra arguments; empty when curl failed.
inline std::string curlGet(const std::vector<std::string>& extra, const std::string& url) {
    const TempDir dir("ovrin-curl");
    const auto out = dir / "body";
    std::vector<std::string> argv{"curl", "-sS", "--max-time", "60", "-o", out.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    return runCommand(argv) == 0 ? readFile(out) : std::string();
}

} // namespace ovrin::test
