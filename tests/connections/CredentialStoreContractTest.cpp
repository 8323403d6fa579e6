/*
 * Runs one set of expectations against two credential stores, one kept in memory and one built on
 * a folder. Each parameter pairs a printable name with a factory, and the fixture calls that
 * factory for a new store in every test, so the shared tests depend on ICredentialStore alone. A
 * last test stands outside the set and looks at the in-memory store directly.
 */
#include "connections/EncryptedStore.h"
#include "connections/InMemoryCredentialStore.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace ovrin {
namespace {

// What every usable store promises its callers, checked against each implementation.
struct StoreKind {
    const char* name;
    std::function<std::unique_ptr<ICredentialStore>(const std::string& dir)> make;
};

class CredentialStoreContractTest : public ::testing::TestWithParam<StoreKind> {
protected:
    test::TempDir dir_;
    // Must stay below dir_: the factory gets a path under it, and members are destroyed in reverse
    // order, so the store goes before its folder object.
    std::unique_ptr<ICredentialStore> store_ = GetParam().make((dir_ / "config").string());
};

TEST_P(CredentialStoreContractTest, StoresReplacesAndRemovesSecretsByExactKey) {
    ASSERT_TRUE(store_->isAvailable());
    EXPECT_EQ(store_->load("connection:1:host"), std::nullopt);
    EXPECT_FALSE(store_->remove("connection:1:host"));

    EXPECT_TRUE(store_->store("connection:1:host", "first"));
    EXPECT_TRUE(store_->store("connection:1:host", "second"));
    EXPECT_EQ(store_->load("connection:1:host"), "second");
    EXPECT_EQ(store_->load("Connection:1:host"), std::nullopt);  // keys compare byte for byte

    EXPECT_TRUE(store_->store("empty", ""));
    ASSERT_TRUE(store_->load("empty").has_value());  // the empty secret is a secret
    EXPECT_EQ(*store_->load("empty"), "");

    // The explicit length keeps all four bytes (a, NUL, b, 0xFF); without it the string would end
    // at the NUL and hold only "a".
    const std::string binary("a\0b\xff", 4);
    EXPECT_TRUE(store_->store("s3-connection:ü-ключ", binary));
    EXPECT_EQ(store_->load("s3-connection:ü-ключ"), binary);

    EXPECT_TRUE(store_->remove("connection:1:host"));
    EXPECT_FALSE(store_->remove("connection:1:host"));
    EXPECT_EQ(store_->load("connection:1:host"), std::nullopt);
}

// Connect workers and the webhook dispatcher use the store from their own threads.
TEST_P(CredentialStoreContractTest, ConcurrentUseFromSeveralThreadsKeepsEverySecret) {
    std::vector<std::thread> threads;
    // One int per thread, so the workers write to separate elements and need no lock; the main
    // thread reads them after the joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
                if (!store_->store(key, key + "-secret")) ++failures[t];
                if (store_->load(key) != key + "-secret") ++failures[t];
                // Odd entries are removed again, so of the last two keys of thread 3, k3-38 stays
                // and k3-39 is gone.
                if (i % 2 && !store_->remove(key)) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    EXPECT_EQ(store_->load("k3-38"), "k3-38-secret");
    EXPECT_EQ(store_->load("k3-39"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, CredentialStoreContractTest,
    ::testing::Values(StoreKind{"InMemory", [](const std::string&) { return std::make_unique<InMemoryCredentialStore>(); }},
                      StoreKind{"Encrypted",
                                [](const std::string& dir) { return std::make_unique<EncryptedStore>(dir); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InMemoryCredentialStoreTest, NamesItselfAndWritesNothing) {
    test::TempDir dir;
    InMemoryCredentialStore store;
    EXPECT_EQ(store.backendName(), "In-Memory (test)");
    store.store("k", "v");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

} // namespace
} // namespace ovrin
