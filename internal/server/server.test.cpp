/*
 * Tests the server from outside: each test starts it on a loopback port and exchanges raw bytes
 * over plain sockets, so framing, timeouts and closing are seen exactly as a client sees them.
 * Conn sends requests and splits the received bytes into replies, keeping what is left over for
 * the next one. The server runs on a background thread, and the test routes report back through
 * the atomics in seen. ServerTest shares one set of options among most tests, while Serving takes
 * options of its own for the limits. Several checks rest on elapsed time, with slack around the
 * configured timeouts.
 */
#include "internal/server/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "tests/support/loopback.hpp"
#include "web/embed/tree.hpp"

namespace internal::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Short enough to wait out in a test, yet well above the 200 ms for which tests watch that a
// connection stays open.
constexpr auto kReadTimeout = 1000ms;
constexpr auto kWriteTimeout = 1000ms;

// TempFile is an unnamed temporary file for a Logger or for standard error.
class TempFile {
 public:
  TempFile() : f_(std::tmpfile()) {}
  ~TempFile() { std::fclose(f_); }
  int fd() const { return fileno(f_); }
  // lseek to the end yields the size, and pread reads from the start without moving the offset, so
  // a writer on the same descriptor goes on appending. A failed read gives an empty text.
  std::string Text() const {
    std::string out(static_cast<std::size_t>(::lseek(fd(), 0, SEEK_END)), '\0');
    if (::pread(fd(), out.data(), out.size(), 0) < 0) out.clear();
    return out;
  }

 private:
  std::FILE* f_;
};

// What the test routes saw.
struct Seen {
  std::atomic<int> echoes{0};  // calls of Echo
  std::atomic<bool> slow_done{false};
  std::atomic<bool> held{false};     // Hold is waiting
  std::atomic<bool> release{false};  // lets Hold answer
};
// Global because the handlers are plain functions, and atomic because they run on the loop
// threads. It outlives each test, so a test resets the fields it relies on before sending.
Seen seen;

// Sends back exactly the bytes the handler was given, so a test can compare the body after
// decoding; the counter shows whether the handler ran at all.
boost::asio::awaitable<void> Echo(request::Request& req, response::ResponseWriter& w) {
  ++seen.echoes;
  w.SetHeader("Content-Type", "application/octet-stream");
  w.Write(std::string(req.body));
  co_return;
}

// Answers without touching the body, to show that the connection stays in step even then.
boost::asio::awaitable<void> Ignore(request::Request&, response::ResponseWriter& w) {
  w.Write("ignored");
  co_return;
}

// A reply far larger than the 65,536 bytes that Conn takes in one read, so it has to be put
// together from many.
boost::asio::awaitable<void> Big(request::Request&, response::ResponseWriter& w) {
  w.Write(std::string(1'000'000, 'b'));
  co_return;
}

// The co_return is never reached, but it makes the function a coroutine, so the exception is
// raised when the handler is awaited and not when it is called.
boost::asio::awaitable<void> Throw(request::Request&, response::ResponseWriter&) {
  throw std::runtime_error("boom");
  co_return;
}

// The duration comes first so that std::bind_front can fix it and leave a handler of the usual two
// parameters. The wait suspends the coroutine and leaves the loop free for other connections.
boost::asio::awaitable<void> Sleep(std::chrono::milliseconds d, request::Request&, response::ResponseWriter& w) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
  seen.slow_done = true;
  w.Write("slept");
}

