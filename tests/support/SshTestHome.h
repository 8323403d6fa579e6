#pragma once

#include "connections/ConnectionProfile.h"
#include "ssh/HopConfig.h"
#include "tests/support/SshdServer.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <optional>
#include <string>

namespace ovrin::test {

// Points HOME at a fresh folder for the life of the object, so nothing reads or writes the user's ~/.ssh.
class ScopedHome final {
public:
    ScopedHome();
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path knownHosts() const { return dir_ / ".ssh/known_hosts"; }

private:
    TempDir dir_;
    std::optional<std::string> previous_;
};

// A hop to the test server that logs in with the server's generated ed25519 key.
HopConfig keyHop(const SshdServer& server, const std::string& label = "target");
// A saved connection to the test server that logs in with the same key.
ConnectionProfile keyProfile(const SshdServer& server, const std::string& name);
// A saved connection to the test server's password account, with no password stored.
ConnectionProfile passwordProfile(const SshdServer& server, const std::string& name);

// sshd settings that give sessions a plain /bin/sh without the login user's start-up files, whose cost on a busy
// machine (seconds per session) would otherwise swamp the time-outs of the tests.
inline constexpr const char* kPlainShellConfig =
    "SetEnv SHLVL=1\n"
    "ForceCommand if [ -n \"$SSH_ORIGINAL_COMMAND\" ]; then exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"; "
    "else exec /bin/sh -i; fi\n";

// Counts the lines of a file that are not empty.
int countLines(const std::string& text);

} // namespace ovrin::test
