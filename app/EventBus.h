#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace ovrin {

// Synchronous typed publish/subscribe for parts of the program that must not know each other.
// UI thread only: no lock. A handler must not (un)subscribe handlers of the type being delivered.
class EventBus final {
public:
    EventBus() = default;
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    template <typename T>
    uint64_t subscribe(std::function<void(const T&)> handler) {
        auto& subs = handlers_[std::type_index(typeid(T))];
        const uint64_t id = nextId_++;
        subs.push_back({id, [h = std::move(handler)](const std::any& event) { h(std::any_cast<const T&>(event)); }});
        return id;
    }

    // Every handler gets its own copy of the event, so one handler's changes never reach the next.
    template <typename T>
    void publish(const T& event) {
        auto it = handlers_.find(std::type_index(typeid(T)));
        if (it == handlers_.end()) return;
        for (auto& sub : it->second) {
            std::any copy(event);
            sub.handler(copy);
        }
    }

    // Ids never issued, or already removed, are ignored.
    void unsubscribe(uint64_t id);

private:
    struct Subscription {
        uint64_t id;
        std::function<void(const std::any&)> handler;
    };
    std::unordered_map<std::type_index, std::vector<Subscription>> handlers_;
    uint64_t nextId_ = 0;
};

} // namespace ovrin
