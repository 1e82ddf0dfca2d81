#include "internal/database/connect.hpp"

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "internal/database/resolve.hpp"
#include "internal/database/values.hpp"

namespace internal::database {

namespace asio = boost::asio;
using Wait = asio::posix::descriptor_base::wait_type;

namespace {

void IgnoreNotice(void*, const PGresult*) {}

void Assign(asio::posix::stream_descriptor& socket, PGconn* pg) {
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
      if (ec || watch->over) return;
      watch->passed = true;
      boost::system::error_code ignored;
      socket.cancel(ignored);
    });
  }
  const auto stopped = [stop] { return stop != nullptr && stop->load(); };
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    Assign(socket, pg);
    if (!socket.is_open()) co_return fail(Kind::kFailed, OneLine(PQerrorMessage(pg)));
    if (stopped()) co_return fail(Kind::kCut, "connection closed");
    auto [ec] = co_await socket.async_wait(status == PGRES_POLLING_READING ? Wait::wait_read : Wait::wait_write,
                                           asio::as_tuple(asio::use_awaitable));
    if (watch->passed) co_return fail(Kind::kBound, fmt::format("timeout expired after {}s", bound->count()));
    if (ec || stopped()) co_return fail(Kind::kCut, "connection closed");
    status = PQconnectPoll(pg);
    if (status == PGRES_POLLING_FAILED) co_return fail(Kind::kFailed, OneLine(PQerrorMessage(pg)));
  }
  watch->over = true;
  timer.cancel();
  Assign(socket, pg);
  co_return pg;
}

}  // namespace internal::database
