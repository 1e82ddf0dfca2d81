/*
 * Turns connection parameters into an open PGconn inside an Asio coroutine. OpenConnection first
 * has ResolveHosts rewrite the host, hostaddr and port lists, then starts the library's attempt
 * and alternates between waiting on its socket and calling PQconnectPoll. The caller's
 * stream_descriptor only borrows the library's descriptor, so it is released rather than closed
 * before it is pointed elsewhere or PQfinish runs. The timer's handler and the coroutine share a
 * Watch, so a handler that runs late leaves the socket alone.
 */
#include "internal/database/connect.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "internal/database/values.hpp"
#include "internal/text/ascii.hpp"

namespace internal::database {

namespace asio = boost::asio;
using error::Result;
using Wait = asio::posix::descriptor_base::wait_type;

namespace {

std::string JoinList(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += items[i];
  }
  return out;
}

// The view points into params or the environment and must not be used once either has changed.
std::string_view Setting(const ConnParams& params, std::string_view key, const char* env) {
  std::string_view v = Lookup(params, key);
  if (v.empty() && env != nullptr)
    if (const char* e = std::getenv(env)) v = e;
  return v;
}

// Empty entries, socket paths, entries starting with "@" and IPv4 or IPv6 literals need no lookup;
// what make_address cannot parse is taken for a name.
bool NeedsLookup(const std::string& host) {
  if (host.empty() || host.front() == '/' || host.front() == '@') return false;
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return ec.failed();
}

// ResolveHosts looks the host names of params (or PGHOST) up, as
// OpenConnection says.
asio::awaitable<Result<ConnParams>> ResolveHosts(ConnParams params) {
  const std::vector<std::string> hosts = text::SplitList<std::string>(Setting(params, "host", "PGHOST"));
  if (!Setting(params, "hostaddr", "PGHOSTADDR").empty() ||
      std::none_of(hosts.begin(), hosts.end(), NeedsLookup))
    co_return params;
  const std::vector<std::string> ports = text::SplitList<std::string>(Setting(params, "port", "PGPORT"));
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  std::vector<std::string> new_hosts, addrs, new_ports;
  std::string failure;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    // Ports pair with hosts by position when the counts match; otherwise the first serves every
    // host, so "a,b" with "5432" uses 5432 twice.
    const std::string& port = ports.size() == hosts.size() ? ports[i] : ports.front();
    if (!NeedsLookup(hosts[i])) {
      new_hosts.push_back(hosts[i]);
      addrs.emplace_back();
      new_ports.push_back(port);
      continue;
    }
    boost::system::error_code ec;
    auto found = co_await resolver.async_resolve(hosts[i], "", asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // A name that fails is dropped and the rest are still tried; the first failure is reported
      // only if no entry is left.
      if (failure.empty())
        failure = fmt::format("could not translate host name \"{}\" to address: {}", hosts[i], ec.message());
      continue;
    }
    std::vector<std::string> seen;
    for (const auto& entry : found) {
      std::string addr = entry.endpoint().address().to_string();
      if (std::find(seen.begin(), seen.end(), addr) != seen.end()) continue;
      seen.push_back(addr);
      new_hosts.push_back(hosts[i]);
      addrs.push_back(std::move(addr));
      new_ports.push_back(port);
    }
  }
  if (new_hosts.empty()) co_return error::Fail(failure);
  Set(params, "host", JoinList(new_hosts));
  Set(params, "hostaddr", JoinList(addrs));
  Set(params, "port", JoinList(new_ports));
  co_return params;
}

// ConnectStart begins a non-blocking connection with the parameters as they
// are (no connection string is expanded from them); nullptr when the
// library has no memory for it.
PGconn* ConnectStart(const ConnParams& params) {
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : params) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  return PQconnectStartParams(keys.data(), values.data(), 0);
}

void IgnoreNotice(void*, const PGresult*) {}

void Assign(asio::posix::stream_descriptor& socket, PGconn* pg) {
  // The library owns the descriptor, so it is let go without closing. If PQsocket gives -1 or
  // assign fails, socket stays closed, which OpenConnection tests for.
  if (socket.is_open()) socket.release();
  const int fd = PQsocket(pg);
  boost::system::error_code ignored;
  if (fd >= 0) socket.assign(fd, ignored);
}

// Watch is what the bound's timer shares with the attempt: whether the
// bound passed, and whether the attempt is over (the socket may be gone).
struct Watch {
  bool passed = false;
  bool over = false;
};

}  // namespace

asio::awaitable<std::expected<PGconn*, ConnectFailure>> OpenConnection(ConnParams params,
                                                                       asio::posix::stream_descriptor& socket,
                                                                       std::optional<std::chrono::seconds> bound,
                                                                       const std::atomic<bool>* stop) {
  using Kind = ConnectFailure::Kind;
  auto resolved = co_await ResolveHosts(std::move(params));
  if (!resolved) co_return std::unexpected(ConnectFailure{Kind::kFailed, resolved.error().message});
  PGconn* pg = ConnectStart(*resolved);
  if (pg == nullptr) co_return std::unexpected(ConnectFailure{Kind::kFailed, "out of memory"});

  auto watch = std::make_shared<Watch>();
  asio::steady_timer timer(socket.get_executor());
  // The order matters: over is set first so that a late handler does nothing, and socket lets go
  // of the descriptor before PQfinish closes it. The message is already a copy by then, as
  // PQfinish frees the library's error text.
  auto fail = [&](Kind kind, std::string message) {
    watch->over = true;
    timer.cancel();
    if (socket.is_open()) socket.release();
    PQfinish(pg);
    return std::unexpected(ConnectFailure{kind, std::move(message)});
  };
  PQsetNoticeReceiver(pg, &IgnoreNotice, nullptr);
  if (PQstatus(pg) == CONNECTION_BAD) co_return fail(Kind::kFailed, OneLine(PQerrorMessage(pg)));

  if (bound) {
    // The bound cuts the wait by cancelling it.
    timer.expires_after(*bound);
    timer.async_wait([watch, &socket](boost::system::error_code ec) {
      // Cancelling the timer cannot recall a handler already queued with success, so over is
      // tested before socket, held only by reference, is touched.
      if (ec || watch->over) return;
      watch->passed = true;
      boost::system::error_code ignored;
      socket.cancel(ignored);
    });
  }
  const auto stopped = [stop] { return stop != nullptr && stop->load(); };
  // libpq asks callers to act before the first poll as if it had returned PGRES_POLLING_WRITING.
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    Assign(socket, pg);
    if (!socket.is_open()) co_return fail(Kind::kFailed, OneLine(PQerrorMessage(pg)));
    if (stopped()) co_return fail(Kind::kCut, "connection closed");
    auto [ec] = co_await socket.async_wait(status == PGRES_POLLING_READING ? Wait::wait_read : Wait::wait_write,
                                           asio::as_tuple(asio::use_awaitable));
    // Tested before ec, because the timer's cancel also ends the wait with an error and would
    // otherwise be reported as kCut.
    if (watch->passed) co_return fail(Kind::kBound, fmt::format("timeout expired after {}s", bound->count()));
    if (ec || stopped()) co_return fail(Kind::kCut, "connection closed");
    status = PQconnectPoll(pg);
    if (status == PGRES_POLLING_FAILED) co_return fail(Kind::kFailed, OneLine(PQerrorMessage(pg)));
  }
  watch->over = true;
  timer.cancel();
  // The last poll ran after the loop's Assign, so the descriptor is fetched once more for the
  // caller.
  Assign(socket, pg);
  co_return pg;
}

}  // namespace internal::database
