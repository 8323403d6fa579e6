// MobaXterm settings files in any encoding: every entry is an SSH bookmark with a host and ports of at least 1,
// and every text handed on is valid UTF-8.
// run-all: -max_len=8192 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "import/ImportText.h"
#include "import/MobaXtermReader.h"

using namespace ovrin;

namespace {

void checkText(const std::string& text, const char* what) {
    if (!isValidUtf8(text)) fuzz::fail(std::string(what) + " is not valid UTF-8");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::asText(data, size));
    MobaXtermImportResult result = parseMobaXtermIni(text);
    for (const std::string& warning : result.warnings) checkText(warning, "a warning");
    for (const MobaXtermImportEntry& e : result.entries) {
        if (e.sessionType != 0) fuzz::fail("a non-SSH bookmark was kept");
        if (e.hostname.empty()) fuzz::fail("a bookmark without host was kept");
        if (e.port < 1 || e.gatewayPort < 1) fuzz::fail("a port below 1");
        for (const std::string* s : {&e.name, &e.folder, &e.hostname, &e.username, &e.keyFile, &e.gatewayHost,
                                     &e.gatewayUser, &e.gatewayKey})
            checkText(*s, "an entry field");
        for (const std::string& warning : e.warnings) checkText(warning, "an entry warning");
    }
    return 0;
}
