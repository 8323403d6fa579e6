/*
 * Checks the parts of SshSession that need no SSH server: expanding key paths, filling config
 * defaults from the environment, and the errors for hosts that can't be reached. The first two
 * depend on variables such as HOME, so ScopedEnv changes them for one test and puts them back when
 * it goes out of scope.
 */
#include "ssh/SshSession.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/Subprocess.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <gtest/gtest.h>

namespace ovrin::test {
namespace {

// Sets or clears environment variables for one test and restores them afterwards.
class ScopedEnv final {
public:
    // A null value clears the variable. Only the first call for a name saves the old value, so
    // setting HOME twice in one test still restores what was there before the test. The value is
    // copied because setenv may invalidate the pointer from getenv.
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    // An empty optional means the variable was not set, which differs from being set to an empty
    // string.
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ExpandKeyPathTest, ExpandsHomeAndBookmarkFolderTokens) {
    ScopedEnv env;
    // With HOME gone, the home directory has to come from USERPROFILE.
    env.set("HOME", nullptr);
    env.set("USERPROFILE", "C:\\Users\\ann");
    env.set("TEMP", nullptr);
    struct Case { const char* in; const char* out; };
    // Backslashes come out as forward slashes, and only a leading token is replaced: the second
    // _MyDocDir_ stays as it is.
    const Case cases[] = {
        {"", ""},
        {"~/.ssh/id_rsa", "C:/Users/ann/.ssh/id_rsa"},
        {"_DesktopDir_\\keys\\k.pem", "C:/Users/ann/Desktop/keys/k.pem"},
        {"_MyDocDir_/a/_MyDocDir_/b", "C:/Users/ann/Documents/a/_MyDocDir_/b"},
        {"_TempDir_/k", "_TempDir_/k"},  // token without its variable stays
        {"/plain/path", "/plain/path"},
    };
    for (const auto& c : cases) EXPECT_EQ(expandKeyPath(c.in), c.out) << c.in;
    // USERPROFILE is still set, so this shows that HOME wins over it.
    env.set("HOME", "/home/ann");
    EXPECT_EQ(expandKeyPath("~/k"), "/home/ann/k");
}

TEST(SshSessionDefaultsTest, FillsUserKeyAndKnownHostsFromTheEnvironment) {
    ScopedEnv env;
    env.set("HOME", "/home/ann");
    env.set("USER", nullptr);
    env.set("USERNAME", "ann");
    struct Case { const char* method; const char* keyPath; };
    // The default key is filled in for the key methods and for an empty one, but not for
    // "password" or "agent".
    const Case cases[] = {{"", "/home/ann/.ssh/id_ed25519"},
                          {"key", "/home/ann/.ssh/id_ed25519"},
                          {"key_passphrase", "/home/ann/.ssh/id_ed25519"},
                          {"password", ""},
                          {"agent", ""}};
    for (const auto& c : cases) {
        SshConfig cfg;
        cfg.host = "h";
        cfg.authMethod = c.method;
        SshSession s(cfg);
        // The constructor has already filled the defaults, since connect() is not called.
        EXPECT_EQ(s.config().keyPath, c.keyPath) << c.method;
        EXPECT_EQ(s.config().user, "ann");
        EXPECT_EQ(s.config().knownHostsPath, "/home/ann/.ssh/known_hosts");
        EXPECT_EQ(s.lastError(), "no session");
        s.disconnect();  // never connected: nothing happens
        s.disconnect();
    }
}

TEST(SshSessionConnectTest, UnresolvableAndClosedAddressesGiveTheirSentences) {
    ScopedHome home;
    SshConfig cfg;
    // The .invalid top-level domain is reserved and never resolves.
    cfg.host = "no-such-host.invalid";
    cfg.authMethod = "key";
    try {
        SshSession(cfg).connect();
        // FAIL records the failure and returns without throwing, so the handler below doesn't see
        // it.
        FAIL() << "connected to a host that does not exist";
    } catch (const std::runtime_error& e) {
        // Only the start is compared, as the resolver's own message follows it and varies between
        // systems.
        EXPECT_EQ(std::string(e.what()).rfind("SSH: DNS resolution failed for 'no-such-host.invalid': ", 0), 0u)
            << e.what();
    }
    cfg.host = "127.0.0.1";
    cfg.port = freeLoopbackPort();
    try {
        SshSession(cfg).connect();
        FAIL() << "connected to a closed port";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "SSH: TCP connect failed to 127.0.0.1:" + std::to_string(cfg.port));
    }
}

} // namespace
} // namespace ovrin::test
