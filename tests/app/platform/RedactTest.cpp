/*
 * Feeds command lines and messages to redactSecrets and compares the whole result, so text around
 * a secret is checked as strictly as the mask itself.
 */
#include "app/platform/Redact.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

TEST(RedactSecrets, MasksOptionValuesAndUrls) {
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"docker login --password=x registry", "docker login --password=[REDACTED] registry"},
        {"docker login --password hunter2 -u me", "docker login --password [REDACTED] -u me"},
        {"run -token=abc --secret=s3 --passwd=p", "run -token=[REDACTED] --secret=[REDACTED] --passwd=[REDACTED]"},
        {"--API-KEY=k --api_key=k --apikey=k --auth=k", "--API-KEY=[REDACTED] --api_key=[REDACTED] "
                                                         "--apikey=[REDACTED] --auth=[REDACTED]"},
        {"--auth-token=abc", "--auth-token=[REDACTED]"},
        {"s3cmd --secret_key=k --access-key k --passphrase p -pwd=x", "s3cmd --secret_key=[REDACTED] --access-key "
                                                                     "[REDACTED] --passphrase [REDACTED] -pwd=[REDACTED]"},
        {"curl --cookie sid=1 --pass=x --passes=2", "curl --cookie [REDACTED] --pass=[REDACTED] --passes=2"},
        {"pull from https://user:pw@reg.example/x now", "pull from [REDACTED-URL] now"},
        {"HTTP://a.b/c and http://d", "[REDACTED-URL] and [REDACTED-URL]"},
        {"--password=", "--password="},
        {"--password  two-spaces", "--password  two-spaces"},
        {"http:// alone", "http:// alone"},
        {"--password=https://x/y", "--password=[REDACTED]"},
        {"docker service scale 'web'=3 --detach", "docker service scale 'web'=3 --detach"},
        {"", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(redactSecrets(row.in), row.out) << row.in;
}

TEST(RedactSecrets, SurvivesAVeryLongUrl) {
    // Two million characters in one match would exhaust the stack of a matcher that recurses per
    // character.
    const std::string longUrl = "see https://" + std::string(2000000, 'a') + " end";
    EXPECT_EQ(redactSecrets(longUrl), "see [REDACTED-URL] end");
}

} // namespace
} // namespace ovrin
