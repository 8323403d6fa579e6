// PuTTY key files: read, unlocked with "pw" and converted to OpenSSH files, which must read back with the same
// public key.
// run-all: -max_len=16384 -timeout=20
#include "fuzz/FuzzSupport.h"
#include "ssh/keys/OpenSshKeyFile.h"
#include "ssh/keys/PpkConvert.h"
#include "ssh/keys/PpkFile.h"

#include <filesystem>

using namespace ovrin;

namespace {

// The fuzzer's own cap on Argon2, far below the program's: a run must try thousands of files a second.
bool cheapEnough(const PpkFile& file) {
    return !file.isEncrypted() || file.version == 2 ||
           (file.argon2Memory <= 64 && file.argon2Passes <= 2 && file.argon2Parallelism <= 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::asText(data, size));
    PpkFile file;
    if (!parsePpkText(text, file)) return 0;
    if (!cheapEnough(file)) return -1;
    isPpkFile(fuzz::writeScratchFile("key.ppk", text));
    ppkIsEncrypted(fuzz::scratchFolder() + "/key.ppk");

    const std::string out = fuzz::scratchFolder() + "/out";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    PpkConvertResult result = convertPpkFile(fuzz::scratchFolder() + "/key.ppk", "pw", out);
    if (!result.ok) {
        if (result.message.empty()) fuzz::fail("a refused conversion without a sentence");
        if (!std::filesystem::is_empty(out)) fuzz::fail("a refused conversion left files behind");
        return 0;
    }
    const std::string privateText = fuzz::readScratchFile(result.privateKeyPath);
    if (privateText.find("BEGIN OPENSSH PRIVATE KEY") == std::string::npos) return 0;  // plain RSA is PKCS#1
    OpenSshKeyFile written;
    const std::string error = readOpenSshKeyFile(privateText, written);
    if (!error.empty()) fuzz::fail("the converted key does not read back: " + error);
    if (written.publicBlob != file.publicBlob) fuzz::fail("the converted key has another public key");
    return 0;
}
