#pragma once

#include "lumo/LumoHost.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ovrin {

// One row of a swarm table shown in full: every column's name over its whole value, wrapped as needed, each value
// with a button that copies it. Error-like columns (error, reason, message) are drawn in red. UI thread only.
class SwarmRowDetail final : public lumo::LumoHost {
public:
    SwarmRowDetail();
    ~SwarmRowDetail() override;

    // Replaces what is shown, forgets the copied marker and shows the view.
    void setContent(std::string title, std::vector<std::pair<std::string, std::string>> columns);

    std::unique_ptr<lumo::Widget> buildScene() override;

    // Copies value i to the clipboard and marks it; what the copy buttons do.
    void copyValue(size_t index);

    std::string rowTitle;
    std::vector<std::pair<std::string, std::string>> rows;
    int64_t copiedIndex = -1;
};

// A column whose non-empty value is an error: its name holds "error", "reason" or "message" in any letter case.
bool isRowDetailErrorEntry(const std::string& column, const std::string& value);

} // namespace ovrin
