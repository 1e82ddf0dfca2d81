#include "internal/server/session.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

#include "internal/logging/logging.hpp"
#include "internal/server/compress.hpp"
#include "internal/server/gzip_stream.hpp"
#include "internal/server/middleware/logging.hpp"
#include "internal/server/parser.hpp"
#include "internal/server/response/response.hpp"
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
constexpr std::size_t kKeepCapacity = 64 * 1024;
constexpr auto kLinger = std::chrono::milliseconds(500);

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
  std::string peer;               // remote without its port
  std::string body;               // the request body, read in full before the handler runs
  std::unique_ptr<char[]> chunk;  // kChunk bytes for Linger, made on first use
  std::shared_ptr<response::StreamBody> streaming;  // the body of a stream reply, once its head is out
  bool chunked = false;                             // its pieces go out as chunks
  std::optional<compress::GzipStream> gzip;         // and compressed on the way
  const Drain* drain = nullptr;
};

// BodyShare holds a request's share of the body budget while it lives;
// false when the share would pass the budget (nothing is then held).
class BodyShare {
 public:
  BodyShare(BodyBudget& b, std::uint64_t bytes, std::uint64_t budget) : b_(b) {
    if (bytes == 0) return;
    std::uint64_t held = b_.held.load();
    do {
      if (held + bytes > budget) return;
    } while (!b_.held.compare_exchange_weak(held, held + bytes));
    bytes_ = bytes;
  }
  ~BodyShare() { b_.held.fetch_sub(bytes_); }
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;
  bool Refused(std::uint64_t wanted) const { return wanted > 0 && bytes_ == 0; }

 private:
  BodyBudget& b_;
  std::uint64_t bytes_ = 0;
};

// Busy counts a request under way while it lives.
class Busy {
 public:
  explicit Busy(const Drain& d) : d_(const_cast<Drain&>(d)) { d_.active.fetch_add(1); }
  ~Busy() { d_.active.fetch_sub(1); }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  Drain& d_;
};

// Fill reads what the socket has into the buffer, up to the buffer's room
// or at least `size` bytes of room.
net::awaitable<error_code> Fill(Connection& c, std::size_t size = kReadSize) {
  const std::size_t room = c.buffer.capacity() - c.buffer.size();
  std::size_t got = 0;
  const error_code ec = co_await c.stream.ReadSome(c.buffer.prepare(std::max(room, size)), &got);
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

enum class Next { kKeepAlive, kClose, kCloseLinger, kDrop, kStream };

// The headers every answer carries, unless the handler set them itself.
constexpr std::string_view kNoSniff = "X-Content-Type-Options: nosniff\r\n";
constexpr std::string_view kReferrer = "Referrer-Policy: same-origin\r\n";

// AppendSafetyHeaders appends kNoSniff and kReferrer to out, each unless head
// (rendered header lines) holds that header already.
void AppendSafetyHeaders(std::string& out, std::string_view head) {
  for (const std::string_view line : {kNoSniff, kReferrer}) {
    const std::string_view name = line.substr(0, line.find(':') + 1);
    bool present = false;
    for (std::size_t at = head.find(name); at != std::string_view::npos && !present; at = head.find(name, at + 1)) {
      present = at > 0 && head[at - 1] == '\n';
    }
    if (!present) out.append(line);
  }
}

// WriteError sends a plain-text reply that ends the connection: the status
// code and its reason, then ": " and extra when given.
boost::asio::awaitable<void> WriteError(Connection& c, const Limits& limits, unsigned code,
                                        std::string_view extra = {}) {
  std::string body = fmt::format("{} {}", code, ReasonPhrase(code));
  if (!extra.empty()) body = fmt::format("{}: {}", body, extra);
  const std::string msg = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "{}{}Connection: close\r\n\r\n{}",
      code, ReasonPhrase(code), body.size(), kNoSniff, kReferrer, body);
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
  if (c.body.capacity() > kKeepCapacity) c.body = std::string();
  c.body.clear();
  request::Request& req = c.req;
  req.method = {};
  req.target = {};
  if (req.path.capacity() > kKeepCapacity) req.path = std::string();
  req.raw_path = {};
  req.raw_query = {};
  req.headers.clear();
  req.params.clear();
  req.body = {};
  req.stream = nullptr;
  req.principal.reset();
}

