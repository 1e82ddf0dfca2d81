// RestrictionCache: the restricted projects and their members as this
// process last read them (Restrictions), shared by every loop, so that a
// request costs no database round trip to know what it may see.
//
// It is dropped when the database says a project or a membership changed
// (the change notifications of projects and project_members, heard by every
// instance), so that a change of access counts everywhere as soon as it is
// heard. A value read from the database before such a drop is not put
// afterwards (Put is given the generation read before the statement). While
// the change listener is not listening nothing is heard, so the cache is
// off: Current misses, nothing is put, and it is emptied when the listener
// listens again (the same rules as the credential cache, auth/cache.hpp).
// Latest is what was last put, kept through a drop: the event streams judge
// each event by it, since they cannot wait for a read (a fresh read is
// started on every drop).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "internal/visibility/rules.hpp"

namespace internal::visibility {

class RestrictionCache {
 public:
  // Current is the value to answer a request by; null when it must be read.
  std::shared_ptr<const Restrictions> Current() const;
  // Latest is the last value put (an empty one before any).
  std::shared_ptr<const Restrictions> Latest() const;
  std::uint64_t Generation() const { return generation_.load(); }
  // Put keeps r unless something was dropped since generation was read:
  // true when it did (r is then the latest).
  bool Put(std::shared_ptr<const Restrictions> r, std::uint64_t generation);
  void Drop();
  // Off while the change listener is not listening; On empties it first.
  void Off();
  void On();

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Restrictions> current_;
  std::shared_ptr<const Restrictions> latest_ = std::make_shared<const Restrictions>();
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> on_{false};
};

}  // namespace internal::visibility