// Hold answers "held" once the test sets seen.release (or after 10 s),
// waiting on its loop's timer meanwhile.
boost::asio::awaitable<void> Hold(request::Request&, response::ResponseWriter& w) {
  // Raised before the first wait and lowered before the reply is written, so a test that reads
  // true knows that no answer has been made yet.
  seen.held = true;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (int i = 0; i < 2000 && !seen.release; ++i) {
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  seen.held = false;
  w.Write("held");
}

// Conn is a raw client connection to the server under test.
class Conn {
 public:
  // connected_ is computed from fd_, which works because fd_ is declared before it.
  explicit Conn(int port) : fd_(tests::support::Connect(port)), connected_(fd_ >= 0) {}
  ~Conn() { close(fd_); }
  bool connected() const { return connected_; }

  // Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed
  // connection into an error instead of a signal that would end the test process; the error is
  // dropped, as the server may close midway and the test then judges by what it reads.
  void Send(std::string_view s) {
    while (!s.empty()) {
      const ssize_t n = send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // ok is set only after the whole head and body have arrived. When the body is cut short, the
  // status line and headers are filled in but ok stays false and body stays empty.
  struct Reply {
    std::string status_line;
    std::map<std::string, std::string> headers;
    std::string head;  // the header lines as received
    std::string body;
    bool ok = false;
  };

  // ReadReply reads one reply: its head and a Content-Length body (none
  // for HEAD requests when head_only).
  Reply ReadReply(bool head_only = false, std::chrono::milliseconds timeout = 5000ms) {
    Reply r;
    const auto deadline = Clock::now() + timeout;
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(deadline)) return r;
    }
    // A view into buf_, so the lines must be copied out before buf_ is erased below.
    std::string_view head(buf_.data(), end);
    const auto eol = head.find("\r\n");
    r.status_line = std::string(head.substr(0, eol));
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
    r.head = std::string(head);
    while (!head.empty()) {
      const auto next = head.find("\r\n");
      const std::string_view line = head.substr(0, next);
      const auto colon = line.find(':');
      std::string value(line.substr(colon + 1));
      value.erase(0, value.find_first_not_of(' '));
      // A repeated header overwrites the earlier value here; head keeps the raw lines for tests
      // that look for duplicates.
      r.headers[std::string(line.substr(0, colon))] = value;
      head.remove_prefix(next == std::string_view::npos ? head.size() : next + 2);
    }
    // The 4 extra bytes are the CRLF CRLF that ends the head.
    buf_.erase(0, end + 4);
    std::size_t length = 0;
    // Without Content-Length the body counts as empty, and any bytes that follow stay in buf_.
    if (!head_only && r.headers.count("Content-Length")) length = std::stoul(r.headers["Content-Length"]);
    while (buf_.size() < length) {
      if (!Fill(deadline)) return r;
    }
    r.body = buf_.substr(0, length);
    // Only this body is removed, so a pipelined reply behind it is there for the next ReadReply.
    buf_.erase(0, length);
    r.ok = true;
    return r;
  }

  // Closed waits until the server closes the connection; false when it is
  // still open after the timeout. Bytes read meanwhile are kept.
  bool Closed(std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = Clock::now() + timeout;
    // Fill gives false both at the deadline and at the end of the connection; eof_ tells the two
    // apart.
    while (Fill(deadline)) {
    }
    return eof_;
  }

  const std::string& pending() const { return buf_; }

 private:
  // Takes in one batch of bytes and reports whether there was any. An error from recv, such as a
  // reset, counts as the end just like an orderly close.
  bool Fill(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    // Time left is held at zero or above, since a negative timeout would make poll wait forever.
    // With zero, data that has already arrived is still read after the deadline.
    if (poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return false;
    char b[65536];
    const ssize_t n = recv(fd_, b, sizeof b, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(b, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  bool eof_ = false;
  std::string buf_;
};

// extra holds whole header lines, each with its own CRLF, because the blank line that ends the
// head follows directly. The Host "test" is one the fixtures allow.
std::string Get(std::string_view target, std::string_view version = "HTTP/1.1", std::string_view extra = {}) {
  return fmt::format("GET {} {}\r\nHost: test\r\n{}\r\n", target, version, extra);
}

// Content-Length comes from the body passed in, so this always forms a complete request; tests of
// cut or chunked bodies write theirs by hand.
std::string Post(std::string_view target, std::string_view body, std::string_view extra = {}) {
  return fmt::format("POST {} HTTP/1.1\r\nHost: test\r\nContent-Length: {}\r\n{}\r\n{}", target, body.size(),
                     extra, body);
}

// Gives each test a fresh server on two loops with the routes above, served from a background
// thread.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions opts;
    opts.host = "127.0.0.1";
    opts.port = "0";
    opts.read_timeout = kReadTimeout;
    opts.write_timeout = kWriteTimeout;
    opts.guard.allowed_hosts = {"test", "x"};  // the Host names these requests send
    // With neither a client nor an access service given, NewServer sets no gate and no account
    // routes, so the test routes are reached without signing in.
    server_ = NewServer(database::Background(), nullptr, logger_, loops_, opts);
    // Routes go in before the serving thread starts, because the sessions read the router without
    // locking.
    server_->mux().Handle("POST /echo", &Echo);
    server_->mux().Handle("POST /ignore", &Ignore);
    server_->mux().Handle("GET /big", &Big);
    server_->mux().Handle("GET /throw", &Throw);
    server_->mux().Handle("GET /slow", std::bind_front(&Sleep, 300ms));
    server_->mux().Handle("GET /hold", &Hold);
    server_->mux().Handle("GET /too-slow", std::bind_front(&Sleep, kWriteTimeout + 500ms));
    ASSERT_TRUE(server_->Listen().has_value());
    // The kernel chose the port for "0" during Listen, so it can be read only now.
    port_ = server_->Port();
    // The socket is already listening, so a test may connect at once: the kernel queues the
    // connection until Serve accepts it.
    thread_ = std::thread([this] { result_ = server_->Serve(); });
  }
  void TearDown() override {
    // Stopping the loops makes Serve return, which the join needs. Both happen before the members
    // that the thread uses are destroyed.
    loops_.Stop();
    thread_.join();
  }

  // The order of these members matters: the logger takes the descriptor of log_, and the server is
  // destroyed before the loops and the logger it refers to.
  TempFile log_;
  logging::Logger logger_{log_.fd()};
  loop::Loops loops_{2};
  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::thread thread_;
  error::Result<void> result_;
};

// Each case has its own connection. Refused requests must still get a full reply before the
// connection closes, and the one that fits must leave it open.
TEST_F(ServerTest, MalformedAndOversizedRequestsAreAnsweredAndClosed) {
  const std::string big_value(1 << 20, 'a');
  // 1,048,576 less 1,024 gives 1,047,552 bytes, leaving room for the request line and the other
  // headers below 1 MiB. big_value fills the whole 1 MiB by itself.
  const std::string fitting_value((1 << 20) - 1024, 'a');
  struct Case {
    std::string name, request;
    std::string status_line, body;
    bool closed;
  };
  const std::vector<Case> cases = {
      {"header block over 1 MiB", Get("/", "HTTP/1.1", "X-Big: " + big_value + "\r\nX-More: " + std::string(8192, 'm') + "\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large", true},
      {"header block under 1 MiB", Get("/big", "HTTP/1.1", "X-Big: " + fitting_value + "\r\n"), "HTTP/1.1 200 OK",
       std::string(1'000'000, 'b'), false},
      {"garbage", "HELLO THERE\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request", true},
      {"bad header line", "GET / HTTP/1.1\r\nHost: x\r\nno colon\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "400 Bad Request", true},
      {"missing host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "400 Bad Request: missing required Host header", true},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "400 Bad Request: too many Host headers", true},
      {"relative target", "GET api HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request", true},
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request", true},
      {"version 2", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request", true},
      {"unknown expectation", "GET /big HTTP/1.1\r\nHost: x\r\nExpect: magic\r\n\r\n", "HTTP/1.1 417 Expectation Failed",
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn(port_);
    ASSERT_TRUE(conn.connected());
    conn.Send(c.request);
    const auto r = conn.ReadReply();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status_line, c.status_line);
    // Compared inside EXPECT_TRUE so that a mismatch prints the first 100 bytes and not a
    // megabyte.
    EXPECT_TRUE(r.body == c.body) << r.body.substr(0, 100);
    EXPECT_EQ(r.headers.at("Content-Length"), std::to_string(c.body.size()));
    if (c.closed) {
      EXPECT_TRUE(conn.Closed());
    } else {
      // The 200 ms must stay below the read timeout of 1 s, after which an idle connection is
      // closed anyway.
      EXPECT_FALSE(conn.Closed(200ms));
    }
  }
}

// HTTP/1.1 keeps the connection unless told to close, HTTP/1.0 closes it unless told to keep it.
// In "Keep-Alive, Close" the close wins, whatever the case of the letters.
TEST_F(ServerTest, KeepAliveFollowsTheProtocolVersion) {
  struct Case {
    std::string version, connection;
    bool keep;
    std::string reply_connection;  // "" when absent
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1", "", true, ""},
      {"HTTP/1.1", "Connection: close\r\n", false, "close"},
      {"HTTP/1.1", "Connection: Keep-Alive, Close\r\n", false, "close"},
      {"HTTP/1.0", "", false, ""},
      {"HTTP/1.0", "Connection: keep-alive\r\n", true, "keep-alive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " " + c.connection);
    Conn conn(port_);
    // Three requests on one connection show that it is really reused; a closing one gets a single
    // request.
    for (int i = 0; i < (c.keep ? 3 : 1); ++i) {
      conn.Send(Get("/favicon.ico", c.version, c.connection));
      const auto r = conn.ReadReply();
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.status_line, c.version + " 200 OK");
      EXPECT_EQ(r.headers.count("Connection") ? r.headers.at("Connection") : "", c.reply_connection);
      EXPECT_TRUE(r.headers.count("Date"));
    }
    EXPECT_EQ(conn.Closed(200ms), !c.keep);
  }
}

TEST_F(ServerTest, HeadGetsTheHeadersOfGetWithoutBody) {
  for (const std::string target : {"/favicon.ico", "/big", "/", "/api/statuses", "/no-such-page"}) {
    SCOPED_TRACE(target);
    Conn conn(port_);
    conn.Send(Get(target));
    const auto full = conn.ReadReply();
    // The HEAD reply and, pipelined behind it, another GET on the same connection.
    conn.Send(fmt::format("HEAD {} HTTP/1.1\r\nHost: test\r\n\r\n", target) + Get(target));
    // Reads the head only and leaves the rest in the buffer. Had the server sent a body with it,
    // those bytes would stand in front of the next reply and spoil again.
    auto head = conn.ReadReply(true);
    const auto again = conn.ReadReply();
    ASSERT_TRUE(full.ok && head.ok && again.ok);
    EXPECT_EQ(head.status_line, full.status_line);
    // The two replies may fall into different seconds, so Date is left out of the comparison.
    head.headers.erase("Date");
    auto full_headers = full.headers;
    full_headers.erase("Date");
    EXPECT_EQ(head.headers, full_headers);
    EXPECT_EQ(head.headers.at("Content-Length"), std::to_string(full.body.size()));
    EXPECT_TRUE(again.body == full.body);
  }
}

TEST_F(ServerTest, RequestMustArriveWithinTheReadTimeout) {
  // Bytes keep coming, but the request as a whole takes too long.
  Conn conn(port_);
  const auto start = Clock::now();
  const std::string request = Get("/");
  // The last byte is never sent, so the request stays incomplete. At one byte per 100 ms, the 29
  // others would take about 2.9 s, far past the 1 s timeout.
  for (std::size_t i = 0; i + 1 < request.size() && Clock::now() - start < 3000ms; ++i) {
    conn.Send(request.substr(i, 1));
    std::this_thread::sleep_for(100ms);
    if (conn.Closed(0ms)) break;
  }
  EXPECT_TRUE(conn.Closed(3000ms));
  const auto took = Clock::now() - start;
  // The close must fall between 900 and 1700 ms. A timeout that started anew with each byte would
  // let the connection live past that.
  EXPECT_GE(took, kReadTimeout - 100ms);
  EXPECT_LT(took, kReadTimeout + 700ms);
  // The connection closes without a reply.
  EXPECT_EQ(conn.pending(), "");
}

TEST_F(ServerTest, BodyMustArriveWithinTheReadTimeout) {
  // The handler runs only on a complete body: one that stops short runs nothing.
  seen.echoes = 0;
  Conn conn(port_);
  const auto start = Clock::now();
  // The head is complete but only 10 of the 100 announced bytes follow.
  conn.Send("POST /echo HTTP/1.1\r\nHost: test\r\nContent-Length: 100\r\n\r\n0123456789");
  EXPECT_TRUE(conn.Closed(kReadTimeout + 1000ms));
  EXPECT_GE(Clock::now() - start, kReadTimeout - 100ms);
  EXPECT_EQ(conn.pending(), "");
  EXPECT_EQ(seen.echoes, 0);
}

TEST_F(ServerTest, IdleConnectionIsClosedAfterTheReadTimeout) {
  Conn conn(port_);
  conn.Send(Get("/favicon.ico"));
  ASSERT_TRUE(conn.ReadReply().ok);
  // Taken after the reply, since the idle wait starts anew there. The connection must still be
  // open 700 ms later and closed before 1700 ms.
  const auto start = Clock::now();
  EXPECT_FALSE(conn.Closed(kReadTimeout - 300ms));
  EXPECT_TRUE(conn.Closed(1000ms));
  EXPECT_LT(Clock::now() - start, kReadTimeout + 700ms);
}

TEST_F(ServerTest, SlowHandlerStillGetsItsReplyOutAndIsLogged) {
  // The write deadline counts from when the reply is ready, so a handler
  // slower than the write timeout still has its reply delivered.
  seen.slow_done = false;
  Conn conn(port_);
  conn.Send(Get("/too-slow"));
  // The handler sleeps 1500 ms against a write timeout of 1000 ms, so this read waits up to 4 s.
  const auto r = conn.ReadReply(false, kWriteTimeout + 3000ms);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, "slept");
  EXPECT_TRUE(seen.slow_done);
  conn.Send(Get("/slow"));  // under a second: no record
  EXPECT_EQ(conn.ReadReply().body, "slept");
  const std::string log = log_.Text();
  // Group 1 is the path, group 2 the duration in seconds with three decimals.
  const std::regex warn(R"re(\{"time":"[^"]+","level":"WARN","msg":"slow request","path":"([^"]*)","duration":"(\d+\.\d{3})s"\}\n)re");
  std::vector<std::string> paths;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), warn); it != std::sregex_iterator(); ++it) {
    paths.push_back((*it)[1].str());
    EXPECT_GE(std::stod((*it)[2].str()), 1.0);
  }
  // One record only: the 1.5 s request is listed, the 0.3 s one is not.
  EXPECT_EQ(paths, std::vector<std::string>{"/too-slow"}) << log;
}

TEST_F(ServerTest, BodiesReachTheHandlerWhole) {
  const std::string big(300'000, 'x');
  struct Case {
    std::string name, request, body;
  };
  std::string chunked = "POST /echo HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Three chunks of 5, 1 and 5 bytes join to the 11 bytes "hello world". The middle one carries an
  // extension that must not reach the handler.
  chunked += "5\r\nhello\r\n1;ext=1\r\n \r\n5\r\nworld\r\n0\r\n\r\n";
  const std::vector<Case> cases = {
      {"content length", Post("/echo", big), big},
      {"empty", Post("/echo", ""), ""},
      {"chunked", chunked, "hello world"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn(port_);
    conn.Send(c.request);
    const auto r = conn.ReadReply();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    EXPECT_TRUE(r.body == c.body);
  }
}

TEST_F(ServerTest, BodiesAreReadWholeUpToTheLimit) {
  // Every body is read before the handler runs, so the connection stays
  // open after one the handler ignored; one over the limit gets 413 and closes.
  constexpr std::size_t kMax = 1u << 20;
  const std::string too_large = R"({"status":"Error","message":"request body too large","data":null})" "\n";
  struct Case {
    std::string name;
    std::size_t size;
    std::string status_line, body;
    bool keep;
  };
  // The fixture leaves max_body at its default of 1,048,576 bytes: a body of that size passes, one
  // byte more is refused.
  const std::vector<Case> cases = {
      {"small", 1000, "HTTP/1.1 200 OK", "ignored", true},
      {"at the limit", kMax, "HTTP/1.1 200 OK", "ignored", true},
      {"over the limit", kMax + 1, "HTTP/1.1 413 Payload Too Large", too_large, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn(port_);
    // Sent from a second thread, because send can block on a large body while the server already
    // answers; the reply is read meanwhile.
    std::thread sender([&] { conn.Send(Post("/ignore", std::string(c.size, 'z'))); });
    const auto r = conn.ReadReply();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status_line, c.status_line);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers.count("Connection") ? r.headers.at("Connection") : "", c.keep ? "" : "close");
    if (c.keep) {
      // A second request works only if the ignored body was read to its end; leftover bytes would
      // be taken for the start of this request.
      conn.Send(Get("/favicon.ico"));
      EXPECT_EQ(conn.ReadReply().status_line, "HTTP/1.1 200 OK");
    } else {
      EXPECT_EQ(r.headers.at("Content-Type"), "application/json");
      EXPECT_TRUE(conn.Closed());
    }
    sender.join();
  }
}

TEST_F(ServerTest, ExpectContinue) {
  struct Case {
    std::string name, head;
    bool interim;  // "100 Continue" comes first, and then the body is sent
    std::string status_line, body;
  };
  const std::vector<Case> cases = {
      {"echo", "POST /echo HTTP/1.1\r\nHost: test\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n", true,
       "HTTP/1.1 200 OK", "hello"},
      // The body is read before any handler runs, whether or not it reads it.
      {"ignore", "POST /ignore HTTP/1.1\r\nHost: test\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n", true,
       "HTTP/1.1 200 OK", "ignored"},
      {"too large", "POST /echo HTTP/1.1\r\nHost: test\r\nContent-Length: 2000000\r\nExpect: 100-continue\r\n\r\n",
       false, "HTTP/1.1 413 Payload Too Large",
       R"({"status":"Error","message":"request body too large","data":null})" "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn(port_);
    conn.Send(c.head);
    if (c.interim) {
      // Read as a head only, since an interim reply has no body; the final reply follows once the
      // body is sent.
      EXPECT_EQ(conn.ReadReply(true).status_line, "HTTP/1.1 100 Continue");
      conn.Send("hello");
    }
    const auto r = conn.ReadReply();
    EXPECT_EQ(r.status_line, c.status_line);
    EXPECT_EQ(r.body, c.body);
    // The refused case announces 2,000,000 bytes and sends none: the server must answer from the
    // head alone and then close.
    EXPECT_EQ(conn.Closed(200ms), !c.interim);
  }
}

TEST_F(ServerTest, ThrowingHandlerClosesOnlyItsConnection) {
  TempFile err;
  const int saved = dup(2);
  // Standard error belongs to the whole process, so from here until it is restored everything
  // written to it lands in err. The check below accepts nothing but the one expected line.
  dup2(err.fd(), 2);
  Conn other(port_);
  // Opened and used before the failure, so that the request at the end can show this connection
  // outlived it.
  other.Send(Get("/favicon.ico"));
  ASSERT_TRUE(other.ReadReply().ok);
  Conn conn(port_);
  conn.Send(Get("/throw"));
  // Waits for the close before standard error is restored, so that the line about the exception is
  // caught in the file.
  const bool closed = conn.Closed();
  dup2(saved, 2);
  close(saved);
  EXPECT_TRUE(closed);
  EXPECT_EQ(conn.pending(), "");
  EXPECT_TRUE(std::regex_search(
      err.Text(), std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: panic serving 127\.0\.0\.1:\d+: boom\n$)")))
      << err.Text();
  other.Send(Get("/favicon.ico"));
  EXPECT_EQ(other.ReadReply().status_line, "HTTP/1.1 200 OK");
}

// Other connections are served in full while a handler waits: the waiting
// one answers only once they are done.
TEST_F(ServerTest, SlowHandlerDoesNotHoldUpOtherConnections) {
  seen.release = false;
  Conn slow(port_);
  slow.Send(Get("/hold"));
  // Waits up to 5 s for the handler to start; without this the clients could finish before Hold
  // was waiting and prove nothing.
  for (int i = 0; i < 1000 && !seen.held; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(seen.held);
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  // Eight clients with ten requests each make the 80 expected below. With two loops taken in turn,
  // some of them share the loop of the waiting handler.
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      Conn c(port_);
      for (int j = 0; j < 10; ++j) {
        c.Send(Get("/favicon.ico"));
        const auto r = c.ReadReply();
        if (r.ok && r.body.size() == std::stoul(r.headers.at("Content-Length"))) ++ok;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok, 80);
  EXPECT_TRUE(seen.held);  // still waiting: nobody was held up by it
  // Released only after the check above, so that held could not have dropped for any reason but a
  // fault or the 10 s limit.
  seen.release = true;
  EXPECT_EQ(slow.ReadReply().body, "held");
}

TEST_F(ServerTest, EveryRequestIsLoggedOnceBeforeItsReply) {
  const std::vector<std::string> targets = {"/", "/index.html", "/api/statuses?x=1", "/no-such-page", "/assets"};
  Conn conn(port_);
  for (const auto& t : targets) {
    conn.Send(Get(t));
    ASSERT_TRUE(conn.ReadReply().ok);
  }
  // The doubled slash is answered with a redirect, yet the log must show the path as it was sent.
  conn.Send("DELETE /api//x HTTP/1.1\r\nHost: test\r\n\r\n");
  EXPECT_EQ(conn.ReadReply().status_line, "HTTP/1.1 301 Moved Permanently");
  // Read right after the last reply, so a record written only after its reply could be missing
  // here.
  const std::string log = log_.Text();
  // The addr part is optional: the start record has it and the request records do not.
  const std::regex line(R"re(\{"time":"[^"]+","level":"INFO","msg":"([^"]*)"(,"addr":"([^"]*)")?\}\n)re");
  std::vector<std::string> msgs;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    msgs.push_back((*it)[1].str() + ((*it)[2].matched ? " " + (*it)[3].str() : ""));
  }
  // The order is that of the requests. The query of /api/statuses?x=1 is left out, and the start
  // record shows the configured port 0, not the bound one.
  EXPECT_EQ(msgs, (std::vector<std::string>{
                      "start server 127.0.0.1:0",
                      "🚀 handle GET /",
                      "🚀 handle GET /index.html",
                      "🚀 handle GET /api/statuses",
                      "🚀 handle GET /no-such-page",
                      "🚀 handle GET /assets",
                      "🚀 handle DELETE /api//x",
                  }));
}

TEST_F(ServerTest, OptionsAsteriskIsAnsweredByTheServer) {
  Conn conn(port_);
  conn.Send("OPTIONS * HTTP/1.1\r\nHost: test\r\n\r\n");
  const auto r = conn.ReadReply();
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.headers.at("Content-Length"), "0");
  // Sent on the same connection, which the OPTIONS reply left open. With GET the asterisk is
  // refused and the connection closes.
  conn.Send("GET * HTTP/1.1\r\nHost: test\r\n\r\n");
  EXPECT_EQ(conn.ReadReply().status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_TRUE(conn.Closed());
}

TEST_F(ServerTest, EveryAnswerCarriesTheSafetyHeaders) {
  struct Case {
    std::string name, request, status_line;
  };
  // Mixes replies made by handlers and files with refusals issued before any handler runs, as both
  // must carry the headers.
  const std::vector<Case> cases = {
      {"file", Get("/favicon.ico"), "HTTP/1.1 200 OK"},
      {"page", Get("/"), "HTTP/1.1 200 OK"},
      {"handler", Post("/echo", "x"), "HTTP/1.1 200 OK"},
      {"not found", Get("/no-such-file.js"), "HTTP/1.1 404 Not Found"},
      {"redirect", Get("/api/statuses"), "HTTP/1.1 301 Moved Permanently"},
      {"own plain-text error", "HELLO THERE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"framing refused", "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"too large", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 9999999\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"header block too large", Get("/", "HTTP/1.1", "X-Big: " + std::string(2 << 20, 'a') + "\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn(port_);
    conn.Send(c.request);
    const auto r = conn.ReadReply();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status_line, c.status_line);
    for (const std::string line : {"\r\nX-Content-Type-Options: nosniff\r\n", "\r\nReferrer-Policy: same-origin\r\n"}) {
      // A CRLF is put at both ends so that the first and last header lines match the search for a
      // whole line too.
      const std::string head = "\r\n" + r.head + "\r\n";
      const auto at = head.find(line);
      EXPECT_NE(at, std::string::npos) << line << " in " << r.head;
      // A second match means the header was sent twice, which the map in Reply would hide.
      EXPECT_EQ(head.find(line, at + 1), std::string::npos) << "twice: " << line;
    }
  }
}

// Serving runs a server with the options on 127.0.0.1 and a free port, on
// two loops, until it is destroyed. The requests name the Host "test".
class Serving {
 public:
  // Host, port and allowed names are overwritten; the limits a test has set in opts are kept. The
  // serving thread starts only after Listen, so port() is valid once the constructor returns.
  explicit Serving(ServerOptions opts) : logger_(log_.fd()) {
    opts.host = "127.0.0.1";
    opts.port = "0";
    opts.guard.allowed_hosts = {"test", "x"};
    server_ = NewServer(database::Background(), nullptr, logger_, loops_, opts);
    EXPECT_TRUE(server_->Listen().has_value());
    thread_ = std::thread([this] { (void)server_->Serve(); });
  }
  ~Serving() {
    // The thread uses the members below, so the loops are stopped and the thread joined before
    // those are destroyed.
    loops_.Stop();
    thread_.join();
  }
  int port() const { return server_->Port(); }

 private:
  TempFile log_;
  logging::Logger logger_;
  loop::Loops loops_{2};
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

TEST(Server, ConnectionsBeyondTheCapAreClosedAtOnce) {
  ServerOptions opts;
  opts.max_connections = 2;
  Serving serving(opts);
  const int port = serving.port();
  // A full exchange proves that the server itself has accepted and counted the connection;
  // connecting alone shows only that the kernel queued it.
  auto served = [](Conn& c) {
    c.Send(Get("/favicon.ico"));
    return c.ReadReply().status_line == "HTTP/1.1 200 OK";
  };
  {
    Conn a(port), b(port);
    ASSERT_TRUE(served(a));
    ASSERT_TRUE(served(b));
    Conn over(port);
    ASSERT_TRUE(over.connected());  // the kernel accepts it; the server closes it
    EXPECT_TRUE(over.Closed(2000ms));
    // Closed without any reply bytes.
    EXPECT_EQ(over.pending(), "");
    EXPECT_TRUE(served(a));
    EXPECT_TRUE(served(b));
  }
  // Once those are gone there is room again.
  bool again = false;
  // The count drops only when the sessions notice that their clients are gone, so this retries,
  // pausing 20 ms up to 100 times.
  for (int i = 0; i < 100 && !again; ++i) {
    Conn c(port);
    again = served(c);
    if (!again) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(again);
}

TEST(Server, BodiesBeyondTheBudgetAreRefusedBeforeTheyAreRead) {
  ServerOptions opts;
  opts.max_body = 100;
  opts.body_budget = 150;
  Serving serving(opts);
  const int port = serving.port();
  // Builds the head only; the caller adds the body and can so send less than it announces.
  const auto post = [](std::size_t length) {
    return "POST /favicon.ico HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  {
    Conn holding(port);
    holding.Send(post(80) + std::string(40, 'a'));  // 80 bytes held while the rest is awaited
    // Gives the server time to set the 80 bytes aside before the other connections ask for theirs.
    // The default read timeout of 10 s keeps this one waiting.
    std::this_thread::sleep_for(200ms);
    struct Case {
      const char* name;
      std::string request;
      std::string status_line;
    };
    // With 80 of 150 bytes taken, 70 are left: another 80 is refused, a chunked body counts as 100
    // and is refused although it carries 1 byte, and 60 fits. A request without a body needs
    // nothing.
    const Case cases[] = {
        {"a body that passes the budget", post(80) + std::string(80, 'b'), "HTTP/1.1 503 Service Unavailable"},
        {"a chunked body counts as max_body",
         "POST /favicon.ico HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nc\r\n0\r\n\r\n",
         "HTTP/1.1 503 Service Unavailable"},
        {"a body within what is left", post(60) + std::string(60, 'd'), "HTTP/1.1 200 OK"},
        {"no body", Get("/favicon.ico"), "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Conn conn(port);
      conn.Send(c.request);
      const auto r = conn.ReadReply();
      EXPECT_EQ(r.status_line, c.status_line);
      if (c.status_line.find("503") != std::string::npos) {
        EXPECT_EQ(r.body, "{\"status\":\"Error\",\"message\":\"server busy\",\"data\":null}\n");
      }
    }
    // Completes the held body, 40 and 40 bytes, so that its request is answered and the budget
    // released.
    holding.Send(std::string(40, 'a'));
    EXPECT_FALSE(holding.ReadReply().status_line.empty());
  }
  // Once the held body is gone there is room again.
  bool again = false;
  for (int i = 0; i < 100 && !again; ++i) {
    Conn c(port);
    c.Send(post(80) + std::string(80, 'e'));
    again = c.ReadReply().status_line != "HTTP/1.1 503 Service Unavailable";
    if (!again) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(again);
}

TEST(Server, StartFailsWhenTheAddressIsInUse) {
  TempFile log;
  logging::Logger logger(log.fd());
  loop::Loops loops(1);
  ServerOptions opts;
  opts.host = "127.0.0.1";
  opts.port = "0";
  // Listening is enough to occupy the port, so the first server is never served.
  auto first = NewServer(database::Background(), nullptr, logger, loops, opts);
  ASSERT_TRUE(first->Listen().has_value());
  opts.port = std::to_string(first->Port());
  auto second = NewServer(database::Background(), nullptr, logger, loops, opts);
  // Returns without running the loops, because the bind in Listen fails. On Linux the
  // reuse_address option does not let two sockets listen on one port.
  const auto r = second->Start();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            fmt::format("listen tcp 127.0.0.1:{}: bind: address already in use", opts.port));
  // NewServer writes this record before any socket is opened, so it is there although Start
  // failed.
  EXPECT_NE(log.Text().find(R"("msg":"start server","addr":"127.0.0.1:)" + opts.port + "\"}"),
            std::string::npos);
}

TEST(Server, StartFailsWhenTheHostDoesNotResolve) {
  TempFile log;
  logging::Logger logger(log.fd());
  loop::Loops loops(1);
  ServerOptions opts;
  // The .invalid domain is reserved and never resolves. The port keeps its default, hence 3000 in
  // the message.
  opts.host = "no-such-host.invalid";
  auto s = NewServer(database::Background(), nullptr, logger, loops, opts);
  const auto r = s->Start();
  ASSERT_FALSE(r.has_value());
  // rfind with position 0 tests for a prefix; the reason after it comes from the resolver and
  // differs between systems.
  EXPECT_EQ(r.error().message.rfind("listen tcp no-such-host.invalid:3000: lookup no-such-host.invalid: ", 0), 0u)
      << r.error().message;
}

}  // namespace
}  // namespace internal::server
