/*
 * Keeps checked credentials in sharded maps and guards them against stale values with a generation
 * counter. A caller reads Generation, asks the database, then calls Put with that number; a drop
 * in between raises the counter and Put does nothing. Each shard has its own lock, while the
 * counter and the on switch are atomics shared by them all.
 */
#include "internal/auth/cache.hpp"

namespace internal::auth {

CredentialCache::Shard& CredentialCache::ShardOf(std::string_view digest) const {
  // The digest is hex: its first character spreads the entries evenly.
  const char c = digest.empty() ? '0' : digest.front();
  // Maps '0'..'9' to 0..9 and 'a'..'f' to 10..15, so a digest starting with "c" lands in shard 12.
  // An empty digest goes to shard 0.
  const unsigned n = c >= 'a' ? static_cast<unsigned>(c - 'a' + 10) : static_cast<unsigned>(c - '0');
  return shards_[n % shards_.size()];
}

std::optional<Credential> CredentialCache::Find(std::string_view digest) const {
  if (!on_.load()) return std::nullopt;
  Shard& s = ShardOf(digest);
  std::lock_guard lock(s.mu);
  const auto it = s.entries.find(std::string(digest));
  if (it == s.entries.end()) return std::nullopt;
  return it->second;
}

void CredentialCache::Put(std::string_view digest, const Credential& c, std::uint64_t generation) {
  if (!on_.load()) return;
  Shard& s = ShardOf(digest);
  std::lock_guard lock(s.mu);
  // Compared under the shard's lock: a drop raises the counter before it locks, so this Put either
  // sees the new number or inserts before the sweep, which then removes a matching entry.
  if (generation_.load() != generation) return;
  if (s.entries.size() >= kShardEntries) s.entries.clear();
  s.entries.insert_or_assign(std::string(digest), c);
}

// Changes an entry that is still there and never adds one, so it cannot bring back what was
// dropped.
void CredentialCache::Touched(std::string_view digest, std::chrono::system_clock::time_point ends) {
  Shard& s = ShardOf(digest);
  std::lock_guard lock(s.mu);
  const auto it = s.entries.find(std::string(digest));
  if (it == s.entries.end()) return;
  it->second.written = std::chrono::steady_clock::now();
  it->second.ends = ends;
}

template <class Match>
void CredentialCache::DropIf(Match match) {
  generation_.fetch_add(1);
  for (Shard& s : shards_) {
    std::lock_guard lock(s.mu);
    std::erase_if(s.entries, [&match](const auto& kv) { return match(kv.second.principal); });
  }
}

void CredentialCache::DropAccount(std::uint32_t account) {
  DropIf([account](const account::Principal& p) { return p.account == account; });
}

void CredentialCache::DropSession(std::uint64_t row) {
  // The kind is compared too, because a session and a token may have the same row number.
  DropIf([row](const account::Principal& p) {
    return p.via == account::Principal::Via::kSession && p.credential == row;
  });
}

void CredentialCache::DropToken(std::uint64_t row) {
  DropIf([row](const account::Principal& p) {
    return p.via == account::Principal::Via::kToken && p.credential == row;
  });
}

void CredentialCache::DropDigest(std::string_view digest) {
  generation_.fetch_add(1);
  Shard& s = ShardOf(digest);
  std::lock_guard lock(s.mu);
  s.entries.erase(std::string(digest));
}

void CredentialCache::Off() {
  // The switch goes off before the sweep, so no later Put can refill a shard already emptied.
  on_.store(false);
  DropIf([](const account::Principal&) { return true; });
}

void CredentialCache::On() {
  DropIf([](const account::Principal&) { return true; });
  on_.store(true);
}

}  // namespace internal::auth
