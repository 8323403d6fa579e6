#pragma once

#include "s3/core/S3Client.h"

#include <string>

namespace ovrin::test {

// A client configuration for tests that answer through a fake HTTP client: a local path-style endpoint, fixed
// credentials and back-offs of a millisecond, so retries cost no time.
inline s3::S3ClientConfig fakeStoreConfig(int maxRetries = 0, const std::string& endpoint = "http://127.0.0.1:9000") {
    s3::S3ClientConfig config;
    config.endpointUrl = endpoint;
    config.addressingStyle = s3::Path;
    config.accessKeyId = "AKIDEXAMPLE";
    config.secretKey = "secret";
    config.maxRetries = maxRetries;
    config.baseDelayMs = 1;
    config.maxDelayMs = 1;
    return config;
}

} // namespace ovrin::test
