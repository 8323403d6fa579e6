// OpenSSH private key files: the reader every loader runs before the SSH library sees a file.
// run-all: -max_len=16384 -timeout=20
#include "fuzz/FuzzSupport.h"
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
    return 0;
}
