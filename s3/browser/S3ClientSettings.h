#pragma once

#include <string>

#include "connections/S3ConnectionDef.h"
#include "s3/core/S3Client.h"

namespace ovrin {

class SettingsManager;

// An integer setting kept within [minimum, maximum]; the default when there is no manager, the key is not defined or
// the value is of another type.
int clampedIntSetting(SettingsManager* settings, const char* key, int fallback, int minimum, int maximum);

// The client configuration of a saved connection (its addressing text read by s3::addressingStyleFromText) and its secret key, with the browser's retry policy (three retries,
// 200 ms base delay, 5 s cap).
s3::S3ClientConfig makeS3ClientConfig(const S3ConnectionDef& connection, const std::string& secretKey);

} // namespace ovrin
