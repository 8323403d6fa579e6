#pragma once

#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "connections/InMemoryCredentialStore.h"
#include "sftp/session/SftpSession.h"
#include "sftp/transfer/TransferQueue.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <memory>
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

    std::unique_ptr<SftpSession> session(ICredentialStore* store) {
        return std::make_unique<SftpSession>(connections, settings, store, &queue);
    }
    std::unique_ptr<SftpSession> session() { return session(&credentials); }
};

} // namespace ovrin::test
