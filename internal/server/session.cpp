#include "internal/server/session.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

#include "internal/logging/logging.hpp"
#include "internal/server/compress.hpp"
#include "internal/server/middleware/logging.hpp"
#include "internal/server/parser.hpp"
#include "internal/server/url.hpp"
#include "internal/server/wire.hpp"
#include "internal/text/ascii.hpp"

namespace internal::server {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using beast::error_code;

constexpr std::size_t kChunk = 16 * 1024;
constexpr std::size_t kReadSize = 4096;
constexpr std::size_t kDrainLimit = 256 * 1024;
constexpr std::size_t kKeepCapacity = 64 * 1024;
constexpr auto kLinger = std::chrono::milliseconds(500);

std::string ReadErrorText(const error_code& ec) {
  if (ec == beast::error::timeout) return "i/o timeout";
  if (ec == http::error::partial_message || ec == http::error::end_of_stream || ec == net::error::eof) {
    return "unexpected EOF";
  }
  return ec.message();
}

// Connection is what one connection keeps from one request to the next.
struct Connection {
  explicit Connection(Stream::Socket socket) : stream(std::move(socket)) {}
  Stream stream;
  beast::flat_buffer buffer;
  RequestParser::Storage head;
  request::Request req;
  std::string rendered;
  std::string tail;
  std::string remote;
  std::unique_ptr<char[]> chunk;  // kChunk bytes of body for the handler, made on first use
};

// Fill reads what the socket has into the buffer.
net::awaitable<error_code> Fill(Connection& c) {
  const std::size_t room = c.buffer.capacity() - c.buffer.size();
  std::size_t got = 0;
  const error_code ec = co_await c.stream.ReadSome(c.buffer.prepare(std::max(room, kReadSize)), &got);
  c.buffer.commit(got);
  co_return ec;
}

// ReadHeader feeds the parser until the request head is complete; errors
// of the http category are the request's fault, others the connection's.
net::awaitable<error_code> ReadHeader(Connection& c, RequestParser& parser) {
  for (;;) {
    if (c.buffer.size() > 0) {
      error_code ec;
      const std::size_t n = parser.put(c.buffer.data(), ec);
      c.buffer.consume(n);
      if (ec && ec != http::error::need_more) co_return ec;
      if (parser.is_header_done()) co_return error_code{};
      if (!ec && n > 0) continue;
    }
    if (auto ec = co_await Fill(c); ec) co_return ec;
  }
}

// Body is the request body as the handler reads it, in pieces of at most
// kChunk bytes, under the request's read deadline.
class Body final : public request::BodyReader {
 public:
  Body(Connection& conn, RequestParser& parser, Clock::time_point read_deadline, Clock::time_point write_deadline,
       bool expect_continue)
      : conn_(conn),
        parser_(parser),
        read_deadline_(read_deadline),
        write_deadline_(write_deadline),
        expect_continue_(expect_continue) {}

  boost::asio::awaitable<error::Result<std::string_view>> Read() override {
    if (failed_) co_return error::Fail(error_text_);
    if (parser_.is_done()) co_return std::string_view();
    if (expect_continue_ && !sent_continue_) {
      sent_continue_ = true;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      conn_.stream.ExpiresAt(write_deadline_);
      const net::const_buffer b(kContinue.data(), kContinue.size());
      if (auto ec = co_await conn_.stream.Write(std::span(&b, 1)); ec) co_return Failed(ec);
    }
    std::size_t got = 0;
    if (auto ec = co_await ReadSome(&got); ec) co_return Failed(ec);
    co_return std::string_view(conn_.chunk.get(), got);
  }

  // Drain reads and drops up to limit bytes of what the handler left;
  // true when the body was then read in full.
  boost::asio::awaitable<bool> Drain(std::size_t limit) {
    if (failed_) co_return false;
    if (expect_continue_ && !sent_continue_) co_return parser_.is_done();
    std::size_t total = 0;
    while (!parser_.is_done()) {
      if (total > limit) co_return false;
      std::size_t got = 0;
      if (auto ec = co_await ReadSome(&got); ec) {
        failed_ = true;
        co_return false;
      }
      total += got;
    }
    co_return true;
  }

 private:
  error::Result<std::string_view> Failed(const error_code& ec) {
    failed_ = true;
    error_text_ = ReadErrorText(ec);
    return error::Fail(error_text_);
  }

