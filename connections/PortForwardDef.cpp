#include "connections/PortForwardDef.h"

namespace ovrin {

const char* portForwardTypeName(PortForwardType type) {
    switch (type) {
    case PortForwardType::Remote: return "remote";
    case PortForwardType::Dynamic: return "dynamic";
    default: return "local";
    }
}

PortForwardType portForwardTypeFromName(const std::string& name) {
    if (name == "remote") return PortForwardType::Remote;
    if (name == "dynamic") return PortForwardType::Dynamic;
    return PortForwardType::Local;
}

} // namespace ovrin
