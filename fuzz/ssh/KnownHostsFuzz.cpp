// known_hosts: read a file, check a host's key, add it when unknown, and read the file again: the second reading
// must give the answer the first one's add promised.
// Input: the first line is "HOST PORT x BASE64KEY" (the key the server offers), the rest is the file.
// run-all: -max_len=4096 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "ssh/KnownHosts.h"
#include "ssh/keys/SshWire.h"

#include <libssh2.h>

#include <sstream>

using namespace ovrin;

namespace {

// Only the algorithm name at the front of the blob, an SSH length-prefixed string, decides the
// type; the key material after it is not looked at here. A name outside this list gives UNKNOWN,
// which makes the target drop the input.
int hostKeyType(const std::string& blob) {
    Bytes bytes(blob.begin(), blob.end());
    size_t at = 0;
    const std::string name = toString(readSshString(bytes, at));
    if (name == "ssh-rsa") return LIBSSH2_HOSTKEY_TYPE_RSA;
    if (name == "ssh-dss") return LIBSSH2_HOSTKEY_TYPE_DSS;
    if (name == "ecdsa-sha2-nistp256") return LIBSSH2_HOSTKEY_TYPE_ECDSA_256;
    if (name == "ecdsa-sha2-nistp384") return LIBSSH2_HOSTKEY_TYPE_ECDSA_384;
    if (name == "ecdsa-sha2-nistp521") return LIBSSH2_HOSTKEY_TYPE_ECDSA_521;
    if (name == "ssh-ed25519") return LIBSSH2_HOSTKEY_TYPE_ED25519;
    return LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
}

struct Session {
    LIBSSH2_SESSION* session = libssh2_session_init();
    ~Session() { libssh2_session_free(session); }
};

const char* name(KnownHosts::CheckResult result) {
    switch (result) {
    case KnownHosts::CheckResult::Match: return "Match";
    case KnownHosts::CheckResult::Mismatch: return "Mismatch";
    case KnownHosts::CheckResult::NotFound: return "NotFound";
    case KnownHosts::CheckResult::Failure: return "Failure";
    }
    return "?";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so one libssh2 session is created on the first run and serves the following ones
    // instead of being set up per input.
    static Session session;
    const std::string input(fuzz::asText(data, size));
    const size_t newline = input.find('\n');
    std::istringstream first(input.substr(0, newline));
    std::string host, marker, keyText;
    int port = 0;
    // Returning -1 tells libFuzzer to keep the input out of the corpus, so mutation stays on
    // inputs whose first line parses.
    if (!(first >> host >> port >> marker >> keyText)) return -1;
    const Bytes keyBytes = base64Decode(keyText);
    const std::string key(keyBytes.begin(), keyBytes.end());
    const int type = hostKeyType(key);
    if (type == LIBSSH2_HOSTKEY_TYPE_UNKNOWN) return -1;

    // Without a newline the whole input was the first line, and the check runs against an empty
    // file.
    const std::string path = fuzz::writeScratchFile(
        "known_hosts", newline == std::string::npos ? std::string_view() : std::string_view(input).substr(newline + 1));
    KnownHosts::CheckResult before;
    {
        // The block ends this object before the second one is built from the path, so the second
        // answer has to come from the file and not from entries held in memory.
        KnownHosts known(session.session, path);
        before = known.check(host, port, key, type);
        if (before == KnownHosts::CheckResult::NotFound) known.add(host, port, key, type);
    }
    KnownHosts again(session.session, path);
    const KnownHosts::CheckResult after = again.check(host, port, key, type);
    // Only NotFound leads to an add, so only it may change: NotFound becomes Match, while a
    // Mismatch must still be a Mismatch on the second reading.
    const KnownHosts::CheckResult expected =
        before == KnownHosts::CheckResult::NotFound ? KnownHosts::CheckResult::Match : before;
    // After a first Failure there is no answer to compare with, so whatever the second reading
    // says is accepted.
    if (after != expected && before != KnownHosts::CheckResult::Failure)
        fuzz::fail(std::string("first reading ") + name(before) + ", after the add " + name(after) + "\n" +
                   fuzz::readScratchFile(path));
    return 0;
}