boost::asio::awaitable<Next> WriteRefusal(const Limits& limits, Connection& c, const RequestParser& parser,
                                          unsigned code, std::string_view message);
constexpr std::string_view kTooLarge = "request body too large";

// LargestBody is the largest body any route takes.
std::uint64_t LargestBody(const Limits& limits) {
  std::uint64_t most = limits.max_body;
  for (const Limits::RouteBody& r : limits.route_bodies) most = std::max(most, r.max_body);
  return most;
}

// BodyLimit is the limit of the body of the request whose head the parser
// holds: its route's, else max_body.
std::uint64_t BodyLimit(const Limits& limits, const RequestParser& parser) {
  const std::string_view target = parser.target();
  const std::string_view path = target.substr(0, target.find('?'));
  for (const Limits::RouteBody& r : limits.route_bodies) {
    if (parser.method() == r.method && path == r.path) return r.max_body;
  }
  return limits.max_body;
}

// StreamedLimit is the body limit of the request whose head the parser
// holds when its route streams its body (Mux::StreamedLimit), else nullopt.
std::optional<std::uint64_t> StreamedLimit(const Mux& mux, const RequestParser& parser) {
  if (!mux.StreamsBodyOf(parser.method())) return std::nullopt;
  const auto split = SplitTarget(parser.target());
  if (!split) return std::nullopt;
  return mux.StreamedLimit(parser.method(), *split);
}

