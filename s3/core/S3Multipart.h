#pragma once

#include "s3/core/S3Client.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ovrin::s3 {

// Places exactly `length` bytes of the source, from `offset`, into `out` (which arrives empty).
using PartReader = std::function<bool(uint64_t offset, uint64_t length, std::string& out)>;

// max(requested, 5 MiB, ceil(total / 10000)): no object needs more than 10000 parts.
uint64_t effectivePartSize(uint64_t requested, uint64_t totalSize);

// Uploads `totalSize` bytes that `reader` supplies part by part; an unfinished upload is aborted on any failure.
// progress: (bytes done, total).
S3Result<std::string> multipartUpload(S3Client& client, const std::string& bucket, const std::string& key,
                                      uint64_t totalSize, const PartReader& reader, const std::string& contentType,
                                      CancelFlag cancel, const ByteProgress& progress, uint64_t partSize);

// Copies an object inside the store with ranged part copies; no data passes through the program.
S3Result<std::string> multipartCopy(S3Client& client, const std::string& sourceBucket, const std::string& sourceKey,
                                    uint64_t totalSize, const std::string& destBucket, const std::string& destKey,
                                    const S3ObjectAttributes& attributes, CancelFlag cancel,
                                    const ByteProgress& progress, uint64_t partSize);

} // namespace ovrin::s3
