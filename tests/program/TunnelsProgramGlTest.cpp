// Tunnels in the running program, beside a real sshd and a real HTTP server: a local forward typed into the
// tunnel editor carries the server's page and shows in the status bar, and the popover's Stop ends it; a forward
// saved to start automatically opens when the profile connects and again after a reconnect; one saved in the
// connection editor is in the Tunnels pane at once.
#include "connections/ConnectionDb.h"
#include "tests/support/HttpServer.h"
#include "tests/support/ProgramSshdTest.h"
#include "tests/support/WaitUntil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace ovrin {
namespace {

using test::occurrences;

// The first row of the connections sidebar, in the default window, below the menu strip.
constexpr const char* kOpenFirstProfile = "move 120 196\nclick 120 196\nclick 120 196\n";

// A loopback port nobody listens on right now.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The whole answer of a plain HTTP/1.0 GET on 127.0.0.1:port; empty when nothing answers.
std::string httpGet(int port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

bool refused(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    ::close(fd);
    return ok;
}

// Clicks into the text field under a form caption, selects what it holds and types over it.
std::string typeUnder(const std::string& caption, const std::string& text) {
    return "clickrel 20 32 " + caption + "\nchord ctrl+a\ntext " + text + "\n";
}

std::string scrollDown(int x, int y) {
    std::string lines;
    for (int i = 0; i < 30; ++i) lines += "wheel " + std::to_string(x) + " " + std::to_string(y) + " -10\n";
    return lines;
}

class TunnelsProgramGlTest : public test::ProgramSshdTest {
protected:
    TunnelsProgramGlTest() : ProgramSshdTest("ovrin-tunnels") {}

    void SetUp() override {
        ProgramSshdTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string error;
        http = test::HttpServer::start(test::HttpServer::Tls::Off, error);
        ASSERT_TRUE(http) << error;
        test::writeFile(http->root() / "page.txt", kPage);
        listenPort = freePort();
        profileId = addProfile("box");
    }
    // The page through the forward, retried until it arrives or the deadline passes.
    bool pageArrives() {
        return test::waitUntil([&] { return httpGet(listenPort, "/files/page.txt").find(kPage) != std::string::npos; },
                               std::chrono::seconds(30));
    }
    void release(const char* name) { test::writeFile(dir.path() / name, ""); }
    // A saved local forward of the profile from listenPort to the HTTP server.
    void saveForward(bool autoStart, const std::string& label = "") {
        ConnectionDb db((program.config() / "connections.db").string());
        PortForwardDef forward;
        forward.connectionId = profileId;
        forward.localPort = listenPort;
        forward.remoteHost = "127.0.0.1";
        forward.remotePort = http->port();
        forward.autoStart = autoStart;
        forward.label = label;
        db.createPortForward(forward);
    }
    std::string waitFor(const char* name) { return "waituntil 300000 file " + (dir.path() / name).string() + "\n"; }

    static constexpr const char* kPage = "tunnelled page 7f3a\n";
    std::unique_ptr<test::HttpServer> http;
    int listenPort = 0;
    int profileId = 0;
};

TEST_F(TunnelsProgramGlTest, ANewLocalForwardCarriesThePageAndThePopoversStopEndsIt) {
    const std::string row = "Local " + std::to_string(listenPort) + " → 127.0.0.1:" + std::to_string(http->port());
    std::string script = std::string("wait 5\n") + kOpenFirstProfile + "waituntil 120000 connected\n";
    script += "cmd tunnels.show\nwaituntil 10000 shows box  (0 active)\n";
    script += "clickon + New Tunnel\nwaituntil 10000 shows New Port Forward\n";
    script += typeUnder("Local Port", std::to_string(listenPort));
    script += typeUnder("Remote Port", std::to_string(http->port()));
    script += "clickon localhost\nchord ctrl+a\ntext 127.0.0.1\nwaituntil 5000 shows 127.0.0.1\n";
    // The form is taller than the default window leaves it: its buttons are scrolled to.
    script += scrollDown(640, 500) + "waituntil 10000 shows Start Tunnel\n";
    script += "clickon Start Tunnel\nwaituntil 20000 statusbar Tunnels: 1\nwaituntil 10000 shows box  (1 active)\n";
    script += "waituntil 10000 nolayer\n" + waitFor("fetched");
    script += "clickon " + row + "\nwaituntil 10000 shows Stop\nclickon Stop\n";
    script += "waituntil 20000 not statusbar Tunnels:\nwaituntil 10000 shows box  (0 active)\n" + waitFor("closed");
    script += "quit\n";
    program.start(script);

    ASSERT_TRUE(program.waitForLog("TunnelManager: started local forward", 60000)) << program.log();
    const bool arrived = pageArrives();
    release("fetched");
    ASSERT_TRUE(program.waitForLog("TunnelManager: stop requested for tunnel instance", 60000)) << program.log();
    const bool closed = test::waitUntil([&] { return refused(listenPort); }, std::chrono::seconds(20));
    release("closed");
    ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    EXPECT_TRUE(arrived) << log();
    EXPECT_TRUE(closed) << "the listener outlived Stop";
    EXPECT_EQ(log().find("gave up"), std::string::npos) << log();

    // "Save for future sessions" is ticked by default: the forward stays saved on the profile.
    ConnectionDb db((program.config() / "connections.db").string());
    const auto saved = db.portForwardsFor(profileId);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].localPort, listenPort);
    EXPECT_EQ(saved[0].remoteHost, "127.0.0.1");
    EXPECT_EQ(saved[0].remotePort, http->port());
    EXPECT_FALSE(saved[0].autoStart);
}

