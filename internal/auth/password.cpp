#include "internal/auth/password.hpp"

#include <sodium.h>

#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/auth/secret.hpp"

namespace internal::auth {

namespace net = boost::asio;

const Cost kCost{crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};

// kDummy is the Argon2id hash of a random password nobody knows (thrown
// away when it was made), with the parameters of kCost: checking a password
// against it takes as long as against any stored hash, and never matches.
constexpr const char* kDummy =
    "$argon2id$v=19$m=65536,t=2,p=1$UpZe85tYN+Bpy7nc40LCzA$JVAIYRaDx/q12kzt0ZWLs8X4y/26z6u5ou+MHCnTl8I";

struct PasswordHasher::State {
  State(unsigned threads, std::size_t max) : pool(threads), max_waiting(max) {}
  net::thread_pool pool;
  const std::size_t max_waiting;
  std::atomic<std::size_t> waiting{0};
};

namespace {

using Outcome = error::Result<std::string>;

// OffLoop runs work on the hasher's pool and resumes the awaiting coroutine
// on its own executor with the outcome; "server busy" at once when
// max_waiting calls wait already.
net::awaitable<Outcome> OffLoop(std::shared_ptr<PasswordHasher::State> state, std::function<Outcome()> work) {
  if (state->waiting.fetch_add(1) >= state->max_waiting) {
    state->waiting.fetch_sub(1);
    co_return error::Fail("server busy");
  }
  auto initiate = [state](auto handler, std::function<Outcome()> job) {
    net::post(state->pool, [state, handler = std::move(handler), job = std::move(job)]() mutable {
      Outcome outcome = job();
      state->waiting.fetch_sub(1);
      auto home = net::get_associated_executor(handler);
      net::post(home, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
        std::move(handler)(std::move(outcome));
      });
    });
  };
  co_return co_await net::async_initiate<decltype(net::use_awaitable), void(Outcome)>(std::move(initiate),
                                                                                      net::use_awaitable,
                                                                                      std::move(work));
}

}  // namespace

PasswordHasher::PasswordHasher(unsigned threads, std::size_t max_waiting)
    : state_(std::make_shared<State>(threads == 0 ? 1 : threads, max_waiting)) {
  (void)NewSecret();  // libsodium is set up before the pool's first job
}

PasswordHasher::~PasswordHasher() { state_->pool.join(); }

net::awaitable<error::Result<std::string>> PasswordHasher::Hash(std::string password) {
  auto job = [password = std::move(password)]() mutable -> Outcome {
    char out[crypto_pwhash_STRBYTES];
    const int rc = crypto_pwhash_str(out, password.data(), password.size(), kCost.ops, kCost.memory);
    sodium_memzero(password.data(), password.size());
    if (rc != 0) return error::Fail("password hashing failed: out of memory");
    return std::string(out);
  };
  co_return co_await OffLoop(state_, std::move(job));
}

net::awaitable<error::Result<bool>> PasswordHasher::Verify(std::string hash, std::string password) {
  auto job = [hash = std::move(hash), password = std::move(password)]() mutable -> Outcome {
    const bool real = !hash.empty();
    const bool match = crypto_pwhash_str_verify(real ? hash.c_str() : kDummy, password.data(), password.size()) == 0;
    sodium_memzero(password.data(), password.size());
    return std::string(real && match ? "1" : "0");
  };
  auto outcome = co_await OffLoop(state_, std::move(job));
  if (!outcome) co_return std::unexpected(outcome.error());
  co_return *outcome == "1";
}

}  // namespace internal::auth
