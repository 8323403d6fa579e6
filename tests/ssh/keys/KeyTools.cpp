#include "tests/ssh/keys/KeyTools.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <sstream>
#include <stdexcept>

namespace ovrin::test {

bool haveTool(const std::string& name) { return shell("command -v " + name) == 0; }

int shell(const std::string& commandLine, std::string* output) {
    return runCommand({"/bin/sh", "-c", commandLine}, output);
}

std::filesystem::path makePpk(const std::filesystem::path& dir, const std::string& name, const PpkSpec& spec) {
    auto path = dir / name;
    auto passFile = dir / (name + ".pass");
    writeFile(passFile, spec.passphrase.empty() ? "" : spec.passphrase + "\n");
    std::string params = "version=" + std::to_string(spec.version);
    if (spec.version == 3 && !spec.passphrase.empty())
        params += ",kdf=" + spec.kdf + ",passes=1,memory=8192,parallelism=1";
    // DSA at 1024 bits: the size OpenSSH expects, and quick to generate.
    std::string bits = spec.type == "rsa" ? " -b 2048" : spec.type == "dsa" ? " -b 1024" : spec.type == "ecdsa" ? " -b 256" : "";
    std::string out;
    int rc = runCommand({"/bin/sh", "-c",
                         "puttygen -q -t " + spec.type + bits + " -C '" + spec.comment + "' -o '" + path.string() +
                             "' --new-passphrase '" + passFile.string() + "' --ppk-param " + params},
                        &out);
    if (rc != 0) throw std::runtime_error("puttygen failed: " + out);
    return path;
}

std::filesystem::path crlfCopy(const std::filesystem::path& file) {
    std::string text = readFile(file), crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    auto copy = file;
    copy += ".crlf.ppk";
    writeFile(copy, crlf);
    return copy;
}

std::string publicKeyCore(const std::string& line) {
    std::istringstream in(line);
    std::string type, data;
    in >> type >> data;
    return type + " " + data;
}

std::string sshKeygenPublic(const std::filesystem::path& privateKey, const std::string& passphrase) {
    std::string out;
    int rc = shell("ssh-keygen -y -P '" + passphrase + "' -f '" + privateKey.string() + "' 2>/dev/null", &out);
    if (rc != 0) return "";
    return publicKeyCore(out);
}

} // namespace ovrin::test