TEST_F(TunnelsProgramGlTest, AnAutomaticForwardOpensOnConnectAndAgainAfterAReconnect) {
    saveForward(true);
    std::string script = std::string("wait 5\n") + kOpenFirstProfile + "waituntil 120000 connected\n";
    script += "waituntil 20000 statusbar Tunnels: 1\n" + waitFor("first");
    script += "waituntil 120000 log SSH: Reconnected pane 1\nwaituntil 120000 connected\n";
    script += "waituntil 20000 statusbar Tunnels: 1\n" + waitFor("second");
    // Deleting the running forward from the pane asks first, then stops it and removes the saved row.
    script += "cmd tunnels.show\nwaituntil 10000 shows box  (1 active)\nclickon Delete tunnel\n";
    script += "waituntil 10000 shows Delete running tunnel?\nclickon Stop and Delete\n";
    script += "waituntil 20000 not statusbar Tunnels:\nwaituntil 10000 shows box  (0 active)\nquit\n";
    program.start(script);

    ASSERT_TRUE(program.waitForLog("TunnelManager: started local forward", 60000)) << program.log();
    const bool first = pageArrives();
    release("first");
    // The server goes away under the session and comes back: the pane reconnects by itself.
    server->goDown();
    ASSERT_TRUE(program.waitForLog("Connection lost", 60000)) << program.log();
    std::string error;
    ASSERT_TRUE(server->restart(error)) << error;
    ASSERT_TRUE(program.waitForLog("TunnelManager: started local forward", 60000, 2)) << program.log();
    const bool second = pageArrives();
    release("second");
    ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    EXPECT_TRUE(first) << log();
    EXPECT_TRUE(second) << "the forward did not come back with the session\n" << log();
    const std::string l = log();
    EXPECT_EQ(occurrences(l, "TunnelManager: started local forward"), 2u) << l;
    EXPECT_EQ(l.find("auto-start of tunnel"), std::string::npos) << l;
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    EXPECT_NE(l.find("TunnelManager: stop requested for tunnel instance"), std::string::npos) << l;
    ConnectionDb db((program.config() / "connections.db").string());
    EXPECT_TRUE(db.portForwardsFor(profileId).empty());
}

