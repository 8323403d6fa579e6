/*
 * Pins down how an alert notification becomes a webhook message, and how webhook settings are
 * checked, stored and displayed. The message tests follow the production path: buildAlertContext
 * joins a notification with its alert instance and an optional swarm snapshot, and
 * buildWebhookPayload turns that context into a Slack, Discord or generic JSON body. The builders
 * at the top describe one incident between them, a shop/web service with one of three replicas up,
 * and are tied together by the ids "fp1" and "s1". Changing one of them therefore shifts
 * expectations in several tests. Templates, URL display, form validation and header storage are
 * tested on their own, mostly as tables of cases.
 */
#include "swarm/engine/SwarmWebhooks.h"

#include "swarm/engine/SwarmSnapshot.h"

#include <gtest/gtest.h>

namespace ovrin::swarm {
namespace {

// Alert times here count ticks of 100 ns, so a value in seconds has to be multiplied by this
// before it goes into firedAt.
constexpr int64_t kTicksPerSecond = 10'000'000;

// The first fingerprint, "fp-gone", has no entry in instances(), so the context can be filled from
// "fp1" only if the lookup passes over fingerprints it cannot find.
AlertNotification criticalNotification() {
    AlertNotification n;
    n.kind = static_cast<int32_t>(AlertNotificationKind::Fired);
    n.severity = 2;
    n.title = "shop/web degraded";
    n.body = "1 of 3 replicas running";
    n.fingerprints = {"fp-gone", "fp1"};
    n.foldedCount = 1;
    return n;
}

// The summary carries a quote and a control character on purpose, so the golden bodies also prove
// JSON escaping. The key of the returned map must equal the fingerprint, because the notification
// refers to the instance by it.
std::map<std::string, AlertInstance> instances() {
    AlertInstance i;
    i.fingerprint = "fp1";
    i.ruleId = "replicas_below";
    i.instanceKey = "shop/web";
    i.firedAt = 1700000000 * kTicksPerSecond + 4'000'000;  // the fraction is dropped
    i.value = 1.0;
    i.summary = "web: 1 of 3 \"up\"\x01";
    return {{"fp1", i}};
}

// Gives the counts "1" running and "3" desired: the desired number comes from the service, and of
// its two tasks just the one in state Running counts. The failed task is copied from the running
// one, so it belongs to the same service and would show up if states were ignored.
SwarmSnapshot snapshot() {
    SwarmSnapshot s;
    SwarmService web;
    web.id = "s1";
    web.name = "web";
    web.stack = "shop";
    web.desiredReplicas = 3;
    s.services.push_back(web);
    SwarmTask running;
    running.serviceId = "s1";
    running.currentState = TaskState::Running;
    running.desiredState = TaskState::Running;
    SwarmTask failed = running;
    failed.currentState = TaskState::Failed;
    failed.desiredState = TaskState::Shutdown;
    s.tasks = {running, failed};
    return s;
}

WebhookConfig webhookOf(WebhookFormat format) {
    WebhookConfig w;
    w.id = "w1";
    w.name = "ops";
    w.format = static_cast<int32_t>(format);
    return w;
}

// ---- Bodies ----

TEST(SwarmWebhooksTest, GoldenBodiesOfTheThreeFormats) {
    // The context is built with a pointer to this snapshot, so it is kept in a local that outlives
    // the call.
    const SwarmSnapshot snap = snapshot();
    const AlertNotification n = criticalNotification();
    const AlertContext context = buildAlertContext(n, instances(), "prod", &snap);
    // This is a raw string, so the backslashes are real characters: it holds the text as it looks
    // after JSON escaping, ready to be spliced into the expected bodies. It reads severity,
    // summary, then cluster, and the summary comes from the instance rather than from the
    // notification's body.
    const std::string text = R"(critical: web: 1 of 3 \"up\"\u0001 — prod)";

    EXPECT_EQ(buildWebhookPayload(webhookOf(WebhookFormat::Slack), n, context),
              R"({"attachments":[{"color":"danger","footer":"prod","text":")" + text + R"("}],"text":")" + text +
                  R"("})");
    EXPECT_EQ(buildWebhookPayload(webhookOf(WebhookFormat::Discord), n, context),
              R"({"content":")" + text + R"(","embeds":[{"color":15158332,"description":")" + text +
                  R"(","title":"shop/web degraded"}]})");
    // Keys are in alphabetical order and the counts and value are strings, while foldedCount is a
    // number. Unlike the chat formats, "text" here is the bare summary with no severity or cluster
    // added. firedAt is 1700000000 s in UTC, with the extra 0.4 s cut off.
    EXPECT_EQ(buildWebhookPayload(webhookOf(WebhookFormat::Generic), n, context),
              R"({"body":"1 of 3 replicas running","cluster":"prod","desired":"3","fingerprints":["fp-gone","fp1"],)"
              R"("firedAt":"2023-11-14T22:13:20Z","foldedCount":1,"kind":"fired","node":"","rule":"replicas_below",)"
              R"("running":"1","schema":"ovrin.swarm.alert/v1","service":"web","severity":"critical","stack":"shop",)"
              R"("summary":"web: 1 of 3 \"up\"\u0001","text":"web: 1 of 3 \"up\"\u0001","title":"shop/web degraded",)"
              R"("value":"1"})");
}

