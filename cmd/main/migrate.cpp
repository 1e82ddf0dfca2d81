/*
 * Runs the schema migrations once to an end before start-up goes on, and keeps trying in the
 * background if the database is out of reach. MigrateAtStart drives the loop itself for the first
 * run and passes the outcome to Settle, which logs success, ends the process on a refusal, or
 * returns false. On false, MigrateLater repeats the run and Settle on the same loop, once the
 * caller runs it.
 */
#include "cmd/main/migrate.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "internal/database/connstring.hpp"
#include "internal/migrate/migrate.hpp"

namespace cmd::main {

namespace {

namespace net = boost::asio;
using internal::migrate::Failure;
using internal::migrate::Outcome;
using internal::migrate::Report;

[[noreturn]] void Refuse(const std::string& why) {
  internal::logging::PlainErr(fmt::format("panic: {}\n", why));
  std::_Exit(2);
}

// Settle writes the records of a run that got through and ends the process
// for a refusal; false when the database could not be reached.
bool Settle(const Outcome<Report>& outcome, internal::logging::Logger& logger) {
  if (!outcome) {
    if (outcome.error().kind == Failure::Kind::kRefused) Refuse(outcome.error().message);
    return false;
  }
  if (!outcome->adopted.empty()) logger.Info("migration adopted", {{"file", outcome->adopted}});
  for (const std::string& file : outcome->applied) logger.Info("migration applied", {{"file", file}});
  return true;
}

// params is taken by value because the coroutine outlives MigrateAtStart; logger is a reference
// and must live on.
net::awaitable<void> MigrateLater(internal::database::ConnParams params, internal::migrate::Mode mode,
                                  internal::logging::Logger& logger) {
  std::chrono::milliseconds pause{100};
  net::steady_timer timer(co_await net::this_coro::executor);
  for (bool warned = false;; warned = true) {
    auto outcome = co_await internal::migrate::Migrate(params, mode, internal::migrate::Embedded());
    if (Settle(outcome, logger)) co_return;
    if (!warned) logger.Warn("database migrations", {{"error", outcome.error().message}});
    timer.expires_after(pause);
    co_await timer.async_wait(net::as_tuple(net::use_awaitable));
    pause = std::min(pause * 2, std::chrono::milliseconds(5'000));
  }
}

}  // namespace

void MigrateAtStart(net::io_context& ioc, const std::string& dsn, std::string_view mode,
                    internal::logging::Logger& logger) {
  if (mode == "off") return;
  // Any text other than "off" and "check" means automatic.
  const auto how = mode == "check" ? internal::migrate::Mode::kCheck : internal::migrate::Mode::kAuto;
  auto params = internal::database::ParseConnString(dsn);
  if (!params) Refuse(params.error().message);
  std::optional<Outcome<Report>> outcome;
  net::co_spawn(ioc, internal::migrate::Migrate(*params, how, internal::migrate::Embedded()),
                [&](std::exception_ptr e, Outcome<Report> r) {
                  // An exception counts as a refusal, so it ends the process in Settle and is not
                  // retried.
                  if (e) r = std::unexpected(Failure{Failure::Kind::kRefused, "migration run failed"});
                  outcome = std::move(r);
                  // Makes run() return even if other work is waiting on this loop.
                  ioc.stop();
                });
  ioc.run();
  // A stopped io_context returns from run() at once until restart() is called, so the later loop
  // would do nothing without it.
  ioc.restart();
  if (!Settle(*outcome, logger)) net::co_spawn(ioc, MigrateLater(std::move(*params), how, logger), net::detached);
}

}  // namespace cmd::main
