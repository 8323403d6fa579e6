#pragma once

#include "sftp/transfer/ITransferTransport.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace ovrin::test {

// What the fake store does with each job, in order: hold it until released (optionally showing progress), fail
// it with a sentence, or finish it.
struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    TransferJob* held = nullptr;
    bool release = false;
    std::string failWith;  // non-empty: the next job fails with it
    uint64_t progress = 0;
};

// A transport whose behaviour the test steers through the script, so every state can be shown deliberately.
class ScriptedTransport final : public ITransferTransport {
public:
    explicit ScriptedTransport(Script& s) : s_(s) {}
    void download(TransferJob& job) override { run(job); }
    void upload(TransferJob& job) override { run(job); }
    bool isConnected() const override { return true; }
    void walk(const std::string&, const WalkVisitor&, const std::atomic<bool>&) override {}

private:
    void run(TransferJob& job) {
        std::unique_lock<std::mutex> lock(s_.mutex);
        if (!s_.failWith.empty()) throw std::runtime_error(std::exchange(s_.failWith, {}));
        job.transferredBytes = s_.progress;
        s_.held = &job;
        s_.changed.notify_all();
        // The queue raises the cancel flag without knowing this condition variable: look at it now and then.
        while (!s_.release && !job.cancel.load()) s_.changed.wait_for(lock, std::chrono::milliseconds(5));
        s_.release = false;
        s_.held = nullptr;
        s_.changed.notify_all();
    }
    Script& s_;
};

} // namespace ovrin::test
