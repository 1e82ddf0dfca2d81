/*
 * Tests the credential cache through its public calls, with real digests as keys. The cases cover
 * the on and off switch, the refusal of values read before a drop, what each kind of drop removes,
 * and the size bound. A new cache starts off, so the tests call On before they expect a hit.
 */
#include "internal/auth/cache.hpp"

#include <gtest/gtest.h>

#include <string>

#include "internal/auth/secret.hpp"

namespace internal::auth {
namespace {

using account::Principal;

// The end time stays at the clock's epoch. Entries are still found, because Find does not look at
// the end; that is left to its caller.
Credential Of(std::uint32_t account, Principal::Via via, std::uint64_t row) {
  Credential c;
  c.principal.account = account;
  c.principal.via = via;
  c.principal.credential = row;
  return c;
}

TEST(CredentialCache, KeepsWhatIsPutWhileOnAndNothingDroppedMeanwhile) {
  CredentialCache cache;
  const std::string d = Digest("session");
  cache.Put(d, Of(1, Principal::Via::kSession, 7), cache.Generation());
  EXPECT_FALSE(cache.Find(d)) << "off until the listener listens";
  cache.On();
  cache.Put(d, Of(1, Principal::Via::kSession, 7), cache.Generation());
  ASSERT_TRUE(cache.Find(d));
  EXPECT_EQ(cache.Find(d)->principal.credential, 7u);
  // A value read before a drop is not kept.
  const std::uint64_t before = cache.Generation();
  // No entry belongs to account 99, yet the drop still raises the generation, and that alone makes
  // the next Put do nothing.
  cache.DropAccount(99);
  cache.Put(Digest("other"), Of(2, Principal::Via::kSession, 8), before);
  EXPECT_FALSE(cache.Find(Digest("other")));
  cache.Off();
  EXPECT_FALSE(cache.Find(d));
}

TEST(CredentialCache, DropsByAccountSessionTokenAndDigest) {
  struct Case {
    const char* name;
    void (*drop)(CredentialCache&);
    bool session_kept, token_kept, other_kept;
  };
  // The session and the token share account 1 and row 7 on purpose: dropping session 7 must leave
  // token 7, while dropping account 1 takes both.
  const Case cases[] = {
      {"account 1", [](CredentialCache& c) { c.DropAccount(1); }, false, false, true},
      {"session 7", [](CredentialCache& c) { c.DropSession(7); }, false, true, true},
      {"token 7", [](CredentialCache& c) { c.DropToken(7); }, true, false, true},
      {"session 8", [](CredentialCache& c) { c.DropSession(8); }, true, true, false},
      {"the token's digest", [](CredentialCache& c) { c.DropDigest(Digest("token")); }, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh cache for each case keeps one drop from affecting the next.
    CredentialCache cache;
    cache.On();
    cache.Put(Digest("session"), Of(1, Principal::Via::kSession, 7), cache.Generation());
    cache.Put(Digest("token"), Of(1, Principal::Via::kToken, 7), cache.Generation());
    cache.Put(Digest("other"), Of(2, Principal::Via::kSession, 8), cache.Generation());
    c.drop(cache);
    EXPECT_EQ(cache.Find(Digest("session")).has_value(), c.session_kept);
    EXPECT_EQ(cache.Find(Digest("token")).has_value(), c.token_kept);
    EXPECT_EQ(cache.Find(Digest("other")).has_value(), c.other_kept);
  }
}

TEST(CredentialCache, AFullShardIsEmptied) {
  CredentialCache cache;
  cache.On();
  // This puts 131172 distinct keys where 16 shards hold at most 131072, so at least one shard must
  // fill up and be cleared, however the digests spread.
  for (std::size_t i = 0; i < 16 * CredentialCache::kShardEntries + 100; ++i) {
    cache.Put(Digest(std::to_string(i)), Of(1, Principal::Via::kSession, i), cache.Generation());
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < 16 * CredentialCache::kShardEntries + 100; ++i) kept += cache.Find(Digest(std::to_string(i))) ? 1 : 0;
  EXPECT_LE(kept, 16 * CredentialCache::kShardEntries);
  // Clearing happens just before an insert, so the entry put last is always still there.
  EXPECT_GT(kept, 0u);
}

}  // namespace
}  // namespace internal::auth
