// PuTTY session files, separated by form feeds: each one's first line is its stored file name, the rest its
// "Key=Value" lines. Whatever the bytes, an entry names a host without blanks, and every text handed on is
// valid UTF-8.
// run-all: -max_len=4096 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "import/ImportText.h"
#include "import/PuttySessions.h"

#include <vector>

using namespace ovrin;

namespace {

void checkText(const std::string& text, const char* what) {
    if (!isValidUtf8(text)) fuzz::fail(std::string(what) + " is not valid UTF-8");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Several session files, separated by form feeds, so that one may name another as its jump host.
    const std::string input(fuzz::asText(data, size));
    std::vector<PuttyRawSession> sessions;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\f', start);
        if (end == std::string::npos) end = input.size();
        const std::string chunk = input.substr(start, end - start);
        start = end + 1;
        const std::size_t newline = chunk.find('\n');
        const std::string stored = chunk.substr(0, newline);
        if (decodePuttySessionName(encodePuttySessionName(stored)) != stored) fuzz::fail("a name does not round-trip");
        sessions.push_back(
            parsePuttySessionFile(stored, newline == std::string::npos ? std::string() : chunk.substr(newline + 1)));
    }

    PuttyImportResult result = puttyEntriesFromSessions(sessions);
    if (result.entries.size() + result.warnings.size() > sessions.size())
        fuzz::fail("a session gave more than one outcome");
    for (const std::string& warning : result.warnings) checkText(warning, "a warning");
    for (const PuttyImportEntry& entry : result.entries) {
        if (entry.hostname.empty()) fuzz::fail("an entry without host");
        if (entry.hostname.find_first_of(" \t") != std::string::npos) fuzz::fail("blanks left in the host");
        if (entry.name == "Default Settings") fuzz::fail("the default settings were listed");
        for (const std::string* s : {&entry.name, &entry.hostname, &entry.username, &entry.keyFile, &entry.proxyHost,
                                     &entry.proxyUser})
            checkText(*s, "an entry field");
        for (const std::string& warning : entry.warnings) checkText(warning, "an entry warning");
    }
    return 0;
}
