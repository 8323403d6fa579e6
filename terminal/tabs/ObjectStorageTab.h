#pragma once

#include "terminal/tabs/ITabContent.h"

#include <string>

namespace ovrin {

// What the tab manager needs of an object-storage tab, whose pane lives above this library: which connection it
// shows, where it is (for saving the tab), a location to open first, and stopping its transfers before it closes.
class ObjectStorageTab : public ITabContent {
public:
    int kind() const override { return ObjectStorage; }
    virtual int connectionId() const = 0;
    // The bucket, "/" and the prefix once browsing; before that the location it will open first.
    virtual std::string locationText() const = 0;
    // Opened instead of the default bucket on the first update; an empty text opens the bucket list.
    virtual void setInitialLocation(std::string location) = 0;
    virtual void cancelPendingTransfers() = 0;
    // Before the window's context is destroyed: the tab forgets its pointers into it.
    virtual void detachHost() = 0;
};

} // namespace ovrin
