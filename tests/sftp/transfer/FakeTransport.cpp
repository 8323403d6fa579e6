/*
 * Gives the transfer queue a remote store that lives in memory and is steered by the paths it is
 * asked for. Constructing a store registers a factory, and the transports it makes refer back to
 * the store, which must outlive them. They record connections and transfers under the store's
 * mutex and signal `changed`, so that waitFor() looks at its condition again. The last function
 * stands apart: it runs a body on a thread that has given up its file-access capabilities.
 */
#include "tests/sftp/transfer/FakeTransport.h"

#include "sftp/transfer/TransportRegistry.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace ovrin::test {

class FakeStore::Transport final : public ITransferTransport {
public:
    Transport(FakeStore& store, std::string key) : store_(store), key_(std::move(key)) {}
    // Matches the ++live in the factory; the constructor counts nothing.
    ~Transport() override {
        std::lock_guard lock(store_.mutex);
        --store_.live;
        store_.changed.notify_all();
    }

    void download(TransferJob& job) override {
        // The local file is written after run() returns, so a path that throws leaves none behind.
        run(job);
        std::ofstream(job.localPath, std::ios::binary) << "data";
        job.transferredBytes.store(4);
    }
    void upload(TransferJob& job) override {
        // Checked ahead of run(), so an upload without a local file is not counted as started.
        if (!std::ifstream(job.localPath)) throw std::runtime_error("Could not open '" + job.localPath + "'");
        run(job);
        job.transferredBytes.store(job.totalBytes);
    }
    bool isConnected() const override { return connected_; }
    void walk(const std::string&, const WalkVisitor& visitor, const std::atomic<bool>& cancel) override {
        std::vector<WalkEntry> tree;
        int breakAfter = 0;
        int holdAfter = 0;
        {
            // The settings are copied so that the visitor runs without the lock and may itself use
            // the store.
            std::lock_guard lock(store_.mutex);
            tree = store_.tree;
            breakAfter = store_.walkBreakAfter;
            holdAfter = store_.walkHoldAfter;
        }
        for (int i = 0; i < static_cast<int>(tree.size()) && !cancel; ++i) {
            // With 2 here, entries 0 and 1 are reported and then the walk throws. The default -1
            // matches no index, and a value equal to the tree's size is not reached.
            if (i == breakAfter) throw std::runtime_error("SFTP: Failed to read directory '/t': connection reset");
            if (i == holdAfter) {
                std::unique_lock lock(store_.mutex);
                // Raising `cancel` does not end this wait; the test has to release "walk".
                store_.changed.wait(lock, [&] { return store_.released.count("walk") > 0; });
            }
            visitor(tree[static_cast<size_t>(i)]);
        }
    }

private:
    void run(TransferJob& job) {
        const std::string& path = job.remotePath;
        {
            std::lock_guard lock(store_.mutex);
            store_.started.push_back(path);
            store_.maxRunning = std::max(store_.maxRunning, ++store_.running);
            store_.changed.notify_all();
        }
        // Takes the transfer out of the count whether run() returns or throws. The locks taken in
        // the branches below are released before this destructor locks the same mutex.
        struct Done {
            FakeStore& store;
            ~Done() {
                std::lock_guard lock(store.mutex);
                --store.running;
                store.changed.notify_all();
            }
        } done{store_};
        if (path.starts_with("hold:")) {
            std::unique_lock lock(store_.mutex);
            // The 5 ms limit makes the loop look at job.cancel again even when nothing signals
            // `changed`.
            while (!store_.released.count(path) && !job.cancel.load())
                store_.changed.wait_for(lock, std::chrono::milliseconds(5));
        } else if (path.starts_with("throw:") || (path.starts_with("flaky:") && job.attempts == 0)) {
            throw std::runtime_error("disk full");
        } else if (path.starts_with("drop:")) {
            connected_ = false;
            throw std::runtime_error("socket closed");
        } else if (path.starts_with("odd:")) {
            // An int is no std::exception, so only a catch-all or a handler for int takes it.
            throw 42;
        }
    }

    FakeStore& store_;
    std::string key_;
    bool connected_ = true;
};

FakeStore::FakeStore() {
    registerTransportFactory(kKind, [this](const TransportSpec& spec, const std::shared_ptr<CancelToken>&) -> std::unique_ptr<ITransferTransport> {
        std::lock_guard lock(mutex);
        // Thrown before anything is counted, so a refused key appears neither in `connects` nor in
        // `live`.
        if (refuse.count(spec.key)) throw std::runtime_error("host unreachable");
        connects.push_back(spec.key);
        maxLive = std::max(maxLive, ++live);
        return std::make_unique<Transport>(*this, spec.key);
    });
}

// The registered factory holds `this`, so it is replaced by an empty one before the store goes.
FakeStore::~FakeStore() { registerTransportFactory(kKind, {}); }

TransportSpec FakeStore::spec(const std::string& key) {
    return TransportSpec{kKind, key, std::make_shared<const int>(0)};
}

void FakeStore::release(const std::string& path) {
    std::lock_guard lock(mutex);
    released.insert(path);
    changed.notify_all();
}

bool FakeStore::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex);
    const auto until = std::chrono::steady_clock::now() + deadline;
    // The condition runs with the mutex held, so it must read the fields directly and not call
    // release() or waitFor().
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

bool runWithoutFileAccessOverride(const std::function<void()>& body) {
    bool dropped = false;
    // Capabilities belong to a thread, and threads it starts inherit them: the rest of the test process keeps its own.
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 spreads the capabilities over two 32-bit words. The two dropped below are
        // numbers 1 and 2, so both bits are cleared in data[0].
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0) return;
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
        if (syscall(SYS_capset, &header, data) != 0) return;
        dropped = true;
        body();
    }).join();
    return dropped;
}

} // namespace ovrin::test
