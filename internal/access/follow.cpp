#include "internal/access/follow.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "internal/access/service.hpp"

namespace internal::access {

namespace net = boost::asio;
using SystemClock = std::chrono::system_clock;
using SteadyClock = std::chrono::steady_clock;

namespace {

// kRetry: a look-up that failed is made again after this long.
constexpr auto kRetry = std::chrono::seconds(1);
// kLongest: a credential that ends later than this is looked up again after
// this long anyway.
constexpr auto kLongest = std::chrono::hours(24);
// kPast: a credential is looked up this long after its end, which then finds
// it ended.
constexpr auto kPast = std::chrono::milliseconds(10);

std::vector<std::uint32_t> SortedHidden(const visibility::Sight& sight) {
  std::vector<std::uint32_t> hidden = sight.Hidden();
  std::sort(hidden.begin(), hidden.end());
  return hidden;
}

// Looking runs one follower's look-ups until none is asked. (A free
// function: g++ 12 miscompiles co_await in capturing lambdas and in loop
// conditions.)
net::awaitable<void> Looking(std::weak_ptr<Follower> self, std::shared_ptr<Service> service,
                             account::Principal::Via via, std::string digest) {
  for (;;) {
    auto found = co_await service->Lookup(via, digest);
    const std::shared_ptr<Follower> f = self.lock();
    if (!f) co_return;
    if (found) {
      f->Looked(false, *found);
    } else {
      f->Looked(true, std::nullopt);
    }
    if (!f->Again()) co_return;
  }
}

}  // namespace

Follower::Follower(net::io_context& ioc, std::shared_ptr<Service> service, account::Principal who,
                   std::string digest)
    : ioc_(ioc),
      service_(std::move(service)),
      who_(who),
      digest_(std::move(digest)),
      sight_(service_->Latest(), who_),
      hidden_(SortedHidden(sight_)),
      wake_(ioc) {}

Follower::~Follower() {
  if (started_) service_->followers().Remove(ioc_, this);
}

std::shared_ptr<Follower> Follow(net::io_context& ioc, std::shared_ptr<Service> service, account::Principal who,
                                 std::string digest) {
  return std::make_shared<Follower>(ioc, std::move(service), who, std::move(digest));
}

void Follower::Start(Hooks hooks) {
  hooks_ = std::move(hooks);
  started_ = true;
  // Joined first, then read: a change is either heard by this follower or
  // already in what it reads.
  service_->followers().Add(ioc_, this);
  Resight();
  Check();
}

void Follower::Check() {
  if (ended_) return;
  if (checking_) {
    again_ = true;
    return;
  }
  checking_ = true;
  again_ = false;
  net::co_spawn(ioc_, Looking(weak_from_this(), service_, who_.via, digest_), net::detached);
}

bool Follower::Again() {
  if (ended_ || !again_) {
    checking_ = false;
    return false;
  }
  again_ = false;
  return true;
}

void Follower::Looked(bool failed, const std::optional<auth::Credential>& found) {
  if (ended_) return;
  if (failed) {
    Wake(kRetry);
    return;
  }
  if (!found) {
    ended_ = true;
    wake_.cancel();
    if (hooks_.end) hooks_.end();
    return;
  }
  who_ = found->principal;
  Resight();
  if (found->ends == SystemClock::time_point::max()) {
    wake_.cancel();
    return;
  }
  const auto left = std::chrono::duration_cast<SteadyClock::duration>(found->ends - SystemClock::now()) + kPast;
  Wake(std::min<SteadyClock::duration>(left, kLongest));
}

void Follower::Wake(SteadyClock::duration after) {
  wake_.expires_after(after);
  wake_.async_wait([self = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (const auto f = self.lock()) f->Check();
  });
}

void Follower::Resight() {
  if (ended_) return;
  visibility::Sight next(service_->Latest(), who_);
  std::vector<std::uint32_t> hidden = SortedHidden(next);
  sight_ = std::move(next);
  if (hidden == hidden_) return;
  hidden_ = std::move(hidden);
  if (started_ && hooks_.reset) hooks_.reset();
}

void Followers::Add(net::io_context& ioc, Follower* f) {
  // Under the lock, so that Each either posts to this loop or ran before.
  std::lock_guard lock(mu_);
  auto& room = rooms_[&ioc];
  if (!room) {
    room = std::make_shared<Room>();
    room->ioc = &ioc;
  }
  room->list.push_back(f);
  room->count.fetch_add(1);
}

void Followers::Remove(net::io_context& ioc, Follower* f) {
  std::lock_guard lock(mu_);
  const auto it = rooms_.find(&ioc);
  if (it == rooms_.end()) return;
  auto& list = it->second->list;
  const auto at = std::find(list.begin(), list.end(), f);
  if (at == list.end()) return;
  *at = list.back();
  list.pop_back();
  it->second->count.fetch_sub(1);
}

void Followers::Each(std::function<void(Follower&)> visit) {
  std::lock_guard lock(mu_);
  for (auto& [ioc, room] : rooms_) {
    if (room->count.load() == 0) continue;
    net::post(*ioc, [room = room, visit] {
      // By index: a visit may start a look-up, never add or remove.
      for (std::size_t i = 0; i < room->list.size(); ++i) visit(*room->list[i]);
    });
  }
}

}  // namespace internal::access
