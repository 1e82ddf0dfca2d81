// Mode: whether the board has accounts, as this process knows it. Shared by
// every loop (atomic); it only ever moves from kUnknown or kOpen to
// kAccounts, since an account is never deleted.
//  - kUnknown: not yet read (the database could not be reached at start);
//    a request that needs to know asks the database.
//  - kOpen: no account exists; the board serves everyone as it always did,
//    the shared server token included.
//  - kAccounts: every /api/ request but the sign-in routes needs a session
//    or a personal token; the shared server token grants nothing.
#pragma once

#include <atomic>

namespace internal::auth {

class Mode {
 public:
  enum State { kUnknown, kOpen, kAccounts };
  State Get() const { return state_.load(std::memory_order_acquire); }
  bool Accounts() const { return Get() == kAccounts; }
  // Set records what the database said; kAccounts is never undone. Returns
  // true when this call made the board one with accounts.
  bool Set(bool accounts) {
    State was = state_.load();
    const State next = accounts ? kAccounts : kOpen;
    while (was != kAccounts && was != next) {
      if (state_.compare_exchange_weak(was, next)) return next == kAccounts;
    }
    return false;
  }

 private:
  std::atomic<State> state_{kUnknown};
};

}  // namespace internal::auth
