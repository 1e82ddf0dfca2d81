// Follower: the reader of one open event stream on a board with accounts,
// kept true to its credential and to what it may see. Followers: the
// followers of one process, by loop, which the access service tells of
// every change that may concern them.
//
// Contracts:
//  - A stream opened with a session or a token is followed (Follow, then
//    Start once its stream exists). Start looks the credential up once, so
//    that a change heard between the request's check and the stream's start
//    still counts.
//  - When the change notifications (from any instance) say the reader's
//    account, session or token changed, when the credential's end comes,
//    and when the change listener listens again (changes made meanwhile were
//    not heard), the credential is looked up again (Service::Lookup; the
//    notification dropped it from the cache, so the store answers). One
//    that ended ends the stream (Hooks::end: its output goes out, then the
//    server closes it); one that holds gives the reader again, whose role
//    may have changed. A look-up that fails (the database) is made again a
//    second later; the stream goes on meanwhile. Look-ups of one follower
//    run one at a time, with one more when a change came during one.
//  - The reader's sight (visibility/rules.hpp), by which the stream judges
//    every event it sends, is made again whenever the restrictions are read
//    anew (a project or a membership changed, on any instance) and after
//    each look-up. It counts as changed when the projects hidden from the
//    reader (Sight::Hidden, sorted) differ from those it had: one pass over
//    the restricted projects per stream, nothing stored per event. A stream
//    whose sight changed gets one reset (Hooks::reset) and is judged by the
//    new sight from then on; one whose sight did not change gets nothing.
// A follower lives on the loop of its stream: it is made, told of changes,
// and destroyed there, and only that loop's thread touches it. The hooks
// must not destroy it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/account/account.hpp"
#include "internal/auth/cache.hpp"
#include "internal/visibility/rules.hpp"

namespace internal::access {

class Service;

class Follower final : public std::enable_shared_from_this<Follower> {
 public:
  struct Hooks {
    std::function<void()> end;    // the credential ended
    std::function<void()> reset;  // the sight changed
  };

  // digest: of the secret that proved who (auth::Digest); the secret itself
  // is not kept.
  Follower(boost::asio::io_context& ioc, std::shared_ptr<Service> service, account::Principal who,
           std::string digest);
  ~Follower();
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // Start joins the followers of the process (see above).
  void Start(Hooks hooks);
  // Sight is what the stream may send now.
  const visibility::Sight& sight() const { return sight_; }
  const account::Principal& who() const { return who_; }

  // Check looks the credential up again; Resight makes the sight again from
  // the restrictions last read.
  void Check();
  void Resight();

  // For the look-ups (follow.cpp): Looked takes the outcome of one, failed
  // (the database did not answer) or the credential or none; Again tells
  // whether another was asked meanwhile.
  void Looked(bool failed, const std::optional<auth::Credential>& found);
  bool Again();

 private:
  void Wake(std::chrono::steady_clock::duration after);

  boost::asio::io_context& ioc_;
  std::shared_ptr<Service> service_;
  account::Principal who_;
  std::string digest_;
  visibility::Sight sight_;
  std::vector<std::uint32_t> hidden_;  // sight_.Hidden(), sorted
  Hooks hooks_;
  boost::asio::steady_timer wake_;
  bool started_ = false, ended_ = false, checking_ = false, again_ = false;
};

// Follow makes the follower of a stream of who on ioc (the calling loop),
// with the sight of the restrictions last read.
std::shared_ptr<Follower> Follow(boost::asio::io_context& ioc, std::shared_ptr<Service> service,
                                 account::Principal who, std::string digest);

class Followers {
 public:
  // Add and Remove run on the follower's loop.
  void Add(boost::asio::io_context& ioc, Follower* f);
  void Remove(boost::asio::io_context& ioc, Follower* f);
  // Each calls visit on every follower, on its loop: one post per loop that
  // has followers. Any thread.
  void Each(std::function<void(Follower&)> visit);

 private:
  // The followers of one loop; its list is touched only on that loop.
  struct Room {
    boost::asio::io_context* ioc = nullptr;
    std::vector<Follower*> list;
    std::atomic<std::size_t> count{0};
  };
  std::mutex mu_;
  std::unordered_map<boost::asio::io_context*, std::shared_ptr<Room>> rooms_;
};

}  // namespace internal::access
