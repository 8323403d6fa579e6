// Rows of docker service ps and objects of docker inspect --type task: any bytes read without failing; one record
// at most per non-blank line (or per array element), and a second read of the same text gives the same records.
// run-all: -max_len=8192 -timeout=10
#include "swarm/engine/SwarmSnapshot.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>

using namespace ovrin;
using namespace ovrin::swarm;

namespace {

// The four-iterator form of std::equal also returns false when the lengths differ, so neither list
// is read past its end. Order counts.
bool sameTasks(const std::vector<SwarmTask>& a, const std::vector<SwarmTask>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const SwarmTask& x, const SwarmTask& y) {
        return x.id == y.id && x.name == y.name && x.serviceId == y.serviceId && x.serviceName == y.serviceName &&
               x.nodeId == y.nodeId && x.nodeName == y.nodeName && x.slot == y.slot && x.image == y.image &&
               x.currentState == y.currentState && x.desiredState == y.desiredState && x.error == y.error &&
               x.containerId == y.containerId && x.exitCode == y.exitCode && x.hasExitCode == y.hasExitCode &&
               x.timestamp == y.timestamp;
    });
}

// Takes the parser as a function pointer so that both row formats are held to the same rules. Each
// parse gets its own empty vector, and the return value has to repeat as well as the records.
void checkParser(bool (*parse)(const std::string&, std::vector<SwarmTask>&), const std::string& text,
                 const char* name) {
    std::vector<SwarmTask> first;
    const bool ok = parse(text, first);
    std::vector<SwarmTask> second;
    if (parse(text, second) != ok || !sameTasks(first, second)) fuzz::fail(std::string(name) + ": reads differ");
    // A text whose first non-blank character is '[' is taken as a JSON array. It can hold many
    // records on one line, so the line limit below does not apply to it.
    const bool array = text.find_first_not_of(" \t\r\n") != std::string::npos &&
                       text[text.find_first_not_of(" \t\r\n")] == '[';
    // The last line needs no newline, hence the one extra: "a\nb" has one newline and may give two
    // records at most.
    if (!array && first.size() > static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1) {
        fuzz::fail(std::string(name) + ": more records than lines");
    }
    if (ok && first.empty()) fuzz::fail(std::string(name) + ": usable without a record");
    for (const SwarmTask& task : first) {
        // Compared as an integer because an enum variable can hold a value that none of its
        // enumerators has.
        if (static_cast<int32_t>(task.currentState) < 0 || static_cast<int32_t>(task.currentState) > 15) {
            fuzz::fail(std::string(name) + ": state out of range");
        }
        // In an image reference '@' introduces the digest, so "nginx:latest@sha256:..." must have
        // been cut to "nginx:latest".
        if (task.image.find('@') != std::string::npos) fuzz::fail(std::string(name) + ": digest kept");
    }
}

} // namespace

// Both parsers get the same bytes, so each one also meets text meant for the other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::asText(data, size));
    checkParser(&parseServicePsRows, text, "service ps rows");
    checkParser(&parseTaskInspect, text, "task inspect");
    return 0;
}
