/*
 * Tests the record format, the gate that keeps long writes apart and the batching of lines. The
 * gate tests call the enter and leave methods from many threads and detect overlap by counters,
 * and one more sends mixed lines through Write into a pipe and looks for torn ones. The batch test
 * stays on one thread, because a batch belongs to the thread that opened it, and counts the lines
 * reaching two pipes after each step.
 */
#include "internal/logging/logging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace internal::logging {
namespace {

TEST(Logger, RecordMembersAndEscapes) {
  struct Case {
    const char* msg;
    std::vector<Attr> attrs;
    const char* want;  // after the time member
  };
  const Case cases[] = {
      {"start server", {{"addr", "localhost:3000"}},
       R"(,"level":"INFO","msg":"start server","addr":"localhost:3000"})"},
      {"Error starting http server", {BadKey("listen tcp: address in use")},
       R"(,"level":"INFO","msg":"Error starting http server","!BADKEY":"listen tcp: address in use"})"},
      {"quote \" backslash \\ lf \n cr \r tab \t", {},
       R"(,"level":"INFO","msg":"quote \" backslash \\ lf \n cr \r tab \t"})"},
      {"ctl \x01 \x1f del \x7f", {}, R"(,"level":"INFO","msg":"ctl \u0001 \u001f del )" "\x7f" R"("})"},
      {"html <a> & kept", {}, R"(,"level":"INFO","msg":"html <a> & kept"})"},
      {"\xF0\x9F\x9A\x80 handle GET /", {}, R"(,"level":"INFO","msg":")" "\xF0\x9F\x9A\x80" R"( handle GET /"})"},
      {"sep \xE2\x80\xA8 \xE2\x80\xA9", {}, R"(,"level":"INFO","msg":"sep \u2028 \u2029"})"},
      {"bad \xff \xC0\xAF \xED\xA0\x80 \xE2\x82", {},
       R"(,"level":"INFO","msg":"bad \ufffd \ufffd\ufffd \ufffd\ufffd\ufffd \ufffd\ufffd"})"},
  };
  for (const Case& c : cases) {
    std::string got;
    // An initializer_list can't be built from a vector whose size is known only at run time, so
    // each size needs a call of its own. The default branch passes the first attribute alone; a
    // case with two would need another branch.
    switch (c.attrs.size()) {
      case 0: got = Logger::FormatRecord("T", "INFO", c.msg, {}); break;
      default: got = Logger::FormatRecord("T", "INFO", c.msg, {c.attrs[0]});
    }
    EXPECT_EQ(got, std::string(R"({"time":"T")") + c.want);
  }
}

TEST(Logger, WritesOneLineWithLocalTime) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    // No Batch is open on this thread, so the record is in the pipe by the time Error returns and
    // a single read gets it.
    Logger logger(fds[1]);
    logger.Error("boom", {BadKey("x\ny")});
  }
  close(fds[1]);
  char buf[512];
  const ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  ASSERT_GT(n, 0);
  const std::string line(buf, static_cast<std::size_t>(n));
  const std::regex want(
      R"re(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)","level":"ERROR","msg":"boom","!BADKEY":"x\\ny"\}
)re");
  EXPECT_TRUE(std::regex_match(line, want)) << line;
}

// Long writes exclude one another, and every waiter is woken in turn.
TEST(WriteGate, LongWritesExcludeEachOtherAndWakeEveryWaiter) {
  struct Case {
    int threads;
    int rounds;
    int hold;  // steps of work inside the gate: long holds make the others sleep
  };
  const Case cases[] = {{2, 200000, 0}, {16, 20000, 0}, {16, 2000, 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threads);
    WriteGate gate;
    long counter = 0;  // plain: only the gate keeps the increments whole
    volatile long sink = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < c.rounds; ++i) {
          gate.EnterLong();
          // Reading, working and storing are separate steps, so a second thread inside the gate
          // would store an outdated count and the total would fall short of, say, 16 * 2000 =
          // 32000.
          const long seen = counter;
          for (int k = 0; k < c.hold; ++k) sink = sink + k;
          counter = seen + 1;
          gate.LeaveLong();
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, static_cast<long>(c.threads) * c.rounds);
  }
}

