// Lines of the docker events stream: any text gives an event or nothing, never a crash or an exception; an event
// always has a type or an action, and relevance follows from its type alone.
// run-all: -max_len=4096 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "swarm/engine/ClusterMonitor.h"

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(fuzz::asText(data, size));
    std::optional<swarm::DockerEvent> event;
    try {
        event = swarm::parseDockerEventLine(line);
    } catch (const std::exception& e) {
        fuzz::fail(std::string("the parser threw: ") + e.what());
    }
    if (!event) return 0;
    if (event->type.empty() && event->action.empty()) fuzz::fail("an event with neither a type nor an action");
    const bool relevant = swarm::isRelevantDockerEvent(*event);
    const bool byType = event->type == "service" || event->type == "node" || event->type == "secret" ||
                        event->type == "config";
    if (relevant != byType) fuzz::fail("relevance of type '" + event->type + "' is wrong");
    return 0;
}
