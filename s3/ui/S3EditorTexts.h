#pragma once

#include <array>
#include <string>

#include "sftp/remotefs/RemoteFs.h"

namespace ovrin {

// A provider the connection form can fill in: its label in the Provider list, the endpoint URL (with the part the
// user must replace written as `placeholder`, empty when there is none) and its region.
struct S3ProviderPreset {
    const char* label;
    const char* endpointTemplate;
    const char* region;
    const char* placeholder;
};

inline constexpr int kS3PresetCount = 12;

// Row i - 1 is preset i; 0 stands for "Custom" and has no row.
const std::array<S3ProviderPreset, kS3PresetCount>& s3ProviderPresets();

// The preset whose template equals the endpoint byte for byte (the last one when several do), else 0 ("Custom").
int presetIndexForEndpoint(const std::string& endpointUrl);

// "Replace <placeholder> with your own value." while preset `presetIndex` has a placeholder the endpoint still
// holds; empty otherwise.
std::string presetPlaceholderHint(int presetIndex, const std::string& endpointUrl);

// The sentence under the secret key field.
std::string s3SecretHint(bool isNew, bool hasCredentialRef, bool secretEdited);

// The endpoint as the list shows it: the text after "://", or the whole URL when it has none.
std::string endpointDisplay(const std::string& url);

// What a finished connection test says: a listing of the buckets (no default bucket) or of the default bucket.
struct S3TestOutcome {
    bool ok = false;
    std::string message;
};
S3TestOutcome s3TestOutcome(const remotefs::Result<remotefs::ListPage>& result, const std::string& defaultBucket);

// The save failure when the row was written and its secret was not.
inline constexpr const char* kS3SecretNotStored =
    "The connection was saved, but the secret key could not be stored in Ovrin's credential store.";

} // namespace ovrin
