#include "s3/transfer/S3TransferTransport.h"

#include "app/platform/SigV4Signer.h"

#include <algorithm>
#include <memory>
#include <string_view>

namespace ovrin::s3 {
namespace {

constexpr uint64_t kMinPartSize = 5242880;
constexpr const char* kS3TransportKind = "s3";

// The queue hands a job to any live transport whose key equals the job's, so the key must change whenever the
// connection would send its requests elsewhere or differently: to another endpoint or account, or with other
// certificate checks. Each field goes in with its length in front, so no two different configurations run together
// into the same text, and the secret goes in only as its own digest: keys appear in log lines.
std::string configurationDigest(const S3ClientConfig& config, uint64_t partSize) {
    std::string fields;
    const auto add = [&fields](std::string_view value) {
        fields += std::to_string(value.size());
        fields += ':';
        fields += value;
    };
    add(config.endpointUrl);
    add(config.region);
    add(std::to_string(static_cast<int>(config.addressingStyle)));
    add(config.accessKeyId);
    add(http::sha256Hex(config.secretKey));
    add(config.tlsVerify ? "1" : "0");
    add(config.caBundlePath);
    add(std::to_string(partSize));
    return http::sha256Hex(fields);
}

} // namespace

TransportSpec makeS3TransportSpec(int connectionId, const S3ClientConfig& config, uint64_t partBytes) {
    const uint64_t partSize = std::max(partBytes, kMinPartSize);
    auto shared = std::make_shared<S3TransferConfig>();
    static_cast<S3ClientConfig&>(*shared) = config;
    shared->partSize = partSize;

    TransportSpec spec;
    spec.kind = kS3TransportKind;
    spec.key = "s3:" + std::to_string(connectionId) + ":" + configurationDigest(config, partSize);
    spec.config = std::move(shared);
    return spec;
}

} // namespace ovrin::s3
