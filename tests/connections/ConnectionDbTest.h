#pragma once

#include "connections/ConnectionDb.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace ovrin::test {

// A fresh connections.db in a private folder, reopenable to prove what was written survives.
class ConnectionDbTest : public ::testing::Test {
protected:
    std::filesystem::path path() const { return dir_ / "connections.db"; }
    ConnectionDb& db() { return *db_; }
    void reopen() {
        db_.reset();
        db_ = std::make_unique<ConnectionDb>(path().string());
    }

    TempDir dir_;
    std::unique_ptr<ConnectionDb> db_ = std::make_unique<ConnectionDb>(path().string());
};

} // namespace ovrin::test
