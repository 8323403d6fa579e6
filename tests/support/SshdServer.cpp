#include "tests/support/SshdServer.h"

#include "tests/support/WaitUntil.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovrin::test {

namespace {

std::string currentUser() {
    if (passwd* pw = getpwuid(getuid())) return pw->pw_name;
    return "root";
}

// /etc/passwd with the login shell of `user` (its seventh field) replaced by `shell`.
std::string passwdWithShell(const std::string& passwd, const std::string& user, const std::string& shell) {
    std::istringstream lines(passwd);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(user + ":", 0) == 0) {
            const size_t lastColon = line.rfind(':');
            if (lastColon != std::string::npos) line = line.substr(0, lastColon + 1) + shell;
        }
        out += line + "\n";
    }
    return out;
}

std::string firstLine(const std::filesystem::path& p) {
    std::string s = readFile(p);
    auto nl = s.find('\n');
    return nl == std::string::npos ? s : s.substr(0, nl);
}

const char* kSftpServer = "/usr/lib/openssh/sftp-server";

// sshd_config lines for the host keys and, in the same order, the algorithms offered for them.
std::string hostKeyLines(const std::filesystem::path& dir, const std::vector<std::string>& types) {
    std::string lines, algorithms;
    for (const auto& type : types) {
        lines += "HostKey " + (dir / ("ssh_host_" + type + "_key")).string() + "\n";
        const std::string names = type == "ed25519" ? "ssh-ed25519"
                                  : type == "ecdsa" ? "ecdsa-sha2-nistp256"
                                  : type == "rsa"   ? "rsa-sha2-512,rsa-sha2-256"
                                                    : type;
        algorithms += (algorithms.empty() ? "" : ",") + names;
    }
    return lines + "HostKeyAlgorithms " + algorithms + "\n";
}

} // namespace

std::unique_ptr<SshdServer> SshdServer::start(const Options& options, std::string& error) {
    std::unique_ptr<SshdServer> s(new SshdServer());
    // Another process can take the port between our probe and sshd's bind; try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (s->launch(options, error)) return s;
    }
    return nullptr;
}

bool SshdServer::launch(const Options& options, std::string& error, bool samePort) {
    options_ = options;
    user_ = currentUser();
    listenAddress_ = options.listenAddress;
    if (options.hostKeyTypes.empty()) {
        error = "no host key type given";
        return false;
    }
    hostKeyTypes_ = options.hostKeyTypes;
    const auto& d = dir_.path();
    for (const auto& type : hostKeyTypes_) {
        const auto key = d / ("ssh_host_" + type + "_key");
        if (std::filesystem::exists(key)) continue;
        std::vector<std::string> args{"ssh-keygen", "-q", "-t", type, "-N", "", "-f", key.string()};
        if (type == "rsa") args.insert(args.begin() + 4, {"-b", "2048"});
        if (runCommand(args) != 0) {
            error = "ssh-keygen could not make a " + type + " host key (is openssh-client installed?)";
            return false;
        }
    }
    if (!std::filesystem::exists(userKey())) {
        if (runCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "ovrin-test", "-f", userKey().string()}) != 0) {
            error = "ssh-keygen failed (is openssh-client installed?)";
            return false;
        }
        std::filesystem::copy_file(d / "id_ed25519.pub", authorizedKeys());
        chmod(authorizedKeys().c_str(), 0600);
    }
    // sshd refuses to start as root without its privilege-separation folder.
    if (geteuid() == 0) std::filesystem::create_directories("/run/sshd");

    if (!samePort || port_ == 0) port_ = freeLoopbackPort();
    // Sessions log in with a HOME that holds no start-up files: the login user's own (a version manager's rehash,
    // say) can take a minute on a busy machine, or wait on a lock a killed login left behind, and no test is about
    // them. The working folder stays the account's home. sshd honours only its first SetEnv line, so the extra
    // configuration's variables join this one.
    // The marker names this server's sessions, so that what they leave running can be found when it goes.
    std::string setEnv = "SetEnv HOME=/nonexistent " + sessionMarker();
    for (const auto& entry : options.sessionEnv) setEnv += " " + entry;
    std::string extra;
    {
        std::istringstream lines(options.extraConfig);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("SetEnv ", 0) == 0)
                setEnv += line.substr(6);
            else
                extra += line + "\n";
        }
    }
    std::ofstream cfg(d / "sshd_config", std::ios::trunc);
    cfg << "Port " << port_ << "\n"
        << "ListenAddress " << listenAddress_ << "\n"
        << hostKeyLines(d, hostKeyTypes_)
        << "PidFile " << (d / "sshd.pid").string() << "\n"
        << "AuthorizedKeysFile " << authorizedKeys().string() << "\n"
        << "StrictModes no\nUsePAM no\nPubkeyAuthentication yes\n"
        << "PasswordAuthentication " << (options.passwordAuth ? "yes" : "no") << "\n"
        << "KbdInteractiveAuthentication no\nPermitRootLogin yes\n"
        << "AllowTcpForwarding yes\nGatewayPorts no\nPrintMotd no\nPrintLastLog no\n"
        << "Subsystem sftp " << (options.sftpSubsystem.empty() ? std::string(kSftpServer) : options.sftpSubsystem)
        << "\n"
        << "LogLevel " << options.logLevel << "\n"
        << setEnv << "\n"
        << extra << "\n";
    cfg.close();

    std::ofstream kh(knownHosts(), std::ios::trunc);
    kh << knownHostsLine() << "\n";
    kh.close();

    std::vector<std::string> argv{"/usr/sbin/sshd", "-D", "-f", (d / "sshd_config").string(), "-E",
                                  logFile().string()};
    if (!options.loginShell.empty()) {
        if (geteuid() != 0) {
            error = "a login shell of the server's own needs root (a private mount namespace)";
            return false;
        }
        const std::filesystem::path passwd = d / "passwd";
        writeFile(passwd, passwdWithShell(readFile("/etc/passwd"), user_, options.loginShell));
        // unshare and sh exec in turn: the listener keeps the pid the server is stopped by, and the mount goes
        // with the namespace when the last process in it ends.
        argv.insert(argv.begin(), {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                   "mount --bind \"$1\" /etc/passwd && shift && exec \"$@\"", "sh",
                                   passwd.string()});
    }
    // Ready when its own log says it listens: a connection that gets through proves nothing, as another process
    // may hold the port (sshd then fails its bind and ends). The log is appended to by a restart, so only what
    // this start wrote counts.
    const size_t logFrom = readFile(logFile()).size();
    const std::string listening = "Server listening on " + listenAddress_ + " port " + std::to_string(port_) + ".";
    process_ = std::make_unique<Subprocess>(argv, false);
    const bool up = waitUntil([&] {
        return !process_->running() || readFile(logFile()).find(listening, logFrom) != std::string::npos;
    });
    if (up && process_->running()) return true;
    error = "sshd did not listen on port " + std::to_string(port_) + ": " + readFile(logFile()).substr(logFrom);
    process_.reset();
    return false;
}

