#pragma once

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ovrin::test {

// One Docker daemon of the test swarm: dockerd in a network namespace of its own (entered with nsenter, which
// dockerd survives where `ip netns exec` does not), with its own data root, exec root, pidfile and unix socket
// under a temp folder. Started and stopped by pid; its containerd and shims are waited for when it stops. A daemon
// ends with the thread that started it (so a crashed test binary leaves none behind): start daemons from the
// test's own thread, not from one that ends before the test does.
class DockerDaemon final {
public:
    ~DockerDaemon();
    DockerDaemon(const DockerDaemon&) = delete;
    DockerDaemon& operator=(const DockerDaemon&) = delete;

    // "manager", or the host name a worker or lone daemon was given.
    const std::string& name() const { return name_; }
    std::string socketPath() const { return (dir_ / "docker.sock").string(); }
    // The DOCKER_HOST value that reaches this daemon ("unix:///tmp/.../docker.sock").
    std::string dockerHost() const { return "unix://" + socketPath(); }
    // The address on its veth link that the swarm knows it by.
    const std::string& address() const { return address_; }
    const std::filesystem::path& logFile() const { return log_; }
    pid_t pid() const { return pid_; }
    bool running();

    // Runs /usr/bin/docker (never the first docker on PATH) against this daemon.
    CapturedRun docker(const std::vector<std::string>& args, int timeoutMs = 60000) const;
    // Standard output of a docker command with surrounding white space trimmed; empty when it failed.
    std::string dockerOutput(const std::vector<std::string>& args) const;

    // Stops the daemon by pid (SIGTERM, SIGKILL after a generous wait), then waits for its containerd and every
    // shim of that containerd to end. The roots stay, so start() brings back the same node.
    void stop();
    // Starts dockerd again on the same roots; true once it answers on its socket.
    bool start(std::string& error);

private:
    friend class DockerSwarm;
    DockerDaemon(std::string name, std::string netns, std::string hostname, std::string address,
                 std::filesystem::path dir);
    std::vector<pid_t> containerdProcesses() const;

    std::string name_;
    std::string netns_;
    std::string hostname_;
    std::string address_;
    std::filesystem::path dir_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

// A real Docker swarm for the swarm tests, one per test binary: a manager daemon (host name "swarm-manager", in a UTS
// namespace of its own too) that ran `swarm init` on its veth address, a busybox image made by `docker import` from busybox-static (no registry), and two services:
// "shop_web" (stack "shop", 2 replicas of `sleep 3600`) and "api" (3 replicas of `sh -c 'sleep 5; exit 1'`, so its
// task history fills with "task: non-zero exit (1)"). Workers and daemons in no swarm join on demand, each in its own
// network and UTS namespaces, linked to the manager's namespace by a veth pair. Torn down when the binary exits:
// daemons stopped by pid, containerd and shims waited for, then the namespaces (and with them the veths) deleted.
// Namespace names carry the process id, so test binaries running side by side never meet.
class DockerSwarm final {
public:
    static constexpr const char* kDocker = "/usr/bin/docker";
    static constexpr const char* kImage = "ovrin/busybox:1";

    // The binary's swarm, started on first use. Null when it cannot run: `skipReason` is set when this machine
    // lacks what it needs (root, docker.io, busybox-static), `error` when starting failed.
    static DockerSwarm* shared(std::string& skipReason, std::string& error);

    ~DockerSwarm();
    DockerSwarm(const DockerSwarm&) = delete;
    DockerSwarm& operator=(const DockerSwarm&) = delete;

    DockerDaemon& manager() { return *manager_; }
    // The manager's DOCKER_HOST value and socket path.
    std::string dockerHost() const { return manager_->dockerHost(); }
    std::string socketPath() const { return manager_->socketPath(); }

    // Docker commands against the manager.
    CapturedRun docker(const std::vector<std::string>& args, int timeoutMs = 60000) const {
        return manager_->docker(args, timeoutMs);
    }
    std::string dockerOutput(const std::vector<std::string>& args) const { return manager_->dockerOutput(args); }

    // Stops the manager daemon by pid (the swarm's state stays on disk).
    void stopDaemon() { manager_->stop(); }
    // Starts it again and waits until it is an active manager with its services listed once more.
    bool startDaemon(std::string& error);

    // A daemon with its own network and UTS namespaces (host name set) that joined the swarm as a worker, or null
    // with the reason; ready once the manager lists its node as ready (host names may repeat). Its socket answers
    // `docker info` with "not a manager" errors for swarm commands.
    DockerDaemon* addWorker(const std::string& hostname, std::string& error);
    // The same daemon without joining: a daemon in no swarm.
    DockerDaemon* addDaemon(const std::string& hostname, std::string& error);

    // How long the first start (daemon, swarm, image, services converged) and the last addWorker took.
    std::chrono::milliseconds startDuration() const { return startDuration_; }
    std::chrono::milliseconds lastAddWorkerDuration() const { return addWorkerDuration_; }

    // Waits (generously) until `docker service ls` shows `service` with `replicas` ("2/2").
    bool waitForReplicas(const std::string& service, const std::string& replicas,
                         std::chrono::milliseconds deadline = std::chrono::seconds(120));

private:
    DockerSwarm();
    bool start(std::string& error);
    bool createServices(std::string& error);
    bool importImage(DockerDaemon& daemon, std::string& error);
    std::string netnsName(const std::string& role) const;
    bool launchDaemon(DockerDaemon& daemon, std::string& error);

    TempDir dir_;
    std::string prefix_;
    std::unique_ptr<DockerDaemon> manager_;
    std::vector<std::unique_ptr<DockerDaemon>> others_;
    int daemonAttempts_ = 0;
    std::vector<std::string> namespaces_;
    std::chrono::milliseconds startDuration_{0};
    std::chrono::milliseconds addWorkerDuration_{0};
};

// A test fixture whose tests get the binary's swarm, or are skipped (no root, no docker.io) or failed (it did not
// start) with the reason.
class DockerSwarmTest : public ::testing::Test {
protected:
    void SetUp() override;
    DockerSwarm* swarm = nullptr;
};

} // namespace ovrin::test
