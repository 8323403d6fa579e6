// UI-test scripts: every line read has a verb and no comment or NUL byte, and a wait count is taken only when it
// is the plain decimal of a number in range.
// run-all: -max_len=4096 -timeout=10
#include "app/uitest/UiTestScript.h"
#include "fuzz/FuzzSupport.h"

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto lines = parseUiTestScript(std::string(fuzz::asText(data, size)));
    for (const auto& line : lines) {
        if (line.verb.empty()) fuzz::fail("a line without a verb");
        for (const std::string* word : {&line.verb, &line.rest}) {
            if (word->find('#') != std::string::npos) fuzz::fail("a comment was kept: " + *word);
            if (word->find('\0') != std::string::npos) fuzz::fail("a NUL byte was kept");
        }
        for (const auto& arg : line.args) {
            if (arg.empty() || arg.find('\0') != std::string::npos) fuzz::fail("an empty or NUL argument");
            const auto count = parseWaitCount(arg);
            if (!count) continue;
            if (*count > kUiTestMaxWait) fuzz::fail("a count above the limit: " + arg);
            if (arg.find_first_not_of("0123456789") != std::string::npos) fuzz::fail("not a plain count: " + arg);
        }
        uiTestKeyCode(line.args.empty() ? line.verb : line.args[0]);
        uiTestButton(line.args, 2);
        unescapeFeed(line.rest);
    }
    return 0;
}