// ReadRequest reads the head of a request whose first bytes are in and
// parses its target into c.req (the body is read next, by ReadBody, or by
// the handler through a SessionBody when *streamed is set: the route's
// limit). When the request cannot be served it returns how the connection
// goes on, after the error reply if there is one. read_deadline is when the
// whole request (for a streamed body: the head) must be in.
boost::asio::awaitable<std::optional<Next>> ReadRequest(const Limits& limits, const Mux& mux, Connection& c,
                                                        RequestParser& parser, Clock::time_point read_deadline,
                                                        std::optional<std::uint64_t>* streamed) {
  parser.header_limit(limits.header_limit);
  parser.body_limit(std::max(LargestBody(limits), mux.LargestStreamedBody()));
  c.stream.ExpiresAt(read_deadline);
  auto ec = co_await ReadHeader(c, parser);
  // The route's own limit, checked as the parser checks a Content-Length
  // once the head is in: a chunked body is held to it as it comes.
  if (!ec) {
    *streamed = StreamedLimit(mux, parser);
    const std::uint64_t limit = streamed->value_or(BodyLimit(limits, parser));
    parser.body_limit(limit);
    if (!parser.chunked() && parser.content_length().value_or(0) > limit) ec = http::error::body_limit;
  }
  if (ec) {
    if (ec == http::error::header_limit) {
      co_await WriteError(c, limits, 431);
      co_return Next::kCloseLinger;
    }
    if (ec == http::error::body_limit) co_return co_await WriteRefusal(limits, c, parser, 413, kTooLarge);
    if (ec.category() != http::make_error_code(http::error::bad_target).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message) {
      co_return Next::kDrop;
    }
    co_await WriteError(c, limits, 400);
    co_return Next::kCloseLinger;
  }
  std::size_t hosts = 0;
  for (const auto& f : parser.fields()) hosts += text::EqualFold(f.name, "Host") ? 1 : 0;
  if (hosts > 1 || (parser.version() >= 11 && hosts == 0)) {
    co_await WriteError(c, limits, 400, hosts > 1 ? "too many Host headers" : "missing required Host header");
    co_return Next::kCloseLinger;
  }
  if (!parser.Framed()) {
    co_await WriteError(c, limits, 400, "invalid Transfer-Encoding");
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

// ReadBody reads the whole body into c.body by read_deadline, after sending
// "100 Continue" when the client waits for it. Errors of the http category
// are the request's fault (body_limit among them), others the connection's.
boost::asio::awaitable<error_code> ReadBody(const Limits& limits, Connection& c, RequestParser& parser,
                                            bool expect_continue, Clock::time_point read_deadline) {
  if (parser.is_done()) co_return error_code{};
  if (expect_continue) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    c.stream.ExpiresAfter(limits.write_timeout);
    const net::const_buffer b(kContinue.data(), kContinue.size());
    if (auto ec = co_await c.stream.Write(std::span(&b, 1)); ec) co_return ec;
  }
  c.stream.ExpiresAt(read_deadline);
  parser.SetSink(&c.body);
  parser.eager(true);
  std::size_t want = 1;  // bytes the buffer must hold before the next put
  while (!parser.is_done()) {
    if (c.buffer.size() >= want) {
      error_code ec;
      c.buffer.consume(parser.PutBody(c.buffer.data(), &want, ec));
      if (ec) co_return ec;
      if (parser.is_done() || c.buffer.size() >= want) continue;
    }
    if (auto ec = co_await Fill(c); ec) co_return ec;
  }
  co_return error_code{};
}

// kProgress is how much of a streamed body must arrive within each
// read_timeout; kStreamedHold what a streamed body counts in the body budget
// (the pieces its handler holds, the connection's buffer).
constexpr std::size_t kProgress = 64 * 1024;
constexpr std::uint64_t kStreamedHold = 512 * 1024;

// SessionBody is the body of a request whose route streams it: each Read
// takes the next bytes from the connection through the parser, after
// sending "100 Continue" on the first when the client waits for it. Each
// Read must get kProgress bytes (or the body's end) within read_timeout,
// and then the next kProgress within read_timeout again, so a client that
// stops or trickles is cut while the handler's own work (between reads)
// counts against nobody. The first failure stays: failure() tells the
// session what to answer.
class SessionBody final : public request::BodyStream {
 public:
  SessionBody(const Limits& limits, Connection& c, RequestParser& parser, bool expect_continue)
      : limits_(limits), c_(c), parser_(parser), continue_(expect_continue) {}

  net::awaitable<error::Result<bool>> Read(std::string& out, std::size_t most) override {
    if (failure_) co_return error::Fail("the request body could not be read");
    if (parser_.is_done()) co_return false;
    if (continue_) {
      continue_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      c_.stream.ExpiresAfter(limits_.write_timeout);
      const net::const_buffer b(kContinue.data(), kContinue.size());
      if (auto ec = co_await c_.stream.Write(std::span(&b, 1)); ec) co_return Failed(ec);
    }
    c_.stream.ExpiresAfter(limits_.read_timeout);
    parser_.SetSink(&out);
    parser_.eager(true);
    const std::size_t start = out.size();
    std::size_t credited = start;
    while (!parser_.is_done() && out.size() - start < most) {
      if (c_.buffer.size() >= want_) {
        error_code ec;
        c_.buffer.consume(parser_.PutBody(c_.buffer.data(), &want_, ec));
        if (ec) co_return Failed(ec);
        if (out.size() - credited >= kProgress) {
          credited = out.size();
          c_.stream.ExpiresAfter(limits_.read_timeout);
        }
        if (parser_.is_done() || c_.buffer.size() >= want_) continue;
      }
      if (auto ec = co_await Fill(c_, kProgress); ec) co_return Failed(ec);
    }
    parser_.SetSink(nullptr);
    co_return !parser_.is_done();
  }

  const error_code& failure() const { return failure_; }

 private:
  std::unexpected<error::Error> Failed(const error_code& ec) {
    parser_.SetSink(nullptr);
    failure_ = ec;
    return error::Fail("the request body could not be read");
  }

  const Limits& limits_;
  Connection& c_;
  RequestParser& parser_;
  bool continue_;
  std::size_t want_ = 1;  // bytes the buffer must hold before the next put
  error_code failure_;
};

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

// Handle answers the request into w: the request log, then the Guard, then,
// when the Guard lets it pass, the router (a refused request keeps the
// Guard's refusal in w), then the slow-request record, refusals included.
// "OPTIONS *" (an empty 200) is answered without any of them. false when
// the log, the Guard or the router threw: that is logged and the connection
// must be dropped.
boost::asio::awaitable<bool> Handle(const SessionContext& ctx, Connection& c, response::ResponseWriter& w) {
  request::Request& req = c.req;
  if (req.target == "*" && req.method == "OPTIONS") co_return true;
  req.body = c.body;
  req.remote = c.peer;
  std::string failure;
  const Clock::time_point start = Clock::now();
  try {
    middleware::LoggingMiddleware(*ctx.logger, req);
    if (ctx.guard.Allow(req, w)) co_await ctx.mux.Serve(req, w);
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure.empty()) failure = "exception";
  } catch (...) {
    failure = "unknown exception";
  }
  if (failure.empty()) {
    middleware::SlowRequestLog(*ctx.logger, req, Clock::now() - start);
    co_return true;
  }
  logging::StdLog({fmt::format("http: panic serving {}: {}", c.remote, failure)});
  co_return false;
}