// Short writes overlap one another, a long one overlaps nothing, and every
// writer gets through however the two kinds mix.
TEST(WriteGate, LetsShortWritesOverlapAndALongOneRunAlone) {
  struct Case {
    int threads;
    int rounds;
    int long_every;  // a thread's every n-th write is long (0: never)
  };
  const Case cases[] = {{16, 20000, 0}, {16, 5000, 50}, {4, 5000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.long_every);
    WriteGate gate;
    std::atomic<int> shorts{0}, longs{0}, most_shorts{0};
    std::atomic<bool> overlapped{false};
    long long_count = 0;  // plain: a long writer is alone
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < c.rounds; ++i) {
          // Testing long_every first avoids a remainder by zero. Adding t staggers the threads: at
          // 50, thread 0 goes long at i = 0 and thread 1 at i = 49.
          if (c.long_every && (i + t) % c.long_every == 0) {
            gate.EnterLong();
            if (shorts.load() != 0 || longs.fetch_add(1) != 0) overlapped = true;
            ++long_count;
            longs.fetch_sub(1);
            gate.LeaveLong();
          } else {
            gate.EnterShort();
            const int now = shorts.fetch_add(1) + 1;
            if (longs.load() != 0) overlapped = true;
            int seen = most_shorts.load();
            // Raises the shared maximum; a failed exchange reloads seen, so the loop ends once
            // another thread has stored a value at least as large.
            while (now > seen && !most_shorts.compare_exchange_weak(seen, now)) {
            }
            shorts.fetch_sub(1);
            gate.LeaveShort();
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(overlapped.load());
    if (c.long_every) {
      EXPECT_GT(long_count, 0);
    } else {
      EXPECT_GT(most_shorts.load(), 1);  // they did run side by side
    }
  }
}

TEST(WriteGate, WritesLinesLongerThanAPipeTakesWholeWhileShortOnesFlow) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  WriteGate gate;
  const std::string long_line = std::string(3 * PIPE_BUF, 'L') + "\n";
  const std::string short_line = std::string(100, 's') + "\n";
  std::string got;
  // With a PIPE_BUF of 4096 the writers send about 3 MB in all, so the pipe must be drained while
  // they run or they would block for good.
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) gate.Write(fds[1], (i + t) % 10 == 0 ? long_line : short_line);
    });
  }
  // The order matters: the reader sees end of file only once the writing end is closed, and that
  // must wait for the last writer.
  for (auto& w : writers) w.join();
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  std::size_t lines = 0, longs = 0;
  for (std::size_t at = 0; at < got.size();) {
    const std::size_t end = got.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string_view line(got.data() + at, end + 1 - at);
    ASSERT_TRUE(line == long_line || line == short_line) << "a torn line at byte " << at;
    longs += line == long_line;
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, 8u * 300u);
  // In 300 consecutive values of i + t each thread meets a multiple of ten exactly 30 times,
  // whatever its t.
  EXPECT_EQ(longs, 8u * 30u);
}

// Pipe is a pipe whose reading end takes what has been written so far.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    // Without O_NONBLOCK the last read in Taken would wait, since the writing end stays open.
    if (pipe(fds) == 0) fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);  // room for every line below
  }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  // Taken is how many lines arrived since the last call.
  int Taken() {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    return static_cast<int>(std::count(got.begin(), got.end(), '\n'));
  }
};

TEST(Batch, KeepsShortLinesForOneDescriptorUntilFlushOrTheEnd) {
  Pipe a, b;
  Logger la(a.fds[1]), lb(b.fds[1]);
  // A record adds its other members around the message, so two halves don't fit in one batch and a
  // whole one exceeds PIPE_BUF by itself.
  const std::string half(PIPE_BUF / 2, 'h'), whole(PIPE_BUF, 'w');
  struct Step {
    const char* what;
    std::function<void()> act;
    int a, b;  // lines that arrived on each since the step before
  };
  std::optional<Batch> batch;
  // The steps build on each other. The kept "four" and the first half fit together, the second
  // half pushes both out and stays, and the overlong line then sends that half ahead of itself,
  // hence 0, 2 and 2 arrivals.
  const Step steps[] = {
      {"no batch: at once", [&] { la.Info("one"); }, 1, 0},
      {"kept", [&] { batch.emplace(); la.Info("one"); la.Info("two"); }, 0, 0},
      {"another descriptor writes the kept ones first", [&] { lb.Info("three"); }, 2, 0},
      {"flush", [] { Batch::Flush(); }, 0, 1},
      {"a nested batch ends without a flush", [&] { Batch inner; la.Info("four"); }, 0, 0},
      {"kept while the batch holds at most what a pipe keeps whole", [&] { la.Info(half); }, 0, 0},
      {"a line that would overflow the batch writes it first", [&] { la.Info(half); }, 2, 0},
      {"a line longer than a pipe keeps whole goes at once, after the kept one", [&] { la.Info(whole); }, 2, 0},
      {"the end of the batch flushes", [&] { lb.Info("five"); batch.reset(); }, 0, 1},
      {"and lines go at once again", [&] { lb.Info("six"); }, 0, 1},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(a.Taken(), s.a) << s.what;
    EXPECT_EQ(b.Taken(), s.b) << s.what;
  }
}

}  // namespace
}  // namespace internal::logging
