// The process's event loop: one io_context per thread, each run by exactly
// one thread, so that a socket, a database connection and the coroutines
// that use them stay on one thread and hand nothing to another.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace internal::loop {

class Loops {
 public:
  // Loops makes n io_contexts (0: one per two hardware threads, rounded
  // up). None runs until Run.
  explicit Loops(unsigned n = 0);
  ~Loops();
  Loops(const Loops&) = delete;
  Loops& operator=(const Loops&) = delete;

  unsigned size() const { return static_cast<unsigned>(loops_.size()); }
  // at is the i-th io_context; at(0) is run by the thread that calls Run.
  boost::asio::io_context& at(unsigned i) { return *loops_[i]->ioc; }
  // Next returns the io_contexts in turn, for spreading new work. Safe
  // from any thread.
  boost::asio::io_context& Next();

  // Run runs every io_context on a thread of its own, the calling thread
  // running at(0), until Stop. An exception escaping a handler is written
  // to the plain log and that loop goes on. Each thread writes its log lines
  // in batches (see logging::Batch), flushed whenever it runs out of ready
  // work and at least every 64 handlers. A loop that runs out of ready work
  // polls for new work for a few tens of microseconds before it sleeps,
  // yielding its processor to any other ready thread between polls.
  // Returns once every thread ended.
  void Run();
  // Stop makes Run return; pending handlers are left unrun. Safe from any
  // thread, also before Run (which then returns at once).
  void Stop();

 private:
  struct One {
    std::unique_ptr<boost::asio::io_context> ioc;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  };
  void RunOne(boost::asio::io_context& ioc);
  // Spin polls ioc, yielding between polls, until it runs a handler (true)
  // or kSpin passes.
  bool Spin(boost::asio::io_context& ioc);

  std::vector<std::unique_ptr<One>> loops_;
  std::atomic<unsigned> next_{0};
  std::atomic<bool> stopped_{false};
};

// Here is the io_context that the calling thread runs as one of a Loops,
// or nullptr on any other thread.
boost::asio::io_context* Here();
// Siblings is the number of io_contexts in the Loops whose one the calling
// thread runs, or 0 on any other thread.
unsigned Siblings();

}  // namespace internal::loop