TEST(SwarmWebhooksTest, ResolvedAndEmptyFieldsShapeTheChatBodies) {
    AlertNotification n;
    n.kind = static_cast<int32_t>(AlertNotificationKind::Resolved);
    n.severity = 1;
    n.body = "node w1 is back";
    // With no instance the body serves as the summary, and the empty cluster still leaves the dash
    // and its trailing space in the text. Slack then omits "footer" altogether, and Discord, which
    // has no title to show, uses the summary. The colour follows the resolved state although the
    // severity is 1.
    const AlertContext context = buildAlertContext(n, {}, "", nullptr);
    EXPECT_EQ(buildWebhookPayload(webhookOf(WebhookFormat::Slack), n, context),
              R"({"attachments":[{"color":"good","text":"Resolved: node w1 is back — "}],)"
              R"("text":"Resolved: node w1 is back — "})");
    EXPECT_EQ(buildWebhookPayload(webhookOf(WebhookFormat::Discord), n, context),
              R"({"content":"Resolved: node w1 is back — ","embeds":[{"color":3066993,)"
              R"("description":"Resolved: node w1 is back — ","title":"node w1 is back"}]})");

    n.kind = static_cast<int32_t>(AlertNotificationKind::Escalated);
    WebhookConfig generic = webhookOf(WebhookFormat::Generic);
    // 7 matches none of the three formats and must fall back to the generic body. The same body
    // shows that an escalated notification is reported as "fired", and that missing data gives an
    // empty list or string instead of a dropped key.
    generic.format = 7;
    const std::string body = buildWebhookPayload(generic, n, buildAlertContext(n, {}, "", nullptr));
    EXPECT_NE(body.find(R"("fingerprints":[],"firedAt":"","foldedCount":0,"kind":"fired")"), std::string::npos)
        << body;
}

TEST(SwarmWebhooksTest, TextThatIsNotUtf8IsReplacedNotThrown) {
    AlertNotification n = criticalNotification();
    n.fingerprints.clear();
    n.body = "caf\xA9 \xE2\x80";  // a stray byte and a cut character, as Docker may print them
    WebhookConfig w = webhookOf(WebhookFormat::Generic);
    w.headers = {{"X-\xFF", "v"}};
    std::string body;
    // nlohmann::json throws by default when it serialises a string that is not valid UTF-8, so the
    // bytes have to be repaired before or during the dump. Otherwise one odd container message
    // would lose the whole alert.
    ASSERT_NO_THROW(body = buildWebhookPayload(w, n, buildAlertContext(n, {}, "pr\xC3", nullptr)));
    // EF BF BD is the replacement character U+FFFD. The stray A9 becomes one of them, and the cut
    // sequence E2 80 also becomes one, not one per byte.
    EXPECT_NE(body.find("\"body\":\"caf\xEF\xBF\xBD \xEF\xBF\xBD\""), std::string::npos) << body;
    EXPECT_NE(body.find("\"cluster\":\"pr\xEF\xBF\xBD\""), std::string::npos) << body;
    // Header names go through the same repair when they are stored, since a user can type or paste
    // them freely.
    EXPECT_EQ(webhookHeadersToJson(w.headers), "{\"X-\xEF\xBF\xBD\":\"v\"}");
}