// WriteReply sends the reply with the session's own headers (Date, the
// safety headers, Connection) in one gather write; its deadline starts now,
// when the reply is ready. body_read is false when the request's body was
// not read (the connection then closes, lingering).
boost::asio::awaitable<Next> WriteReply(const Limits& limits, Connection& c, const RequestParser& parser,
                                        const response::ResponseWriter& w, bool body_read) {
  const bool http11 = parser.version() >= 11;
  // A chunked HTTP/1.0 request is framed in a way 1.0 does not know: close.
  const bool keep = body_read && parser.keep_alive() && (http11 || !parser.chunked()) &&
                    !text::HasItem(w.GetHeader("Connection"), "close") && !c.drain->stopping.load();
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
  AppendSafetyHeaders(tail, head);
  if (!keep && http11) tail.append("Connection: close\r\n");
  if (keep && !http11) tail.append("Connection: keep-alive\r\n");
  tail.append("\r\n");
  const std::string_view version = http11 ? "HTTP/1.1" : "HTTP/1.0";
  const std::array<net::const_buffer, 4> buffers = {
      net::buffer(version.data(), version.size()), net::buffer(head.data(), head.size()),
      net::buffer(tail.data(), tail.size()), net::buffer(content.data(), content.size())};
  c.stream.ExpiresAfter(limits.write_timeout);
  if (auto ec = co_await c.stream.Write(buffers); ec) co_return Next::kDrop;
  if (keep) co_return Next::kKeepAlive;
  co_return body_read ? Next::kClose : Next::kCloseLinger;
}

// WriteRefusal answers code with the error envelope holding message,
// without reading the body, and closes the connection.
boost::asio::awaitable<Next> WriteRefusal(const Limits& limits, Connection& c, const RequestParser& parser,
                                          unsigned code, std::string_view message) {
  response::ResponseWriter w;
  response::WriteJSON(w, message, code, std::nullopt);
  co_return co_await WriteReply(limits, c, parser, w, false);
}

