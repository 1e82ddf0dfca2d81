/*
 * Makes one HTTP request per connection, over TLS or, for loopback hosts, in plain text. New
 * prepares the TLS context with its trusted roots once; Fetch then splits the URL, resolves the
 * host, connects, does the handshake for https and leaves writing and reading to Exchange, which
 * serves both kinds of stream. One deadline covers all these steps. Failures come back as error
 * values that name the step, while any HTTP status, a redirect included, is an ordinary Reply for
 * the caller to judge.
 */
#include "internal/outbound/client.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <fmt/format.h>

namespace internal::outbound {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
// Operations awaited with this give their error code as part of the result instead of throwing, so
// each step can word its own failure.
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

constexpr std::uint32_t kMaxHead = 16 * 1024;

// Expects the bare address, without the brackets an IPv6 host has in a URL; Split has removed
// them.
bool IsAddress(const std::string& host) {
  boost::system::error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

// Exchange writes the request and reads the answer on a connected stream.
template <class Stream>
net::awaitable<error::Result<Reply>> Exchange(Stream& stream, http::request<http::string_body> req,
                                              std::size_t max_body, std::string what) {
  // The request is a by-value parameter and so lives in the coroutine's frame until the write has
  // finished.
  auto [wec, wn] = co_await http::async_write(stream, req, kTuple);
  if (wec) co_return error::Fail(fmt::format("send {}: {}", what, wec.message()));
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Head and body are bounded separately, so that a server cannot make the reply grow in memory
  // without end.
  parser.header_limit(kMaxHead);
  parser.body_limit(max_body);
  auto [rec, rn] = co_await http::async_read(stream, buffer, parser, kTuple);
  if (rec == http::error::body_limit) co_return error::Fail(fmt::format("read {}: the answer is too large", what));
  if (rec) co_return error::Fail(fmt::format("read {}: {}", what, rec.message()));
  auto res = parser.release();
  Reply reply;
  reply.status = res.result_int();
  reply.content_type = std::string(res[http::field::content_type]);
  reply.body = std::move(res.body());
  co_return reply;
}

}  // namespace

bool LoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto a = net::ip::make_address(std::string(host), ec);
  return !ec && a.is_loopback();
}

