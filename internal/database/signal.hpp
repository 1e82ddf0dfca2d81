// Waking one suspended coroutine: Parked keeps its resumption for whoever
// owns both sides (no locking of its own); Signal adds what a wake-up from
// another thread needs.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace internal::database {

// Parked holds the completion handler of one suspended coroutine and keeps
// that coroutine's executor running until Resume. Park and Resume must not
// race: the caller orders them (one thread, or a lock, or a post between).
class Parked {
 public:
  template <class Handler>
  void Park(Handler handler) {
    boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler);
    work_.emplace(boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked));
    handler_.emplace(std::move(handler));
  }

  bool parked() const { return handler_.has_value(); }

  // Resume queues the coroutine on its own executor; it never runs inside
  // Resume. Requires parked().
  void Resume() {
    auto handler = std::move(*handler_);
    auto work = std::move(*work_);
    handler_.reset();
    work_.reset();
    boost::asio::defer(work, std::move(handler));
  }

 private:
  std::optional<boost::asio::any_completion_handler<void()>> handler_;
  std::optional<boost::asio::any_io_executor> work_;
};

// Signal lets any thread wake the one coroutine that waits on it. Set before
// Wait makes the next Wait complete at once; several Sets before a Wait count
// as one. The waiter always resumes on its own executor, never inside Set.
class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Wait completes once Set has been called since the last Wait completed.
  boost::asio::awaitable<void> Wait() {
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [this](auto handler) { Park(std::move(handler)); }, boost::asio::use_awaitable);
  }

  // Set wakes the waiter, or the next one to wait. Safe from any thread.
  void Set() {
    std::unique_lock lock(mu_);
    if (!waiter_.parked()) {
      set_ = true;
      return;
    }
    Parked waiter = std::move(waiter_);
    waiter_ = Parked();
    lock.unlock();
    waiter.Resume();
  }

 private:
  template <class Handler>
  void Park(Handler handler) {
    std::unique_lock lock(mu_);
    if (set_) {
      set_ = false;
      lock.unlock();
      boost::asio::post(boost::asio::get_associated_executor(handler), std::move(handler));
      return;
    }
    waiter_.Park(std::move(handler));
  }

  std::mutex mu_;
  bool set_ = false;
  Parked waiter_;
};

}  // namespace internal::database
