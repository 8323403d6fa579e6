/*
 * Checks the functions that choose the connection editor's texts: the message after a connection
 * test, the preset that matches an endpoint, and the hints under the fields. Values go straight in
 * and the returned text or index is compared, so no window, database or store is needed. Presets
 * are numbered from 1 in these calls and 0 means "Custom", so preset n is element n - 1 of
 * s3ProviderPresets().
 */
#include <gtest/gtest.h>

#include "s3/ui/S3EditorTexts.h"

namespace ovrin {
namespace {

using remotefs::ListPage;
using remotefs::RemoteError;
using remotefs::Result;

// A successful listing in which only the number of entries counts; the entries themselves are left
// at their defaults.
Result<ListPage> listed(size_t count) {
    ListPage page;
    page.entries.resize(count);
    return page;
}

// The result is either a page or an error, and an empty bucket means that no default bucket is
// set.
struct OutcomeCase {
    const char* name;
    Result<ListPage> result;
    const char* bucket;
    bool ok;
    const char* message;
};

TEST(S3EditorTexts, TestOutcomeNamesWhatWasListedOrWhyItFailed) {
    // An access denial without a bucket gets advice of its own, while the same error with a bucket
    // keeps the store's message. The third field of an error, when not empty, follows the text
    // after two spaces, so "Connection refused" ends up as "  (Connection refused)".
    const OutcomeCase cases[] = {
        {"no buckets", listed(0), "", true, "Connected. 0 buckets visible."},
        {"one bucket", listed(1), "", true, "Connected. 1 bucket visible."},
        {"many buckets, no separators", listed(1234), "", true, "Connected. 1234 buckets visible."},
        {"default bucket", listed(7), "photos", true, "Connected. Bucket \"photos\" is readable."},
        {"bad keys", RemoteError{remotefs::BadCredentials, "Rejected.", ""}, "", false,
         "The store rejected the access key or secret key."},
        {"no bucket list", RemoteError{remotefs::AccessDenied, "Denied.", ""}, "", false,
         "The credentials work, but may not list buckets. Set a default bucket to test against."},
        {"bucket denied keeps the message", RemoteError{remotefs::AccessDenied, "Denied.", ""}, "photos", false,
         "Denied."},
        {"missing bucket", RemoteError{remotefs::NotFound, "Not found.", "NoSuchBucket"}, "photos", false,
         "Bucket \"photos\" was not found at this endpoint.  (NoSuchBucket)"},
        {"not found without a bucket keeps the message", RemoteError{remotefs::NotFound, "Not found.", ""}, "", false,
         "Not found."},
        {"network with detail", RemoteError{remotefs::Network, "Could not reach the store.", "Connection refused"},
         "", false, "Could not reach the store.  (Connection refused)"},
    };
    for (const auto& c : cases) {
        const S3TestOutcome outcome = s3TestOutcome(c.result, c.bucket);
        EXPECT_EQ(outcome.ok, c.ok) << c.name;
        EXPECT_EQ(outcome.message, c.message) << c.name;
    }
}

TEST(S3EditorTexts, AnEndpointSelectsThePresetWhoseTemplateItIs) {
    const auto& presets = s3ProviderPresets();
    // Each template must lead back to its own number, which also means that no two presets can
    // share a template.
    for (int i = 1; i <= kS3PresetCount; ++i)
        EXPECT_EQ(presetIndexForEndpoint(presets[static_cast<size_t>(i - 1)].endpointTemplate), i)
            << presets[static_cast<size_t>(i - 1)].label;
    EXPECT_EQ(presetIndexForEndpoint(""), 0);
    EXPECT_EQ(presetIndexForEndpoint("https://s3.us-east-1.amazonaws.com/"), 0) << "equal bytes and length only";
    EXPECT_EQ(presetIndexForEndpoint("https://abc123.r2.cloudflarestorage.com"), 0) << "a filled-in placeholder";
    // Elements 5 and 6 are presets 6 and 7.
    for (size_t row : {5u, 6u}) EXPECT_TRUE(std::string(presets[row].endpointTemplate).ends_with(".amazonaws.com"));
}

TEST(S3EditorTexts, PlaceholderHintLastsWhileThePresetsPlaceholderIsInTheEndpoint) {
    // Element 10 is preset 11, the one whose endpoint contains <account_id>.
    const std::string r2 = s3ProviderPresets()[10].endpointTemplate;
    EXPECT_EQ(presetPlaceholderHint(11, r2), "Replace <account_id> with your own value.");
    EXPECT_EQ(presetPlaceholderHint(11, "https://abc.r2.cloudflarestorage.com"), "");
    EXPECT_EQ(presetPlaceholderHint(0, r2), "") << "Custom has no placeholder";
    EXPECT_EQ(presetPlaceholderHint(6, r2), "") << "only the chosen preset's placeholder counts";
    EXPECT_EQ(presetPlaceholderHint(13, r2), "");
}

// The first flag alone gives the general text. Without it, the second decides whether a secret
// counts as saved, and the third turns the "leave this empty" hint back into the general text.
TEST(S3EditorTexts, SecretHintFollowsWhatIsStored) {
    const std::string stored = "Stored encrypted in Ovrin's credential store, not in its connections database.";
    EXPECT_EQ(s3SecretHint(true, false, false), stored);
    EXPECT_EQ(s3SecretHint(false, true, false),
              "A secret key is saved for this connection. Leave this empty to keep it, or type a new one to replace "
              "it.");
    EXPECT_EQ(s3SecretHint(false, true, true), stored);
    EXPECT_EQ(s3SecretHint(false, false, true), "No secret key is saved for this connection yet.");
}

// A port stays in the text, and an endpoint without a scheme comes back unchanged.
TEST(S3EditorTexts, EndpointDisplayDropsOnlyTheScheme) {
    EXPECT_EQ(endpointDisplay("https://s3.example.com:8443"), "s3.example.com:8443");
    EXPECT_EQ(endpointDisplay("s3.example.com"), "s3.example.com");
}

} // namespace
} // namespace ovrin
