#pragma once

#include "sftp/transfer/ITransferTransport.h"
#include "sftp/transfer/TransferTypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ovrin::test {

// A remote store kept in memory whose transports the queue makes through the registry under kind "fake". What the
// remote path says steers a transfer:
//   "hold:…"       waits until the test releases that path (or the job's cancel flag is raised)
//   "throw:…"      throws std::runtime_error("disk full")
//   "drop:…"       the connection drops, then throws std::runtime_error("socket closed")
//   "odd:…"        throws an int
//   "flaky:…"      throws "disk full" on the first attempt only
// A download writes "data" to the local path; an upload of a missing local file throws.
// A key listed in `refuse` cannot be connected. `tree` is what walk reports, in order; after `walkBreakAfter`
// entries the walk throws, and after `walkHoldAfter` entries it waits for "walk" to be released.
class FakeStore final {
public:
    static constexpr const char* kKind = "fake";

    FakeStore();
    ~FakeStore();
    FakeStore(const FakeStore&) = delete;
    FakeStore& operator=(const FakeStore&) = delete;

    static TransportSpec spec(const std::string& key);

    void release(const std::string& path);
    // Waits (generous deadline) until the condition holds under the store's lock; false on time-out.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(30));

    // Everything below is read and written under `mutex`.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> connects;  // keys, one per connection made
    std::vector<std::string> started;   // remote paths, in the order transfers began
    std::set<std::string> released;
    std::set<std::string> refuse;
    int live = 0;       // transports alive
    int maxLive = 0;
    int running = 0;    // transfers in progress
    int maxRunning = 0;
    std::vector<WalkEntry> tree;
    int walkBreakAfter = -1;
    int walkHoldAfter = -1;

    class Transport;
};

// Runs `body` on a thread without the file-access overrides a root process has, so folder permissions bind it
// and every thread it starts; false when those capabilities could not be dropped.
bool runWithoutFileAccessOverride(const std::function<void()>& body);

} // namespace ovrin::test
