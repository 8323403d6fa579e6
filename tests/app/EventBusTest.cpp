/*
 * Pins down what publishers and subscribers may rely on: how ids are issued, the order of
 * delivery, matching by event type, what a handler may do to its event, and what an exception
 * does. Each test builds its own bus, so ids and handlers never carry over. Handlers run inside
 * publish, so the captured locals can be checked right after it returns.
 */
#include "app/EventBus.h"
#include "app/Events.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// One counter serves the whole bus rather than one per event type, so an id alone is enough for
// unsubscribe. The first id is 0, so 0 cannot stand for "not subscribed".
TEST(EventBusTest, IdsCountUpAcrossEventTypes) {
    EventBus bus;
    EXPECT_EQ(bus.subscribe<Events::SettingChanged>([](const auto&) {}), 0u);
    EXPECT_EQ(bus.subscribe<Events::ConnectRequest>([](const auto&) {}), 1u);
    EXPECT_EQ(bus.subscribe<Events::SettingChanged>([](const auto&) {}), 2u);
}

TEST(EventBusTest, HandlersRunInSubscriptionOrderAndSurviveRemovalOfOthers) {
    EventBus bus;
    std::vector<int> order;
    bus.subscribe<Events::SettingChanged>([&](const auto&) { order.push_back(1); });
    auto middle = bus.subscribe<Events::SettingChanged>([&](const auto&) { order.push_back(2); });
    bus.subscribe<Events::SettingChanged>([&](const auto&) { order.push_back(3); });
    bus.publish(Events::SettingChanged{"a"});
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    order.clear();
    bus.unsubscribe(middle);
    bus.unsubscribe(middle);   // twice: no effect
    bus.unsubscribe(12345);    // never issued: no effect
    bus.publish(Events::SettingChanged{"a"});
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

TEST(EventBusTest, OnlyHandlersOfTheEventTypeRun) {
    EventBus bus;
    int settings = 0;
    bus.subscribe<Events::SettingChanged>([&](const auto&) { ++settings; });
    bus.publish(Events::ConnectRequest{7});   // nobody subscribed this type
    bus.publish(Events::S3ConnectionsChanged{});
    EXPECT_EQ(settings, 0);
}

TEST(EventBusTest, EachHandlerGetsItsOwnCopy) {
    EventBus bus;
    std::string secondSaw;
    bus.subscribe<Events::SettingChanged>([](const Events::SettingChanged& e) {
        // Writing through the cast is defined only while the object the bus hands over is not
        // itself const.
        const_cast<Events::SettingChanged&>(e).key = "changed";
    });
    bus.subscribe<Events::SettingChanged>([&](const Events::SettingChanged& e) { secondSaw = e.key; });
    bus.publish(Events::SettingChanged{"terminal.font_size"});
    EXPECT_EQ(secondSaw, "terminal.font_size");
}

TEST(EventBusTest, ThrowingHandlerStopsDeliveryAndReachesPublisher) {
    EventBus bus;
    bool lastRan = false;
    bus.subscribe<Events::SettingChanged>([](const auto&) { throw std::runtime_error("boom"); });
    bus.subscribe<Events::SettingChanged>([&](const auto&) { lastRan = true; });
    // The exception leaves publish itself, so handlers subscribed after the throwing one miss this
    // event.
    EXPECT_THROW(bus.publish(Events::SettingChanged{"x"}), std::runtime_error);
    EXPECT_FALSE(lastRan);
}

} // namespace
} // namespace ovrin
