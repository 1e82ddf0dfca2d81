// PasswordHasher: Argon2id (libsodium's crypto_pwhash_str) off the loops.
//
// Hashing costs tens of milliseconds of one processor and kCost.memory of
// memory on purpose, so it never runs on a loop thread: each call is posted
// to a small thread pool of the hasher's own, and the coroutine that asked
// resumes on its own executor (its loop) with the outcome. At most
// `threads` hashes run at once (so at most threads x kCost.memory is
// taken); at most `max_waiting` calls wait for a thread, and one beyond that
// fails at once with "server busy" (a flood of sign-ins must not queue
// without end).
//
// Verify with an empty hash (an unknown address, an account whose
// invitation is not yet accepted) checks the password against a fixed dummy
// hash made with the same cost, so that it takes as long as a real check and
// always answers false. Nothing is hashed before the first call: an idle
// process holds no hashing memory. Passwords are never kept beyond the call, never
// written anywhere; the hash strings carry their own parameters, so a
// change of kCost keeps old hashes verifiable.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "internal/error/error.hpp"

namespace internal::auth {

// Cost is Argon2id's work per hash: passes over the memory and its size.
struct Cost {
  unsigned long long ops;
  std::size_t memory;
};
// libsodium's "interactive" level: 2 passes over 64 MiB.
extern const Cost kCost;

class PasswordHasher {
 public:
  explicit PasswordHasher(unsigned threads = 2, std::size_t max_waiting = 32);
  ~PasswordHasher();
  PasswordHasher(const PasswordHasher&) = delete;
  PasswordHasher& operator=(const PasswordHasher&) = delete;

  // Hash gives the Argon2id string of password ("$argon2id$v=19$m=...").
  boost::asio::awaitable<error::Result<std::string>> Hash(std::string password);
  // Verify reports whether password matches hash (see above for an empty one).
  boost::asio::awaitable<error::Result<bool>> Verify(std::string hash, std::string password);

  struct State;  // the pool and its count, shared with the jobs under way

 private:
  std::shared_ptr<State> state_;
};

}  // namespace internal::auth
