/*
 * Decides before the loop runs what happens about the first admin, then leaves the work to
 * coroutines on it. AccountsAtStart reads both variables and refuses bad values at once; with good
 * ones it tells the service to expect accounts before it spawns MakeAdmin, which retries until the
 * service reports success. Watch is called with or without an admin to make. The service and the
 * logger are used by address, so both must live as long as the loop runs.
 */
#include "cmd/main/accounts.hpp"

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "internal/access/validate.hpp"

namespace cmd::main {

namespace {

namespace net = boost::asio;
using internal::access::Service;

[[noreturn]] void Refuse(std::string_view variable, std::string_view why) {
  internal::logging::PlainErr(fmt::format("panic: invalid {}: {}\n", variable, why));
  std::_Exit(2);
}

// MakeAdmin tries until the database answers.
net::awaitable<void> MakeAdmin(Service* service, std::string email, std::string password,
                               internal::logging::Logger* logger) {
  std::chrono::milliseconds pause{100};
  net::steady_timer timer(co_await net::this_coro::executor);
  for (bool warned = false;; warned = true) {
    auto made = co_await service->CreateAdmin(email, password);
    if (made) co_return;
    if (!warned) logger->Warn("first admin", {{"error", made.error().message}});
    timer.expires_after(pause);
    co_await timer.async_wait(net::as_tuple(net::use_awaitable));
    // The waits run 100, 200, 400 and so on up to 3200 ms; the next doubling, 6400, is held at
    // 5000.
    pause = std::min(pause * 2, std::chrono::milliseconds(5'000));
  }
}

// A variable set to the empty text counts as not set.
std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace

void AccountsAtStart(net::io_context& ioc, Service& service, internal::logging::Logger& logger) {
  auto email = Env("BOARD_ADMIN_EMAIL");
  auto password = Env("BOARD_ADMIN_PASSWORD");
  if (email.has_value() != password.has_value()) {
    Refuse(email ? "BOARD_ADMIN_PASSWORD" : "BOARD_ADMIN_EMAIL", "set both BOARD_ADMIN_EMAIL and BOARD_ADMIN_PASSWORD, or neither");
  }
  if (email) {
    if (auto bad = internal::access::CheckEmail(*email)) Refuse("BOARD_ADMIN_EMAIL", *bad);
    if (auto bad = internal::access::CheckPassword("password", *password)) Refuse("BOARD_ADMIN_PASSWORD", *bad);
  }
  if (email) {
    // An admin is there or on its way: nothing is served as on an open board
    // meanwhile.
    service.ExpectAccounts();
    // The coroutine takes copies of both texts, since these locals are gone before it first runs.
    net::co_spawn(ioc, MakeAdmin(&service, *email, *password, &logger), net::detached);
  }
  service.Watch(ioc);
}

}  // namespace cmd::main
