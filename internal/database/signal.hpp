// Signal: an auto-reset wake-up between threads for one waiting coroutine.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace internal::database {

// Signal lets any thread wake the one coroutine that waits on it. Set before
// Wait makes the next Wait complete at once; several Sets before a Wait count
// as one. The waiter always resumes on its own executor, never inside Set,
// and keeps that executor's context running while it waits.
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
    if (!handler_) {
      set_ = true;
      return;
    }
    auto handler = std::move(*handler_);
    auto work = std::move(*work_);
    handler_.reset();
    work_.reset();
    lock.unlock();
    boost::asio::defer(work, std::move(handler));
  }

 private:
  template <class Handler>
  void Park(Handler handler) {
    boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler);
    std::unique_lock lock(mu_);
    if (set_) {
      set_ = false;
      lock.unlock();
      boost::asio::post(ex, std::move(handler));
      return;
    }
    work_.emplace(boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked));
    handler_.emplace(std::move(handler));
  }

  std::mutex mu_;
  bool set_ = false;
  std::optional<boost::asio::any_completion_handler<void()>> handler_;
  std::optional<boost::asio::any_io_executor> work_;
};

}  // namespace internal::database
