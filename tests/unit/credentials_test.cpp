#include <gtest/gtest.h>

#include "profiles/credentials.h"
#include "profiles/memory_secret_backend.h"

namespace tabulo {
namespace {

constexpr const char* kCurrent = "dev.tabulo.app";
constexpr const char* kVok = "dev.vok.app";
constexpr const char* kTessel = "dev.tessel.app";

class CredentialsTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemorySecretBackend> store = std::make_shared<MemorySecretBackend>();
  ScopedSecretBackend scope{store};
};

TEST_F(CredentialsTest, LegacySecretsMoveOnFirstRead) {
  // Only under the older legacy service: returned, moved, and the next read is a single store read.
  store->put(kTessel, "a", "old");
  EXPECT_EQ(keychain_get("a"), "old");
  EXPECT_EQ(store->peek(kCurrent, "a"), "old");
  EXPECT_EQ(store->peek(kTessel, "a"), std::nullopt);
  store->reset_counters();
  EXPECT_EQ(keychain_get("a"), "old");
  EXPECT_EQ(store->reads(), 1);

  // Under both legacy services: the newer one wins, the other is not touched.
  store->put(kVok, "b", "vok");
  store->put(kTessel, "b", "tessel");
  EXPECT_EQ(keychain_get("b"), "vok");
  EXPECT_EQ(store->peek(kCurrent, "b"), "vok");
  EXPECT_EQ(store->peek(kVok, "b"), std::nullopt);
  EXPECT_EQ(store->peek(kTessel, "b"), "tessel");

  // Current and legacy: the current one, and the legacy entry is never read.
  store->put(kCurrent, "c", "now");
  store->put(kVok, "c", "then");
  store->reset_counters();
  EXPECT_EQ(keychain_get("c"), "now");
  EXPECT_EQ(store->reads(), 1);
  EXPECT_EQ(store->peek(kVok, "c"), "then");

  // Nothing anywhere: three reads, no secret.
  store->reset_counters();
  EXPECT_EQ(keychain_get("none"), std::nullopt);
  EXPECT_EQ(store->reads(), 3);
}

TEST_F(CredentialsTest, AFailedMoveStillReturnsTheSecretAndKeepsTheLegacyEntry) {
  store->put(kVok, "a", "old");
  store->fail_writes("store is locked");
  EXPECT_EQ(keychain_get("a"), "old");
  EXPECT_EQ(store->peek(kVok, "a"), "old");
  EXPECT_EQ(store->peek(kCurrent, "a"), std::nullopt);
}

TEST_F(CredentialsTest, AnEmptyLegacySecretIsPresentOnceThenGone) {
  store->put(kVok, "a", "");
  EXPECT_EQ(keychain_get("a"), std::optional<std::string>(""));
  EXPECT_EQ(store->peek(kCurrent, "a"), std::nullopt);
  EXPECT_EQ(store->peek(kVok, "a"), std::nullopt);
  EXPECT_EQ(keychain_get("a"), std::nullopt);
}

TEST_F(CredentialsTest, AFailedReadOfTheCurrentServiceFallsBackToLegacy) {
  store->put(kTessel, "a", "old");
  store->fail_reads("no such object", kCurrent);
  EXPECT_EQ(keychain_get("a"), "old");
}

TEST_F(CredentialsTest, SetStoresReplacesAndDeletesOnEmpty) {
  EXPECT_TRUE(keychain_set("a", "one").ok());
  EXPECT_TRUE(keychain_set("a", "two").ok());
  EXPECT_EQ(keychain_get("a"), "two");
  EXPECT_TRUE(keychain_set("a", "").ok());
  EXPECT_EQ(keychain_get("a"), std::nullopt);
  EXPECT_TRUE(keychain_set("never", "").ok());
  keychain_delete("never");  // silent
  EXPECT_TRUE(store->entries().empty());
}

TEST_F(CredentialsTest, FailuresCarryTheStoresTextAndNeverTheSecret) {
  store->fail_writes("Cannot create an item in a locked collection");
  auto st = keychain_set("a", "hunter2");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "could not save password to keychain: Cannot create an item in a locked collection");

  // A pair the store refuses: its own text without the prefix, and reads do not even try the legacy services.
  auto refused = std::make_shared<MemorySecretBackend>();
  ScopedSecretBackend inner(refused);
  refused->put(kVok, "a", "old");
  refused->refuse_accounts("invalid account");
  auto st2 = keychain_set("a", "x");
  ASSERT_FALSE(st2.ok());
  EXPECT_EQ(st2.error(), "invalid account");
  EXPECT_EQ(keychain_get("a"), std::nullopt);
  EXPECT_EQ(refused->reads(), 0);
}

}  // namespace
}  // namespace tabulo
