#include "tests/support/DockerSwarm.h"

#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ovrin::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kDockerd = "/usr/sbin/dockerd";
constexpr const char* kNsenter = "/usr/bin/nsenter";
constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kBusybox = "/bin/busybox";
constexpr const char* kNetnsPrefix = "ovrin-sw-";
constexpr const char* kManagerAddress = "10.231.0.1";
// Not the machine's own name, so captured output reads the same wherever it was made.
constexpr const char* kManagerHostname = "swarm-manager";

// What the services and the tests run inside the imported image.
constexpr const char* kApplets[] = {"sh", "sleep", "true", "false", "echo", "cat", "ls", "env", "hostname", "touch"};

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string tail(const fs::path& file, std::size_t bytes = 2000) {
    const auto text = readFile(file);
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

bool run(const std::vector<std::string>& argv, std::string& error) {
    const auto r = runCaptured(argv, {}, 60000);
    if (r.started && !r.timedOut && r.exitCode == 0) return true;
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    error = line + " failed (" + std::to_string(r.exitCode) + "): " + trim(r.err + r.out);
    return false;
}

// A process is gone once it no longer exists or is a zombie nobody reaped yet.
bool processAlive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    if (!std::getline(stat, content)) return false;
    const auto close = content.rfind(')');
    return close == std::string::npos || close + 2 >= content.size() || content[close + 2] != 'Z';
}

// Namespaces left by a test binary that died before its clean-up (their process id is gone).
void deleteStaleNamespaces() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/run/netns", ec)) {
        const auto name = entry.path().filename().string();
        if (name.rfind(kNetnsPrefix, 0) != 0) continue;
        const auto pid = std::atoi(name.c_str() + std::char_traits<char>::length(kNetnsPrefix));
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) {
            std::string ignored;
            run({kIp, "netns", "delete", name}, ignored);
        }
    }
}

// The mount points at or below `dir` in this process's mount table, deepest first. dockerd bind-mounts network
// namespaces and layer folders under its roots and leaves some of them behind when it ends; while mounted they make
// the test folder impossible to remove.
std::vector<std::string> mountsBelow(const fs::path& dir) {
    std::vector<std::string> found;
    const std::string prefix = dir.string() + "/";
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        std::string decoded;  // the table writes space, tab, line feed and backslash as \ooo
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                decoded += point[i];
            }
        }
        if (decoded.rfind(prefix, 0) == 0) found.push_back(decoded);
    }
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return found;
}

} // namespace

// ---- DockerDaemon ----

DockerDaemon::DockerDaemon(std::string name, std::string netns, std::string hostname, std::string address,
                           fs::path dir)
    : name_(std::move(name)), netns_(std::move(netns)), hostname_(std::move(hostname)), address_(std::move(address)),
      dir_(std::move(dir)), log_(dir_ / "dockerd.log") {
    fs::create_directories(dir_);
}

DockerDaemon::~DockerDaemon() { stop(); }

bool DockerDaemon::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

CapturedRun DockerDaemon::docker(const std::vector<std::string>& args, int timeoutMs) const {
    std::vector<std::string> argv{DockerSwarm::kDocker, "--host", dockerHost()};
    argv.insert(argv.end(), args.begin(), args.end());
    // A private client configuration: nothing of the account's own (contexts, credential helpers) applies.
    return runCaptured(argv, {"DOCKER_CONFIG=" + (dir_ / "client").string()}, timeoutMs);
}

std::string DockerDaemon::dockerOutput(const std::vector<std::string>& args) const {
    const auto r = docker(args);
    return r.exitCode == 0 ? trim(r.out) : std::string();
}

std::vector<pid_t> DockerDaemon::containerdProcesses() const {
    // containerd and its shims name files below this daemon's exec root on their command lines; the folder is
    // unique to this daemon, so nothing else matches.
    const auto marker = (dir_ / "exec" / "containerd").string() + "/";
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ends while its command line is read makes the read fail (ESRCH), which the stream
        // buffer reports by throwing: such a process is no longer one to wait for.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline;
        try {
            cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;
        }
        if (cmdline.find(marker) != std::string::npos) pids.push_back(std::stoi(name));
    }
    return pids;
}

