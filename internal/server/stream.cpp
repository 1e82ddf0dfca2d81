#include "internal/server/stream.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include "internal/logging/logging.hpp"

namespace internal::server {

namespace net = boost::asio;
using boost::system::error_code;

namespace {

constexpr auto kTok = net::as_tuple(net::use_awaitable);
constexpr Stream::Clock::rep kNever = std::numeric_limits<Stream::Clock::rep>::max();

Stream::Clock::rep Ticks(Stream::Clock::time_point t) { return t.time_since_epoch().count(); }

}  // namespace

// Watch is what the timer's handler shares with the stream, which may be
// gone when a handler already queued runs: the descriptor (valid until
// closed is set), the deadline and the expiry of the pending wait, kNever
// when none. Single-thread, like the Stream.
struct Stream::Watch : std::enable_shared_from_this<Stream::Watch> {
  Watch(const net::io_context::executor_type& ex, int descriptor) : timer(ex), fd(descriptor) {}

  void Arm(Clock::rep ticks) {
    armed = ticks;
    timer.expires_at(Clock::time_point(Clock::duration(ticks)));
    timer.async_wait([self = shared_from_this()](const error_code& ec) { self->Fired(ec); });
  }

  void Fired(const error_code& ec) {
    if (ec == net::error::operation_aborted || closed) return;  // re-armed or closed
    if (Ticks(Clock::now()) < deadline) {
      Arm(deadline);
      return;
    }
    armed = kNever;
    // Between operations (a handler at work) nothing is cut: the next
    // operation finds the deadline passed by itself.
    if (!busy) return;
    timed_out = true;
    ::shutdown(fd, SHUT_RDWR);
  }

  net::basic_waitable_timer<Clock, net::wait_traits<Clock>, net::io_context::executor_type> timer;
  int fd;
  bool closed = false;
  bool timed_out = false;
  bool busy = false;  // an operation waits on the socket
  Clock::rep deadline = kNever;
  Clock::rep armed = kNever;
};

Stream::Stream(Socket socket) : socket_(std::move(socket)) {
  error_code ignored;
  socket_.non_blocking(true, ignored);
  watch_ = std::make_shared<Watch>(socket_.get_executor(), socket_.native_handle());
}

Stream::~Stream() { Close(); }

void Stream::ExpiresAt(Clock::time_point deadline) {
  const Clock::rep d = Ticks(deadline);
  watch_->deadline = d;
  // A later deadline is picked up when the pending wait fires.
  if (!watch_->closed && d < watch_->armed) watch_->Arm(d);
}

bool Stream::Expired() { return watch_->timed_out || Ticks(Clock::now()) >= watch_->deadline; }

// Waiting marks the time an operation waits on the socket, during which
// the deadline's timer cuts the connection.
class Stream::Waiting {
 public:
  explicit Waiting(Watch& w) : w_(w) { w_.busy = true; }
  ~Waiting() { w_.busy = false; }

 private:
  Watch& w_;
};

net::awaitable<error_code> Stream::ReadSome(net::mutable_buffer buffer, std::size_t* got) {
  *got = 0;
  Waiting waiting(*watch_);
  if (Expired()) co_return boost::beast::error::timeout;
  auto [ec, n] = co_await socket_.async_read_some(buffer, kTok);
  if (watch_->timed_out) co_return boost::beast::error::timeout;
  *got = n;
  co_return ec;
}

net::awaitable<error_code> Stream::Write(std::span<const net::const_buffer> buffers) {
  // What is left to write; a reply's few buffers need no allocation.
  boost::container::small_vector<net::const_buffer, 8> rest;
  for (const auto& b : buffers) {
    if (b.size() > 0) rest.push_back(b);
  }
  const std::size_t count = rest.size();
  std::size_t first = 0;
  const auto advance = [&](std::size_t n) {
    while (n > 0 && first < count) {
      const std::size_t take = std::min(n, rest[first].size());
      rest[first] += take;
      n -= take;
      if (rest[first].size() == 0) ++first;
    }
  };
  // What this thread has logged leaves before any reply does (and before
  // the connection ends), so that a client holding its reply finds its
  // request in the log.
  logging::Batch::Flush();
  // Most replies fit the socket's buffer: one direct write, no wait.
  if (Expired()) co_return boost::beast::error::timeout;
  error_code ec;
  const std::size_t n = socket_.write_some(std::span(rest.data() + first, count - first), ec);
  if (watch_->timed_out) co_return boost::beast::error::timeout;
  if (ec && ec != net::error::would_block && ec != net::error::try_again) co_return ec;
  advance(ec ? 0 : n);
  while (first < count) {
    Waiting waiting(*watch_);
    if (Expired()) co_return boost::beast::error::timeout;
    auto [wec, wn] = co_await socket_.async_write_some(std::span(rest.data() + first, count - first), kTok);
    if (watch_->timed_out) co_return boost::beast::error::timeout;
    if (wec) co_return wec;
    advance(wn);
  }
  co_return error_code{};
}

void Stream::ShutdownSend() {
  logging::Batch::Flush();
  error_code ignored;
  socket_.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
}

void Stream::Close() {
  logging::Batch::Flush();
  if (watch_) {
    watch_->closed = true;
    watch_->timer.cancel();
  }
  error_code ignored;
  socket_.close(ignored);
}

std::string Stream::RemoteText() const {
  error_code ignored;
  return EndpointText(socket_.remote_endpoint(ignored));
}

std::string EndpointText(const net::ip::tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

}  // namespace internal::server
