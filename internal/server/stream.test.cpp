/*
 * Runs Stream over real loopback TCP connections: the accepted end is wrapped in a Stream and
 * driven by a coroutine on the test's thread, while the other end is a plain blocking socket used
 * from a helper thread. One test plays a table of deadline changes, a pause and one operation,
 * then checks both the result and the time taken; the other sends lists of buffers and compares
 * the bytes that arrive. In both, the coroutine's completion handler stops the io_context, run_for
 * bounds a hang, and the helper thread is joined before anything is checked.
 */
#include "internal/server/stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>

namespace internal::server {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tcp = net::ip::tcp;

// A step the stream's owner takes; the peer may send bytes at some time.
struct Case {
  std::string name;
  std::chrono::milliseconds first_deadline;     // set before anything
  std::optional<std::chrono::milliseconds> moved;  // then moved to this
  std::chrono::milliseconds idle;               // time spent between operations
  std::optional<std::chrono::milliseconds> renewed;  // deadline set after the idle time
  std::optional<std::chrono::milliseconds> peer_sends;  // when the peer writes "x"
  bool write;                                   // the operation: write, else read
  bool want_ok;
  // Both bounds count from just before the coroutine is spawned, so idle time is included: the
  // write after a 250ms pause must end between 240ms and 400ms. Lower bounds lie 10ms under the
  // nominal moment.
  std::chrono::milliseconds done_after;         // the operation ends within these
  std::chrono::milliseconds done_before;
};

// Accepted connects peer to a new listener on the loopback address and
// returns the accepted end.
Stream::Socket Accepted(net::io_context& ioc, tcp::socket& peer) {
  // Port 0 has the system pick a free port, which local_endpoint then reports.
  tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  // One thread can connect and then accept, because the system completes the handshake for a
  // listening socket before accept is called.
  peer.connect(acceptor.local_endpoint());
  // Passing the io_context's own executor gives the socket the concrete executor type that
  // Stream::Socket names.
  return acceptor.accept(ioc.get_executor());
}

net::awaitable<void> Pause(std::chrono::milliseconds d) {
  net::steady_timer t(co_await net::this_coro::executor, d);
  co_await t.async_wait(net::use_awaitable);
}

// Steps holds references and a pointer across its waits, so the case, the stream and ec must
// outlive it.
net::awaitable<void> Steps(const Case& c, Stream& s, boost::system::error_code* ec) {
  s.ExpiresAfter(c.first_deadline);
  if (c.moved) s.ExpiresAfter(*c.moved);
  if (c.idle.count() > 0) co_await Pause(c.idle);
  // In the renewal case the 100ms deadline runs out during the 250ms pause with no operation
  // waiting; the new one must still let the read get its byte at 400ms.
  if (c.renewed) s.ExpiresAfter(*c.renewed);
  if (c.write) {
    static const std::string kText = "hello";
    const net::const_buffer b(kText.data(), kText.size());
    *ec = co_await s.Write(std::span(&b, 1));
  } else {
    // buf lives in the coroutine's frame and so stays valid while the read is suspended.
    char buf[16];
    std::size_t got = 0;
    *ec = co_await s.ReadSome(net::buffer(buf), &got);
  }
}

TEST(Stream, DeadlineBoundsTheOperationUnderWay) {
  const std::vector<Case> cases = {
      {"read past its deadline", 150ms, {}, 0ms, {}, {}, false, false, 140ms, 1000ms},
      {"deadline moved earlier", 10s, 150ms, 0ms, {}, {}, false, false, 140ms, 1000ms},
      {"deadline moved later", 100ms, 400ms, 0ms, {}, {}, false, false, 390ms, 1000ms},
      {"read that gets bytes in time", 1000ms, {}, 0ms, {}, 100ms, false, true, 90ms, 900ms},
      {"write begun after its deadline", 100ms, {}, 250ms, {}, {}, true, false, 240ms, 400ms},
      {"deadline passed between operations, then renewed", 100ms, {}, 250ms, 2000ms, 400ms, false, true, 390ms,
       1500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::io_context ioc;
    tcp::socket peer(ioc);
    Stream stream(Accepted(ioc, peer));
    std::thread sender;
    if (c.peer_sends) {
      sender = std::thread([&peer, d = *c.peer_sends] {
        std::this_thread::sleep_for(d);
        boost::system::error_code ignored;
        net::write(peer, net::buffer("x", 1), ignored);
      });
    }
    boost::system::error_code ec;
    const auto start = Clock::now();
    // If the coroutine doesn't end within run_for, done stays equal to start and the lower bound,
    // above zero in every case, fails.
    auto done = start;
    net::co_spawn(ioc, Steps(c, stream, &ec), [&done, &ioc](std::exception_ptr e) {
      done = Clock::now();
      // Without the stop, a timer still waiting for a later deadline could keep run_for going
      // after the operation has ended.
      ioc.stop();
      if (e) std::rethrow_exception(e);
    });
    ioc.run_for(3s);
    // The sender uses peer by reference, so it has to end before this iteration's sockets are
    // destroyed.
    if (sender.joinable()) sender.join();
    EXPECT_GE(done - start, c.done_after);
    EXPECT_LT(done - start, c.done_before);
    if (c.want_ok) {
      EXPECT_FALSE(ec) << ec.message();
    } else {
      EXPECT_EQ(ec, boost::beast::error::timeout) << ec.message();
    }
  }
}

// Taking the vector by value keeps the buffer list in the coroutine's frame, where the span given
// to Write can refer to it throughout; the bytes themselves stay with the caller.
net::awaitable<void> WriteAll(Stream* s, std::vector<net::const_buffer> buffers, boost::system::error_code* ec) {
  s->ExpiresAfter(5s);
  *ec = co_await s->Write(buffers);
}

// Write sends every buffer in order, however many there are, also when the
// socket fills and the rest waits for the peer to read; empty ones are
// skipped.
TEST(Stream, WriteSendsEveryBuffer) {
  struct WriteCase {
    std::string name;
    std::size_t buffers;  // of size bytes each, after one empty buffer
    std::size_t size;
  };
  // Eight and nine lie on either side of the count that Write takes without allocating. The last
  // case is 40 * 256 KiB = 10 MiB, meant to make the write wait for the reader.
  const std::vector<WriteCase> cases = {
      {"none", 0, 0},      {"one", 1, 5},        {"eight", 8, 3},
      {"nine", 9, 3},      {"a hundred", 100, 7}, {"more than the socket holds", 40, 256 * 1024},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    net::io_context ioc;
    tcp::socket peer(ioc);
    Stream stream(Accepted(ioc, peer));
    // The one initial element is an empty string, which becomes the leading empty buffer.
    std::vector<std::string> texts(1);
    // Neighbouring buffers get different letters, so swapped or repeated ones show in the
    // comparison.
    for (std::size_t k = 0; k < c.buffers; ++k) texts.emplace_back(c.size, static_cast<char>('a' + k % 26));
    std::string want;
    std::vector<net::const_buffer> buffers;
    // The buffers point into the strings, so texts must not grow or change from here on.
    for (const std::string& t : texts) {
      want += t;
      buffers.push_back(net::buffer(t));
    }
    std::string got;
    std::thread reader([&peer, &got, size = want.size()] {
      std::vector<char> buf(64 * 1024);
      boost::system::error_code ec;
      while (got.size() < size && !ec) got.append(buf.data(), peer.read_some(net::buffer(buf), ec));
    });
    boost::system::error_code ec;
    net::co_spawn(ioc, WriteAll(&stream, buffers, &ec), [&ioc](std::exception_ptr e) {
      ioc.stop();
      if (e) std::rethrow_exception(e);
    });
    ioc.run_for(5s);
    // Closing before the join lets the reader finish when the write fell short: its blocking
    // read_some then ends with an error instead of waiting for the remaining bytes.
    stream.Close();
    reader.join();
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(got.size(), want.size());
    // A plain truth check keeps a mismatch from printing both texts, up to 10 MiB each.
    EXPECT_TRUE(got == want);
  }
}

}  // namespace
}  // namespace internal::server
