// Bytes as a crash file left by an earlier run: reading it never throws or crashes, the "crash" member has one of
// its shapes (a crash, the record of an unexpected end, a parse error), and what is sent serialises to valid JSON
// whatever bytes the file held.
// run-all: -max_len=16384 -timeout=20
#include "fuzz/FuzzSupport.h"
#include "maintenance/DiagnosticsBundle.h"

#include <string>

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    const ParsedCrashFile parsed = parseCrashFile(text);

    if (parsed.hasSeparator != (text.find("\n---\n") != std::string_view::npos))
        fuzz::fail("the separator was missed or invented");
    if (!parsed.hasSeparator) return 0;

    const nlohmann::json& crash = parsed.crash;
    if (!crash.is_object()) fuzz::fail("the crash member is not an object");
    if (!parsed.error.empty()) {
        if (crash != nlohmann::json({{"parse_error", parsed.error}})) fuzz::fail("a parse error with other members");
    } else {
        // The record of an unexpected end has its start besides, and no signal to name.
        const size_t members = parsed.endedUnexpectedly ? 6 : 4;
        if (crash.size() != members || !crash["signal"].is_number_integer() ||
            !crash["timestamp"].is_number_integer() || !crash["stack_trace"].is_array() ||
            (parsed.endedUnexpectedly && (crash["ended"] != "unexpectedly" || !crash["started"].is_number_integer())))
            fuzz::fail("the crash member lacks a field: " + crash.dump(-1, ' ', false,
                                                                       nlohmann::json::error_handler_t::replace));
        const std::string name = parsed.endedUnexpectedly ? "none" : signalName(crash["signal"].get<int32_t>());
        if (crash["signal_name"] != name) fuzz::fail("signal name differs");
        for (const auto& frame : crash["stack_trace"])
            if (!frame.is_string() || frame.get<std::string>().empty()) fuzz::fail("an empty or odd frame");
    }

    // What the reporter sends must be JSON a server can read back, invalid UTF-8 included.
    const std::string sent = serializeBundle(nlohmann::json{{"crash", crash}});
    if (!nlohmann::json::accept(sent)) fuzz::fail("the serialised crash member is not valid JSON");
    return 0;
}
