// The service's own state: the mode, the change notifications, and who is
// asking (Identify, with the credential cache).
#include "internal/access/service.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/auth/secret.hpp"

namespace internal::access {

namespace net = boost::asio;
using SystemClock = std::chrono::system_clock;
using SteadyClock = std::chrono::steady_clock;
using error::Result;

namespace {

// kTouchEvery is how often the last use of one credential is written, at
// most, by one process.
constexpr auto kTouchEvery = std::chrono::minutes(1);

// kSharedTokenWarning: once accounts exist, the shared token opens nothing.
constexpr std::string_view kSharedTokenWarning =
    "server.token is set but the board has accounts: the shared token no longer grants access; sign in, or use a "
    "personal API token";

// Zero stands for no end and becomes the latest time point, which the comparisons with now treat
// as never reached. Other values are seconds since the system clock's epoch.
SystemClock::time_point FromSeconds(std::uint64_t s) {
  if (s == 0) return SystemClock::time_point::max();
  return SystemClock::time_point(std::chrono::seconds(static_cast<std::int64_t>(s)));
}

// WriteLastUse writes a credential's last use; its outcome does not matter
// (a failed write is made again a minute later).
net::awaitable<void> WriteLastUse(std::shared_ptr<repository::credential::Repository> store, database::Context ctx,
                                  Principal who, std::string digest, auth::CredentialCache* cache) {
  // Touching a session gives back its end, which is put into the cache so that the cached entry
  // does not run out at the old time. A token's touch changes nothing in the cache.
  if (who.via == Principal::Via::kSession) {
    auto ends = co_await store->TouchSession(ctx, who.credential);
    if (ends) cache->Touched(digest, FromSeconds(*ends));
  } else {
    co_await store->TouchToken(ctx, who.credential);
  }
}

// Wait pauses the coroutine on its executor.
net::awaitable<void> Wait(std::chrono::milliseconds d) {
  net::steady_timer timer(co_await net::this_coro::executor, d);
  // as_tuple hands the timer's error back as a value, so a cancelled wait resumes the coroutine
  // instead of throwing into it.
  co_await timer.async_wait(net::as_tuple(net::use_awaitable));
}

// (co_await stays out of loop conditions: g++ 12 miscompiles it there.)
net::awaitable<void> KeepLearning(Service* service) {
  for (;;) {
    const auth::Mode::State mode = co_await service->Learn();
    // Only kAccounts ends the loop. A board without accounts and a database that did not answer
    // are both asked about again after a second.
    if (mode == auth::Mode::kAccounts) co_return;
    co_await Wait(std::chrono::seconds(1));
  }
}

}  // namespace

// Starts from 400 and lets later tests override earlier ones, so a known message decides over the
// timeout: a timed-out error whose text is "issue not found" gives 404, not 503. The stores'
// messages are compared as exact text, so rewording one without changing this function turns its
// status back into 400.
Refusal Failed(const error::Error& e) {
  namespace store = repository::account;
  Refusal r{400, e.message, 0, e.timed_out};
  if (e.timed_out) r.status = 503;
  if (e.message == store::kNotFound || e.message == repository::credential::kTokenNotFound ||
      e.message == "issue not found")
    r.status = 404;
  if (e.message == store::kExists || e.message == store::kLastAdmin || e.message == store::kEmailTaken)
    r.status = 409;
  if (e.message == "server busy") r.status = 503;
  return r;
}

Service::Service(database::Context ctx, Stores stores, logging::Logger& logger, bool shared_token,
                 std::shared_ptr<auth::PasswordHasher> hasher)
    : ctx_(ctx), stores_(std::move(stores)), logger_(logger), shared_token_(shared_token), hasher_(std::move(hasher)) {}

void Service::Accounts() {
  // The warning depends on what Set returns as well as on the shared token, so the two must stay
  // in this order: without a shared token, Set still has to run.
  if (mode_->Set(true) && shared_token_) logger_.Warn(kSharedTokenWarning);
}

net::awaitable<auth::Mode::State> Service::Learn() {
  // Once the board has accounts the store is not asked again. In the other states, including a
  // board known to have none, each call runs the query.
  if (mode_->Get() == auth::Mode::kAccounts) co_return auth::Mode::kAccounts;
  auto any = co_await stores_.accounts->Any(ctx_);
  // When the query fails the mode is left as it was, and the caller gets that earlier state
  // instead of an error.
  if (any) {
    if (*any) {
      Accounts();
    } else {
      mode_->Set(false);
    }
  }
  co_return mode_->Get();
}

void Service::Watch(net::io_context& ioc) {
  // Set before the coroutine is spawned; from here on Reread has a loop for its background reads,
  // while before this it only drops the cache.
  rereads_ = &ioc;
  net::co_spawn(ioc, KeepLearning(this), net::detached);
}

void Service::Heard(const events::Change& c) {
  // Copied because the visits are posted to other loops and may run after c is gone.
  const std::uint64_t id = c.id;
  if (c.table == "accounts") {
    if (c.op == "insert") Accounts();
    // The cache is dropped before the followers are told, since their Check goes through Lookup,
    // which would otherwise be answered by the old entry. The branches for sessions and tokens
    // keep the same order.
    cache_.DropAccount(static_cast<std::uint32_t>(id));
    followers_.Each([id](Follower& f) {
      if (f.who().account == id) f.Check();
    });
  } else if (c.table == "sessions" && c.op != "insert") {
    cache_.DropSession(id);
    followers_.Each([id](Follower& f) {
      if (f.who().via == Principal::Via::kSession && f.who().credential == id) f.Check();
    });
  } else if (c.table == "api_tokens" && c.op != "insert") {
    cache_.DropToken(id);
    followers_.Each([id](Follower& f) {
      if (f.who().via == Principal::Via::kToken && f.who().credential == id) f.Check();
    });
  } else if (c.table == "projects" || c.table == "project_members") {
    Reread();
  }
}

void Service::Listening() {
  cache_.On();
  restrictions_.On();
  Reread();
  // Changes made while nothing was heard: every stream's credential again.
  followers_.Each([](Follower& f) { f.Check(); });
}

void Service::Lost() {
  // With the listener gone no notification would drop an outdated entry, so both caches are turned
  // off until Listening.
  cache_.Off();
  restrictions_.Off();
}

net::awaitable<Outcome<std::optional<auth::Credential>>> Service::Lookup(Principal::Via via, std::string digest) {
  const SystemClock::time_point now = SystemClock::now();
  std::optional<auth::Credential> known = cache_.Find(digest);
  // An entry whose end has come is dropped and the store is asked, as it may hold a later end,
  // such as one written by another process's touch.
  if (known && known->ends <= now) {
    cache_.DropDigest(digest);
    known.reset();
  }
  if (known) co_return known;
  // Read before the store is asked and given to Put, so the cache can tell whether something was
  // dropped while the query ran.
  const std::uint64_t generation = cache_.Generation();
  // (No conditional operator around co_await or its temporaries: g++ 12
  // destroys such temporaries twice.)
  Result<std::optional<repository::credential::Found>> found;
  if (via == Principal::Via::kToken) {
    found = co_await stores_.credentials->FindToken(ctx_, digest);
  } else {
    found = co_await stores_.credentials->Session(ctx_, digest);
  }
  if (!found) co_return std::unexpected(Failed(found.error()));
  // No such credential is a successful look-up with an empty value; only a store failure becomes a
  // Refusal. Nothing is cached for it.
  if (!*found) co_return std::optional<auth::Credential>();
  const auto& f = **found;
  // The time of the last use as read: a session's end less its life.
  const auto last = f.last_used == 0 ? SystemClock::time_point() : FromSeconds(f.last_used);
  // The stored time is on the system clock, but Identify measures on the steady one, so the age is
  // carried over. A last use 90 seconds ago gives a written time 90 seconds back, which is past
  // kTouchEvery, and Identify writes at once; one 20 seconds ago leaves 40 seconds to go. A
  // last_used of 0 counts from the epoch and so is overdue.
  const auto age = std::chrono::duration_cast<SteadyClock::duration>(now - last);
  auth::Credential c{f.principal, FromSeconds(f.ends), SteadyClock::now() - age};
  // The end is checked on the store's answer too, so an ended credential is neither cached nor
  // returned.
  if (c.ends <= now) co_return std::optional<auth::Credential>();
  cache_.Put(digest, c, generation);
  co_return std::optional<auth::Credential>(c);
}

net::awaitable<Outcome<std::optional<Principal>>> Service::Identify(Secret secret) {
  // From here on only the digest is used; it is the key for both the cache and the store.
  const std::string digest = auth::Digest(secret.text);
  auto looked = co_await Lookup(secret.via, digest);
  if (!looked) co_return std::unexpected(std::move(looked.error()));
  if (!*looked) co_return std::optional<Principal>();
  const auth::Credential known = **looked;
  if (SteadyClock::now() - known.written >= kTouchEvery) {
    // The entry is touched before the write is spawned, with its end unchanged, so requests that
    // come while the write runs do not each start another. WriteLastUse later puts in a session's
    // new end.
    cache_.Touched(digest, known.ends);
    net::co_spawn(co_await net::this_coro::executor,
                  WriteLastUse(stores_.credentials, ctx_, known.principal, digest, &cache_), net::detached);
  }
  co_return std::optional<Principal>(known.principal);
}

}  // namespace internal::access
