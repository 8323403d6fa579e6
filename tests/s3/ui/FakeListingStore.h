#pragma once

#include "sftp/remotefs/RemoteFs.h"

#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ovrin::test {

// Folders of a pretend object store that the pane's worker lists through FakeListingFs, shared between the test
// (which fills it, holds pages back and reads what was asked) and the worker's threads.
class FakeListingStore {
public:
    struct Request {
        std::string location;
        std::string token;
    };

    // `count` objects named "k00000", "k00001", ... at `location`.
    void fill(const std::string& location, int count, const std::string& namePrefix = "k") {
        std::lock_guard lock(mutex_);
        auto& folder = folders_[location];
        for (int i = 0; i < count; ++i) {
            remotefs::RemoteEntry e;
            char name[32];
            std::snprintf(name, sizeof name, "%s%05d", namePrefix.c_str(), i);
            e.name = name;
            e.size = 10;
            folder.push_back(std::move(e));
        }
    }
    void addFolder(const std::string& location, const std::string& name) {
        std::lock_guard lock(mutex_);
        remotefs::RemoteEntry e;
        e.name = name;
        e.isDirectory = true;
        folders_[location].push_back(std::move(e));
    }
    void failWith(const std::string& location, remotefs::RemoteError error) {
        std::lock_guard lock(mutex_);
        failures_[location] = std::move(error);
    }
    void succeed(const std::string& location) {
        std::lock_guard lock(mutex_);
        failures_.erase(location);
    }
    void setPageSize(size_t n) {
        std::lock_guard lock(mutex_);
        pageSize_ = n;
    }
    // Listings of `location` wait until release().
    void hold(const std::string& location) {
        std::lock_guard lock(mutex_);
        held_ = location;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_.reset();
        }
        changed_.notify_all();
    }
    // Requests that reached the store (a held one counts once it arrived).
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

    remotefs::Result<remotefs::ListPage> list(const std::string& location, const std::string& token) {
        std::unique_lock lock(mutex_);
        requests_.push_back({location, token});
        ++waiting_;
        changed_.wait(lock, [&] { return !held_ || *held_ != location; });
        --waiting_;
        if (auto f = failures_.find(location); f != failures_.end()) return f->second;
        const auto& folder = folders_[location];
        const size_t start = token.empty() ? 0 : std::stoul(token);
        remotefs::ListPage page;
        for (size_t i = start; i < folder.size() && i < start + pageSize_; ++i) page.entries.push_back(folder[i]);
        const size_t next = start + page.entries.size();
        page.hasMore = next < folder.size();
        if (page.hasMore) page.continuationToken = std::to_string(next);
        return page;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::vector<remotefs::RemoteEntry>> folders_;
    std::map<std::string, remotefs::RemoteError> failures_;
    std::optional<std::string> held_;
    size_t pageSize_ = 1000;
    size_t waiting_ = 0;
    std::vector<Request> requests_;
};

// The file system the pane's worker gets: listings come from the store, everything else is unsupported.
class FakeListingFs final : public remotefs::IRemoteFs {
public:
    explicit FakeListingFs(std::shared_ptr<FakeListingStore> store) : store_(std::move(store)) {}
    remotefs::Capabilities capabilities() override { return {}; }
    remotefs::Result<remotefs::ListPage> list(const std::string& path, const std::string& token,
                                              const std::atomic<bool>*) override {
        return store_->list(path, token);
    }
    remotefs::Result<remotefs::RemoteEntry> stat(const std::string&, const std::atomic<bool>*) override {
        return unsupported();
    }
    remotefs::Result<std::string> read(const std::string&, uint64_t, const std::atomic<bool>*) override {
        return unsupported();
    }
    remotefs::Result<bool> remove(const std::string&, const std::atomic<bool>*) override { return unsupported(); }
    remotefs::Result<bool> rename(const std::string&, const std::string&, const std::atomic<bool>*) override {
        return unsupported();
    }
    remotefs::Result<bool> makeDirectory(const std::string&, const std::atomic<bool>*) override {
        return unsupported();
    }

private:
    static remotefs::RemoteError unsupported() { return {remotefs::Unsupported, "Not in the fake store", {}}; }
    std::shared_ptr<FakeListingStore> store_;
};

} // namespace ovrin::test
