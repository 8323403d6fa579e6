/*
 * Tests a credential store that wraps a factory and calls it on first use. One test counts the
 * factory calls while operations pass through; the other makes the factory throw and expects plain
 * failure values.
 */
#include "connections/LazyCredentialStore.h"

#include "connections/InMemoryCredentialStore.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ovrin {
namespace {

TEST(LazyCredentialStore, OpensAtTheFirstUseOnceAndPassesEveryOperationOn) {
    int opened = 0;
    LazyCredentialStore lazy([&opened] {
        ++opened;
        return std::make_unique<InMemoryCredentialStore>();
    });
    EXPECT_EQ(opened, 0) << "nothing is opened at start-up";
    EXPECT_TRUE(lazy.store("k", "secret"));
    EXPECT_EQ(lazy.load("k"), "secret");
    EXPECT_TRUE(lazy.isAvailable());
    EXPECT_TRUE(lazy.remove("k"));
    EXPECT_EQ(lazy.load("k"), std::nullopt);
    EXPECT_EQ(lazy.backendName(), InMemoryCredentialStore().backendName());
    // Six forwarded calls, among them the load after the remove, shared one opened store.
    EXPECT_EQ(opened, 1);
}

TEST(LazyCredentialStore, AStoreThatCannotBeOpenedIsUnavailableWithoutThrowing) {
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void.
    LazyCredentialStore lazy([]() -> std::unique_ptr<ICredentialStore> {
        throw std::runtime_error("create_directories: Permission denied");
    });
    EXPECT_FALSE(lazy.isAvailable());
    EXPECT_FALSE(lazy.store("k", "v"));
    EXPECT_EQ(lazy.load("k"), std::nullopt);
    EXPECT_FALSE(lazy.remove("k"));
    EXPECT_FALSE(lazy.backendName().empty());
}

} // namespace
} // namespace ovrin