SshdServer::~SshdServer() {
    stop();
    endSessionLeftovers();
}

std::string SshdServer::sessionMarker() const { return "OVRIN_TEST_SSHD=" + dir_.path().string(); }

namespace {

// What /proc tells of a process, for finding a session's leftovers.
enum class ProcessMark { Marked, Unmarked, Unread };

// Whether `pid` carries `marker` in its environment. A process in the middle of an exec shows no environment (nor
// command line) until the new program's are laid out, nor does a zombie or a kernel thread: the first is Unread, to
// be looked at again, the others Unmarked.
ProcessMark markOf(pid_t pid, const std::string& marker) {
    const std::string dir = "/proc/" + std::to_string(pid);
    const std::string environ = readFile(dir + "/environ");
    for (size_t at = 0; at < environ.size();) {
        size_t end = environ.find('\0', at);
        if (end == std::string::npos) end = environ.size();
        if (environ.compare(at, end - at, marker) == 0) return ProcessMark::Marked;
        at = end + 1;
    }
    // A program started with an empty environment still shows its command line; one in an exec shows neither.
    if (!environ.empty() || !readFile(dir + "/cmdline").empty()) return ProcessMark::Unmarked;
    // "pid (comm) state ppid pgrp session tty tpgid flags ...": the name may hold spaces, so fields count from ')'.
    const std::string stat = readFile(dir + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return ProcessMark::Unmarked; // gone
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long skip = 0;
    unsigned long flags = 0;
    fields >> state >> skip >> skip >> skip >> skip >> skip >> flags;
    constexpr unsigned long kKernelThread = 0x00200000; // PF_KTHREAD
    if (state == "Z" || state == "X" || (flags & kKernelThread) != 0) return ProcessMark::Unmarked;
    return ProcessMark::Unread;
}

} // namespace

void SshdServer::endSessionLeftovers() const {
    // A command an exec channel started in the background outlives its connection, and once its session process
    // has gone it is no child of the listener: it is found by the marker every session's environment carries.
    // Passes repeat while one finds something: a process killed may have forked just before, and one caught in an
    // exec (as a command just started in the background may be) shows its environment only a moment later.
    const std::string marker = sessionMarker();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        bool again = false;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = static_cast<pid_t>(std::stol(name));
            if (pid == getpid()) continue;
            switch (markOf(pid, marker)) {
            case ProcessMark::Marked:
                kill(pid, SIGKILL);
                again = true;
                break;
            case ProcessMark::Unread:
                again = true;
                break;
            case ProcessMark::Unmarked:
                break;
            }
        }
        if (!again || std::chrono::steady_clock::now() >= giveUp) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void SshdServer::stop() { process_.reset(); }

namespace {

// The children of `pid`, from /proc (empty when it has none or is gone).
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> out;
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    for (pid_t child = 0; in >> child;) out.push_back(child);
    return out;
}

} // namespace

