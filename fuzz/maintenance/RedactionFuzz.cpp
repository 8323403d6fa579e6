// Bytes as free text headed for a diagnostics bundle (a log tail, a stack frame). Redaction ends within its time
// budget whatever the text holds, keeps every line feed, and secrets planted after the text (on its last line and
// on lines of their own) never come out, however the text before them is shaped.
// run-all: -max_len=65536 -timeout=20
#include "fuzz/FuzzSupport.h"
#include "maintenance/Redaction.h"

#include <algorithm>
#include <chrono>
#include <string>

using namespace ovrin;

namespace {

// A bundle is built on the UI thread: far above what a 200-line tail may cost, far below a hang.
constexpr auto kBudget = std::chrono::seconds(2);

const char* const kMarkers[] = {"Zq9Secret", "Zq9Token", "Zq9Pass", "Zq9User", "Zq9Ssh", "Zq9Curl", "Zq9Scp"};

size_t countFeeds(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(fuzz::asText(data, size));
    for (const char* marker : kMarkers)
        if (input.find(marker) != std::string::npos) return 0;  // the text may carry a marker in the clear itself
    const std::string text = input + " password=Zq9Secret\nAuthorization: Bearer Zq9Token\n"
                                     "https://Zq9User:Zq9Pass@host/x\nSSHPASS=Zq9Ssh\ncurl -u a:Zq9Curl x\n"
                                     "scp f d:Zq9Scp@host:/\n";

    const auto start = std::chrono::steady_clock::now();
    const std::string out = redactSensitive(text);
    if (std::chrono::steady_clock::now() - start > kBudget) fuzz::fail("redaction overran its time budget");

    if (countFeeds(out) != countFeeds(text)) fuzz::fail("redaction added or lost a line feed");
    for (const char* marker : kMarkers)
        if (out.find(marker) != std::string::npos) fuzz::fail(std::string("a planted secret survived: ") + marker);
    return 0;
}
