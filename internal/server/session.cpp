#include "internal/server/session.hpp"

#include <array>
#include <exception>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/format.h>

#include "internal/logging/logging.hpp"
#include "internal/server/parser.hpp"
#include "internal/server/url.hpp"
#include "internal/server/wire.hpp"

namespace internal::server {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
constexpr auto kTok = net::as_tuple(net::use_awaitable);

constexpr std::size_t kChunk = 16 * 1024;
constexpr std::size_t kDrainLimit = 256 * 1024;
constexpr auto kLinger = std::chrono::milliseconds(500);

// Expired reports whether a deadline has passed; the stream's timer alone
// would let an operation that can complete at once succeed after it.
bool Expired(Clock::time_point deadline) { return Clock::now() >= deadline; }

std::string EndpointText(const net::ip::tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

std::string ReadErrorText(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "i/o timeout";
  if (ec == http::error::partial_message || ec == http::error::end_of_stream || ec == net::error::eof) {
    return "unexpected EOF";
  }
  return ec.message();
}

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (EqualFold(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Body is the request body as the handler reads it, in pieces of at most
// kChunk bytes, under the request's read deadline.
class Body final : public request::BodyReader {
 public:
  Body(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser, Clock::time_point read_deadline,
       Clock::time_point write_deadline, bool expect_continue)
      : stream_(stream),
        buffer_(buffer),
        parser_(parser),
        read_deadline_(read_deadline),
        write_deadline_(write_deadline),
        expect_continue_(expect_continue) {}

  boost::asio::awaitable<error::Result<std::string_view>> Read() override {
    if (failed_) co_return error::Fail(error_text_);
    if (parser_.is_done()) co_return std::string_view();
    if (expect_continue_ && !sent_continue_) {
      sent_continue_ = true;
      if (Expired(write_deadline_)) co_return Failed(beast::error::timeout);
      stream_.expires_at(write_deadline_);
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [ec, n] = co_await net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()), kTok);
      if (ec) co_return Failed(ec);
    }
    std::size_t got = 0;
    if (auto ec = co_await ReadSome(&got); ec) co_return Failed(ec);
    co_return std::string_view(chunk_.get(), got);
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
  error::Result<std::string_view> Failed(const beast::error_code& ec) {
    failed_ = true;
    error_text_ = ReadErrorText(ec);
    return error::Fail(error_text_);
  }

  // ReadSome reads the next bytes of the body into chunk_ (none at the end).
  boost::asio::awaitable<beast::error_code> ReadSome(std::size_t* got) {
    if (!chunk_) chunk_ = std::make_unique<char[]>(kChunk);
    while (!parser_.is_done()) {
      if (Expired(read_deadline_)) co_return beast::error::timeout;
      parser_.SetSink(chunk_.get(), kChunk);
      stream_.expires_at(read_deadline_);
      auto [ec, n] = co_await http::async_read_some(stream_, buffer_, parser_, kTok);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return ec;
      *got = parser_.sink_used();
      if (*got > 0) break;
    }
    co_return beast::error_code{};
  }

  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  RequestParser& parser_;
  Clock::time_point read_deadline_;
  Clock::time_point write_deadline_;
  bool expect_continue_;
  bool sent_continue_ = false;
  bool failed_ = false;
  std::string error_text_;
  std::unique_ptr<char[]> chunk_;
};

enum class Next { kKeepAlive, kClose, kCloseLinger, kDrop };

// WriteError sends a plain-text reply that ends the connection: the status
// code and its reason, then ": " and extra when given.
boost::asio::awaitable<void> WriteError(beast::tcp_stream& stream, const Limits& limits, unsigned code,
                                        std::string_view extra = {}) {
  std::string body = fmt::format("{} {}", code, ReasonPhrase(code));
  if (!extra.empty()) body = fmt::format("{}: {}", body, extra);
  std::string msg = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      code, ReasonPhrase(code), body.size(), body);
  stream.expires_after(limits.write_timeout);
  co_await net::async_write(stream, net::buffer(msg), kTok);
}

boost::asio::awaitable<Next> ServeOne(const SessionContext& ctx, beast::tcp_stream& stream,
                                      beast::flat_buffer& buffer, const std::string& remote, bool first) {
  const Limits& limits = ctx.limits;
  // A large header block must not keep its memory for the connection's life.
  if (buffer.size() == 0 && buffer.capacity() > kChunk * 4) buffer.shrink_to_fit();
  if (!first && buffer.size() == 0) {
    stream.expires_after(limits.read_timeout);
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kTok);
    if (ec) co_return Next::kDrop;
    buffer.commit(n);
  }
  const auto read_deadline = Clock::now() + limits.read_timeout;
  RequestParser parser;
  parser.header_limit(limits.header_limit);
  parser.body_limit(boost::none);
  stream.expires_at(read_deadline);
  if (auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kTok); ec) {
    if (ec == http::error::header_limit) {
      co_await WriteError(stream, limits, 431);
      co_return Next::kCloseLinger;
    }
    if (ec.category() != http::make_error_code(http::error::bad_target).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message) {
      co_return Next::kDrop;
    }
    co_await WriteError(stream, limits, 400);
    co_return Next::kCloseLinger;
  }
  const auto write_deadline = Clock::now() + limits.write_timeout;
  const bool http11 = parser.version() >= 11;
  std::size_t hosts = 0;
  for (const auto& f : parser.fields()) hosts += EqualFold(f.first, "Host") ? 1 : 0;
  if (hosts > 1 || (http11 && hosts == 0)) {
    co_await WriteError(stream, limits, 400, hosts > 1 ? "too many Host headers" : "missing required Host header");
    co_return Next::kCloseLinger;
  }
  const std::string_view target = parser.target();
  const auto split = SplitTarget(target);
  auto path = split ? PercentDecode(split->path) : std::nullopt;
  if (!path) {
    co_await WriteError(stream, limits, 400);
    co_return Next::kCloseLinger;
  }
  const std::string_view method = parser.method();

