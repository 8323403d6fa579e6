/*
 * Exercises SystemNotifier through its replaceable hooks, sendFn, availableFn and reasonFn, so no
 * real desktop notification is shown. The table-driven front test sets up one back-end outcome per
 * row and checks the DeliveryResult that notify() builds from it, both flags and the exact
 * sentence. A second test covers a notifier that is turned off, where alerts are dropped but the
 * test notification still goes out. The last table checks how an alert and a prefix become a title
 * and an urgency flag.
 */
#include "app/platform/SystemNotifier.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ovrin {
namespace {

using platform::SystemNotification;

struct FrontCase {
    const char* name;
    bool haveSend;
    bool available;
    bool haveReason;
    std::string reason;
    int behaviour;  // 0 accept, 1 refuse, 2 throw std::exception, 3 throw an int
    DeliveryResult expected;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const FrontCase& c, std::ostream* os) {
    *os << c.name;
}

class SystemNotifierFrontTest : public ::testing::TestWithParam<FrontCase> {};

TEST_P(SystemNotifierFrontTest, WordsEveryOutcome) {
    const auto& c = GetParam();
    SystemNotifier notifier;
    notifier.enabled = true;
    int sends = 0;
    if (c.haveSend) {
        notifier.sendFn = [&](const SystemNotification&, bool) {
            ++sends;
            if (c.behaviour == 2) throw std::runtime_error("bus went away");
            if (c.behaviour == 3) throw 42;
            return c.behaviour == 0;
        };
    }
    notifier.availableFn = [&] { return c.available; };
    // A missing reasonFn and one that returns an empty string are different cases: the first gives
    // the "not supported in this build" sentence, the second the "unavailable on this system" one.
    if (c.haveReason) notifier.reasonFn = [&] { return c.reason; };
    for (int round = 0; round < 2; ++round) {  // a throwing back end leaves the notifier usable
        DeliveryResult r = notifier.notify({1, "Service degraded", "web: 2/3 replicas"}, "prod");
        EXPECT_EQ(r.attempted, c.expected.attempted) << c.name;
        EXPECT_EQ(r.ok, c.expected.ok) << c.name;
        EXPECT_EQ(r.message, c.expected.message) << c.name;
    }
    // Two rounds give two sends when an attempt is expected. The counter is raised before the
    // throw, so failing back ends count too, while an unavailable one must not be called at all.
    EXPECT_EQ(sends, c.expected.attempted ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SystemNotifierFrontTest,
    ::testing::Values(
        FrontCase{"accepted", true, true, true, "", 0, {true, true, "Notification sent."}},
        FrontCase{"refused", true, true, true, "", 1, {true, false, "The system did not accept the notification."}},
        FrontCase{"threw", true, true, true, "", 2, {true, false, "The notification backend failed: bus went away"}},
        FrontCase{"threw_non_standard", true, true, true, "", 3, {true, false, "The notification backend failed."}},
        FrontCase{"no_backend", false, true, true, "", 0, {false, false, "No notification backend is configured."}},
        FrontCase{"unavailable", true, false, true, "No D-Bus session bus is running.", 0,
                  {false, false, "No D-Bus session bus is running."}},
        FrontCase{"unavailable_without_text", true, false, true, "", 0,
                  {false, false, "Notifications are unavailable on this system."}},
        FrontCase{"no_reason_function", true, false, false, "", 0,
                  {false, false, "Notifications are not supported in this build."}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemNotifierTest, TurnedOffAlertsStillAllowTheTest) {
    SystemNotifier notifier;
    std::vector<std::pair<SystemNotification, bool>> sent;
    notifier.sendFn = [&](const SystemNotification& n, bool isTest) {
        sent.emplace_back(n, isTest);
        return true;
    };
    notifier.availableFn = [] { return true; };
    // Nothing here sets enabled, so this relies on a new notifier being turned off.
    DeliveryResult off = notifier.notify({2, "Node down", "x"}, "prod");
    EXPECT_FALSE(off.attempted);
    EXPECT_EQ(off.message, "OS notifications are turned off.");
    EXPECT_TRUE(sent.empty());

    EXPECT_EQ(notifier.sendTest().message, "Notification sent.");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first.title, "Ovrin");
    EXPECT_EQ(sent[0].first.body, "Test notification. If you can see this, Swarm alerts can reach you here.");
    EXPECT_FALSE(sent[0].first.critical);
    EXPECT_TRUE(sent[0].second);

    // The result is read right after the call without waiting, so the callback must have run by
    // the time sendTestAsync() returns.
    DeliveryResult async;
    notifier.sendTestAsync([&](const DeliveryResult& r) { async = r; });
    EXPECT_EQ(async.message, "Notification sent.");
}

struct TitleCase {
    const char* prefix;
    AlertNotificationText alert;
    const char* title;
    bool critical;
};

void PrintTo(const TitleCase& c, std::ostream* os) {
    *os << c.title;
}

class AlertTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(AlertTitleTest, BuildsTitleAndUrgency) {
    auto n = SystemNotifier::makeAlertNotification(GetParam().alert, GetParam().prefix);
    EXPECT_EQ(n.title, GetParam().title);
    EXPECT_EQ(n.body, GetParam().alert.body);
    EXPECT_EQ(n.critical, GetParam().critical);
}

// Prefix and alert title are joined by a dash only when both are present; one alone stands by
// itself, and "Ovrin" fills in when both are empty. Of the severities 0, 1 and 2 used here, only 2
// is critical.
INSTANTIATE_TEST_SUITE_P(Titles, AlertTitleTest,
                         ::testing::Values(TitleCase{"prod", {2, "Node down", "b"}, "prod \u2014 Node down", true},
                                           TitleCase{"", {1, "Node down", "b"}, "Node down", false},
                                           TitleCase{"prod", {0, "", "b"}, "prod", false},
                                           TitleCase{"", {2, "", ""}, "Ovrin", true}));

} // namespace
} // namespace ovrin
