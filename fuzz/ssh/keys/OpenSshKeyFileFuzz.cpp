// OpenSSH private key files: the shared reader, then the RSA loader on what the reader lets through.
// run-all: -max_len=16384 -timeout=20
#include "fuzz/FuzzSupport.h"
#include "ssh/RsaSha2Auth.h"
#include "ssh/keys/OpenSshKeyFile.h"

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::asText(data, size));
    OpenSshKeyFile file;
    const std::string error = readOpenSshKeyFile(text, file);
    if (!error.empty()) {
        if (error.back() != '.') fuzz::fail("not a sentence: " + error);
        return 0;
    }
    if (file.rounds > kMaxBcryptRounds) fuzz::fail("rounds above the limit were let through");
    // The fuzzer's own cap on bcrypt: each round costs milliseconds.
    if (file.rounds > 4) return -1;
    if (file.keyType != "ssh-rsa") return 0;
    std::string loadError;
    auto key = rsa_sha2::RsaKey::load(fuzz::writeScratchFile("id_rsa", text), "pw", loadError);
    if (!key && loadError.empty()) fuzz::fail("an RSA key refused without a reason");
    return 0;
}