// ---- Context ----

struct ContextCase {
    const char* name;
    const char* instanceKey;
    // When false, a null snapshot is passed, and the replica counts must then stay empty rather
    // than read "0".
    bool withSnapshot;
    const char* stack;
    const char* service;
    const char* node;
    const char* running;
    const char* desired;
};

class AlertContextTest : public ::testing::TestWithParam<ContextCase> {};

// The key is split at its first slash, so "shop/web/x" gives stack "shop" and service "web/x".
// Without a slash the whole key is a node, and an empty key fills none of the three. Counts need
// both stack and service to match the snapshot: "/web" has the right service name but an empty
// stack, so it gets none.
TEST_P(AlertContextTest, TheInstanceKeySplitsIntoStackServiceOrNode) {
    const auto& c = GetParam();
    auto map = instances();
    map["fp1"].instanceKey = c.instanceKey;
    const SwarmSnapshot snap = snapshot();
    const AlertContext context = buildAlertContext(criticalNotification(), map, "prod", c.withSnapshot ? &snap : nullptr);
    EXPECT_EQ(context.stack, c.stack) << c.name;
    EXPECT_EQ(context.service, c.service) << c.name;
    EXPECT_EQ(context.node, c.node) << c.name;
    EXPECT_EQ(context.running, c.running) << c.name;
    EXPECT_EQ(context.desired, c.desired) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AlertContextTest,
    ::testing::Values(ContextCase{"service", "shop/web", true, "shop", "web", "", "1", "3"},
                      ContextCase{"noSnapshot", "shop/web", false, "shop", "web", "", "", ""},
                      ContextCase{"twoSlashes", "shop/web/x", true, "shop", "web/x", "", "", ""},
                      ContextCase{"leadingSlash", "/web", true, "", "web", "", "", ""},
                      ContextCase{"node", "w1", true, "", "", "w1", "", ""},
                      ContextCase{"cluster", "", true, "", "", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The summary is taken from the instance, then the notification's body, then its title; with the
// first two absent here, the title is used. Rule and firing time exist on the instance alone, so
// they stay empty.
TEST(SwarmWebhooksTest, ANotificationWithoutItsInstanceKeepsItsOwnTexts) {
    AlertNotification n = criticalNotification();
    n.body.clear();
    const AlertContext context = buildAlertContext(n, {}, "prod", nullptr);
    EXPECT_EQ(context.summary, "shop/web degraded");
    EXPECT_EQ(context.severity, "critical");
    EXPECT_TRUE(context.rule.empty());
    EXPECT_TRUE(context.firedAt.empty());
    // A severity outside the known range gets a word of its own instead of being rounded to the
    // nearest level.
    n.severity = 9;
    EXPECT_EQ(buildAlertContext(n, {}, "prod", nullptr).severity, "unknown");
}

// ---- Templates ----

struct TemplateCase {
    const char* name;
    const char* tmpl;
    bool resolved;
    const char* expected;
};

class WebhookTemplateTest : public ::testing::TestWithParam<TemplateCase> {};

// Variable names are case sensitive, blanks around them are trimmed, and an unknown name prints
// nothing. In sections "resolved" is the one name that can be true, so {{^x}} renders and {{#x}}
// does not. Broken input is tolerated: an unclosed tag is copied as it stands, a stray end tag
// vanishes, and a section without an end runs to the end of the template. Values are inserted
// unescaped.
TEST_P(WebhookTemplateTest, Renders) {
    const auto& c = GetParam();
    AlertContext context;
    context.summary = "down";
    context.cluster = "prod";
    context.severity = "warning";
    context.resolved = c.resolved;
    EXPECT_EQ(renderWebhookTemplate(c.tmpl, context), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebhookTemplateTest,
    ::testing::Values(
        TemplateCase{"spacesInsideBraces", "[{{ \t summary \r\n}}]", false, "[down]"},
        TemplateCase{"capitalisedName", "[{{Summary}}]", false, "[]"},
        TemplateCase{"unclosed", "a {{summary} b {{", false, "a {{summary} b {{"},
        TemplateCase{"emptyAndStrayEnd", "a{{}}b{{/resolved}}c", false, "abc"},
        TemplateCase{"resolvedSection", "{{#resolved}}R{{/resolved}}{{^resolved}}F{{/resolved}}", true, "R"},
        TemplateCase{"firingSection", "{{#resolved}}R{{/resolved}}{{^resolved}}F{{/resolved}}", false, "F"},
        TemplateCase{"otherNameIsFalse", "{{#x}}a{{/x}}{{^x}}b{{/x}}", true, "b"},
        TemplateCase{"sectionWithoutEnd", "x{{#resolved}}{{summary}} tail", true, "xdown tail"},
        TemplateCase{"resolvedIsNoVariable", "[{{resolved}}]", true, "[]"},
        TemplateCase{"nested", "{{^x}}<{{#resolved}}{{cluster}}{{/resolved}}>{{/x}}", true, "<prod>"},
        TemplateCase{"noEscaping", "{{summary}}\"\\", false, "down\"\\"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each level is an inverted section with an unknown name, so it renders and prints one "a" before
// going deeper. Exactly 32 come out, which fixes the depth limit: content below it, including the
// innermost "x", is dropped, and a hostile or generated template cannot nest without bound.
TEST(SwarmWebhooksTest, DeeplyNestedSectionsStopAtAFixedDepth) {
    std::string tmpl;
    for (int i = 0; i < 5000; ++i) tmpl += "{{^s" + std::to_string(i) + "}}a";
    tmpl += "x";
    for (int i = 4999; i >= 0; --i) tmpl += "{{/s" + std::to_string(i) + "}}";
    EXPECT_EQ(renderWebhookTemplate(tmpl, AlertContext{}), std::string(32, 'a'));
}

TEST(SwarmWebhooksTest, ValuesAreWrittenWithoutTrailingZeros) {
    EXPECT_EQ(formatAlertValue(3.0), "3");
    EXPECT_EQ(formatAlertValue(-2.0), "-2");
    EXPECT_EQ(formatAlertValue(2.5), "2.5");
    EXPECT_EQ(formatAlertValue(0.1234567), "0.123457");
    // A double holds 1e300 only approximately, so just the leading digits are compared. They are
    // enough to rule out exponent notation such as "1e+300".
    EXPECT_EQ(formatAlertValue(1e300).substr(0, 3), "100");
}

// ---- URLs and secrets ----

TEST(SwarmWebhooksTest, UrlsAreShownAsTheirHostOnly) {
    EXPECT_EQ(redactWebhookUrl(""), "");
    // User info, port, path and query can all carry credentials, so the display form keeps the
    // host alone. Text without a scheme cannot be split reliably, and the whole of it is replaced.
    EXPECT_EQ(redactWebhookUrl("https://user:pw@hooks.example.com:8443/services/T0/B1?x=1"),
              "hooks.example.com/[REDACTED]");
    EXPECT_EQ(redactWebhookUrl("hooks.example.com/abc"), "[REDACTED-WEBHOOK-URL]");

    WebhookConfig w = webhookOf(WebhookFormat::Slack);
    EXPECT_EQ(webhookUrlKey(w), "swarm-webhook:w1");
    EXPECT_EQ(webhookHeadersKey(w), "swarm-webhook:w1:headers");
    // A stored reference changes where the headers are looked up, but webhookCredentialRef still
    // derives its result from the id.
    w.credentialRef = "custom";
    EXPECT_EQ(webhookCredentialRef(w), "swarm-webhook:w1");
    EXPECT_EQ(webhookHeadersKey(w), "custom:headers");
}

// ---- Validation ----

struct ValidationCase {
    const char* name;
    const char* formName;
    int32_t format;
    const char* url;
    int32_t minSeverity;
    std::vector<std::string> expected;  // "field:blocking:message start"
};

class ValidateWebhookTest : public ::testing::TestWithParam<ValidationCase> {};

// Issues come in form order: name, URL, severity. The form shares its id with "self", so keeping
// the name "mine" is no clash. "pAGER" does clash with " Pager ", because names are compared
// trimmed and without regard to case, while the message quotes the other name untrimmed. Plain
// http passes for a localhost host, which also gets no Slack hint.
TEST_P(ValidateWebhookTest, ReportsInOrder) {
    const auto& c = GetParam();
    WebhookConfig form = webhookOf(static_cast<WebhookFormat>(c.format));
    form.format = c.format;
    form.name = c.formName;
    form.minSeverity = c.minSeverity;
    WebhookConfig other = webhookOf(WebhookFormat::Slack);
    other.id = "w2";
    other.name = " Pager ";
    WebhookConfig self = webhookOf(WebhookFormat::Slack);
    self.name = "mine";
    std::vector<std::string> got;
    for (const FormIssue& issue : validateWebhook(form, c.url, {self, other}))
        got.push_back(issue.field + ":" + (issue.blocking ? "1" : "0") + ":" + issue.message);
    // The lists are compared whole, so an extra issue, a different order or a changed word fails
    // the case.
    EXPECT_EQ(got, c.expected) << c.name;
}

// The 0 marks a hint that does not block saving; Slack-compatible servers on other hosts must
// remain usable.
const std::string kSlackHint = "url:0:This does not look like a Slack URL. That is fine for a Slack-compatible "
                               "endpoint \xE2\x80\x94 otherwise check the format.";
const std::string kSeverityWarning =
    "severity:0:Every alert will be posted, including Info. That is a lot of traffic for a busy cluster.";

INSTANTIATE_TEST_SUITE_P(
    Forms, ValidateWebhookTest,
    ::testing::Values(
        ValidationCase{"valid", "mine", 0, " https://hooks.slack.com/services/x ", 1, {}},
        ValidationCase{"blankNameEmptyUrlInfo", " \t", 0, "", 0,
                       {"name:1:Give the webhook a name.", "url:1:Paste the webhook URL.", kSeverityWarning}},
        ValidationCase{"takenName", "pAGER", 2, "https://example.com/h", 1,
                       {"name:1:Another webhook is already called  Pager ."}},
        ValidationCase{"noHost", "a", 2, "example.com/h", 1, {"url:1:That URL has no host."}},
        ValidationCase{"plainHttp", "a", 2, "http://example.com/h", 1,
                       {"url:1:The URL must be https. Anything else would send the credential in the clear."}},
        ValidationCase{"capitalScheme", "a", 0, "HTTPS://example.com/h", 1, {kSlackHint}},
        ValidationCase{"loopback", "a", 0, "http://app.localhost:8080/h", 1, {}},
        ValidationCase{"discordHint", "a", 1, "https://example.com/h", 1,
                       {"url:0:This does not look like a Discord URL. Check the format if delivery is rejected."}},
        ValidationCase{"discord", "a", 1, "https://discord.com/api/webhooks/1", 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SwarmWebhooksTest, BlankHeaderNamesGiveOneIssue) {
    WebhookConfig form = webhookOf(WebhookFormat::Generic);
    // Lifts the form above Info, as the severity warning would otherwise be a second issue. The
    // names "" and " " are two distinct map keys and both count as blank, yet they are reported
    // together.
    form.minSeverity = 1;
    form.headers = {{"", "a"}, {" ", "b"}, {"X", "c"}};
    const FormIssues issues = validateWebhook(form, "https://example.com", {});
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].field, "headers");
    EXPECT_EQ(issues[0].message, "A header has no name.");
}

TEST(SwarmWebhooksTest, HeadersJsonIsReadLeniently) {
    // Entries whose value is not a string are skipped one by one, so "a" survives beside a number
    // and a null. Text that is not an object, is cut short or is empty gives an empty map instead
    // of an exception.
    EXPECT_EQ(webhookHeadersFromJson(R"({"a":"1","b":2,"c":null})"), (std::map<std::string, std::string>{{"a", "1"}}));
    EXPECT_TRUE(webhookHeadersFromJson("[\"a\"]").empty());
    EXPECT_TRUE(webhookHeadersFromJson("{\"a\":").empty());
    EXPECT_TRUE(webhookHeadersFromJson("").empty());
    // This form keeps the names and blanks the values, so it can be written where a credential
    // must not appear.
    EXPECT_EQ(webhookHeaderNamesToJson({{"Authorization", "Bearer s3cret"}}), R"({"Authorization":""})");
    // No headers give an empty string, not "{}", and the empty string reads back as an empty map.
    EXPECT_EQ(webhookHeadersToJson({}), "");
}

} // namespace
} // namespace ovrin::swarm
