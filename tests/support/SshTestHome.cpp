/*
 * Gives SSH tests a private HOME, and hops and profiles filled in from a running SshdServer, so
 * that host and port match what that server listens on.
 */
#include "tests/support/SshTestHome.h"

#include <cstdlib>

namespace ovrin::test {

ScopedHome::ScopedHome() : dir_("ovrin-home") {
    // An unset HOME leaves previous_ empty, so the destructor can tell it from a HOME set to an
    // empty string and unset it again.
    if (const char* h = std::getenv("HOME")) previous_ = h;
    setenv("HOME", dir_.path().c_str(), 1);
}

ScopedHome::~ScopedHome() {
    if (previous_)
        setenv("HOME", previous_->c_str(), 1);
    else
        unsetenv("HOME");
}

HopConfig keyHop(const SshdServer& server, const std::string& label) {
    HopConfig hop;
    hop.host = server.host();
    hop.port = server.port();
    hop.user = server.user();
    hop.keyPath = server.userKey().string();
    hop.authMethod = "key";
    hop.label = label;
    return hop;
}

int countLines(const std::string& text) {
    int n = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // Text after the last newline counts as a line too: "a\n\nb" gives 2, as the empty middle
        // line has nl equal to start.
        if (nl == std::string::npos) nl = text.size();
        if (nl > start) ++n;
        start = nl + 1;
    }
    return n;
}

ConnectionProfile keyProfile(const SshdServer& server, const std::string& name) {
    ConnectionProfile p;
    p.name = name;
    p.hostname = server.host();
    p.port = server.port();
    p.username = server.user();
    p.authMethod = "key";
    p.keyPath = server.userKey().string();
    return p;
}

ConnectionProfile passwordProfile(const SshdServer& server, const std::string& name) {
    ConnectionProfile p;
    p.name = name;
    p.hostname = server.host();
    p.port = server.port();
    p.username = SshdServer::kPasswordUser;
    p.authMethod = "password";
    return p;
}

} // namespace ovrin::test
