/*
 * Reads integer settings within bounds and turns a saved S3 connection and its secret into a
 * client configuration; the two functions share no state.
 */
#include "s3/browser/S3ClientSettings.h"

#include <algorithm>

#include "app/settings/SettingsManager.h"

namespace ovrin {

int clampedIntSetting(SettingsManager* settings, const char* key, int fallback, int minimum, int maximum) {
    if (!settings) return fallback;
    try {
        // Needs minimum <= maximum, as std::clamp does. A getInt failure arrives as an exception
        // and yields the fallback, which is returned without clamping.
        return std::clamp(static_cast<int>(settings->getInt(key)), minimum, maximum);
    } catch (const std::exception&) {
        return fallback;
    }
}

s3::S3ClientConfig makeS3ClientConfig(const S3ConnectionDef& connection, const std::string& secretKey) {
    s3::S3ClientConfig config;
    config.endpointUrl = connection.endpointUrl;
    config.region = connection.region;
    config.addressingStyle = s3::addressingStyleFromText(connection.addressingStyle);
    config.accessKeyId = connection.accessKeyId;
    config.secretKey = secretKey;
    config.tlsVerify = connection.tlsVerify;
    config.caBundlePath = connection.caBundlePath;
    config.maxRetries = 3;
    config.baseDelayMs = 200;
    config.maxDelayMs = 5000;
    return config;
}

} // namespace ovrin
