#pragma once

#include "ssh/keys/SshWire.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

namespace ovrin {

// RSA user keys with SHA-2 signatures (rsa-sha2-512, rsa-sha2-256).
//
// Why this exists: the packaged libssh2 (before 1.11) signs RSA user keys only with SHA-1 ("ssh-rsa"), which
// OpenSSH refuses by default since 8.8. Here the key is offered under a blob whose type name is the SHA-2
// algorithm, which libssh2 copies into the request as the method, and the signature is made by us (OpenSSL for
// key files, our agent client for agent keys). OpenSSH maps these names to RSA and accepts it; servers that do
// not get the plain ssh-rsa attempt last. With libssh2 >= 1.11 the library negotiates RSA-SHA2 itself and
// none of this is compiled in; remove the file once the oldest supported library is that new.
namespace rsa_sha2 {

// True where the library cannot sign RSA with SHA-2 itself and the attempts below are needed.
bool needed();

// How one attempt ended.
enum class Attempt {
    Accepted,
    OfferRefused,      // the server did not take the key under this algorithm name
    SignatureRefused,  // the server took the key, then refused the signature
    SignFailed,        // we (or the agent) could not make the signature
    OtherError,        // transport or library error; the rc tells
};

struct Algorithm {
    const char* name;          // "rsa-sha2-512"
    std::uint32_t agentFlags;  // SSH_AGENT_RSA_SHA2_512 = 4, SSH_AGENT_RSA_SHA2_256 = 2
};
inline constexpr Algorithm kAlgorithms[] = {{"rsa-sha2-512", 4}, {"rsa-sha2-256", 2}};

// Makes the raw signature (no algorithm wrapper) of `data` under `algorithm`; nothing on failure.
using Signer = std::function<std::optional<Bytes>(const Algorithm& algorithm, const Bytes& data)>;

// One SHA-2 attempt through libssh2_userauth_publickey; `rc` receives libssh2's result.
Attempt tryAlgorithm(LIBSSH2_SESSION* session, const std::string& user, const Bytes& rsaBlob,
                     const Algorithm& algorithm, const Signer& signer, int& rc);

// Classifies a failed libssh2 publickey call: whether the server refused the offer or the signed request.
Attempt classify(LIBSSH2_SESSION* session, int rc, bool signatureMade);

// OpenSSH servers (7.2 and later) accept the renamed blobs and SHA-2 signatures unless their administrator
// removed the algorithms; when such a server refuses every offer, the key is most likely not deployed.
bool serverAcceptsSha2Names(LIBSSH2_SESSION* session);

// "ssh-rsa" key blobs only.
bool isRsaBlob(const Bytes& blob);
// The blob with its type name replaced by `algorithm`, e and n kept.
Bytes renamedBlob(const Bytes& rsaBlob, const std::string& algorithm);
// The raw signature inside an SSH signature encoding, when its algorithm name is `expected` (empty: any).
std::optional<Bytes> unwrapSignature(const Bytes& encoded, const std::string& expected);

// An RSA private key read from a file, kept in OpenSSL's form.
class RsaKey final {
public:
    // PEM (PKCS#1), PKCS#8 and openssh-key-v1, encrypted or not. Nothing when the file is not an RSA key or
    // cannot be read or decrypted with `passphrase` (empty: none); `error` then says why.
    static std::optional<RsaKey> load(const std::string& path, const std::string& passphrase, std::string& error);

    RsaKey(RsaKey&& other) noexcept;
    RsaKey& operator=(RsaKey&& other) noexcept;
    ~RsaKey();
    RsaKey(const RsaKey&) = delete;
    RsaKey& operator=(const RsaKey&) = delete;

    // "ssh-rsa", e, n.
    const Bytes& publicBlob() const { return blob_; }
    // RSASSA-PKCS1-v1_5 over `data` with the algorithm's hash.
    std::optional<Bytes> sign(const Algorithm& algorithm, const Bytes& data) const;

private:
    explicit RsaKey(void* pkey);
    void* pkey_ = nullptr;  // EVP_PKEY*
    Bytes blob_;
};

} // namespace rsa_sha2
} // namespace ovrin
