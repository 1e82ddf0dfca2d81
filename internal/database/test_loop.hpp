// TestLoop: an io_context run by a few threads for the database tests, and
// a way to wait for one coroutine from the test's own thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace internal::database {

class TestLoop {
 public:
  explicit TestLoop(int threads = 1) : work_(boost::asio::make_work_guard(ioc_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  // Stops the loop at once; pending handlers are destroyed with it.
  ~TestLoop() {
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }
  TestLoop(const TestLoop&) = delete;
  TestLoop& operator=(const TestLoop&) = delete;

  boost::asio::io_context& ioc() { return ioc_; }

  // Await runs op on the loop and returns its result; a coroutine that has
  // not finished within the limit aborts the test binary (a hang is a bug).
  // T must be default-constructible.
  template <class T>
  T Await(boost::asio::awaitable<T> op, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto done = boost::asio::co_spawn(ioc_, std::move(op), boost::asio::use_future);
    if (done.wait_for(limit) != std::future_status::ready) {
      std::fprintf(stderr, "TestLoop: operation did not finish in time\n");
      std::abort();
    }
    return done.get();
  }

 private:
  boost::asio::io_context ioc_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace internal::database
