/*
 * Drives the connection editor's form without any widgets: tests open it with openNew or openEdit,
 * set its public fields, then look at the profile it collects, the problems it lists or the state
 * of a connection test. Agent detection and connection tests finish in the background and hand
 * their results over through poll(), so the tests poll in bounded loops. Text cutting and the
 * merging of plug-in settings into stored JSON are checked as free functions, without an editor.
 */
#include "connections_ui/editor/ConnectionEditor.h"

#include "app/CancelToken.h"
#include "connections/ConnectionDb.h"
#include "connections/InMemoryCredentialStore.h"
#include "connections_ui/editor/FormText.h"
#include "connections_ui/editor/PluginConfig.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ovrin {
namespace {

class ConnectionEditorFormTest : public ::testing::Test {
protected:
    ConnectionEditorFormTest() {
        ConnectionEditorServices services;
        // The list is read when detection runs, not when the editor is built, so a test can fill
        // agents first and then open a profile.
        services.detectAgents = [this] { return agents; };
        services.agentIdentities = [](const std::string&) {
            return std::vector<AgentIdentityChoice>{{"me@laptop", "SHA256:aaaa"}, {"", "SHA256:bbbb"}};
        };
        editor = std::make_unique<ConnectionEditor>(&db, &store, services);
    }
    // Polls up to 500 times with 2 ms sleeps, so a detection that never ends fails after about a
    // second. The ASSERT leaves only this helper; the calling test goes on after a failure.
    void waitForDetection() {
        for (int i = 0; i < 500 && !editor->agentDetectionDone(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            editor->poll();
        }
        ASSERT_TRUE(editor->agentDetectionDone());
    }
    static ConnectionGroup group(const std::string& name) {
        ConnectionGroup g;
        g.name = name;
        return g;
    }
    // Returns the row as read back, so the caller gets the id and whatever else the database
    // filled in.
    ConnectionProfile stored(const std::string& name, const std::string& host) {
        ConnectionProfile p;
        p.name = name;
        p.hostname = host;
        p.authMethod = "agent";
        p.id = db.createProfile(p);
        return *db.getProfile(p.id);
    }

    // The order of these members matters: the database file lies in dir, so dir is created first
    // and destroyed after db.
    test::TempDir dir;
    ConnectionDb db{(dir / "connections.db").string()};
    InMemoryCredentialStore store;
    std::vector<AgentChoice> agents;
    // Declared last and so destroyed first, because it was given pointers to db and store and a
    // service that reads agents.
    std::unique_ptr<ConnectionEditor> editor;
};

TEST(FormText, CutsAtCodePointBoundaries) {
    EXPECT_EQ(cutUtf8("abc", 5), "abc");
    // The é takes bytes 2 and 3, so a limit of 3 would keep only its first half.
    EXPECT_EQ(cutUtf8("ab\xC3\xA9", 3), "ab") << "a two-byte é crossing the limit goes whole";
    EXPECT_EQ(cutUtf8("\xE2\x86\x92x", 2), "");
    // Four bytes leave room for three and the terminator. "xy" fits, but the three-byte arrow
    // would bring the text to five, so it is dropped entirely.
    FormText<4> small{};
    setFormText(small, "xy\xE2\x86\x92");
    EXPECT_EQ(formText(small), "xy");
    FormText<128> name{};
    setFormText(name, std::string(200, 'n'));
    EXPECT_EQ(formText(name).size(), 127u);
}

TEST_F(ConnectionEditorFormTest, NewProfileRoundTripsEveryField) {
    const int g = db.createGroup(group("g"));
    editor->setColorSchemes({{"default-dark", "Default Dark"}, {"solar", "Solar"}});
    editor->openNew(g);
    EXPECT_TRUE(editor->open);
    // Index 0 stands for no group, so the first group is at 1. The colour scheme list below works
    // the same way: index 2 is the second scheme, "solar".
    EXPECT_EQ(editor->groupIndex, 1);
    setFormText(editor->name, "web");
    setFormText(editor->hostname, "web.lan");
    editor->port = 2222;
    setFormText(editor->username, "ops");
    // The login methods by index are 0 key, 1 password, 2 key with passphrase and 3 agent.
    editor->authMethod = 0;
    setFormText(editor->startupCmd, "htop");
    editor->colorOverrideEnabled = true;
    editor->colorOverride[0] = 1.0f;
    editor->colorOverride[1] = 0.0f;
    editor->colorOverride[2] = 0.5f;
    editor->cursorShape = "bar";
    editor->hideCursorMode = 2;
    editor->colorSchemeIndex = 2;
    editor->jumpEnabled = true;
    // Mode 1 takes the typed address and mode 0 a saved profile; the collected profile carries
    // only the one chosen.
    editor->jumpMode = 1;
    setFormText(editor->jumpHostRaw, "me@bastion:22");
    const ConnectionProfile p = editor->collectProfile();
    EXPECT_EQ(p.id, 0);
    EXPECT_EQ(p.groupId, g);
    EXPECT_EQ(p.port, 2222);
    EXPECT_EQ(p.authMethod, "key");
    // Channels are scaled by 255 and cut, not rounded: 0.5 gives 127.5, then 127, which is 7F.
    EXPECT_EQ(p.colorOverride, "#FF007F");
    EXPECT_EQ(p.cursorShape, "bar");
    EXPECT_TRUE(p.cursorColor.empty()) << "no custom cursor colour";
    EXPECT_EQ(p.hideCursorWhenUnfocused, "false");
    EXPECT_EQ(p.terminalColorScheme, "solar");
    EXPECT_EQ(p.jumpHostRaw, "me@bastion:22");
    EXPECT_FALSE(p.jumpHostId);
    EXPECT_EQ(p.defaultDir, "~");

    ConnectionProfile saved = p;
    saved.id = db.createProfile(p);
    // Opening the stored profile and collecting it untouched must give an equal profile, which
    // catches a field that is loaded but not collected, or the reverse.
    editor->openEdit(*db.getProfile(saved.id));
    ConnectionProfile again = editor->collectProfile();
    saved = *db.getProfile(saved.id);
    again.updatedAt = saved.updatedAt;  // the database stamps it on write
    EXPECT_EQ(again, saved) << "loading and collecting change nothing";
}

TEST_F(ConnectionEditorFormTest, EditKeepsConnectCountAndPlace) {
    const int g = db.createGroup(group("g"));
    ConnectionProfile p;
    p.name = "a";
    p.hostname = "a.lan";
    p.groupId = g;
    db.createProfile(p);
    // A second profile in the same group, so that the sort order is checked on one that has a
    // neighbour.
    p.name = "b";
    const int id = db.createProfile(p);
    db.recordConnect(id);
    db.recordConnect(id);
    auto before = *db.getProfile(id);
    editor->openEdit(before);
    setFormText(editor->name, "renamed");
    // updateProfile writes a whole profile, so the collected one must still carry the counters and
    // times that the form does not show.
    db.updateProfile(editor->collectProfile());
    auto after = *db.getProfile(id);
    EXPECT_EQ(after.name, "renamed");
    EXPECT_EQ(after.connectCount, 2);
    EXPECT_EQ(after.lastConnected, before.lastConnected);
    EXPECT_EQ(after.sortOrder, before.sortOrder);
    EXPECT_EQ(after.createdAt, before.createdAt);
}

TEST_F(ConnectionEditorFormTest, PasswordIsStoredUnderTheRightKeyOnlyWhenAsked) {
    editor->openNew(std::nullopt);
    setFormText(editor->hostname, "h.lan");
    setFormText(editor->password, "pw");
    editor->authMethod = 1;
    editor->savePassword = true;
    // Collecting is not a pure read: it also writes the password to the store, and the profile
    // keeps only the key to it.
    ConnectionProfile p = editor->collectProfile();
    // An unsaved profile has no id, so its key says "new" where a saved one has the id. The key
    // ends in ":h.lan", the six characters compared next.
    ASSERT_EQ(p.credentialRef.rfind("connection:new:", 0), 0u);
    EXPECT_EQ(p.credentialRef.substr(p.credentialRef.size() - 6), ":h.lan");
    EXPECT_EQ(store.load(p.credentialRef), "pw");
    EXPECT_TRUE(p.agentSocket.empty());

    p.id = db.createProfile(p);
    editor->openEdit(*db.getProfile(p.id));
    EXPECT_EQ(formText(editor->password), "pw");
    EXPECT_TRUE(editor->savePassword);
    const ConnectionProfile edited = editor->collectProfile();
    // With an id known, collecting stores the password again under a key built from that id.
    EXPECT_EQ(edited.credentialRef, "connection:" + std::to_string(p.id) + ":h.lan");
    EXPECT_TRUE(store.load(p.credentialRef)) << "the earlier entry stays";

    editor->authMethod = 0;
    EXPECT_TRUE(editor->collectProfile().credentialRef.empty()) << "a key login stores no password";
    editor->authMethod = 1;
    editor->savePassword = false;
    EXPECT_TRUE(editor->collectProfile().credentialRef.empty());
}

TEST_F(ConnectionEditorFormTest, StoredAgentSocketSurvivesASaveBeforeDetectionAndIsMatchedAfter) {
    agents = {{"SSH_AUTH_SOCK", "/run/agent.sock"}};
    // The changes below are made to the copy handed to openEdit; the stored row keeps its own
    // values.
    ConnectionProfile p = stored("a", "h");
    p.authMethod = "agent";
    p.agentSocket = "/run/agent.sock";
    p.agentIdentityFingerprint = "SHA256:bbbb";
    editor->openEdit(p);
    EXPECT_EQ(editor->collectProfile().agentSocket, "/run/agent.sock") << "not wiped while detection runs";
    waitForDetection();
    editor->resolveAgentSource();
    // Source 0 is auto-detect, then come the detected agents, then the custom entry. With one
    // agent found, that agent is 1 and custom is 2.
    EXPECT_EQ(editor->agentSource, 1);
    EXPECT_EQ(formText(editor->customAgentSocket), "");
    // Identity 0 means none is pinned, so the second identity offered by the service, SHA256:bbbb,
    // has index 2.
    EXPECT_EQ(editor->agentIdentityIndex, 2);
    const ConnectionProfile saved = editor->collectProfile();
    EXPECT_EQ(saved.agentSocket, "/run/agent.sock");
    EXPECT_EQ(saved.agentIdentityFingerprint, "SHA256:bbbb");

    editor->agentSource = 0;
    editor->reloadAgentIdentities();
    EXPECT_TRUE(editor->collectProfile().agentIdentityFingerprint.empty()) << "auto-detect pins nothing";

    p.agentSocket = "/custom/sock";
    editor->openEdit(p);
    waitForDetection();
    editor->resolveAgentSource();
    EXPECT_EQ(editor->agentSource, 2) << "an unknown socket selects the custom entry";
    EXPECT_EQ(editor->collectProfile().agentSocket, "/custom/sock");
}

TEST_F(ConnectionEditorFormTest, LoadingToleratesUnknownValues) {
    ConnectionProfile p = stored("a", "h");
    p.authMethod = "kerberos";
    p.hideCursorWhenUnfocused = "yes";
    p.terminalColorScheme = "nope";
    p.colorOverride = "red";
    p.groupId = 777;
    editor->openEdit(p);
    EXPECT_EQ(editor->authMethod, 0);
    EXPECT_EQ(editor->hideCursorMode, 0);
    EXPECT_EQ(editor->colorSchemeIndex, 0);
    // A colour that cannot be read becomes mid grey, 128 of 255 in each channel, and is collected
    // as #808080.
    EXPECT_FLOAT_EQ(editor->colorOverride[0], 128 / 255.0f);
    EXPECT_EQ(editor->groupIndex, 0);
    const ConnectionProfile out = editor->collectProfile();
    EXPECT_EQ(out.groupId, 777) << "an unmatched group id is written back";
    // Unlike the group id, an unknown cursor setting is not kept: it loads as mode 0, which is
    // collected as an empty string.
    EXPECT_EQ(out.hideCursorWhenUnfocused, "");
    EXPECT_EQ(out.colorOverride, "#808080");
}

struct ValidateCase {
    const char* name;
    // Runs after a valid form has been filled in, so each case changes only what it is about.
    std::function<void(ConnectionEditor&)> setup;
    // The complete list in the order validate() gives it; empty means the form is valid.
    std::vector<std::string> expected;
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class EditorValidateTest : public ConnectionEditorFormTest, public ::testing::WithParamInterface<ValidateCase> {};

TEST_P(EditorValidateTest, ListsProblemsInOrder) {
    const auto& c = GetParam();
    test::TempDir keys;
    ::setenv("HOME", keys.path().c_str(), 1);
    // A leading ~ in the key path is resolved through HOME, so the folder has to exist under the
    // temporary home for the default path ~/.ssh to pass.
    std::filesystem::create_directories(keys / ".ssh");
    editor->openNew(std::nullopt);
    setFormText(editor->hostname, "h");
    setFormText(editor->keyPath, "~/.ssh");
    c.setup(*editor);
    EXPECT_EQ(editor->validate(), c.expected) << c.name;
}

// Ports 0 and 65536 are the nearest values outside the accepted range. The key file is looked at
// only for methods 0 and 2, so a missing or empty path passes for passwords and the agent.
INSTANTIATE_TEST_SUITE_P(Form, EditorValidateTest, ::testing::Values(
    ValidateCase{"valid", [](ConnectionEditor&) {}, {}},
    ValidateCase{"blank host passes", [](ConnectionEditor& e) { setFormText(e.hostname, "  "); }, {}},
    ValidateCase{"missing host and port 0",
                 [](ConnectionEditor& e) { setFormText(e.hostname, ""); e.port = 0; },
                 {"Hostname is required", "Port must be 1-65535"}},
    ValidateCase{"port too big", [](ConnectionEditor& e) { e.port = 65536; }, {"Port must be 1-65535"}},
    ValidateCase{"missing key named as typed", [](ConnectionEditor& e) { setFormText(e.keyPath, "~/.ssh/nope"); },
                 {"Key file does not exist: ~/.ssh/nope"}},
    ValidateCase{"a folder is accepted", [](ConnectionEditor& e) { setFormText(e.keyPath, "~/.ssh"); }, {}},
    ValidateCase{"a key method needs a key file", [](ConnectionEditor& e) { setFormText(e.keyPath, ""); },
                 {"Key file is required"}},
    ValidateCase{"so does a key with a passphrase",
                 [](ConnectionEditor& e) { e.authMethod = 2; setFormText(e.keyPath, ""); }, {"Key file is required"}},
    ValidateCase{"no key file needed for passwords",
                 [](ConnectionEditor& e) { e.authMethod = 1; setFormText(e.keyPath, ""); }, {}},
    ValidateCase{"nor for the agent", [](ConnectionEditor& e) { e.authMethod = 3; setFormText(e.keyPath, ""); }, {}},
    ValidateCase{"key path ignored for passwords",
                 [](ConnectionEditor& e) { e.authMethod = 1; setFormText(e.keyPath, "~/nope"); }, {}},
    ValidateCase{"custom jump host needs an address",
                 [](ConnectionEditor& e) { e.jumpEnabled = true; e.jumpMode = 1; },
                 {"Jump host address is required when custom jump host is enabled"}},
    ValidateCase{"unchosen saved jump host is fine", [](ConnectionEditor& e) { e.jumpEnabled = true; }, {}}));

TEST_F(ConnectionEditorFormTest, CircularJumpHostIsReported) {
    ConnectionProfile a = stored("a", "a");
    ConnectionProfile b = stored("b", "b");
    // The stored b goes through a, and the form below sends a through b. The loop a, b, a exists
    // only once the unsaved form is combined with the database, and the message names the profile
    // where it closes.
    b.jumpHostId = a.id;
    db.updateProfile(b);
    editor->openEdit(a);
    editor->jumpEnabled = true;
    editor->jumpMode = 0;
    editor->jumpHostId = b.id;
    EXPECT_EQ(editor->validate(),
              std::vector<std::string>{"Circular jump host reference detected (profile id " + std::to_string(a.id) + ")"});
    // The chosen jump host is still b; switching the option off is enough for validation to ignore
    // it.
    editor->jumpEnabled = false;
    EXPECT_TRUE(editor->validate().empty());
}

TEST_F(ConnectionEditorFormTest, SaveCallsBackOnlyForAValidForm) {
    int calls = 0;
    bool wasNew = false;
    editor->setSaveCallback([&](const ConnectionProfile&, bool isNew) {
        ++calls;
        wasNew = isNew;
    });
    editor->openNew(std::nullopt);
    EXPECT_FALSE(editor->save());
    EXPECT_TRUE(editor->open);
    setFormText(editor->hostname, "h");
    EXPECT_FALSE(editor->save()) << "a key profile without its key file";
    // The agent method needs no key file, so the hostname alone now makes the form valid.
    editor->authMethod = 3;
    EXPECT_TRUE(editor->save());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(wasNew);
    EXPECT_FALSE(editor->open);

    // An exception from the callback does not leave save(): it returns false and its text goes to
    // saveError after a fixed prefix.
    editor->setSaveCallback([](const ConnectionProfile&, bool) { throw std::runtime_error("Failed to create profile: disk full"); });
    editor->openNew(std::nullopt);
    setFormText(editor->hostname, "h");
    editor->authMethod = 3;
    EXPECT_FALSE(editor->save());
    EXPECT_TRUE(editor->open) << "the form is kept";
    EXPECT_EQ(editor->saveError, "Could not save: Failed to create profile: disk full");
}

// ---- plug-in configuration ----

const std::vector<PluginChoice> kPlugins{{"cpu", "CPU"}, {"disk", "Disk"}};

TEST(PluginConfig, ReadsStatesAndStringVariables) {
    PluginConfigView v;
    ASSERT_TRUE(readPluginConfig(R"({"cpu":{"enabled":false,"x":1},"_vars":{"env":"prod","n":3},"other":1})",
                                 kPlugins, v));
    // There is one state per entry of kPlugins, in that order: 0 inherits, 1 is on, 2 is off.
    // "disk" is absent from the JSON and so inherits.
    EXPECT_EQ(v.states, (std::vector<int>{2, 0}));
    ASSERT_EQ(v.vars.size(), 1u);
    // The variable "n" holds a number and is left out, as the form edits only strings.
    EXPECT_EQ(v.vars[0], (std::pair<std::string, std::string>{"env", "prod"}));
    EXPECT_FALSE(readPluginConfig("{not json", kPlugins, v));
}

struct MergeCase {
    const char* name;
    // The JSON saved before the edit; an empty string means no configuration.
    std::string stored;
    std::vector<int> states;
    std::vector<std::pair<std::string, std::string>> vars;
    // Compared as exact text, so the order of keys counts. When nothing is left to store, the
    // result is an empty string rather than "{}".
    std::string expected;
};

class PluginMergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(PluginMergeTest, KeepsWhatTheFormDoesNotKnow) {
    const auto& c = GetParam();
    EXPECT_EQ(mergePluginConfig(c.stored, kPlugins, c.states, c.vars), c.expected) << c.name;
}

// The form owns only the "enabled" member of the listed plug-ins and the string variables; the
// rest of a stored object passes through. In the sorting case "env" comes twice, so "dev" gives
// way to "prod", the row with an empty name is dropped, and "env" is written before "region". In
// the UTF-8 case the two leading bytes of a cut arrow become one replacement character.
INSTANTIATE_TEST_SUITE_P(Merge, PluginMergeTest, ::testing::Values(
    MergeCase{"off on an empty config", "", {2, 0}, {}, R"({"cpu":{"enabled":false}})"},
    MergeCase{"back to inherit empties it", R"({"cpu":{"enabled":false}})", {0, 0}, {}, ""},
    MergeCase{"inherit keeps other members", R"({"cpu":{"enabled":true,"x":1}})", {0, 0}, {}, R"({"cpu":{"x":1}})"},
    MergeCase{"variables sorted, later row wins", "", {0, 0}, {{"region", "eu"}, {"env", "dev"}, {"env", "prod"}, {"", "x"}},
              R"({"_vars":{"env":"prod","region":"eu"}})"},
    MergeCase{"non-string variables survive, removed strings go", R"({"_vars":{"n":3,"gone":"x"},"zz":true})", {0, 0},
              {}, R"({"_vars":{"n":3},"zz":true})"},
    MergeCase{"not an object is replaced", "[1,2]", {1, 0}, {}, R"({"cpu":{"enabled":true}})"},
    MergeCase{"unloaded plug-ins stay", R"({"gpu":{"enabled":true}})", {0, 0}, {}, R"({"gpu":{"enabled":true}})"},
    MergeCase{"invalid UTF-8 is replaced, not thrown", "", {0, 0}, {{"k", "a\xE2\x86"}},
              "{\"_vars\":{\"k\":\"a\xEF\xBF\xBD\"}}"},
    MergeCase{"non-ASCII written raw", "", {0, 0}, {{"k", "\xC3\xA9"}}, "{\"_vars\":{\"k\":\"\xC3\xA9\"}}"}));

// ---- connection test ----

// Frames (poll only) until the test leaves "testing" or two seconds pass.
int settledTestState(ConnectionEditor& editor) {
    for (int i = 0; i < 2000 && editor.testState() == 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        editor.poll();
    }
    // After a timeout this is still 1, so the caller's comparison fails instead of the test
    // hanging. State 0 is idle and 3 is failed.
    return editor.testState();
}

TEST_F(ConnectionEditorFormTest, ConnectionTestReportsOnTheFrameAndAnAbandonedOneIsCutShortAndJoined) {
    // A stand-in for the SSH layer that blocks until released or cancelled, as a connect to a silent host would.
    struct Gate {
        // Atomic because the test thread sets or reads these while workers are running.
        std::atomic<bool> release{false};
        std::atomic<int> cancelled{0};
        std::string keyPath;
    };
    // Shared with the service by value, so the gate lives for as long as a copy of that service
    // does.
    auto gate = std::make_shared<Gate>();
    ConnectionEditorServices services;
    services.testConnection = [gate](const ConnectionTestRequest& r) {
        // Only the first request is recorded; later workers find the path filled and leave it
        // alone.
        if (gate->keyPath.empty()) gate->keyPath = r.keyPath;
        while (!gate->release) {
            if (r.cancel && r.cancel->cancelled()) {
                ++gate->cancelled;
                throw std::runtime_error("cancelled");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (r.host == "bad") throw std::runtime_error("Connection refused");
    };
    editor->setServices(services);
    editor->openNew(std::nullopt);
    setFormText(editor->hostname, "bad");
    setFormText(editor->keyPath, "~/k");
    ::setenv("HOME", "/home/tester", 1);
    editor->startTest();
    EXPECT_EQ(editor->testState(), 1);
    gate->release = true;
    // Gives the worker time to fail. Its result is ready by then, but the state may not change
    // before poll() is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(editor->testState(), 1) << "the result waits for the frame";
    EXPECT_EQ(settledTestState(*editor), 3);
    EXPECT_EQ(editor->testError(), "Connection refused");
    EXPECT_EQ(gate->keyPath, "/home/tester/k");

    // Two tests started over a running one, then a stop: none waits, and each abandoned worker is cut short.
    gate->release = false;
    editor->startTest();
    editor->startTest();
    EXPECT_EQ(editor->testState(), 1);
    EXPECT_EQ(editor->stopTest(), 1);
    EXPECT_EQ(editor->testState(), 0) << "cancel shows the idle state at once";
    // Abandoned workers are collected in poll(), so the count falls over several rounds rather
    // than at once.
    for (int i = 0; i < 2000 && editor->workerCount() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        editor->poll();
    }
    EXPECT_EQ(editor->workerCount(), 0u) << "the abandoned workers are joined";
    // The second start cancels the first test and stopTest() the second. The earlier test had
    // ended through the gate and does not count.
    EXPECT_EQ(gate->cancelled, 2);
    EXPECT_EQ(editor->testState(), 0) << "an abandoned test reports nothing";

    // Closing the editor with a test running abandons and joins it.
    editor->startTest();
    // Destroying the editor waits for its worker, so the count can be checked on the next line
    // without polling.
    editor.reset();
    EXPECT_EQ(gate->cancelled, 3);
}

TEST_F(ConnectionEditorFormTest, WithoutAnSshLayerTheTestFailsWithASentence) {
    editor->openNew(std::nullopt);
    // The fixture's services set no testConnection, so this start has nothing to call and must end
    // as a failed test with a message.
    editor->startTest();
    EXPECT_EQ(settledTestState(*editor), 3);
    EXPECT_FALSE(editor->testError().empty());
}

} // namespace
} // namespace ovrin