  // ReadSome puts the next bytes of the body into the connection's chunk
  // (none at the end): first what its buffer holds, then what the socket
  // brings.
  boost::asio::awaitable<error_code> ReadSome(std::size_t* got) {
    if (!conn_.chunk) conn_.chunk = std::make_unique<char[]>(kChunk);
    *got = 0;
    conn_.stream.ExpiresAt(read_deadline_);
    while (!parser_.is_done()) {
      if (conn_.stream.Expired()) co_return beast::error::timeout;
      if (conn_.buffer.size() > 0) {
        parser_.SetSink(conn_.chunk.get(), kChunk);
        error_code ec;
        const std::size_t n = parser_.put(conn_.buffer.data(), ec);
        conn_.buffer.consume(n);
        if (ec == http::error::need_buffer || ec == http::error::need_more) ec = {};
        if (ec) co_return ec;
        *got = parser_.sink_used();
        if (*got > 0) co_return error_code{};
        if (n > 0) continue;
      }
      if (auto ec = co_await Fill(conn_); ec) co_return ec;
    }
    co_return error_code{};
  }

  Connection& conn_;
  RequestParser& parser_;
  Clock::time_point read_deadline_;
  Clock::time_point write_deadline_;
  bool expect_continue_;
  bool sent_continue_ = false;
  bool failed_ = false;
  std::string error_text_;
};

enum class Next { kKeepAlive, kClose, kCloseLinger, kDrop };

// WriteError sends a plain-text reply that ends the connection: the status
// code and its reason, then ": " and extra when given.
boost::asio::awaitable<void> WriteError(Connection& c, const Limits& limits, unsigned code,
                                        std::string_view extra = {}) {
  std::string body = fmt::format("{} {}", code, ReasonPhrase(code));
  if (!extra.empty()) body = fmt::format("{}: {}", body, extra);
  const std::string msg = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      code, ReasonPhrase(code), body.size(), body);
  c.stream.ExpiresAfter(limits.write_timeout);
  const net::const_buffer b(msg.data(), msg.size());
  co_await c.stream.Write(std::span(&b, 1));
}

// Reset makes the connection's kept buffers ready for the next request; a
// large header block must not keep its memory for the connection's life.
void Reset(Connection& c) {
  if (c.buffer.size() == 0 && c.buffer.capacity() > kChunk * 4) c.buffer.shrink_to_fit();
  if (c.head.text.capacity() > kKeepCapacity) c.head.text = std::string();
  if (c.rendered.capacity() > kKeepCapacity) c.rendered = std::string();
  request::Request& req = c.req;
  req.method = {};
  req.target = {};
  if (req.path.capacity() > kKeepCapacity) req.path = std::string();
  req.raw_path = {};
  req.raw_query = {};
  req.headers.clear();
  req.params.clear();
  req.body = nullptr;
}

// Deadlines are one request's: reading it in full, and writing its reply.
struct Deadlines {
  Clock::time_point read;
  Clock::time_point write;
};

// ReadRequest waits for the next request, reads its head and parses its
// target into c.req (the body is left to the handler). When the request
// cannot be served it returns how the connection goes on, after the error
// reply if there is one.
boost::asio::awaitable<std::optional<Next>> ReadRequest(const Limits& limits, Connection& c, RequestParser& parser,
                                                        bool first, Deadlines* d) {
  if (!first && c.buffer.size() == 0) {
    c.stream.ExpiresAfter(limits.read_timeout);
    if (auto ec = co_await Fill(c); ec) co_return Next::kDrop;
  }
  d->read = Clock::now() + limits.read_timeout;
  parser.header_limit(limits.header_limit);
  parser.body_limit(boost::none);
  c.stream.ExpiresAt(d->read);
  if (auto ec = co_await ReadHeader(c, parser); ec) {
    if (ec == http::error::header_limit) {
      co_await WriteError(c, limits, 431);
      co_return Next::kCloseLinger;
    }
    if (ec.category() != http::make_error_code(http::error::bad_target).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message) {
      co_return Next::kDrop;
    }
    co_await WriteError(c, limits, 400);
    co_return Next::kCloseLinger;
  }
  d->write = Clock::now() + limits.write_timeout;
  std::size_t hosts = 0;
  for (const auto& f : parser.fields()) hosts += text::EqualFold(f.name, "Host") ? 1 : 0;
  if (hosts > 1 || (parser.version() >= 11 && hosts == 0)) {
    co_await WriteError(c, limits, 400, hosts > 1 ? "too many Host headers" : "missing required Host header");
    co_return Next::kCloseLinger;
  }
  request::Request& req = c.req;
  req.target = parser.target();
  const auto split = SplitTarget(req.target);
  if (!split || !PercentDecodeTo(split->path, req.path)) {
    co_await WriteError(c, limits, 400);
    co_return Next::kCloseLinger;
  }
  req.method = parser.method();
  req.raw_path = split->path;
  req.raw_query = split->query;
  req.headers.assign(parser.fields().begin(), parser.fields().end());
  co_return std::nullopt;
}

// ExpectsContinue reads the Expect header: true when the client waits for
// "100 Continue" before sending a body; an expectation other than
// 100-continue makes w a 417 that closes the connection.
bool ExpectsContinue(const RequestParser& parser, response::ResponseWriter& w) {
  const std::string_view expect = parser.Field("Expect");
  if (expect.empty()) return false;
  if (!text::EqualFold(expect, "100-continue")) {
    w.SetHeader("Connection", "close");
    w.WriteHeader(417);
    return false;
  }
  return parser.version() >= 11 && (parser.chunked() || parser.content_length().value_or(0) > 0);
}

