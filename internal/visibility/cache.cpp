/*
 * Swaps whole snapshots under one mutex, while the generation counter tells Put whether its value
 * was read before a drop.
 */
#include "internal/visibility/cache.hpp"

namespace internal::visibility {

std::shared_ptr<const Restrictions> RestrictionCache::Current() const {
  if (!on_.load()) return nullptr;
  std::lock_guard lock(mu_);
  return current_;
}

std::shared_ptr<const Restrictions> RestrictionCache::Latest() const {
  std::lock_guard lock(mu_);
  return latest_;
}

bool RestrictionCache::Put(std::shared_ptr<const Restrictions> r, std::uint64_t generation) {
  std::lock_guard lock(mu_);
  // Checked under the lock that Drop also takes, so no drop falls between check and store.
  if (generation_.load() != generation) return false;
  latest_ = r;
  // While off, only latest_ changes.
  if (on_.load()) current_ = std::move(r);
  return true;
}

void RestrictionCache::Drop() {
  std::lock_guard lock(mu_);
  generation_.fetch_add(1);
  current_.reset();
}

void RestrictionCache::Off() {
  on_.store(false);
  Drop();
}

void RestrictionCache::On() {
  // Dropping also refuses reads begun while off.
  Drop();
  on_.store(true);
}

}  // namespace internal::visibility
