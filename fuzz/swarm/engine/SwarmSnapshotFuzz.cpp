// The snapshot script's output and the task poll's rows: any bytes read without failing, and the snapshot that
// comes out is consistent (status and partial flag agree, a failed poll says why, the derived counts describe
// the tasks it holds), whatever docker, a shell or a broken connection printed.
// Input: the snapshot output, then after the first NUL byte the task poll output.
// run-all: -max_len=16384 -timeout=10
#include "swarm/engine/SwarmCollector.h"
#include "fuzz/FuzzSupport.h"

#include <cstring>

using namespace ovrin;
using namespace ovrin::swarm;

namespace {

void checkConsistent(const SwarmSnapshot& s, const char* when) {
    const std::string where = std::string(" (") + when + ")";
    if (s.status == SnapshotStatus::Ok && (s.partial || !s.error.empty())) fuzz::fail("Ok with a problem" + where);
    if (s.status == SnapshotStatus::Partial && (!s.partial || s.error.empty())) {
        fuzz::fail("Partial without its flag or error" + where);
    }
    if (s.status == SnapshotStatus::Failed && s.error.empty()) fuzz::fail("Failed without an error" + where);
    int64_t runningSomewhere = 0;
    for (const SwarmNode& node : s.nodes) {
        if (node.runningTasks < 0) fuzz::fail("negative running count" + where);
        runningSomewhere += node.runningTasks;
    }
    int64_t running = 0;
    for (const SwarmTask& task : s.tasks) running += task.currentState == TaskState::Running ? 1 : 0;
    if (runningSomewhere > running) fuzz::fail("more tasks placed than run" + where);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::asText(data, size);
    const std::size_t nul = input.find('\0');
    const std::string output(input.substr(0, nul));
    const std::string taskOutput = nul == std::string_view::npos ? std::string() : std::string(input.substr(nul + 1));

    SwarmSnapshot snapshot = parseSnapshotOutput(output);
    checkConsistent(snapshot, "snapshot");
    if (parseSnapshotOutput(output).error != snapshot.error) fuzz::fail("the same output read differently");

    const SnapshotStatus before = snapshot.status;
    const std::string errorBefore = snapshot.error;
    const bool usable = applyTaskOutput(snapshot, taskOutput);
    if (!usable && before == SnapshotStatus::Ok && snapshot.status == SnapshotStatus::Ok &&
        taskOutput.find_first_not_of(" \t\r\n") != std::string::npos) {
        fuzz::fail("unusable task rows left the snapshot Ok");
    }
    if (!errorBefore.empty() && snapshot.error != errorBefore) fuzz::fail("task rows replaced an earlier error");
    checkConsistent(snapshot, "tasks");
    return 0;
}
