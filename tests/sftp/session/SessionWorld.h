#pragma once

#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "connections/InMemoryCredentialStore.h"
#include "sftp/remotefs/RemoteFsWorker.h"
#include "sftp/session/SftpSession.h"
#include "sftp/transfer/TransferQueue.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ovrin::test {

// What an SFTP session lives among: a fresh configuration folder (temp folders land under it), HOME inside it
// (known_hosts too), the connections database, an in-memory credential store, settings and a transfer queue.
struct SessionWorld {
    static std::string makeHome(const TempDir& dir) {
        std::filesystem::create_directories(dir.path() / "home" / ".ssh");
        return (dir.path() / "home").string();
    }

    TempDir dir{"ovrin-sftp-session"};
    ScopedEnv home{"HOME", makeHome(dir)};
    ScopedEnv config{"OVRIN_CONFIG_DIR", (dir.path() / "config").string()};
    ConnectionDb connections{(dir.path() / "connections.db").string()};
    InMemoryCredentialStore credentials;
    SettingsManager settings{(dir.path() / "settings.json").string(), nullptr};
    TransferQueue queue{2};

    // The test's sessions are gone: the threads their connections ran on end without waiting on a server.
    ~SessionWorld() { EXPECT_TRUE(remotefs::waitForWorkerThreads(10000)); }

    std::unique_ptr<SftpSession> session(ICredentialStore* store) {
        return std::make_unique<SftpSession>(connections, settings, store, &queue);
    }
    std::unique_ptr<SftpSession> session() { return session(&credentials); }
};

// Starts `start`, which hands its outcome to the callback it is given, and pumps the session as the pane's update
// does until the outcome is in.
template <class T>
std::optional<T> pumpUntilDone(SftpSession& session, const std::function<void(std::function<void(T)>)>& start) {
    std::optional<T> outcome;
    start([&outcome](T value) { outcome.emplace(std::move(value)); });
    const bool arrived = waitUntil([&] {
        session.pump();
        return outcome.has_value();
    });
    EXPECT_TRUE(arrived) << "the session's work never reported";
    return outcome;
}

inline SftpSession::ConnectStatus connectNow(SftpSession& session, int profileId, const std::string& password) {
    const auto status = pumpUntilDone<SftpSession::ConnectStatus>(
        session, [&](auto done) { session.connect(profileId, password, done); });
    return status.value_or(SftpSession::ConnectStatus::Failed);
}

// The local copy's path, or the sentence of its failure.
inline remotefs::Result<std::string> copyNow(SftpSession& session, const std::string& remotePath,
                                             const std::string& name) {
    auto result = pumpUntilDone<remotefs::Result<std::string>>(
        session, [&](auto done) { session.copyToTemp(remotePath, name, done); });
    return result ? std::move(*result) : remotefs::Result<std::string>(remotefs::remoteErrorUnexpected());
}

} // namespace ovrin::test
