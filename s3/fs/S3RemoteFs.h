#pragma once

#include "app/platform/HttpClient.h"
#include "s3/core/S3Client.h"
#include "sftp/remotefs/RemoteFs.h"

#include <memory>
#include <string>

namespace ovrin::s3 {

// Bucket before the first "/", the rest after it; no "/" makes the whole path the bucket.
void splitS3Path(const std::string& path, std::string& bucket, std::string& rest);
remotefs::RemoteError toRemoteError(const S3Error& error);

// One S3-compatible endpoint as a tree: buckets at the top, key prefixes ending in "/" as folders, objects as files.
// One thread at a time.
class S3RemoteFs : public remotefs::IRemoteFs {
public:
    S3RemoteFs(S3ClientConfig config, std::unique_ptr<http::IHttpClient> httpClient, int pageSize);
    ~S3RemoteFs() override;

    remotefs::Capabilities capabilities() override;
    remotefs::Result<remotefs::ListPage> list(const std::string& path, const std::string& continuationToken,
                                              const std::atomic<bool>* cancel) override;
    remotefs::Result<remotefs::RemoteEntry> stat(const std::string& path, const std::atomic<bool>* cancel) override;
    remotefs::Result<std::string> read(const std::string& path, uint64_t maxBytes,
                                       const std::atomic<bool>* cancel) override;
    remotefs::Result<bool> remove(const std::string& path, const std::atomic<bool>* cancel) override;
    remotefs::Result<bool> rename(const std::string& fromPath, const std::string& toPath,
                                  const std::atomic<bool>* cancel) override;
    remotefs::Result<bool> makeDirectory(const std::string& path, const std::atomic<bool>* cancel) override;

    // For the bulk jobs that run on this instance's lane.
    S3Client& client();

private:
    std::unique_ptr<http::IHttpClient> http_;
    std::unique_ptr<S3Client> client_;  // destroyed before the HTTP client it points to
    int pageSize_;
};

} // namespace ovrin::s3
