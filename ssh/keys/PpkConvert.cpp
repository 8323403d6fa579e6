#include "ssh/keys/PpkConvert.h"

#include "app/platform/LogEscape.h"
#include "ssh/keys/OpenSshKeyFile.h"
#include "ssh/keys/PpkFile.h"
#include "ssh/platform/StagedFile.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <spdlog/spdlog.h>

namespace ovrin {

namespace fs = std::filesystem;

namespace {

bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool isSupported(const std::string& algorithm) {
    return algorithm == "ssh-rsa" || algorithm == "ssh-dss" || algorithm == "ssh-ed25519" ||
           algorithm.rfind("ecdsa-sha2-", 0) == 0;
}

Bytes privateFieldsOf(const PpkFile& file) {
    if (file.algorithm == "ssh-rsa") return rsaPrivateFields(file.publicBlob, file.privateBlob);
    if (file.algorithm == "ssh-dss") return dssPrivateFields(file.publicBlob, file.privateBlob);
    if (file.algorithm == "ssh-ed25519") return ed25519PrivateFields(file.publicBlob, file.privateBlob);
    return ecdsaPrivateFields(file.algorithm, file.publicBlob, file.privateBlob);
}

// Decrypts the private blob and checks the MAC; returns the user's sentence on failure.
std::string unlock(PpkFile& file, const std::string& passphrase) {
    const std::string macFailed = "MAC verification failed — wrong passphrase or corrupted file";
    if (file.version == 2) {
        if (!decryptPpkV2(file, passphrase)) return "Decryption failed (unsupported encryption method)";
        return verifyPpkMacV2(file, passphrase) ? std::string() : macFailed;
    }
    if (file.isEncrypted()) {
        std::string limit = argon2LimitError(file);
        if (!limit.empty()) return limit;
    }
    Bytes macKey;
    if (!decryptPpkV3(file, passphrase, macKey)) return "Argon2 key derivation failed";
    bool ok = verifyPpkMacV3(file, macKey);
    wipe(macKey);
    return ok ? std::string() : macFailed;
}

// The private key file's text: kept under the file's passphrase when it had one.
std::string privateKeyText(const PpkFile& file, const std::string& passphrase, std::string& error) {
    std::string text;
    if (file.isEncrypted()) {
        Bytes fields = privateFieldsOf(file);
        text = writeEncryptedOpenSshPrivateKey(file.publicBlob, fields, file.comment, passphrase);
        wipe(fields);
        if (text.empty()) error = "Failed to encrypt the OpenSSH private key";
    } else if (file.algorithm == "ssh-rsa") {
        text = buildRsaPem(file.publicBlob, file.privateBlob);
        if (text.empty()) error = "Failed to build RSA PEM key";
    } else {
        Bytes fields = privateFieldsOf(file);
        text = writeOpenSshPrivateKey(file.publicBlob, fields, file.comment);
        wipe(fields);
    }
    return text;
}

} // namespace

std::vector<std::pair<std::string, std::string>> ppkOutputCandidates(const std::string& ppkPath,
                                                                     const std::string& outputDirectory) {
    fs::path source(ppkPath);
    fs::path directory = outputDirectory.empty() ? source.parent_path() : fs::path(outputDirectory);
    const std::string stem = source.stem().string();
    std::vector<std::pair<std::string, std::string>> out;
    for (int n = 1; n <= kMaxPpkOutputCandidates; ++n) {
        const std::string name = n == 1 ? stem : n == 2 ? stem + "_openssh" : stem + "_openssh_" + std::to_string(n - 1);
        out.emplace_back((directory / name).string(), (directory / (name + ".pub")).string());
    }
    return out;
}

std::pair<std::string, std::string> ppkOutputPaths(const std::string& ppkPath, const std::string& outputDirectory) {
    const auto candidates = ppkOutputCandidates(ppkPath, outputDirectory);
    for (const auto& [privatePath, publicPath] : candidates)
        if (!entryExists(privatePath) && !entryExists(publicPath)) return {privatePath, publicPath};
    return candidates.back();
}

namespace {

// Puts both files under the first pair of free names, never replacing anything: a name taken between the check
// and the move sends the pair on to the next one. The result's paths are set on success, its message otherwise.
void writeKeyPair(const std::string& ppkPath, const std::string& outputDirectory, std::string& privateText,
                  const std::string& publicLine, PpkConvertResult& result) {
    const auto candidates = ppkOutputCandidates(ppkPath, outputDirectory);
    for (const auto& [privatePath, publicPath] : candidates) {
        if (entryExists(privatePath) || entryExists(publicPath)) continue;
        StagedFile privateFile, publicFile;
        if (!privateFile.stage(privatePath, privateText, 0600)) {
            result.message = "Cannot write to: " + privatePath;
            return;
        }
        if (!publicFile.stage(publicPath, publicLine, 0644)) {
            result.message = "Cannot write to: " + publicPath;
            return;
        }
        bool taken = false;
        if (!privateFile.commitNew(&taken)) {
            if (taken) continue;
            result.message = "Cannot write to: " + privatePath;
            return;
        }
        if (!publicFile.commitNew(&taken)) {
            std::error_code ec;
            fs::remove(privatePath, ec);
            if (taken) continue;
            result.message = "Cannot write to: " + publicPath;
            return;
        }
        result.privateKeyPath = privatePath;
        result.publicKeyPath = publicPath;
        return;
    }
    result.message = "No free file name for the converted key in " +
                     fs::path(candidates.front().first).parent_path().string();
}

} // namespace

PpkConvertResult convertPpkFile(const std::string& ppkPath, const std::string& passphrase,
                                const std::string& outputDirectory) {
    PpkConvertResult result;
    std::ifstream in(ppkPath, std::ios::binary);
    if (!in) {
        result.message = "Cannot open file: " + ppkPath;
        return result;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PpkFile file;
    bool parsed = parsePpkText(text, file);
    wipe(text);
    if (!parsed) {
        result.message = "Failed to parse PPK file (unsupported version or corrupt format)";
        return result;
    }
    if (file.isEncrypted() && passphrase.empty()) {
        result.message = "This key is encrypted and requires a passphrase";
        return result;
    }
    // An unencrypted file is read and written without the passphrase, whatever the caller passed.
    const std::string noPassphrase;
    const std::string& keyPassphrase = file.isEncrypted() ? passphrase : noPassphrase;
    result.message = unlock(file, keyPassphrase);
    if (!result.message.empty()) {
        wipe(file.privateBlob);
        return result;
    }
    if (!isSupported(file.algorithm)) {
        wipe(file.privateBlob);
        result.message = "Unsupported key algorithm: " + file.algorithm;
        return result;
    }
    std::string privateText = privateKeyText(file, keyPassphrase, result.message);
    wipe(file.privateBlob);
    if (privateText.empty()) return result;
    std::string publicLine = buildOpenSshPublicLine(file.algorithm, file.publicBlob, file.comment) + "\n";

    writeKeyPair(ppkPath, outputDirectory, privateText, publicLine, result);
    wipe(privateText);
    if (result.privateKeyPath.empty()) return result;
    result.ok = true;
    spdlog::info("PPK: Converted '{}' -> '{}'", escapeForLog(ppkPath), escapeForLog(result.privateKeyPath));
    return result;
}

} // namespace ovrin
