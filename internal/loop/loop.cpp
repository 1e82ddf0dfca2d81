#include "internal/loop/loop.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "internal/logging/logging.hpp"

namespace internal::loop {

namespace {
thread_local boost::asio::io_context* here = nullptr;
thread_local unsigned siblings = 0;
}  // namespace

boost::asio::io_context* Here() { return here; }
unsigned Siblings() { return siblings; }

Loops::Loops(unsigned n) {
  // By default half the processors, rounded up: the server shares its
  // machine with its database, whose backends need the other half (on 15
  // processors 8 loops answered the database reads about 30% faster than
  // 15, and the embedded files no slower).
  if (n == 0) n = std::max(1u, (std::thread::hardware_concurrency() + 1) / 2);
  loops_.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    // Each io_context is run by one thread only. The hint 1 tells Asio's
    // scheduler so: work posted from that thread goes to the thread's own
    // queue and a ready handler wakes no other thread. Its locks stay (only
    // the BOOST_ASIO_CONCURRENCY_HINT_UNSAFE hints would remove them).
    auto ioc = std::make_unique<boost::asio::io_context>(1);
    auto work = boost::asio::make_work_guard(*ioc);
    loops_.push_back(std::make_unique<One>(One{std::move(ioc), std::move(work)}));
  }
}

Loops::~Loops() = default;

// A loop that runs out of ready work keeps polling for this long before
// it sleeps. Under load the next request or the database's answer usually
// arrives within it, and finding it by polling costs far less than being
// woken: a sleeping thread is woken by another processor, and on a virtual
// machine that costs more than the spin. On 15 processors the database
// reads gained about 5% (medians of seven alternating runs), up to a fifth
// while wake-ups were slow; 20 and 200 us gained less than 50. Between polls
// the loop yields its processor: on a busy machine a polling loop that never
// sleeps would otherwise hold it for a whole time slice while a database
// backend or another loop woken there waits (the 99th percentile of the
// database reads doubled, 1.3 to 2.6 ms, without the yield; with it they keep
// the poll's rate and the tail they had without it).
constexpr auto kSpin = std::chrono::microseconds(50);

bool Loops::Spin(boost::asio::io_context& ioc) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  do {
    if (ioc.poll_one() > 0) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until && !stopped_.load(std::memory_order_relaxed));
  return false;
}

boost::asio::io_context& Loops::Next() {
  return *loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->ioc;
}

void Loops::RunOne(boost::asio::io_context& ioc) {
  here = &ioc;
  siblings = size();
  // The thread's log lines leave together once a round of ready work is
  // done, before the loop waits again (see logging::Batch).
  logging::Batch batch;
  constexpr int kRound = 64;
  while (!stopped_.load()) {
    try {
      while (ioc.run_one() > 0) {
        do {
          for (int i = 1; i < kRound && ioc.poll_one() > 0; ++i) {
          }
          logging::Batch::Flush();
        } while (Spin(ioc));
      }
      break;
    } catch (const std::exception& e) {
      logging::StdLog({"http: event loop:", e.what()});
    } catch (...) {
      logging::StdLog({"http: event loop: unknown exception"});
    }
  }
  here = nullptr;
  siblings = 0;
}

void Loops::Run() {
  std::vector<std::thread> threads;
  threads.reserve(loops_.size() - 1);
  for (std::size_t i = 1; i < loops_.size(); ++i) {
    threads.emplace_back([this, i] { RunOne(*loops_[i]->ioc); });
  }
  RunOne(*loops_[0]->ioc);
  for (auto& t : threads) t.join();
}

void Loops::Stop() {
  stopped_.store(true);
  for (auto& one : loops_) one->ioc->stop();
}

}  // namespace internal::loop
