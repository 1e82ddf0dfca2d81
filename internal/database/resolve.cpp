/*
 * Turns the host names in connection parameters into addresses without blocking the calling
 * thread. The host list is rewritten with one entry per address found, and the address and port
 * lists are built in step with it, so that position i in all three describes one target.
 */
#include "internal/database/resolve.hpp"

#include <algorithm>
#include <cstdlib>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "internal/text/ascii.hpp"

namespace internal::database {

namespace asio = boost::asio;
using error::Result;

namespace {

std::string JoinList(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += items[i];
  }
  return out;
}

// An empty parameter counts as unset and gives way to the environment. The view points into params
// or the environment, so callers copy it before changing either.
std::string_view Setting(const ConnParams& params, std::string_view key, const char* env) {
  std::string_view v = Lookup(params, key);
  if (v.empty() && env != nullptr)
    if (const char* e = std::getenv(env)) v = e;
  return v;
}

bool NeedsLookup(const std::string& host) {
  // Empty hosts and those starting with '/' or '@' are left as they are.
  if (host.empty() || host.front() == '/' || host.front() == '@') return false;
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return ec.failed();
}

}  // namespace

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
    // With hosts a,b, ports 1,2 pair up by position, while a single port 1 serves both.
    const std::string& port = ports.size() == hosts.size() ? ports[i] : ports.front();
    if (!NeedsLookup(hosts[i])) {
      new_hosts.push_back(hosts[i]);
      // The empty address keeps the lists aligned.
      addrs.emplace_back();
      new_ports.push_back(port);
      continue;
    }
    boost::system::error_code ec;
    auto found = co_await resolver.async_resolve(hosts[i], "", asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Only the first failure is kept, and it is reported only if no host yields an entry.
      if (failure.empty())
        failure = fmt::format("could not translate host name \"{}\" to address: {}", hosts[i], ec.message());
      continue;
    }
    std::vector<std::string> seen;
    for (const auto& entry : found) {
      std::string addr = entry.endpoint().address().to_string();
      if (std::find(seen.begin(), seen.end(), addr) != seen.end()) continue;
      seen.push_back(addr);
      // A name with two addresses on port 5432 becomes host a,a and port 5432,5432.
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

}  // namespace internal::database
