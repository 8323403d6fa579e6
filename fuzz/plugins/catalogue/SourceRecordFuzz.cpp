// Bytes as a package's source.json. The parser answers or gives a message and never throws; the file reader agrees
// with it (tracked exactly when the text parses with a source URL); and a record written from what was read
// reads back the same.
// run-all: -max_len=4096
#include "fuzz/FuzzSupport.h"
#include "plugins/catalogue/PluginTemplates.h"
#include "plugins/runtime/SourceRecord.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <string>

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    spdlog::set_level(spdlog::level::off);
    const std::string text(fuzz::asText(data, size));
    SourceRecordFields parsed;
    std::string error;
    const bool ok = parseSourceJson(text, parsed, error);
    if (!ok && error.empty()) fuzz::fail("a refused record without a message");
    if (!ok && (!parsed.sourceUrl.empty() || !parsed.sha256.empty() || !parsed.pluginVersion.empty()))
        fuzz::fail("a refused record left fields behind");

    const std::string folder = fuzz::scratchFolder() + "/pkg";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    fuzz::writeScratchFile("pkg/source.json", text);
    SourceRecordFields read;
    const bool tracked = readSourceJson(folder, read);
    if (tracked != (ok && !parsed.sourceUrl.empty())) fuzz::fail("the reader and the parser disagree");
    if (tracked && (read.sourceUrl != parsed.sourceUrl || read.sha256 != parsed.sha256))
        fuzz::fail("the reader's fields differ from the parser's");
    if (!ok) return 0;

    const std::string again = sourceJsonText(parsed.sourceUrl, parsed.sha256, parsed.pluginVersion, 0);
    SourceRecordFields round;
    if (!parseSourceJson(again, round, error)) fuzz::fail("a written record does not parse: " + error);
    if (round.sourceUrl != parsed.sourceUrl || round.sha256 != parsed.sha256 ||
        round.pluginVersion != parsed.pluginVersion)
        fuzz::fail("a written record reads back different");
    return 0;
}