TEST_F(TunnelsProgramGlTest, AForwardSavedInTheConnectionEditorIsInThePaneAtOnce) {
    const std::string row = "Local " + std::to_string(listenPort) + " → web.internal:8443";
    // The editor's forward section is at the bottom of its form: scrolled there with the wheel.
    std::string script = "wait 5\nclick 120 196 r\nwaituntil 10000 shows Edit\nclickon Edit\n";
    script += "waituntil 10000 shows Edit Connection\ncmd tunnels.show\n";
    script += scrollDown(640, 400);
    script += "waituntil 10000 shows + Add forward\nclickon + Add forward\n";
    script += scrollDown(640, 400);
    script += "waituntil 10000 shows Save forward\n";
    script += typeUnder("Local Port", std::to_string(listenPort));
    script += typeUnder("Remote Host", "web.internal");
    script += typeUnder("Remote Port", "8443");
    // The forward is stored as it is saved; the editor is left without saving the profile itself. The sidebar
    // rebuilds once no dialog covers it.
    script += "clickon Save forward\nwaituntil 10000 not shows Save forward\nclickon Cancel\nwaituntil 10000 nolayer\n";
    script += "waituntil 10000 shows " + row + "\nwaituntil 10000 shows box  — saved, inactive\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    EXPECT_EQ(log().find("gave up"), std::string::npos) << log();
    ConnectionDb db((program.config() / "connections.db").string());
    ASSERT_EQ(db.portForwardsFor(profileId).size(), 1u);
}

// A start refused because the local port is taken rebuilds the form: the sentence is in sight beside the button
// that was pressed, not above the fold of a form scrolled back to its top. Cancel then leaves no tunnel behind,
// although "Save for future sessions" was ticked: only a tunnel that started is kept.
TEST_F(TunnelsProgramGlTest, ARefusedStartShowsItsSentenceBesideTheButtonAndCancelKeepsNothing) {
    // The port is held by the test for the whole run.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
    const int taken = ntohs(addr.sin_port);
    const std::string sentence =
        "Port " + std::to_string(taken) + " is already in use by another process. Choose a different local port.";

    std::string script = std::string("wait 5\n") + kOpenFirstProfile + "waituntil 120000 connected\n";
    script += "cmd tunnels.show\nwaituntil 10000 shows box  (0 active)\n";
    script += "clickon + New Tunnel\nwaituntil 10000 shows New Port Forward\n";
    script += typeUnder("Local Port", std::to_string(taken));
    script += typeUnder("Remote Port", std::to_string(http->port()));
    script += scrollDown(640, 500) + "waituntil 10000 shows Start Tunnel\nclickon Start Tunnel\n";
    // "shows" finds only what is inside every parent, the form's scroll view included: in sight, not scrolled away.
    script += "waituntil 10000 shows " + sentence + "\nwaituntil 10000 shows Start Tunnel\n";
    // A second press (the user tries again) leaves it in sight too.
    script += "clickon Start Tunnel\nwaitms 300\nwaituntil 10000 shows " + sentence + "\n";
    script += "clickon Cancel\nwaituntil 10000 nolayer\nquit\n";
    std::string out;
    const int status = program.run(script, &out);
    ::close(holder);
    ASSERT_EQ(status, 0) << out << log();
    EXPECT_EQ(log().find("gave up"), std::string::npos) << log();
    EXPECT_EQ(log().find("nothing shows that text"), std::string::npos) << log();
    ConnectionDb db((program.config() / "connections.db").string());
    EXPECT_TRUE(db.portForwardsFor(profileId).empty()) << "Cancel after a refused start kept the tunnel";
}

// Three sessions of one profile: their tabs read "box", "box (2)" and "box (3)", and the Tunnels pane lists the
// profile's saved tunnel once, under one heading, not once per session.
TEST_F(TunnelsProgramGlTest, ThreeSessionsOfOneProfileAreToldApartAndShareOneTunnelGroup) {
    saveForward(false, "web");
    const auto drawn = dir.path() / "drawn.txt";
    std::string script = "wait 5\n";
    for (int i = 0; i < 3; ++i) script += std::string(kOpenFirstProfile) + "waitms 600\nwaituntil 120000 connected\n";
    script += "waituntil 20000 drawn box (3)\ncmd tunnels.show\nwaituntil 10000 shows box  (0 active)\nwaitms 500\n";
    script += "drawn " + drawn.string() + "\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    EXPECT_EQ(log().find("gave up"), std::string::npos) << log();
    const std::string texts = test::readFile(drawn);
    for (const char* title : {"\nbox\n", "\nbox (2)\n", "\nbox (3)\n"})
        EXPECT_EQ(occurrences(texts, title), 1u) << title << " in\n" << texts;
    EXPECT_EQ(occurrences(texts, "box  (0 active)"), 1u) << texts;
    EXPECT_EQ(occurrences(texts, "\nweb\n"), 1u) << "the saved tunnel, once: " << texts;
}

} // namespace
} // namespace ovrin