  response::ResponseWriter w;
  bool expect_continue = false;
  if (const std::string_view expect = parser.Field("Expect"); !expect.empty()) {
    if (EqualFold(expect, "100-continue")) {
      expect_continue = http11 && (parser.chunked() || parser.content_length().value_or(0) > 0);
    } else {
      w.SetHeader("Connection", "close");
      w.WriteHeader(417);
    }
  }
  Body body(stream, buffer, parser, read_deadline, write_deadline, expect_continue);
  if (w.status() == 417) {
    // Answered without the handler.
  } else if (target == "*" && method == "OPTIONS") {
    // The server itself answers "OPTIONS *" with an empty 200.
  } else {
    request::Request req;
    req.method = method;
    req.target = target;
    req.path = std::move(*path);
    req.raw_query = split->query;
    req.headers.reserve(parser.fields().size());
    for (const auto& [name, value] : parser.fields()) req.headers.push_back({name, value});
    req.body = &body;
    std::string failure;
    try {
      co_await ctx.handler(req, w);
    } catch (const std::exception& e) {
      failure = e.what();
      if (failure.empty()) failure = "exception";
    } catch (...) {
      failure = "unknown exception";
    }
    if (!failure.empty()) {
      logging::StdLog({fmt::format("http: panic serving {}: {}", remote, failure)});
      co_return Next::kDrop;
    }
  }

  const bool body_done = co_await body.Drain(kDrainLimit);
  const bool keep = parser.keep_alive() && body_done && !HasToken(w.GetHeader("Connection"), "close");

  const response::Prepared* prepared = w.prepared();
  std::string rendered;
  std::string_view head;
  std::string_view content = w.body();
  const unsigned code = w.status();
  if (prepared != nullptr) {
    head = prepared->head;
  } else {
    rendered = RenderHead(code, w.headers(), content.size());
    head = rendered;
  }
  if (!BodyAllowed(code) || method == "HEAD") content = {};
  std::string tail;
  if (prepared != nullptr || w.GetHeader("Date").empty()) AppendDate(tail);
  if (!keep && http11) tail.append("Connection: close\r\n");
  if (keep && !http11) tail.append("Connection: keep-alive\r\n");
  tail.append("\r\n");
  const std::string_view version = http11 ? "HTTP/1.1" : "HTTP/1.0";
  const std::array<net::const_buffer, 4> buffers = {
      net::buffer(version.data(), version.size()), net::buffer(head.data(), head.size()),
      net::buffer(tail.data(), tail.size()), net::buffer(content.data(), content.size())};
  if (Expired(write_deadline)) co_return Next::kDrop;
  stream.expires_at(write_deadline);
  if (auto [ec, n] = co_await net::async_write(stream, buffers, kTok); ec) co_return Next::kDrop;
  if (keep) co_return Next::kKeepAlive;
  co_return body_done ? Next::kClose : Next::kCloseLinger;
}

// Linger half-closes the connection and reads what the peer still sends
// for a short while, so that the reply is not lost to a reset.
boost::asio::awaitable<void> Linger(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  stream.expires_after(kLinger);
  auto sink = std::make_unique<char[]>(kChunk);
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(net::buffer(sink.get(), kChunk), kTok);
    if (ec) break;
  }
}

}  // namespace

boost::asio::awaitable<void> Session(std::shared_ptr<const SessionContext> ctx, beast::tcp_stream stream) {
  beast::error_code ignored;
  const std::string remote = EndpointText(stream.socket().remote_endpoint(ignored));
  beast::flat_buffer buffer;
  Next next = Next::kKeepAlive;
  for (bool first = true; next == Next::kKeepAlive; first = false) {
    next = co_await ServeOne(*ctx, stream, buffer, remote, first);
  }
  if (next == Next::kCloseLinger) co_await Linger(stream);
  if (next == Next::kClose) stream.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  stream.socket().close(ignored);
}

}  // namespace internal::server
