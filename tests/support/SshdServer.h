#pragma once

#include "tests/support/Subprocess.h"
#include <gtest/gtest.h>
#include "tests/support/TempDir.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ovrin::test {

// A real OpenSSH server on a free loopback port, with freshly generated ed25519 host and user keys and
// its own authorized_keys. Logs in as the user running the tests. Stopped by pid on destruction.
class SshdServer final {
public:
    struct Options {
        bool passwordAuth = false;   // also allow password logins (needs a user with a password)
        std::string extraConfig;     // appended to sshd_config verbatim
        std::string listenAddress = "127.0.0.1";  // any loopback address, e.g. 127.0.0.2 for a second host
        // The host keys, in the order sshd is given them ("ed25519", "ecdsa", "rsa"); the first is the one
        // hostPublicKey() and knownHosts() name. sshd offers the types in this order (HostKeyAlgorithms).
        std::vector<std::string> hostKeyTypes{"ed25519"};
        std::string logLevel = "VERBOSE";  // DEBUG3 shows the key exchange's choices in logFile()
        // The command sshd runs as its sftp subsystem; empty means OpenSSH's sftp-server.
        std::string sftpSubsystem = {};
        // "NAME=value" entries every session's commands see (sshd's SetEnv), e.g. DOCKER_HOST=unix:///tmp/x.sock
        // so a command run over SSH talks to a test's own daemon. A value must hold no space or double quote.
        std::vector<std::string> sessionEnv = {};
        // The login shell sshd sees for the user (e.g. "/usr/bin/tcsh"): sshd then runs in a private mount
        // namespace where a copy of /etc/passwd naming that shell is mounted over the real one, so the machine's
        // own file never changes, whatever becomes of the test. Needs root; empty keeps the user's own shell.
        std::string loginShell = {};
    };

    // Starts the server; on failure returns nullptr and puts the reason in `error`.
    static std::unique_ptr<SshdServer> start(const Options& options, std::string& error);
    static std::unique_ptr<SshdServer> start(std::string& error) { return start(Options{}, error); }
    // Stops the server and ends whatever its sessions left running (their environment carries sessionMarker()).
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    std::string host() const { return listenAddress_; }
    int port() const { return port_; }
    std::string user() const { return user_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

    std::filesystem::path userKey() const { return dir_ / "id_ed25519"; }          // private key, no passphrase
    std::filesystem::path hostPublicKey() const { return hostPublicKey(hostKeyTypes_.front()); }
    std::filesystem::path hostPublicKey(const std::string& type) const {
        return dir_ / ("ssh_host_" + type + "_key.pub");
    }
    std::filesystem::path authorizedKeys() const { return dir_ / "authorized_keys"; }
    std::filesystem::path logFile() const { return dir_ / "sshd.log"; }
    // A known_hosts file holding this server's host key under "[127.0.0.1]:port".
    std::filesystem::path knownHosts() const { return dir_ / "known_hosts"; }
    std::string knownHostsLine() const;

    // Generates another key pair in the server folder ("ed25519", "ecdsa", "rsa"); returns the private key path.
    // With authorize, its public half is added to authorized_keys.
    std::filesystem::path generateKey(const std::string& type, const std::string& name, bool authorize,
                                      const std::string& passphrase = "");
    void authorize(const std::string& publicKeyLine);

    void stop();
    // Kills (SIGKILL) every process the server started for its connections, so each client's socket closes with
    // no goodbye from the server: a connection lost in transit. The server keeps listening.
    void dropConnections();
    // Freezes (SIGSTOP) every process serving a connection, as a host that stops answering without closing
    // anything; resumeConnections (SIGCONT) lets them go on. The listener keeps accepting.
    void pauseConnections();
    void resumeConnections();
    // The whole host goes away at once: the listener and every connection's process are killed (SIGKILL), so
    // the clients lose their sessions and new connects are refused. restart() brings the host back.
    void goDown();
    // Starts sshd again on the same address, port, keys and options.
    bool restart(std::string& error);

    // Makes sure a local account `name` exists with `password` (creating it needs root). Returns false with the
    // reason in `error` when it cannot.
    static bool ensurePasswordUser(const std::string& name, const std::string& password, std::string& error);
    // The sftp subsystem command of a hostile server (tests/support/hostile_sftp.py): it lists names that climb out
    // of a folder and fails a listing half-way; see the script for its tree.
    static std::string hostileSftpSubsystem();
    // Lets an account without root's powers (kUnprivilegedUser, made when missing; the tests run as root) log in
    // to this server with userKey(), for permission cases. Returns false with the reason when it cannot.
    bool admitUnprivilegedUser(std::string& error);
    static constexpr const char* kUnprivilegedUser = "ovrin-nopriv";
    // The account the password tests log in as, and its password.
    static constexpr const char* kPasswordUser = "ovrin-pwtest";
    static constexpr const char* kPassword = "Corr3ct-Horse";

private:
    SshdServer() : dir_("ovrin-sshd") {}
    bool launch(const Options& options, std::string& error, bool samePort = false);
    std::vector<pid_t> processTree() const;
    std::string sessionMarker() const;
    void endSessionLeftovers() const;

    TempDir dir_;
    int port_ = 0;
    std::string user_;
    std::string listenAddress_ = "127.0.0.1";
    std::vector<std::string> hostKeyTypes_{"ed25519"};
    Options options_;
    std::unique_ptr<Subprocess> process_;
};

// A standard test fixture: each test gets a running server or is skipped with the reason.
class SshdTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { server.reset(); }
    virtual SshdServer::Options options() const { return {}; }
    std::unique_ptr<SshdServer> server;
};

} // namespace ovrin::test
