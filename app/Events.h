#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The typed notifications carried by EventBus. Plain values: every field is owned by the event.
namespace Events {

struct ConnectRequest { int32_t profileId = 0; };
struct ConnectSftpRequest { int32_t profileId = 0; };
struct ConnectS3Request { int32_t connectionId = 0; };
struct ConnectWithCommandRequest {
    int32_t profileId = 0;
    std::string command;
    std::string title;
};
struct QuickConnect {
    std::string host;
    int32_t port = 22;
    std::string user;
};
struct RunCommandRequest {
    std::vector<int32_t> profileIds;
    std::string command;
};
struct RunSnippetRequest {
    std::vector<int32_t> profileIds;
    std::string label;
};
struct BroadcastGroupRequest { std::vector<int32_t> profileIds; };
struct SessionConnected {
    std::string paneId;
    std::string host;
};
struct SessionDisconnected {
    std::string paneId;
    std::string reason;  // "EOF" or "exited"
};
struct SessionReconnecting {
    std::string paneId;
    int32_t attempt = 1;
};
struct ConnectionProfileChanged {
    int32_t profileId = 0;
    std::string pluginConfig;
};
struct S3ConnectionsChanged {};
struct SettingChanged { std::string key; };
struct SwarmSnapshotUpdated {
    std::string clusterId;
    int64_t sequence = 0;
};
struct SwarmReachabilityChanged {
    std::string clusterId;
    bool unreachable = false;  // true when contact was lost, false when it came back
    std::string message;       // the failure text when contact was lost, else empty
};
struct SwarmToastAction {
    std::string clusterId;
    std::string selection;
};
struct PluginToastAction {
    std::string pluginId;
    std::string action;
};
struct PluginCollectionComplete {
    std::string pluginId;
    int32_t paneId = 0;
    int32_t result = 0;
};

} // namespace Events
