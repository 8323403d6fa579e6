// The program's global chords beside a live session: the quick-connect chord opens its view whatever has the
// focus, and the key that ran it never reaches the host.
#include "tests/support/ProgramSshdTest.h"

namespace ovrin {
namespace {

class AppWiringSessionGlTest : public test::ProgramSshdTest {
protected:
    AppWiringSessionGlTest() : ProgramSshdTest("ovrin-app-wiring-session") {}
};

TEST_F(AppWiringSessionGlTest, TheQuickConnectChordIsConsumedByItsCommand) {
    addProfile("chords");
    const std::filesystem::path typed = dir.path() / "typed", done = dir.path() / "done";
    // The remote cat writes what reaches it, control characters made visible; Enter flushes its line, Ctrl+D ends it.
    std::string script = "wait 5\nmove 120 196\nclick 120 196\nclick 120 196\nwaituntil 120000 connected\n"
                         "click 800 300\ntext cat -v > " + typed.string() + "\nkey enter\nwait 10\n"
                         "chord ctrl+k\nwaituntil 30000 shows Save as connection profile\nkey escape\n"
                         "waituntil 30000 nolayer\nclick 800 300\nkey enter\nchord ctrl+d\n"
                         "text touch " + done.string() + "\nkey enter\nwaituntil 60000 file " + done.string() +
                         "\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    EXPECT_EQ(test::readFile(typed), "\n") << "the host got the chord's key";
}

} // namespace
} // namespace ovrin
