// CredentialCache: what this process remembers of the sessions and tokens
// it has checked, so that a request does not cost a database round trip:
// digest of the secret -> the principal, when it ends, and when its last use
// was written. Shared by every loop: 16 shards, each under its own lock.
//
// Entries are dropped when the database says their rows changed (the change
// notifications of accounts, sessions and api_tokens, heard by every
// instance), so that a sign-out, a deactivation or a revoked token ends
// everywhere as soon as that is heard. A value read from the database before
// such a drop is not put afterwards (Put is given the generation read before
// the statement). While the listener is not listening nothing is heard, so
// the cache is off: every lookup misses, nothing is put, and what was kept is
// dropped when it listens again. A full shard is emptied (at most
// kShardEntries each), so the cache cannot grow without bound.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/account/account.hpp"

namespace internal::auth {

struct Credential {
  account::Principal principal;
  std::chrono::system_clock::time_point ends;     // the session's or token's end
  std::chrono::steady_clock::time_point written;  // its last use, as last written
};

class CredentialCache {
 public:
  static constexpr std::size_t kShardEntries = 8192;

  std::optional<Credential> Find(std::string_view digest) const;
  // Generation is read before the database is asked; Put stores only when
  // nothing was dropped since.
  std::uint64_t Generation() const { return generation_.load(); }
  void Put(std::string_view digest, const Credential& c, std::uint64_t generation);
  // Touched notes that the entry's last use was written now.
  void Touched(std::string_view digest, std::chrono::system_clock::time_point ends);

  // What a change notification drops.
  void DropAccount(std::uint32_t account);
  void DropSession(std::uint64_t row);
  void DropToken(std::uint64_t row);
  void DropDigest(std::string_view digest);

  // Off while the change listener is not listening; On empties it first.
  void Off();
  void On();

 private:
  template <class Match>
  void DropIf(Match match);
  struct Shard {
    mutable std::mutex mu;
    std::unordered_map<std::string, Credential> entries;
  };
  Shard& ShardOf(std::string_view digest) const;

  mutable std::array<Shard, 16> shards_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> on_{false};
};

}  // namespace internal::auth