// WriteStreamHead sends the head of a stream reply: the handler's headers,
// the session's own, no length, and the end of the connection at the end of
// the stream. A chunked one to HTTP/1.1 may be compressed (MaybeStream).
boost::asio::awaitable<Next> WriteStreamHead(const Limits& limits, Connection& c, const RequestParser& parser,
                                             response::ResponseWriter& w) {
  c.chunked = parser.version() >= 11 && w.GetHeader("Transfer-Encoding") == "chunked";
  if (c.chunked && compress::MaybeStream(c.req, w)) c.gzip.emplace();
  std::string& head = c.rendered;
  head.clear();
  head.append(parser.version() >= 11 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.0 200 OK\r\n");
  for (const auto& [name, value] : w.headers()) {
    if (name == "Transfer-Encoding" && !c.chunked) continue;
    head.append(fmt::format("{}: {}\r\n", name, value));
  }
  AppendDate(head);
  c.tail.clear();
  AppendSafetyHeaders(c.tail, head);
  head.append(c.tail);
  head.append("Connection: close\r\n\r\n");
  const net::const_buffer b(head.data(), head.size());
  c.stream.ExpiresAfter(limits.write_timeout);
  if (auto ec = co_await c.stream.Write(std::span(&b, 1)); ec) co_return Next::kDrop;
  c.streaming = w.stream();
  co_return Next::kStream;
}

// ServeStreamed serves a request whose route streams its body: the handler
// reads it (SessionBody) as it arrives, after the log, the Guard and the
// gate, so a refused request never has its body read. A body that failed
// is answered here, whatever the handler wrote: 413 past the limit, 400 for
// a malformed chunk, nothing at all when cut off or too slow. A reply to a
// body not read to its end closes the connection.
boost::asio::awaitable<Next> ServeStreamed(const SessionContext& ctx, Connection& c, RequestParser& parser,
                                           response::ResponseWriter& w, bool expect_continue) {
  const BodyShare share(*ctx.bodies, kStreamedHold, ctx.limits.body_budget);
  if (share.Refused(kStreamedHold)) co_return co_await WriteRefusal(ctx.limits, c, parser, 503, "server busy");
  SessionBody body(ctx.limits, c, parser, expect_continue);
  c.req.stream = &body;
  const bool handled = co_await Handle(ctx, c, w);
  c.req.stream = nullptr;
  if (!handled) co_return Next::kDrop;
  if (const error_code ec = body.failure()) {
    if (ec == http::error::body_limit) co_return co_await WriteRefusal(ctx.limits, c, parser, 413, kTooLarge);
    if (ec.category() != http::make_error_code(http::error::bad_chunk).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message) {
      co_return Next::kDrop;
    }
    co_await WriteError(c, ctx.limits, 400);
    co_return Next::kCloseLinger;
  }
  compress::Maybe(c.req, w);
  co_return co_await WriteReply(ctx.limits, c, parser, w, parser.is_done());
}

// ServeOne serves the connection's next request: wait for its first byte,
// read its head and its whole body, handle, write.
boost::asio::awaitable<Next> ServeOne(const SessionContext& ctx, Connection& c, bool first) {
  Reset(c);
  // The first request must be in within read_timeout from the accept, a
  // later one from its first byte; an idle connection waits read_timeout.
  Clock::time_point read_deadline = Clock::now() + ctx.limits.read_timeout;
  if (c.buffer.size() == 0) {
    c.stream.ExpiresAt(read_deadline);
    if (auto ec = co_await Fill(c); ec) co_return Next::kDrop;
    if (!first) read_deadline = Clock::now() + ctx.limits.read_timeout;
  }
  const Busy busy(*ctx.drain);
  RequestParser parser(c.head);
  std::optional<std::uint64_t> streamed;
  if (const auto refused = co_await ReadRequest(ctx.limits, ctx.mux, c, parser, read_deadline, &streamed)) {
    co_return *refused;
  }
  response::ResponseWriter w;
  const bool expect_continue = ExpectsContinue(parser, w);
  // An unknown expectation is refused before any body is read.
  if (w.status() == 417) co_return co_await WriteReply(ctx.limits, c, parser, w, false);
  if (streamed) co_return co_await ServeStreamed(ctx, c, parser, w, expect_continue);
  const std::uint64_t wanted = parser.chunked() ? BodyLimit(ctx.limits, parser) : parser.content_length().value_or(0);
  const BodyShare share(*ctx.bodies, wanted, ctx.limits.body_budget);
  if (share.Refused(wanted)) co_return co_await WriteRefusal(ctx.limits, c, parser, 503, "server busy");
  if (auto ec = co_await ReadBody(ctx.limits, c, parser, expect_continue, read_deadline); ec) {
    if (ec == http::error::body_limit) co_return co_await WriteRefusal(ctx.limits, c, parser, 413, kTooLarge);
    if (ec.category() != http::make_error_code(http::error::bad_chunk).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message) {
      co_return Next::kDrop;  // timed out or cut off: nothing runs, nothing is answered
    }
    co_await WriteError(c, ctx.limits, 400);
    co_return Next::kCloseLinger;
  }
  if (!co_await Handle(ctx, c, w)) co_return Next::kDrop;
  if (w.stream() && w.status() == 200 && w.prepared() == nullptr) {
    co_return co_await WriteStreamHead(ctx.limits, c, parser, w);
  }
  compress::Maybe(c.req, w);
  co_return co_await WriteReply(ctx.limits, c, parser, w, true);
}

// DropInput reads and drops what the peer of a stream sends, until it
// closes the connection or the connection fails.
// A stream holds no large buffer: thousands of them may be open at once.
boost::asio::awaitable<void> DropInput(Connection& c) {
  c.buffer = beast::flat_buffer();
  c.head.text = std::string();
  c.body = std::string();
  c.req.path = std::string();
  std::array<char, 256> scratch;
  for (;;) {
    std::size_t got = 0;
    if (auto ec = co_await c.stream.ReadSome(net::buffer(scratch), &got); ec) co_return;
  }
}

// Pump writes the stream body's output as it comes, each piece within
// write_timeout (as a chunk when c.chunked, compressed first when c.gzip,
// the end then as the last chunk), until the body ends or a write fails.
boost::asio::awaitable<void> Pump(const Limits limits, Connection& c) {
  static constexpr std::string_view kCrLf = "\r\n", kLastChunk = "0\r\n\r\n";
  std::string out, zipped, size;
  for (;;) {
    out.clear();
    const bool more = co_await c.streaming->Next(out);
    if (!more && !c.chunked) co_return;
    if (c.gzip) {
      zipped.clear();
      if (!(more ? c.gzip->Write(out, zipped) : c.gzip->Finish(zipped))) co_return;
      out.swap(zipped);
    } else if (!more) {
      out.clear();
    }
    if (more && out.empty() && c.chunked) continue;  // an empty chunk would end the body
    std::array<net::const_buffer, 4> buffers;
    std::size_t count = 0;
    if (c.chunked && !out.empty()) {
      size = fmt::format("{:x}\r\n", out.size());
      buffers[count++] = net::buffer(size);
      buffers[count++] = net::buffer(out);
      buffers[count++] = net::buffer(kCrLf.data(), kCrLf.size());
    } else {
      buffers[count++] = net::buffer(out);
    }
    if (!more) buffers[count++] = net::buffer(kLastChunk.data(), kLastChunk.size());
    c.stream.ExpiresAfter(limits.write_timeout);
    if (auto ec = co_await c.stream.Write(std::span(buffers.data(), count)); ec || !more) co_return;
    c.stream.ExpiresAt(Clock::time_point::max());
  }
}

// RunStream serves a stream reply whose head is out until it ends.
boost::asio::awaitable<void> RunStream(const Limits limits, Connection& c) {
  using namespace boost::asio::experimental::awaitable_operators;
  c.stream.ExpiresAt(Clock::time_point::max());
  Stream* stream = &c.stream;
  c.streaming->Open([stream] { stream->Close(); });
  try {
    co_await (DropInput(c) || Pump(limits, c));
  } catch (const std::exception&) {
    // Cut or cancelled: the stream is over either way.
  }
  c.streaming.reset();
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
  c.peer = c.remote.substr(0, c.remote.rfind(':'));
  if (c.peer.size() > 2 && c.peer.front() == '[') c.peer = c.peer.substr(1, c.peer.size() - 2);
  c.drain = ctx->drain.get();
  Next next = Next::kKeepAlive;
  for (bool first = true; next == Next::kKeepAlive; first = false) {
    next = co_await ServeOne(*ctx, c, first);
  }
  if (next == Next::kStream) co_await RunStream(ctx->limits, c);
  if (next == Next::kCloseLinger) co_await Linger(c);
  if (next == Next::kClose) c.stream.ShutdownSend();
  c.stream.Close();
}

}  // namespace internal::server
