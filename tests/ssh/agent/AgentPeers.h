#pragma once

#include "ssh/keys/SshWire.h"
#include "tests/support/Subprocess.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovrin::test {

// A real OpenSSH ssh-agent in the foreground on its own socket, stopped by pid on destruction.
class RealAgent final {
public:
    explicit RealAgent(const std::filesystem::path& socketPath);
    ~RealAgent();
    RealAgent(const RealAgent&) = delete;
    RealAgent& operator=(const RealAgent&) = delete;

    const std::string& path() const { return path_; }
    bool started() const { return started_; }
    // ssh-add of a private key file; true on success.
    bool add(const std::filesystem::path& privateKey);
    // The "SHA256:..." fingerprints `ssh-add -l` reports, in the agent's order.
    std::vector<std::string> listedFingerprints();

private:
    std::string path_;
    std::unique_ptr<Subprocess> process_;
    bool started_ = false;
};

// An agent stand-in for replies a real agent never gives: each connection reads one request and answers with
// the scripted bytes (length prefix included), or stays silent until stopped.
class ScriptedAgent final {
public:
    enum class Mode { Reply, Silent, Hangup };
    ScriptedAgent(const std::filesystem::path& socketPath, Mode mode, Bytes reply = {});
    ~ScriptedAgent();
    ScriptedAgent(const ScriptedAgent&) = delete;
    ScriptedAgent& operator=(const ScriptedAgent&) = delete;

    const std::string& path() const { return path_; }
    int connections() const { return connections_.load(); }
    const Bytes& lastRequest() const { return lastRequest_; }  // read after the client call returned

    // A reply message: the length, then `body`.
    static Bytes frame(const Bytes& body);

private:
    void serve();

    std::string path_;
    Mode mode_;
    Bytes reply_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::atomic<int> connections_{0};
    Bytes lastRequest_;
    std::thread thread_;
};

// Sets an environment variable for the life of the guard, then restores it.
class ScopedEnv final {
public:
    ScopedEnv(const char* name, const char* value);  // nullptr value: unset
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

} // namespace ovrin::test