error::Result<Url> Split(std::string_view url) {
  Url u;
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
    u.tls = false;
  } else {
    return error::Fail(fmt::format("not an http(s) URL: {}", url));
  }
  // The authority is cut off first, so an @ or a colon in the path or query is not mistaken for a
  // user or a port.
  const std::size_t slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  u.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (u.target.starts_with('?')) u.target.insert(0, "/");
  // A fragment is meant for the client alone and is not part of a request.
  if (const std::size_t hash = u.target.find('#'); hash != std::string::npos) u.target.resize(hash);
  if (authority.find('@') != std::string_view::npos) return error::Fail(fmt::format("a URL with a user: {}", url));
  std::string_view port;
  // An IPv6 address has colons of its own, so the port is looked for only behind the closing
  // bracket: [::1]:8080 gives the host ::1 and the port 8080.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return error::Fail(fmt::format("not a URL: {}", url));
    u.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return error::Fail(fmt::format("not a URL: {}", url));
    if (!after.empty()) port = after.substr(1);
  } else {
    const std::size_t colon = authority.find(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (u.host.empty()) return error::Fail(fmt::format("a URL without a host: {}", url));
  if (port.find_first_not_of("0123456789") != std::string_view::npos || port.size() > 5)
    return error::Fail(fmt::format("not a port in {}", url));
  // An empty port, as in "host:", counts as none and takes the scheme's default.
  u.port = port.empty() ? (u.tls ? "443" : "80") : std::string(port);
  // Has to wait until the host is parsed, since LoopbackHost takes an IPv6 address without
  // brackets.
  if (!u.tls && !LoopbackHost(u.host))
    return error::Fail(fmt::format("plain http is used for a loopback host only: {}", url));
  return u;
}

// The context has no roots and does not verify the peer yet; New sets up both, so clients are to
// be made through it.
Client::Client(Options options) : options_(options), tls_(net::ssl::context::tls_client) {}

error::Result<std::shared_ptr<Client>> Client::New(const std::string& ca_file, Options options) {
  auto c = std::make_shared<Client>(options);
  SSL_CTX* ctx = c->tls_.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  c->tls_.set_verify_mode(net::ssl::verify_peer);
  // The system's bundle is read now, once, so that no handshake reads a file.
  boost::system::error_code ec;
  const char* bundle = X509_get_default_cert_file();
  // A system without the bundle is accepted, and then only ca_file supplies roots; a bundle that
  // exists but cannot be loaded is an error.
  if (std::filesystem::exists(bundle)) {
    c->tls_.load_verify_file(bundle, ec);
    if (ec) return error::Fail(fmt::format("read the CA bundle {}: {}", bundle, ec.message()));
  }
  // These certificates are added to the system's roots and do not replace them.
  if (!ca_file.empty()) {
    c->tls_.load_verify_file(ca_file, ec);
    if (ec) return error::Fail(fmt::format("read ca_file {}: {}", ca_file, ec.message()));
  }
  return c;
}

net::awaitable<error::Result<Reply>> Client::Fetch(Request request) {
  auto url = Split(request.url);
  if (!url) co_return std::unexpected(url.error());
  // The name used in error messages leaves out the query, whose values do not belong in a log.
  const std::string what = request.url.substr(0, request.url.find('?'));
  // A point in time, not a span per step: with a timeout of 10 seconds, a lookup that takes 3
  // leaves 7 for connecting, the handshake and the exchange.
  const auto deadline = Clock::now() + options_.timeout;
  auto ex = co_await net::this_coro::executor;

  // The resolver has no deadline of its own: a timer cancels it.
  auto resolver = std::make_shared<tcp::resolver>(ex);
  net::steady_timer timer(ex);
  timer.expires_at(deadline);
  // The handler holds its own share of the resolver, since it may run after Fetch has ended. A
  // cancelled timer calls it with an error, and then it leaves the resolver alone.
  timer.async_wait([resolver](boost::system::error_code ec) {
    if (!ec) resolver->cancel();
  });
  auto [rec, found] = co_await resolver->async_resolve(url->host, url->port, kTuple);
  timer.cancel();
  // The timer is what cancels the lookup here, so an aborted lookup is reported as a timeout.
  if (rec == net::error::operation_aborted) co_return error::Fail(fmt::format("resolve {}: timed out", what));
  if (rec) co_return error::Fail(fmt::format("resolve {}: {}", what, rec.message()));

  http::request<http::string_body> req{request.method == "POST" ? http::verb::post : http::verb::get, url->target, 11};
  // The Host header gets back the brackets Split removed, and a port only when it is not the
  // scheme's default: [::1]:8080, but plain id.example.com for 443.
  const bool bracket = url->host.find(':') != std::string::npos;
  const bool default_port = url->port == (url->tls ? "443" : "80");
  req.set(http::field::host, fmt::format("{}{}{}{}{}", bracket ? "[" : "", url->host, bracket ? "]" : "",
                                         default_port ? "" : ":", default_port ? "" : url->port));
  req.set(http::field::user_agent, "issue-board");
  req.set(http::field::connection, "close");
  // Set after the defaults, so a caller's header replaces one of the same name above.
  for (const auto& [k, v] : request.headers) req.set(k, v);
  if (request.method == "POST") {
    req.body() = std::move(request.body);
    // Derives Content-Length from the body, so it must follow the assignment.
    req.prepare_payload();
  }

  if (!url->tls) {
    beast::tcp_stream stream(ex);
    stream.expires_at(deadline);
    auto [cec, ep] = co_await stream.async_connect(found, kTuple);
    if (cec) co_return error::Fail(fmt::format("connect {}: {}", what, cec.message()));
    co_return co_await Exchange(stream, std::move(req), options_.max_body, what);
  }
  beast::ssl_stream<beast::tcp_stream> stream(ex, tls_);
  SSL* ssl = stream.native_handle();
  // Verifying the peer checks only the certificate's chain; these calls also tie it to the host
  // and must come before the handshake. An address is matched against the certificate's IP entries
  // and is not sent as a server name, which TLS allows for DNS names only. For a name, the first
  // call tells the server which certificate to present and the second has it checked.
  if (IsAddress(url->host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url->host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, url->host.c_str());
    SSL_set1_host(ssl, url->host.c_str());
  }
  // The timeout belongs to the TCP stream under the TLS layer; set there, it also bounds the
  // handshake and the exchange.
  beast::get_lowest_layer(stream).expires_at(deadline);
  auto [cec, ep] = co_await beast::get_lowest_layer(stream).async_connect(found, kTuple);
  if (cec) co_return error::Fail(fmt::format("connect {}: {}", what, cec.message()));
  auto [hec] = co_await stream.async_handshake(net::ssl::stream_base::client, kTuple);
  if (hec) co_return error::Fail(fmt::format("TLS handshake with {}: {}", what, hec.message()));
  co_return co_await Exchange(stream, std::move(req), options_.max_body, what);
}

}  // namespace internal::outbound
