/*
 * Races a trivial query against a timer: Ping starts Ask as a detached coroutine and waits on the
 * timer in their shared Probe, which either runs out or is cancelled by Ask when the query ends.
 */
#include "internal/repository/health/health.hpp"

#include <cstdint>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace internal::repository::health {

namespace net = boost::asio;

namespace {

// Probe is what the query and its watcher share.
struct Probe {
  explicit Probe(const net::any_io_executor& ex) : timer(ex) {}
  net::steady_timer timer;
  bool answered = false;
};

constexpr std::string_view kPingSQL = "select 1";

net::awaitable<void> Ask(std::shared_ptr<database::Client> client, database::Context ctx, std::shared_ptr<Probe> probe) {
  database::Row row = co_await client->QueryRow(ctx, kPingSQL, {});
  std::uint32_t one = 0;
  probe->answered = row.Scan({&one}).has_value() && one == 1;
  // Comes after answered is set, because cancelling wakes Ping, which then reads it.
  probe->timer.cancel();
}

}  // namespace

net::awaitable<bool> Ping(std::shared_ptr<database::Client> client, database::Context ctx, std::chrono::milliseconds bound) {
  auto probe = std::make_shared<Probe>(co_await net::this_coro::executor);
  probe->timer.expires_after(bound);
  // Ask holds its own share of the probe, so the timer still exists if the query ends after Ping
  // has returned.
  net::co_spawn(probe->timer.get_executor(), Ask(std::move(client), ctx, probe), net::detached);
  co_await probe->timer.async_wait(net::as_tuple(net::use_awaitable));
  co_return probe->answered;
}

}  // namespace internal::repository::health
