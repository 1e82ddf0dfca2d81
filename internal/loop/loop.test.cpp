/*
 * Runs real Loops with posted handlers and checks thread binding, rotation, stopping, survival of
 * exceptions and the flushing of log lines. Run blocks until Stop, so where loops do work either a
 * handler calls Stop or Run sits on a second thread while the test stops it from outside.
 */
#include "internal/loop/loop.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "internal/logging/logging.hpp"

namespace internal::loop {
namespace {

TEST(Loops, EachLoopRunsOnAThreadOfItsOwnThatSeesItAsHere) {
  Loops loops(3);
  ASSERT_EQ(loops.size(), 3u);
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::atomic<int> right{0}, done{0};
  for (unsigned i = 0; i < loops.size(); ++i) {
    boost::asio::post(loops.at(i), [&, i] {
      if (Here() == &loops.at(i) && Siblings() == 3) ++right;
      {
        std::lock_guard lock(mu);
        threads.insert(std::this_thread::get_id());
      }
      // Stop leaves pending handlers unrun, so only the last of the three may call it.
      if (++done == 3) loops.Stop();
    });
  }
  const auto caller = std::this_thread::get_id();
  loops.Run();
  EXPECT_EQ(right.load(), 3);
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_TRUE(threads.contains(caller));  // at(0) runs on the caller
  EXPECT_EQ(Here(), nullptr);
  EXPECT_EQ(Siblings(), 0u);
}

TEST(Loops, NextTakesEveryLoopInTurn) {
  Loops loops(3);
  std::set<boost::asio::io_context*> seen;
  for (int i = 0; i < 3; ++i) seen.insert(&loops.Next());
  EXPECT_EQ(seen.size(), 3u);
  // The counter goes 0, 1, 2, 3, and 3 % 3 leads back to the first loop.
  EXPECT_EQ(&loops.Next(), &loops.at(0));
}

TEST(Loops, StopBeforeRunMakesRunReturnAtOnce) {
  Loops loops(2);
  loops.Stop();
  loops.Run();
  SUCCEED();
}

TEST(Loops, IdleLoopsKeepRunningAndAHandlerThatThrowsLeavesTheLoopGoing) {
  Loops loops(2);
  std::atomic<bool> after{false};
  // Both handlers go to the same loop, which takes them in the order posted, so the second runs
  // only if the loop outlived the exception.
  boost::asio::post(loops.at(1), [] { throw std::runtime_error("boom"); });
  boost::asio::post(loops.at(1), [&] {
    after = true;
    loops.Stop();
  });
  std::thread runner([&] { loops.Run(); });
  runner.join();
  EXPECT_TRUE(after.load());
}

// A line logged on a loop leaves without anything else happening there: the
// loop writes what it keeps once it runs out of ready work.
TEST(Loops, WriteTheirLogLinesOnceTheyRunOutOfWork) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  logging::Logger logger(fds[1]);
  Loops loops(1);
  boost::asio::post(loops.at(0), [&] { logger.Info("from the loop"); });
  std::thread runner([&] { loops.Run(); });
  pollfd readable{fds[0], POLLIN, 0};
  // The line has to arrive before Stop is called: the end of the loop's batch would flush it too
  // and hide a loop that holds lines while idle.
  const bool arrived = poll(&readable, 1, 5000) == 1;
  char buf[256];
  const ssize_t n = arrived ? read(fds[0], buf, sizeof buf) : -1;
  loops.Stop();
  runner.join();
  close(fds[0]);
  close(fds[1]);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buf, static_cast<std::size_t>(n)).find("from the loop"), std::string::npos);
}

}  // namespace
}  // namespace internal::loop
