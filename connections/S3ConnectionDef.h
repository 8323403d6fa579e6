#pragma once

#include <string>

namespace ovrin {

// A saved object-storage connection. Its secret access key lives in the credential store under credentialRef.
struct S3ConnectionDef {
    int id = 0;
    int groupId = 0;  // 0 or less = no group
    std::string name;
    std::string endpointUrl;
    std::string region = "us-east-1";
    std::string addressingStyle = "auto";
    std::string accessKeyId;
    std::string credentialRef;
    bool tlsVerify = true;
    std::string caBundlePath;
    std::string defaultBucket;
    std::string color;
    int sortOrder = 0;  // 0 on create = append to its group
    std::string createdAt;
    std::string updatedAt;

    bool operator==(const S3ConnectionDef&) const = default;
};

} // namespace ovrin
