/*
 * Builds the broadcast bar's texts from counts, a mode and names alone; nothing is stored, so the
 * same arguments give the same words.
 */
#include "shell/BroadcastText.h"

namespace ovrin {

namespace {

constexpr size_t kListedNames = 8;

} // namespace

std::string broadcastBarText(size_t count, int mode) {
    if (count == 0) {
        return mode == 1 ? "Broadcast is on, but the broadcast group has no other live session"
                         : "Broadcast is on, but no other session is connected";
    }
    return "Broadcasting to " + std::to_string(count) + (count == 1 ? " session" : " sessions") +
           (mode == 1 ? " (selected)" : "");
}

std::string broadcastWaitingText(size_t waiting) {
    if (waiting == 0) return {};
    return std::to_string(waiting) + (waiting == 1 ? " new session waits" : " new sessions wait") +
           " for your confirmation";
}

std::string broadcastConfirmMessage(const std::vector<std::string>& names) {
    const size_t n = names.size();
    std::string out = "Everything you type will be sent to " + std::to_string(n) +
                      (n == 1 ? " other session:\n\n" : " other sessions:\n\n");
    // Ten names give the first eight and then "and 2 more"; with eight or fewer the closing line
    // is left out. An empty vector gives "0 other sessions" and no names.
    for (size_t i = 0; i < n && i < kListedNames; ++i) out += "  " + names[i] + "\n";
    if (n > kListedNames) out += "  and " + std::to_string(n - kListedNames) + " more\n";
    return out;
}

} // namespace ovrin
