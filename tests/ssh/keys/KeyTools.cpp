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

std::filesystem::path makePpk(const std::filesystem::path& dir, const std::string& name, const PpkRecipe& recipe) {
    auto path = dir / name;
    auto passFile = dir / (name + ".pass");
    writeFile(passFile, recipe.passphrase.empty() ? "" : recipe.passphrase + "\n");
    std::string params = "version=" + std::to_string(recipe.version);
    if (recipe.version == 3 && !recipe.passphrase.empty())
        params += ",kdf=" + recipe.kdf + ",passes=1,memory=8192,parallelism=1";
    // DSA at 1024 bits: the size OpenSSH expects, and quick to generate.
    std::string bits = recipe.type == "rsa" ? " -b 2048" : recipe.type == "dsa" ? " -b 1024" : recipe.type == "ecdsa" ? " -b 256" : "";
    std::string out;
    int rc = runCommand({"/bin/sh", "-c",
                         "puttygen -q -t " + recipe.type + bits + " -C '" + recipe.comment + "' -o '" + path.string() +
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
