/*
 * Drives the Lua call ovrin:notify from small scripts and checks what reaches a NotificationCenter
 * and the log. The fixture's install() registers the API in the sandbox and must run before
 * notify(), which evaluates one call; the tests then drain the center with takePending(). Time
 * comes from the fixture's own counter, so the per-minute limit can be tested without waiting. The
 * last test leaves Lua aside and checks how a setting decides the permission.
 */
#include "app/platform/NotificationCenter.h"
#include "app/settings/SettingsManager.h"
#include "plugins/runtime/NotifyApi.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>
#include <lua.hpp>

namespace ovrin::test {
namespace {

class NotifyApiTest : public ::testing::Test {
protected:
    void install(bool granted) {
        std::string error;
        ASSERT_TRUE(sandbox.protect([&](lua_State* L) { registerNotifyApi(L, &center, "cpu", granted); }, error));
    }
    // The arguments are pasted into the script as Lua source. The result must be 'none' for
    // posted, throttled and refused calls alike, so a script gets no error from any of them.
    void notify(const std::string& arguments) {
        ASSERT_EQ(evalText(sandbox, dir, "ovrin:notify(" + arguments + ")"), "none");
    }

    // Nanoseconds, read by the center through its lambda. The sandbox is declared after the center
    // it was given a pointer to, so it is destroyed first.
    int64_t now = 1'000'000'000;
    NotificationCenter center{[this] { return now; }};
    LuaSandbox sandbox;
    TempDir dir;
    CapturedLog log;
};

TEST_F(NotifyApiTest, TheArgumentTableBecomesTheToast) {
    install(true);
    notify("{title = 'Disk', body = 42, level = 'error', ttl_ms = 120000, on_click = 'open_logs'}");
    // An unknown level and a click action in the wrong case both fall back to 0, and a negative or
    // fractional ttl_ms gives 0; the toast is still posted.
    notify("{title = 'Two', level = 'warning', ttl_ms = -5, on_click = 'OPEN_LOGS'}");
    notify("{title = 'Three', ttl_ms = 2.5}");
    const auto posted = center.takePending();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].key, "cpu");
    EXPECT_EQ(posted[0].body, "42");
    EXPECT_EQ(posted[0].level, 2);
    EXPECT_EQ(posted[0].timeoutMs, 60000);
    EXPECT_EQ(posted[0].clickAction, 2);
    EXPECT_EQ(posted[1].level, 0);
    EXPECT_EQ(posted[1].timeoutMs, 0);
    EXPECT_EQ(posted[1].clickAction, 0);
    EXPECT_EQ(posted[2].timeoutMs, 0);
    // The three posts above used up the minute's allowance; 61 s later a fourth is accepted.
    now += 61'000'000'000;
    notify("{title = 'Default ttl'}");
    EXPECT_EQ(center.takePending().at(0).timeoutMs, 5000);
}

TEST_F(NotifyApiTest, TheFourthPostInAMinuteIsThrottledAndCounted) {
    install(true);
    for (int i = 0; i < 4; ++i) notify("{title = 'again'}");
    EXPECT_EQ(center.takePending().size(), 3u);
    const auto suppressed = center.takeSuppressed();
    ASSERT_EQ(suppressed.size(), 1u);
    EXPECT_EQ(suppressed[0].count, 1);
    EXPECT_EQ(log.count(spdlog::level::debug, "NotifyAPI: notification from 'cpu' throttled (>3/min)"), 1);
}

TEST_F(NotifyApiTest, ALongTitleIsCutAtACharacterBoundary) {
    install(true);
    // In UTF-8 'é' takes two bytes, so the limit of 100 counts characters: 200 bytes of the 300
    // remain.
    notify("{title = string.rep('é', 150)}");
    const auto posted = center.takePending();
    ASSERT_EQ(posted.size(), 1u);
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "é";
    EXPECT_EQ(posted[0].title, hundred);
}

TEST_F(NotifyApiTest, RefusedCallsAreLoggedAndPostNothing) {
    install(true);
    notify("'text'");
    notify("{body = 'no title'}");
    // A title of the wrong type is reported like an absent one, hence the count of 2 below.
    notify("{title = {}}");
    EXPECT_TRUE(center.takePending().empty());
    EXPECT_EQ(log.count(spdlog::level::warn, "NotifyAPI: ovrin:notify expected a table, got string"), 1);
    EXPECT_EQ(log.count(spdlog::level::warn, "NotifyAPI: ovrin:notify from 'cpu' missing required 'title' field"), 2);
}

TEST_F(NotifyApiTest, WithoutThePermissionEveryCallIsIgnored) {
    install(false);
    notify("{title = 'x'}");
    EXPECT_TRUE(center.takePending().empty());
    EXPECT_EQ(log.count(spdlog::level::debug, "lacks the 'notifications' permission"), 1);
}

TEST(NotifyPermission, GrantedOnlyWhenAskedForAndReadableAsOn) {
    SettingsManager settings("", nullptr);
    EXPECT_FALSE(isNotifyPermissionGranted(&settings, "cpu", false));
    // No store, or a setting that cannot be read: not granted.
    EXPECT_FALSE(isNotifyPermissionGranted(nullptr, "cpu", true));
    EXPECT_FALSE(isNotifyPermissionGranted(&settings, "cpu", true));
    // Defining the setting with a default of true is enough; nothing has to be set explicitly.
    settings.addSection({settingDef(notifyPermissionSettingKey("cpu"), SettingType::Bool, true)});
    EXPECT_TRUE(isNotifyPermissionGranted(&settings, "cpu", true));
    settings.set(notifyPermissionSettingKey("cpu"), false);
    EXPECT_FALSE(isNotifyPermissionGranted(&settings, "cpu", true));
    settings.addSection({settingDef(notifyPermissionSettingKey("mem"), SettingType::String, std::string("yes"))});
    EXPECT_FALSE(isNotifyPermissionGranted(&settings, "mem", true));
}

} // namespace
} // namespace ovrin::test