// Handle answers the request into w: the request log, then the router. A
// 417 already in w and "OPTIONS *" (an empty 200) are answered without
// either. false when the handler threw: that is logged and the connection
// must be dropped.
boost::asio::awaitable<bool> Handle(const SessionContext& ctx, Connection& c, response::ResponseWriter& w) {
  request::Request& req = c.req;
  if (w.status() == 417 || (req.target == "*" && req.method == "OPTIONS")) co_return true;
  std::string failure;
  try {
    middleware::LoggingMiddleware(*ctx.logger, req);
    if (ctx.guard.Allow(req, w)) co_await ctx.mux.Serve(req, w);
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure.empty()) failure = "exception";
  } catch (...) {
    failure = "unknown exception";
  }
  if (failure.empty()) co_return true;
  logging::StdLog({fmt::format("http: panic serving {}: {}", c.remote, failure)});
  co_return false;
}

// WriteReply drains what the handler left of the body and sends the reply
// with the session's own headers (Date, Connection) in one gather write.
boost::asio::awaitable<Next> WriteReply(Connection& c, const RequestParser& parser, const response::ResponseWriter& w,
                                        Body& body, Clock::time_point write_deadline) {
  const bool body_done = co_await body.Drain(kDrainLimit);
  const bool keep = parser.keep_alive() && body_done && !text::HasItem(w.GetHeader("Connection"), "close");
  const bool http11 = parser.version() >= 11;
  const response::Prepared* prepared = w.prepared();
  std::string_view head;
  std::string_view content = w.body();
  const unsigned code = w.status();
  if (prepared != nullptr) {
    head = prepared->head;
  } else {
    c.rendered.clear();
    AppendHead(c.rendered, code, w.headers(), content.size());
    head = c.rendered;
  }
  if (!BodyAllowed(code) || parser.method() == "HEAD") content = {};
  std::string& tail = c.tail;
  tail.clear();
  if (prepared != nullptr || w.GetHeader("Date").empty()) AppendDate(tail);
  if (!keep && http11) tail.append("Connection: close\r\n");
  if (keep && !http11) tail.append("Connection: keep-alive\r\n");
  tail.append("\r\n");
  const std::string_view version = http11 ? "HTTP/1.1" : "HTTP/1.0";
  const std::array<net::const_buffer, 4> buffers = {
      net::buffer(version.data(), version.size()), net::buffer(head.data(), head.size()),
      net::buffer(tail.data(), tail.size()), net::buffer(content.data(), content.size())};
  c.stream.ExpiresAt(write_deadline);
  if (auto ec = co_await c.stream.Write(buffers); ec) co_return Next::kDrop;
  if (keep) co_return Next::kKeepAlive;
  co_return body_done ? Next::kClose : Next::kCloseLinger;
}

// ServeOne serves the connection's next request: read, handle, write.
boost::asio::awaitable<Next> ServeOne(const SessionContext& ctx, Connection& c, bool first) {
  Reset(c);
  RequestParser parser(c.head);
  Deadlines d;
  if (const auto refused = co_await ReadRequest(ctx.limits, c, parser, first, &d)) co_return *refused;
  response::ResponseWriter w;
  Body body(c, parser, d.read, d.write, ExpectsContinue(parser, w));
  c.req.body = &body;
  if (!co_await Handle(ctx, c, w)) co_return Next::kDrop;
  compress::Maybe(c.req, w);
  co_return co_await WriteReply(c, parser, w, body, d.write);
}

// Linger half-closes the connection and reads what the peer still sends
// for a short while, so that the reply is not lost to a reset.
boost::asio::awaitable<void> Linger(Connection& c) {
  c.stream.ShutdownSend();
  c.stream.ExpiresAfter(kLinger);
  if (!c.chunk) c.chunk = std::make_unique<char[]>(kChunk);
  for (;;) {
    std::size_t got = 0;
    if (auto ec = co_await c.stream.ReadSome(net::buffer(c.chunk.get(), kChunk), &got); ec) break;
  }
}

}  // namespace

boost::asio::awaitable<void> Session(std::shared_ptr<const SessionContext> ctx, Stream::Socket socket) {
  Connection c(std::move(socket));
  c.remote = c.stream.RemoteText();
  Next next = Next::kKeepAlive;
  for (bool first = true; next == Next::kKeepAlive; first = false) {
    next = co_await ServeOne(*ctx, c, first);
  }
  if (next == Next::kCloseLinger) co_await Linger(c);
  if (next == Next::kClose) c.stream.ShutdownSend();
  c.stream.Close();
}

}  // namespace internal::server
