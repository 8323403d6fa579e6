// What a remote host prints for the ssh table's probes (stat, the env probe, nproc): the parsers take any bytes, and
// what they read agrees with the text.
// The first byte picks the probe; the rest is the output.
// run-all: -max_len=4096 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "plugins/runtime/SshApi.h"

#include <climits>
#include <stdexcept>
#include <string>

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string output(fuzz::asText(data + 1, size - 1));
    switch (data[0] % 3) {
    case 0: {
        StatFields fields;
        if (parseStatOutput(output, fields)) {
            if (fields.permissions.empty() || fields.owner.empty() || fields.group.empty())
                fuzz::fail("stat read an empty word");
            if (output.find(fields.group) == std::string::npos) fuzz::fail("stat read a group the output lacks");
        }
        break;
    }
    case 1: {
        std::string value = "untouched";
        const EnvProbe probe = parseEnvOutput(output, value);
        if (probe == EnvProbe::Set && "x\n" + value != output) fuzz::fail("the env value is not the rest of the output");
        if (probe != EnvProbe::Set && value != "untouched") fuzz::fail("an env value without a set variable");
        if (probe == EnvProbe::Unset && output.find('\n') != 0) fuzz::fail("unset without an empty first line");
        break;
    }
    default: {
        // What the standard library reads from the same text, when it reads a number that fits.
        long long expected = 1;
        try {
            const long long value = std::stoll(output);
            if (value >= INT32_MIN && value <= INT32_MAX) expected = value;
        } catch (const std::exception&) {
        }
        if (parseCpuCount(output) != expected) fuzz::fail("a processor count other than the output's number");
        break;
    }
    }
    return 0;
}
