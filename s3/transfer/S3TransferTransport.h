#pragma once

#include "app/platform/HttpClient.h"
#include "s3/core/S3Client.h"
#include "sftp/transfer/ITransferTransport.h"
#include "sftp/transfer/TransferTypes.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovrin::s3 {

// The configuration one "s3" transport description carries, shared read-only by every copy of it.
struct S3TransferConfig : S3ClientConfig {
    uint64_t partSize = 16777216;
};

// "s3" descriptions: the key names every field that decides where and how requests go (endpoint, region, style,
// access key, a digest of the secret, certificate checking, CA bundle, part size), so a connection edited
// afterwards never runs on a transport made for its old form.
TransportSpec makeS3TransportSpec(int connectionId, const S3ClientConfig& config, uint64_t partBytes);
// The queue's factory for kind "s3"; throws "not an S3 transfer" for any other description.
std::unique_ptr<ITransferTransport> makeS3TransferTransport(const TransportSpec& spec);
// Registers the factory above with the transfer queue.
void registerS3TransferTransport();

// The media type the upload declares, from the local file's extension; empty when unknown.
std::string contentTypeForPath(const std::string& localPath);

// Streams an object into `target` through a temporary file beside it ("<target>.<tag>.ovrin-part"), moved into
// place only when complete; progress gets each chunk's size. A failure or a cancel leaves the target as it was and
// no temporary file. Kind None means success.
S3Error downloadObjectToFile(S3Client& client, const std::string& bucket, const std::string& key,
                             const std::filesystem::path& target, const std::string& tag, CancelFlag cancel,
                             const std::function<void(uint64_t)>& progress);

// Which of `keys` already exist in the bucket, in the order given, each once.
// delimiter "/" lists only the folder's direct children, an empty one every depth below `prefix`.
S3Result<std::vector<std::string>> findExistingKeys(S3Client& client, const std::string& bucket,
                                                    const std::string& prefix, const std::string& delimiter,
                                                    const std::vector<std::string>& keys, CancelFlag cancel);

class S3TransferTransport : public ITransferTransport {
public:
    S3TransferTransport(S3ClientConfig config, std::unique_ptr<http::IHttpClient> httpClient, uint64_t partSize);
    ~S3TransferTransport() override;

    void download(TransferJob& job) override;
    void upload(TransferJob& job) override;
    bool isConnected() const override { return true; }
    void walk(const std::string& remoteDir, const WalkVisitor& visitor, const std::atomic<bool>& cancel) override;

private:
    std::unique_ptr<http::IHttpClient> http_;
    std::unique_ptr<S3Client> client_;
    uint64_t partSize_;
};

} // namespace ovrin::s3