bool DockerDaemon::start(std::string& error) {
    if (running()) return true;
    const auto sock = socketPath();
    std::error_code ec;
    fs::remove(sock, ec);
    std::vector<std::string> argv{kNsenter, "--net=/run/netns/" + netns_, "--"};
    // A UTS namespace of its own, so the swarm knows the node by this host name. The name is written to the kernel
    // directly: hostname(1) refuses names that are not valid DNS labels, and the tests want hostile ones too.
    argv.insert(argv.end(), {kUnshare, "--uts", "--", "/bin/sh", "-c",
                             "printf %s \"$0\" > /proc/sys/kernel/hostname && exec \"$@\"", hostname_});
    argv.insert(argv.end(), {kDockerd, "--data-root", (dir_ / "data").string(), "--exec-root",
                             (dir_ / "exec").string(), "--pidfile", (dir_ / "dockerd.pid").string(), "--host",
                             "unix://" + sock, "--shutdown-timeout", "2"});
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int logFd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The daemon ends with the test binary even when the binary dies before its clean-up.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        setpgid(0, 0);
        dup2(nullFd, STDIN_FILENO);
        dup2(logFd, STDOUT_FILENO);
        dup2(logFd, STDERR_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    if (logFd >= 0) ::close(logFd);
    if (nullFd >= 0) ::close(nullFd);
    if (pid < 0) {
        error = "could not fork dockerd";
        return false;
    }
    pid_ = pid;
    bool exited = false;
    const bool up = waitUntil(
        [&] {
            if (!running()) {
                exited = true;
                return true;
            }
            return docker({"version", "--format", "{{.Server.Version}}"}, 5000).exitCode == 0;
        },
        120s);
    if (up && !exited) return true;
    error = "dockerd (" + name_ + ") " + (exited ? "exited" : "did not answer within 120 s") + "; log:\n" + tail(log_);
    stop();
    return false;
}

void DockerDaemon::stop() {
    if (pid_ <= 0) return;
    auto helpers = containerdProcesses();
    kill(pid_, SIGTERM);
    if (!waitUntil([&] { return !running(); }, 90s)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Shims started after the first look are found by the second.
    for (pid_t p : containerdProcesses())
        if (std::find(helpers.begin(), helpers.end(), p) == helpers.end()) helpers.push_back(p);
    auto allGone = [&] {
        for (pid_t p : helpers)
            if (processAlive(p)) return false;
        return true;
    };
    if (!waitUntil(allGone, 30s)) {
        for (pid_t p : helpers)
            if (processAlive(p)) kill(p, SIGKILL);
        waitUntil(allGone, 30s);
    }
    for (const std::string& point : mountsBelow(dir_)) umount2(point.c_str(), MNT_DETACH);
}

// ---- DockerSwarm ----

DockerSwarm* DockerSwarm::shared(std::string& skipReason, std::string& error) {
    static std::unique_ptr<DockerSwarm> swarm;
    static std::string startError;
    static bool tried = false;
    skipReason.clear();
    error.clear();
    if (geteuid() != 0) {
        skipReason = "the swarm tests need root (network namespaces and dockerd)";
        return nullptr;
    }
    for (const char* tool : {kDocker, kDockerd, "/usr/bin/containerd", kBusybox, kNsenter, kUnshare, kIp}) {
        if (access(tool, X_OK) != 0) {
            skipReason = std::string(tool) +
                         " is missing: the swarm tests need docker.io, busybox-static and iproute2 "
                         "(scripts/install-deps.sh --with-tests)";
            return nullptr;
        }
    }
    if (!tried) {
        tried = true;
        std::unique_ptr<DockerSwarm> made(new DockerSwarm());
        if (made->start(startError))
            swarm = std::move(made);
    }
    if (!swarm) error = startError;
    return swarm.get();
}

DockerSwarm::DockerSwarm() : dir_("ovrin-swarm"), prefix_(kNetnsPrefix + std::to_string(getpid())) {}

DockerSwarm::~DockerSwarm() {
    others_.clear();
    manager_.reset();
    for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) {
        std::string ignored;
        run({kIp, "netns", "delete", *it}, ignored);
    }
}

std::string DockerSwarm::netnsName(const std::string& role) const { return prefix_ + "-" + role; }

bool DockerSwarm::start(std::string& error) {
    const auto began = std::chrono::steady_clock::now();
    deleteStaleNamespaces();
    const auto ns = netnsName("m");
    if (!run({kIp, "netns", "add", ns}, error)) return false;
    namespaces_.push_back(ns);
    // The manager's veth pair lives in its namespace; workers get links of their own to it.
    if (!run({kIp, "-n", ns, "link", "set", "lo", "up"}, error) ||
        !run({kIp, "-n", ns, "link", "add", "ovm0", "type", "veth", "peer", "name", "ovm0p"}, error) ||
        !run({kIp, "-n", ns, "addr", "add", std::string(kManagerAddress) + "/24", "dev", "ovm0"}, error) ||
        !run({kIp, "-n", ns, "link", "set", "ovm0", "up"}, error) ||
        !run({kIp, "-n", ns, "link", "set", "ovm0p", "up"}, error))
        return false;
    manager_.reset(new DockerDaemon("manager", ns, kManagerHostname, kManagerAddress, dir_ / "manager"));
    if (!manager_->start(error)) return false;
    const auto init = manager_->docker({"swarm", "init", "--advertise-addr", kManagerAddress});
    if (init.exitCode != 0) {
        error = "docker swarm init failed: " + trim(init.err + init.out);
        return false;
    }
    if (!importImage(*manager_, error) || !createServices(error)) return false;
    if (!waitForReplicas("shop_web", "2/2")) {
        error = "shop_web did not reach 2/2:\n" + dockerOutput({"service", "ps", "shop_web", "--no-trunc"});
        return false;
    }
    startDuration_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    std::cerr << "DockerSwarm: manager, swarm, image and services up in " << startDuration_.count() << " ms\n";
    return true;
}

bool DockerSwarm::importImage(DockerDaemon& daemon, std::string& error) {
    const auto tarball = dir_ / "busybox.tar";
    if (!fs::exists(tarball)) {
        const auto root = dir_ / "rootfs";
        fs::create_directories(root / "bin");
        fs::create_directories(root / "tmp");
        fs::copy_file(kBusybox, root / "bin" / "busybox", fs::copy_options::overwrite_existing);
        for (const char* applet : kApplets) fs::create_symlink("busybox", root / "bin" / applet);
        if (!run({"/bin/tar", "-C", root.string(), "-cf", tarball.string(), "."}, error)) return false;
    }
    const auto r = daemon.docker({"import", "--change", "ENV PATH=/bin", tarball.string(), kImage}, 120000);
    if (r.exitCode == 0) return true;
    error = "docker import on " + daemon.name() + " failed: " + trim(r.err + r.out);
    return false;
}

bool DockerSwarm::createServices(std::string& error) {
    const std::vector<std::vector<std::string>> services{
        {"--name", "shop_web", "--label", "com.docker.stack.namespace=shop", "--container-label",
         "com.docker.stack.namespace=shop", "--replicas", "2", kImage, "sleep", "3600"},
        {"--name", "api", "--replicas", "3", kImage, "sh", "-c", "sleep 5; exit 1"},
    };
    for (const auto& definition : services) {
        // No registry: the image is used as imported. A short grace period keeps scale-downs and stops quick.
        std::vector<std::string> args{"service", "create", "--detach", "--no-resolve-image", "--stop-grace-period",
                                      "1s"};
        args.insert(args.end(), definition.begin(), definition.end());
        const auto r = manager_->docker(args);
        if (r.exitCode != 0) {
            error = "docker service create " + definition[1] + " failed: " + trim(r.err + r.out);
            return false;
        }
    }
    return true;
}

bool DockerSwarm::waitForReplicas(const std::string& service, const std::string& replicas,
                                  std::chrono::milliseconds deadline) {
    return waitUntil(
        [&] {
            const auto r = manager_->docker({"service", "ls", "--filter", "name=" + service, "--format",
                                             "{{.Name}} {{.Replicas}}"});
            std::istringstream lines(r.out);
            for (std::string line; std::getline(lines, line);)
                if (trim(line) == service + " " + replicas) return true;
            std::this_thread::sleep_for(100ms);
            return false;
        },
        deadline);
}

bool DockerSwarm::startDaemon(std::string& error) {
    if (!manager_->start(error)) return false;
    const bool back = waitUntil(
        [&] {
            if (manager_->dockerOutput({"info", "--format", "{{.Swarm.LocalNodeState}} {{.Swarm.ControlAvailable}}"}) !=
                "active true")
                return false;
            return manager_->docker({"service", "ls", "--quiet"}).out.find('\n') != std::string::npos;
        },
        120s);
    if (back) return true;
    error = "the manager did not become an active manager again; log:\n" + tail(manager_->logFile());
    return false;
}

DockerDaemon* DockerSwarm::addDaemon(const std::string& hostname, std::string& error) {
    // Counted per attempt, not per daemon kept: a failed attempt leaves its namespace to the clean-up at exit, and
    // the next one must not reuse its names.
    const int n = ++daemonAttempts_;
    if (n > 200) {
        error = "too many daemons for one test binary";
        return nullptr;
    }
    const auto ns = netnsName("w" + std::to_string(n));
    const auto managerNs = manager_->netns_;
    const auto link = "ovw" + std::to_string(n);
    const auto subnet = "10.232." + std::to_string(n) + ".";
    if (!run({kIp, "netns", "add", ns}, error)) return nullptr;
    namespaces_.push_back(ns);
    // A veth pair from the manager's namespace to this one. The daemon reaches the manager's address through it;
    // the manager answers on the link's own subnet, so nothing is forwarded.
    if (!run({kIp, "-n", ns, "link", "set", "lo", "up"}, error) ||
        !run({kIp, "-n", managerNs, "link", "add", link, "type", "veth", "peer", "name", link + "p", "netns", ns},
             error) ||
        !run({kIp, "-n", managerNs, "addr", "add", subnet + "1/24", "dev", link}, error) ||
        !run({kIp, "-n", managerNs, "link", "set", link, "up"}, error) ||
        !run({kIp, "-n", ns, "addr", "add", subnet + "2/24", "dev", link + "p"}, error) ||
        !run({kIp, "-n", ns, "link", "set", link + "p", "up"}, error) ||
        !run({kIp, "-n", ns, "route", "add", "default", "via", subnet + "1"}, error))
        return nullptr;
    std::unique_ptr<DockerDaemon> daemon(
        new DockerDaemon(hostname, ns, hostname, subnet + "2", dir_ / ("daemon" + std::to_string(n))));
    if (!daemon->start(error)) return nullptr;
    others_.push_back(std::move(daemon));
    return others_.back().get();
}

DockerDaemon* DockerSwarm::addWorker(const std::string& hostname, std::string& error) {
    const auto began = std::chrono::steady_clock::now();
    auto* daemon = addDaemon(hostname, error);
    if (!daemon) return nullptr;
    // Tasks placed on the worker need the image there too.
    if (!importImage(*daemon, error)) return nullptr;
    const auto token = dockerOutput({"swarm", "join-token", "--quiet", "worker"});
    if (token.empty()) {
        error = "the manager gave no join token";
        return nullptr;
    }
    const auto r = daemon->docker(
        {"swarm", "join", "--token", token, "--advertise-addr", daemon->address(), std::string(kManagerAddress) + ":2377"},
        120000);
    if (r.exitCode != 0) {
        error = "docker swarm join on " + hostname + " failed: " + trim(r.err + r.out);
        return nullptr;
    }
    // By the node's own ID: another node may carry the same host name (and be Ready already).
    const std::string nodeId = daemon->dockerOutput({"info", "--format", "{{.Swarm.NodeID}}"});
    const bool ready = !nodeId.empty() && waitUntil(
        [&] {
            const auto state = dockerOutput({"node", "inspect", "--format", "{{.Status.State}}", nodeId});
            std::this_thread::sleep_for(100ms);
            return state == "ready";
        },
        120s);
    if (!ready) {
        error = "worker " + hostname + " never showed Ready on the manager";
        return nullptr;
    }
    addWorkerDuration_ =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    std::cerr << "DockerSwarm: worker " << hostname << " joined in " << addWorkerDuration_.count() << " ms\n";
    return daemon;
}

// ---- DockerSwarmTest ----

void DockerSwarmTest::SetUp() {
    std::string skipReason;
    std::string error;
    swarm = DockerSwarm::shared(skipReason, error);
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    if (!swarm) FAIL() << "the test swarm did not start: " << error;
}

} // namespace ovrin::test
