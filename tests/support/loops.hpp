// TestLoops: the process's event loops (loop::Loops, one io_context per
// thread) run for a test on threads of their own, and a way to start a
// coroutine on one of them from the test's thread and wait for it.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "internal/loop/loop.hpp"

namespace tests::support {

class TestLoops {
 public:
  // TestLoops runs n loops until it goes away; then they stop at once and
  // pending handlers are destroyed with them.
  explicit TestLoops(unsigned n = 1) : loops_(n), runner_([this] { loops_.Run(); }) {}
  ~TestLoops() {
    loops_.Stop();
    runner_.join();
  }
  TestLoops(const TestLoops&) = delete;
  TestLoops& operator=(const TestLoops&) = delete;

  unsigned size() const { return loops_.size(); }
  boost::asio::io_context& at(unsigned i = 0) { return loops_.at(i); }

  // Spawn starts op on loop i (modulo their number). T must be
  // default-constructible.
  template <class T>
  std::future<T> Spawn(boost::asio::awaitable<T> op, unsigned i = 0) {
    return boost::asio::co_spawn(at(i % size()), std::move(op), boost::asio::use_future);
  }

  // Await runs op on loop i and returns its result; a coroutine that has not
  // finished within the limit aborts the test binary (a hang is a bug).
  template <class T>
  T Await(boost::asio::awaitable<T> op, unsigned i = 0, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto done = Spawn(std::move(op), i);
    if (done.wait_for(limit) != std::future_status::ready) {
      std::fprintf(stderr, "TestLoops: operation did not finish in time\n");
      std::abort();
    }
    return done.get();
  }

 private:
  internal::loop::Loops loops_;
  std::thread runner_;
};

}  // namespace tests::support
