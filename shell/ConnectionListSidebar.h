#pragma once

#include <functional>
#include <memory>

namespace lumo {
class Widget;
}

namespace ovrin {

class ConnectionDb;
class EventBus;

// The sidebar's list of saved SSH profiles, one row each; activating a row (a double click) asks for a connection
// through Events::ConnectRequest. Selection is kept in the rows themselves, so a click never rebuilds the list.
class ConnectionListSidebar final {
public:
    ConnectionListSidebar(ConnectionDb& connections, EventBus& bus) : connections_(connections), bus_(bus) {}

    // A fresh column of rows read from the database now.
    std::unique_ptr<lumo::Widget> build();

private:
    ConnectionDb& connections_;
    EventBus& bus_;
};

} // namespace ovrin