std::vector<pid_t> SshdServer::processTree() const {
    std::vector<pid_t> all;
    if (!process_) return all;
    std::vector<pid_t> pending = childrenOf(process_->pid());
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        all.push_back(pid);
        for (pid_t child : childrenOf(pid)) pending.push_back(child);
    }
    return all;
}

void SshdServer::dropConnections() {
    const std::vector<pid_t> all = processTree();
    // Stopped first, so none of them can say goodbye while the others are being killed.
    for (pid_t pid : all) kill(pid, SIGSTOP);
    for (pid_t pid : all) kill(pid, SIGKILL);
}

void SshdServer::pauseConnections() {
    for (pid_t pid : processTree()) kill(pid, SIGSTOP);
}

void SshdServer::resumeConnections() {
    for (pid_t pid : processTree()) kill(pid, SIGCONT);
}

std::string SshdServer::hostileSftpSubsystem() {
    return "/usr/bin/python3 " + std::string(OVRIN_TEST_SUPPORT_DIR) + "/hostile_sftp.py";
}

void SshdServer::goDown() {
    if (!process_) return;
    std::vector<pid_t> all = processTree();
    all.push_back(process_->pid());
    for (pid_t pid : all) kill(pid, SIGSTOP);
    for (pid_t pid : all) kill(pid, SIGKILL);
    process_.reset();  // reaps the listener
}

bool SshdServer::restart(std::string& error) {
    process_.reset();
    return launch(options_, error, true);
}

std::string SshdServer::knownHostsLine() const {
    std::string key = firstLine(hostPublicKey());
    // Drop the comment: "type base64 comment".
    auto sp1 = key.find(' ');
    auto sp2 = sp1 == std::string::npos ? sp1 : key.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) key = key.substr(0, sp2);
    return "[" + listenAddress_ + "]:" + std::to_string(port_) + " " + key;
}

std::filesystem::path SshdServer::generateKey(const std::string& type, const std::string& name, bool authorizeIt,
                                              const std::string& passphrase) {
    auto path = dir_ / name;
    std::vector<std::string> args{"ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C", name, "-f", path.string()};
    if (type == "rsa") args.insert(args.begin() + 4, {"-b", "2048"});
    if (runCommand(args) != 0) throw std::runtime_error("ssh-keygen could not make a " + type + " key");
    if (authorizeIt) authorize(firstLine(path.string() + ".pub"));
    return path;
}

void SshdServer::authorize(const std::string& publicKeyLine) {
    std::ofstream out(authorizedKeys(), std::ios::app);
    out << publicKeyLine << "\n";
}

bool SshdServer::ensurePasswordUser(const std::string& name, const std::string& password, std::string& error) {
    if (geteuid() != 0) {
        error = "creating the local account '" + name + "' needs root";
        return false;
    }
    // Several test processes may get here at once; useradd fails harmlessly for all but one.
    if (!getpwnam(name.c_str())) runCommand({"useradd", "-M", "-s", "/bin/sh", name});
    if (!getpwnam(name.c_str())) {
        error = "useradd could not create '" + name + "'";
        return false;
    }
    std::string out;
    if (runCommand({"sh", "-c", "echo '" + name + ":" + password + "' | chpasswd"}, &out) != 0) {
        error = "chpasswd failed: " + out;
        return false;
    }
    return true;
}

bool SshdServer::admitUnprivilegedUser(std::string& error) {
    const char* name = kUnprivilegedUser;
    if (!getpwnam(name)) {
        if (geteuid() != 0) {
            error = "creating the local account '" + std::string(name) + "' needs root";
            return false;
        }
        // Its own home, so what it makes there is its own; a shell, since sshd runs the subsystem through it.
        // Several test processes may get here at once; useradd fails harmlessly for all but one.
        runCommand({"useradd", "-m", "-s", "/bin/sh", name});
        if (!getpwnam(name)) {
            error = "useradd could not create '" + std::string(name) + "'";
            return false;
        }
        // useradd's locked password ("!") makes sshd refuse keys as well; "*" refuses passwords only.
        runCommand({"usermod", "-p", "*", name});
    }
    // sshd reads authorized_keys as the user logging in.
    chmod(dir().c_str(), 0755);
    chmod(authorizedKeys().c_str(), 0644);
    return true;
}

void SshdTest::SetUp() {
    std::string error;
    server = SshdServer::start(options(), error);
    // A missing peer is a broken set-up, not a reason to pass quietly.
    if (!server) FAIL() << "sshd could not start: " << error;
}

} // namespace ovrin::test
