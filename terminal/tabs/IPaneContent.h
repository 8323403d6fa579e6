#pragma once

#include <cstdint>
#include <string>

namespace ovrin {

// One pane of a tab's split tree: a terminal or a file browser.
class IPaneContent {
public:
    enum Kind : int { Terminal = 0, Sftp = 1 };

    virtual ~IPaneContent() = default;
    virtual int kind() const = 0;
    virtual uint32_t paneId() const = 0;
    virtual int profileId() const = 0;
    // The pane has a live session or work in progress.
    virtual bool isActive() const = 0;
    // Changes whenever the pane's widgets must be rebuilt.
    virtual std::string sceneSignature() const = 0;
};

} // namespace ovrin
