/*
 * Supplies the provider presets and turns connection data and test results into the texts the
 * editor shows. The functions keep no changing state and work from their arguments and one
 * constant table. Presets are numbered from 1, with 0 for a custom endpoint, and the endpoint
 * lookup, the placeholder hint and the form's provider list all rely on that numbering.
 */
#include "s3/ui/S3EditorTexts.h"

namespace ovrin {

const std::array<S3ProviderPreset, kS3PresetCount>& s3ProviderPresets() {
    // The order of the rows sets the preset numbers. A new row needs kS3PresetCount raised with
    // it. If the count were larger than the number of rows, the rest would hold null pointers,
    // which presetPlaceholderHint cannot turn into a string.
    static const std::array<S3ProviderPreset, kS3PresetCount> presets = {{
        {"Linode (Atlanta)", "https://us-southeast-1.linodeobjects.com", "us-southeast-1", ""},
        {"Linode (Newark)", "https://us-east-1.linodeobjects.com", "us-east-1", ""},
        {"Linode (Chicago)", "https://us-ord-1.linodeobjects.com", "us-ord-1", ""},
        {"Linode (Frankfurt)", "https://eu-central-1.linodeobjects.com", "eu-central-1", ""},
        {"Linode (Singapore)", "https://ap-south-1.linodeobjects.com", "ap-south-1", ""},
        {"AWS S3 (us-east-1)", "https://s3.us-east-1.amazonaws.com", "us-east-1", ""},
        {"AWS S3 (us-west-2)", "https://s3.us-west-2.amazonaws.com", "us-west-2", ""},
        {"DigitalOcean Spaces (NYC3)", "https://nyc3.digitaloceanspaces.com", "nyc3", ""},
        {"DigitalOcean Spaces (SFO3)", "https://sfo3.digitaloceanspaces.com", "sfo3", ""},
        {"Backblaze B2 (us-west-004)", "https://s3.us-west-004.backblazeb2.com", "us-west-004", ""},
        {"Cloudflare R2", "https://<account_id>.r2.cloudflarestorage.com", "auto", "<account_id>"},
        {"MinIO (local)", "http://localhost:9000", "us-east-1", ""},
    }};
    return presets;
}

int presetIndexForEndpoint(const std::string& endpointUrl) {
    int index = 0;
    const auto& presets = s3ProviderPresets();
    for (int i = 0; i < kS3PresetCount; ++i)
        if (endpointUrl == presets[static_cast<size_t>(i)].endpointTemplate) index = i + 1;
    return index;
}

std::string presetPlaceholderHint(int presetIndex, const std::string& endpointUrl) {
    if (presetIndex < 1 || presetIndex > kS3PresetCount) return {};
    const std::string placeholder = s3ProviderPresets()[static_cast<size_t>(presetIndex - 1)].placeholder;
    // The empty placeholder is tested separately because find reports an empty string as present
    // in any URL. For Cloudflare R2 the hint goes away once "<account_id>" has been replaced.
    if (placeholder.empty() || endpointUrl.find(placeholder) == std::string::npos) return {};
    return "Replace " + placeholder + " with your own value.";
}

std::string s3SecretHint(bool isNew, bool hasCredentialRef, bool secretEdited) {
    static const std::string stored = "Stored encrypted in Ovrin's credential store, not in its connections database.";
    if (isNew) return stored;
    // Comes before the check for typing, so a connection without a secret keeps saying so until
    // one has been saved.
    if (!hasCredentialRef) return "No secret key is saved for this connection yet.";
    if (secretEdited) return stored;
    return "A secret key is saved for this connection. Leave this empty to keep it, or type a new one to replace it.";
}

std::string endpointDisplay(const std::string& url) {
    const size_t scheme = url.find("://");
    return scheme == std::string::npos ? url : url.substr(scheme + 3);
}

S3TestOutcome s3TestOutcome(const remotefs::Result<remotefs::ListPage>& result, const std::string& defaultBucket) {
    const std::string quoted = "\"" + defaultBucket + "\"";
    if (result.ok()) {
        if (!defaultBucket.empty()) return {true, "Connected. Bucket " + quoted + " is readable."};
        const size_t n = result.value->entries.size();
        return {true, "Connected. " + std::to_string(n) + (n == 1 ? " bucket" : " buckets") + " visible."};
    }
    const remotefs::RemoteError& error = result.error;
    // The store's own message is the default and gives way only where the form can say more.
    // AccessDenied with a default bucket, or NotFound without one, keeps it. The detail is added
    // in either case.
    std::string message = error.message;
    if (error.kind == remotefs::BadCredentials) {
        message = "The store rejected the access key or secret key.";
    } else if (error.kind == remotefs::AccessDenied && defaultBucket.empty()) {
        message = "The credentials work, but may not list buckets. Set a default bucket to test against.";
    } else if (error.kind == remotefs::NotFound && !defaultBucket.empty()) {
        message = "Bucket " + quoted + " was not found at this endpoint.";
    }
    if (!error.detail.empty()) message += "  (" + error.detail + ")";
    return {false, message};
}

} // namespace ovrin
