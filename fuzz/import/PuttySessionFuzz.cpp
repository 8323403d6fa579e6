// PuTTY session files: the first line is the stored file name, the rest the file's "Key=Value" lines. Whatever
// the bytes, an entry names a host without blanks, and every text handed on is valid UTF-8.
// run-all: -max_len=4096 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "import/ImportText.h"
#include "import/PuttySessions.h"

using namespace ovrin;

namespace {

void checkText(const std::string& text, const char* what) {
    if (!isValidUtf8(text)) fuzz::fail(std::string(what) + " is not valid UTF-8");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(fuzz::asText(data, size));
    const std::size_t newline = input.find('\n');
    const std::string stored = input.substr(0, newline);
    const std::string text = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    if (decodePuttySessionName(encodePuttySessionName(stored)) != stored) fuzz::fail("a name does not round-trip");

    PuttyImportResult result = puttyEntriesFromSessions({parsePuttySessionFile(stored, text)});
    if (result.entries.size() + result.warnings.size() > 1) fuzz::fail("one session gave more than one outcome");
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
