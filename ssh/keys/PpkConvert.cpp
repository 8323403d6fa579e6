#include "ssh/keys/PpkConvert.h"

#include "app/platform/LogEscape.h"
#include "ssh/keys/OpenSshKeyFile.h"
#include "ssh/keys/PpkFile.h"
#include "ssh/platform/StagedFile.h"

#include <filesystem>
#include <fstream>
#include <iterator>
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

std::pair<std::string, std::string> ppkOutputPaths(const std::string& ppkPath, const std::string& outputDirectory) {
    fs::path source(ppkPath);
    fs::path directory = outputDirectory.empty() ? source.parent_path() : fs::path(outputDirectory);
    std::string stem = source.stem().string();
    fs::path privatePath = directory / stem;
    fs::path publicPath = directory / (stem + ".pub");
    if (entryExists(privatePath) || entryExists(publicPath)) {
        privatePath = directory / (stem + "_openssh");
        publicPath = directory / (stem + "_openssh.pub");
    }
    return {privatePath.string(), publicPath.string()};
}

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

    auto [privatePath, publicPath] = ppkOutputPaths(ppkPath, outputDirectory);
    StagedFile privateFile, publicFile;
    bool privateStaged = privateFile.stage(privatePath, privateText, 0600);
    wipe(privateText);
    if (!privateStaged) {
        result.message = "Cannot write to: " + privatePath;
        return result;
    }
    if (!publicFile.stage(publicPath, publicLine, 0644)) {
        result.message = "Cannot write to: " + publicPath;
        return result;
    }
    if (!privateFile.commit()) {
        result.message = "Cannot write to: " + privatePath;
        return result;
    }
    if (!publicFile.commit()) {
        std::error_code ec;
        fs::remove(privatePath, ec);
        result.message = "Cannot write to: " + publicPath;
        return result;
    }
    result.ok = true;
    result.privateKeyPath = privatePath;
    result.publicKeyPath = publicPath;
    spdlog::info("PPK: Converted '{}' -> '{}'", escapeForLog(ppkPath), escapeForLog(privatePath));
    return result;
}

} // namespace ovrin
