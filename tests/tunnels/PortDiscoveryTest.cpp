/*
 * Pins down how listening sockets are read out of ss, netstat and lsof text, how text is quoted
 * for a remote shell, and what a discovery reports when its transport has ended. The parser tests
 * feed captured files or single lines through a chosen parser and compare the result as flat
 * strings. The quoting and probe tests run a local /bin/sh through popen, and the last test uses a
 * transport that was stopped before the discovery began, so no SSH server is needed. The fixture
 * files are found through OVRIN_SOURCE_DIR, which has to be set before the captured cases run.
 */
#include "tunnels/PortDiscovery.h"

#include "app/MainLoopWake.h"
#include "app/platform/LogEscape.h"
#include "ssh/SshTransport.h"
#include "tests/support/CapturedLog.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>

namespace ovrin::test {
namespace {

using port_discovery::Listener;

// "address port process" per listener, so a mismatch prints every difference at once.
std::vector<std::string> describe(const std::vector<Listener>& listeners) {
    std::vector<std::string> out;
    for (const auto& l : listeners) {
        // The protocol is checked here because it is left out of the string; otherwise a wrong
        // value would go unnoticed in the comparisons.
        EXPECT_EQ(l.proto, "tcp");
        out.push_back(l.address + " " + std::to_string(l.port) + " " + l.process);
    }
    return out;
}

// Throws instead of returning an empty string, since an empty text parses to no listeners and
// would hide a wrong path behind a confusing mismatch. Binary mode keeps the captured bytes as
// they are, line ends included.
std::string fixture(const std::string& name) {
    const char* source = std::getenv("OVRIN_SOURCE_DIR");
    if (!source) throw std::runtime_error("OVRIN_SOURCE_DIR is not set");
    std::ifstream in(std::string(source) + "/tests/tunnels/fixtures/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using Parser = std::function<std::vector<Listener>(const std::string&)>;

// One captured file, the parser to run on it and the listeners it must give. The same file can
// appear with different parsers, which is why the parser is part of the case.
struct CapturedCase {
    const char* name;
    const char* file;
    Parser parse;
    std::vector<std::string> expected;
};

class CapturedOutputTest : public ::testing::TestWithParam<CapturedCase> {};

// Output of iproute2 6.1, net-tools 2.10 and lsof 4.95 on Debian 12, with one program listening on 127.0.0.1,
// ::1, 0.0.0.0 and :: (one port, two sockets), and on 127.0.0.53 bound to lo; plus a listener whose process ss
// and netstat may not name.
TEST_P(CapturedOutputTest, ReadsEveryListenerInOutputOrder) {
    // The lists are compared as whole vectors, so order and duplicates count: a parser that sorted
    // its result or merged equal sockets would fail.
    const auto& c = GetParam();
    EXPECT_EQ(describe(c.parse(fixture(c.file))), c.expected) << c.name;
}

// Goes through the entry point that picks a parser itself, with exit status 0, where the other
// cases name one parser directly.
const Parser kWhole = [](const std::string& out) { return port_discovery::listenersFromOutput(out, 0); };

const std::vector<std::string> kSsListeners = {
    "127.0.0.1 45432 python3", "0.0.0.0 48080 python3", "127.0.0.53%lo 45353 python3",
    "0.0.0.0 2024 ",           ":: 48080 python3",      "::1 45631 python3"};
const std::vector<std::string> kNetstatAsSs = {"127.0.0.1 45432 ", "0.0.0.0 48080 ", "127.0.0.53 45353 ",
                                               "0.0.0.0 2024 ",    ":: 48080 ",      "::1 45631 "};

INSTANTIATE_TEST_SUITE_P(
    PortDiscovery, CapturedOutputTest,
    ::testing::Values(
        CapturedCase{"ss with its header", "ss-tlnp.txt", kWhole, kSsListeners},
        CapturedCase{"ss -H", "ss-tlnpH.txt", kWhole, kSsListeners},
        // What the probe hands over when ss is missing: the first parser already reads it, without names.
        CapturedCase{"netstat through the probe's order", "netstat-tlnp.txt", kWhole, kNetstatAsSs},
        CapturedCase{"netstat parser", "netstat-tlnp.txt", port_discovery::parseNetstatOutput,
                     {"127.0.0.1 45432 python3", "0.0.0.0 48080 python3", "127.0.0.53 45353 python3",
                      "0.0.0.0 2024 ", ":: 48080 python3", "::1 45631 python3"}},
        CapturedCase{"lsof through the probe's order", "lsof.txt", kWhole,
                     {"127.0.0.1 45432 ", "::1 45631 ", "0.0.0.0 48080 ", "0.0.0.0 48080 ", "127.0.0.53 45353 "}},
        CapturedCase{"lsof parser", "lsof.txt", port_discovery::parseLsofOutput,
                     {"127.0.0.1 45432 python3", "::1 45631 python3", "0.0.0.0 48080 python3",
                      "0.0.0.0 48080 python3", "127.0.0.53 45353 python3"}}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "ss -H"
        // becomes "ss__H". Names that differ just in punctuation would collide, which a new case
        // has to avoid. The cast matters because isalnum is undefined for negative char values.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// Like a captured case, but the text stands in the case itself, so one odd line can be tested
// without a fixture file.
struct LineCase {
    const char* name;
    std::string output;
    Parser parse;
    std::vector<std::string> expected;
};

class ParserLineTest : public ::testing::TestWithParam<LineCase> {};

// An empty expected list means the line must be skipped quietly: an exception from the parser
// would fail the case as well.
TEST_P(ParserLineTest, GivesTheListedListeners) {
    const auto& c = GetParam();
    EXPECT_EQ(describe(c.parse(c.output)), c.expected) << c.name;
}

const Parser kSs = port_discovery::parseSsOutput;

// A Netid column moves the address one field to the right, from the fourth to the fifth, and it
// must still be found. In the lsof cases the address is the field just before the LISTEN marker,
// so a marker in first place has nothing to give and a line without one is not a listener. A
// damaged users field costs the name but not the listener.
INSTANTIATE_TEST_SUITE_P(
    PortDiscovery, ParserLineTest,
    ::testing::Values(
        LineCase{"ss IPv4 with process", "LISTEN 0 128 0.0.0.0:22 0.0.0.0:* users:((\"sshd\",pid=812,fd=3))\n", kSs,
                 {"0.0.0.0 22 sshd"}},
        LineCase{"ss bracketed IPv6", "LISTEN 0 4096 [::]:22 [::]:* users:((\"sshd\",pid=812,fd=4))", kSs,
                 {":: 22 sshd"}},
        LineCase{"ss interface suffix kept", "LISTEN 0 4096 127.0.0.53%lo:53 0.0.0.0:*", kSs,
                 {"127.0.0.53%lo 53 "}},
        LineCase{"ss header then two lines",
                 "State Recv-Q Send-Q Local Address:Port Peer Address:Port Process\n"
                 "LISTEN 0 5 127.0.0.1:5432 0.0.0.0:*\nLISTEN 0 5 [::1]:631 [::]:*\n",
                 kSs, {"127.0.0.1 5432 ", "::1 631 "}},
        LineCase{"ss Netid header", "Netid State Recv-Q Send-Q Local:Port\ntcp LISTEN 0 5 *:80 *:*\n", kSs,
                 {"0.0.0.0 80 "}},
        LineCase{"ss three fields skipped", "LISTEN 0.0.0.0:22 x\n", kSs, {}},
        LineCase{"ss no colon skipped", "LISTEN 0 128 nothing-here\n", kSs, {}},
        LineCase{"ss users field without a quoted name", "LISTEN 0 1 1.2.3.4:80 *:* users:(broken", kSs,
                 {"1.2.3.4 80 "}},
        LineCase{"ss unterminated name", "LISTEN 0 1 1.2.3.4:80 *:* users:((\"nginx", kSs, {"1.2.3.4 80 "}},
        LineCase{"CRLF line ends", "LISTEN 0 1 127.0.0.1:8080 0.0.0.0:* users:((\"node\",pid=1,fd=2))\r\n"
                                   "LISTEN 0 1 127.0.0.1:9090 0.0.0.0:*\r\n",
                 kSs, {"127.0.0.1 8080 node", "127.0.0.1 9090 "}},
        LineCase{"netstat needs tcp or tcp6", "udp 0 0 0.0.0.0:53 0.0.0.0:* - 1/x\n",
                 port_discovery::parseNetstatOutput, {}},
        LineCase{"netstat five fields", "tcp 0 0 127.0.0.1:5432 0.0.0.0:*\n", port_discovery::parseNetstatOutput,
                 {}},
        LineCase{"netstat example", "tcp 0 0 127.0.0.1:5432 0.0.0.0:* LISTEN 812/postgres",
                 port_discovery::parseNetstatOutput, {"127.0.0.1 5432 postgres"}},
        LineCase{"lsof example", "nginx 900 root 6u IPv4 1234 0t0 TCP *:80 (LISTEN)",
                 port_discovery::parseLsofOutput, {"0.0.0.0 80 nginx"}},
        LineCase{"lsof marker first field", "(LISTEN) a:1 b c", port_discovery::parseLsofOutput, {}},
        LineCase{"lsof long marker", "java 1 u 3u IPv6 9 0t0 TCP [::1]:9000 LISTENING",
                 port_discovery::parseLsofOutput, {"::1 9000 java"}},
        LineCase{"lsof bare LISTEN is a marker", "x 1 u 3u TCP 1.2.3.4:80 LISTEN", port_discovery::parseLsofOutput,
                 {"1.2.3.4 80 x"}},
        LineCase{"lsof without a marker", "x 1 u 3u TCP 1.2.3.4:80->5.6.7.8:9 (ESTABLISHED)",
                 port_discovery::parseLsofOutput, {}}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// The address and port count only when ok is true; the refused cases fill them with placeholders
// that the test does not read.
struct SplitCase {
    const char* token;
    bool ok;
    const char* address;
    int32_t port;
};

class SplitHostPortTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitHostPortTest, SplitsOrRefuses) {
    const auto& c = GetParam();
    // Start values that no case expects. The port starts at -7 and not -1, because "h:-1" really
    // yields -1 and an output left unwritten would then pass.
    std::string address = "untouched";
    int32_t port = -7;
    ASSERT_EQ(port_discovery::splitHostPort(c.token, address, port), c.ok) << c.token;
    if (c.ok) {
        EXPECT_EQ(address, c.address) << c.token;
        EXPECT_EQ(port, c.port) << c.token;
    }
}

// Without brackets the last colon divides, so ":::22" gives "::" and 22. The number is read from
// its leading part, sign included: "h:80abc" gives 80 and "h:-1" gives -1, so success does not
// mean a usable port. The upper limit is that of int32_t: 2147483647 passes and 2147483648 is
// refused.
INSTANTIATE_TEST_SUITE_P(
    PortDiscovery, SplitHostPortTest,
    ::testing::Values(SplitCase{"[::1]:631", true, "::1", 631}, SplitCase{":::22", true, "::", 22},
                      SplitCase{"*:8080", true, "0.0.0.0", 8080}, SplitCase{":80", true, "0.0.0.0", 80},
                      SplitCase{"[fe80::1%eth0]:22", true, "fe80::1%eth0", 22},
                      SplitCase{"[]:22", true, "0.0.0.0", 22}, SplitCase{"h:+42", true, "h", 42},
                      SplitCase{"h:-1", true, "h", -1}, SplitCase{"h:80abc", true, "h", 80},
                      SplitCase{"h:2147483647", true, "h", 2147483647}, SplitCase{"0.0.0.0:*", false, "", 0},
                      SplitCase{"", false, "", 0}, SplitCase{"[::1]", false, "", 0},
                      SplitCase{"[::1]:", false, "", 0}, SplitCase{"[::1]x80", false, "", 0},
                      SplitCase{"[::1:80", false, "", 0}, SplitCase{"host", false, "", 0},
                      SplitCase{"host:", false, "", 0}, SplitCase{"h:2147483648", false, "", 0},
                      SplitCase{"h:99999999999999999999", false, "", 0}),
    [](const auto& info) {
        // The index keeps the names unique and non-empty whatever the token holds: the empty token
        // becomes "t11_" and "*:8080" becomes "t2___8080".
        std::string n = "t" + std::to_string(info.index) + "_";
        for (const char* p = info.param.token; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

TEST(PortDiscovery, SplitFieldsDropsEveryRunOfWhiteSpace) {
    // The carriage return counts as white space too, so a CRLF line does not leave a stray \r on
    // its last field.
    EXPECT_EQ(port_discovery::splitFields(" a\t b  c\r"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(port_discovery::splitFields(" \t ").empty());
}

TEST(PortDiscovery, LogsTheCountAndOnlyTheStartOfOutputNobodyUnderstood) {
    {
        // Each half has its own capture in its own block, so the counts of one cannot include
        // messages of the other.
        CapturedLog log;
        EXPECT_TRUE(port_discovery::listenersFromOutput("", 0).empty());
        EXPECT_EQ(log.count(spdlog::level::info, "PortDiscovery: exec exit=0 stdout=0 bytes; parsed 0 listener(s)"),
                  1);
        // Empty output has no text worth quoting, so the debug line must stay away.
        EXPECT_EQ(log.count(spdlog::level::debug, "PortDiscovery:"), 0);
    }
    {
        std::string garbage;
        // The first ten lines are 20 characters each, so the 200 characters that get logged end
        // exactly after "no listeners here 9" and its line feed. The loop stops at 515 characters
        // and the resize makes the byte count in the message exactly 500.
        for (int i = 0; garbage.size() < 500; ++i) garbage += "no listeners here " + std::to_string(i) + "\n";
        garbage.resize(500);
        CapturedLog log;
        EXPECT_TRUE(port_discovery::listenersFromOutput(garbage, 1).empty());
        EXPECT_EQ(log.count(spdlog::level::info, "exec exit=1 stdout=500 bytes; parsed 0 listener(s)"), 1);
        // The remote output stays on one log line: its line feeds are escaped.
        const std::string expected =
            "PortDiscovery: unparsed output (first 200 chars): " + escapeForLog(garbage.substr(0, 200));
        EXPECT_EQ(expected.find('\n'), std::string::npos);
        // Compares the whole message, so a log line that quoted more than the first 200 characters
        // would not match.
        int exact = 0;
        for (const auto& e : log.entries())
            if (e.level == spdlog::level::debug && e.text == expected) ++exact;
        EXPECT_EQ(exact, 1);
    }
}

// What a POSIX shell makes of `sh -c <probe>`-style quoting: the word it reads back must be the text itself.
TEST(PortDiscovery, QuotedTextReachesTheShellUnchanged) {
    for (const std::string text : {std::string("plain"), std::string("it's"), std::string("'"),
                                   std::string("$(touch pwned) `id` \\n \"q\" ;|&"), std::string("a\nb"),
                                   std::string("")}) {
        // Two layers of quoting are peeled off in turn: the shell started by popen removes the
        // outer one, and the /bin/sh it runs removes the inner one. Quotes already added around
        // the text are thereby quoted again. printf %s adds no line feed and leaves backslashes
        // alone, so the output can be compared byte for byte.
        const std::string line = "printf %s " + port_discovery::shellSingleQuote(text);
        FILE* p = popen(("/bin/sh -c " + port_discovery::shellSingleQuote(line)).c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << text;
        EXPECT_EQ(out, text);
    }
}

TEST(PortDiscovery, TheProbeRunsUnderShAndSucceedsWithoutAnyTool) {
    const std::string probe = port_discovery::probeCommand();
    // A search limited to position 0 is a starts-with check. The test depends on this prefix: it
    // puts "exec /bin/" in front to get "/bin/sh", since a bare "sh" could not be found with the
    // PATH used below.
    EXPECT_EQ(probe.rfind("sh -c '", 0), 0u) << probe;
    // With an empty PATH none of the tools is found, yet the command succeeds with empty output.
    FILE* p = popen(("env PATH=/nonexistent /bin/sh -c " + port_discovery::shellSingleQuote(
                                                                "exec /bin/" + probe))
                        .c_str(),
                    "r");
    ASSERT_NE(p, nullptr);
    char buf[64];
    // Reading to the end before pclose also proves that no "not found" message reaches standard
    // output.
    EXPECT_EQ(fread(buf, 1, sizeof buf, p), 0u);
    EXPECT_EQ(pclose(p), 0);
}

// A transport whose network thread has ended answers at once; the discovery says why instead of reporting a host
// with nothing listening. The picker polls the result in its frames, so the discovery asks the loop for one itself,
// whatever wake hook the transport has (this one has none).
TEST(PortDiscovery, AnEndedTransportFailsTheDiscoveryWithItsReason) {
    std::vector<MainLoopWake::Source> rung;
    // The handler is shared by the whole process and keeps a reference to the local vector, so it
    // must be removed before the vector goes out of scope.
    MainLoopWake::setHandler([&rung](MainLoopWake::Source s) { rung.push_back(s); });
    SshTransport transport(nullptr, nullptr);
    // Stopping is enough to put the transport in its ended state; it was never connected to
    // anything.
    transport.stop();
    auto future = port_discovery::discoverListeners(transport);
    // A zero wait only polls: the answer must be there when discoverListeners returns, as no
    // thread is left to deliver it later.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // Comparing the whole vector demands exactly one request, and of the Frame kind.
    EXPECT_EQ(rung, std::vector<MainLoopWake::Source>{MainLoopWake::Source::Frame});
    MainLoopWake::setHandler({});
    try {
        // get() rethrows the exception stored in the future. Should it return a list instead, FAIL
        // reports that; an exception of another type leaves the test and fails it too.
        future.get();
        FAIL() << "expected the transport's reason";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Transport stopped");
    }
}

} // namespace
} // namespace ovrin::test
