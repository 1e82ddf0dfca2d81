/*
 * Keeps one connection listening on a channel and hands its notifications to the handlers,
 * reconnecting until stopped. StartListener parses the string and spawns Run, which loops over
 * Connect, Listen and Drop with a growing pause between attempts. The connection, socket and timer
 * are used on the io_context's loop; stopped_ is what Stop sets from other threads, and it is
 * checked around the waits and before handlers are called.
 */
#include "internal/database/listener.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "internal/database/connstring.hpp"
#include "internal/database/connect.hpp"
#include "internal/database/values.hpp"

namespace internal::database {

namespace net = boost::asio;
using Wait = net::posix::descriptor_base::wait_type;

namespace {

constexpr auto kTok = net::as_tuple(net::use_awaitable);
// An attempt to connect gives up after this long, whatever connect_timeout says.
constexpr std::chrono::seconds kConnectBound{10};

class PgListener final : public Listener, public std::enable_shared_from_this<PgListener> {
 public:
  PgListener(net::io_context& ioc, ConnParams params, logging::Logger& logger, ListenerHandlers handlers,
             ListenerOptions options)
      : ioc_(ioc),
        params_(std::move(params)),
        logger_(logger),
        handlers_(std::move(handlers)),
        options_(std::move(options)),
        socket_(ioc),
        timer_(ioc) {}
  ~PgListener() override { Drop(); }

  void Stop() override {
    stopped_.store(true);
    // The flag is set first and the cancelling posted, because the socket and timer belong to the
    // loop. A wait already pending is cut there, and WaitFor starts no new one once the flag is
    // set. The captured pointer keeps the object alive until this has run.
    net::post(ioc_, [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->socket_.cancel(ignored);
      self->timer_.cancel();
    });
  }

  net::awaitable<void> Run(std::shared_ptr<PgListener> self);

 private:
  net::awaitable<error::Result<void>> Connect();
  net::awaitable<error::Result<void>> Listen();
  // WaitFor waits until the connection's socket is ready; false when it
  // cannot be waited on, or when the wait was cut (Stop).
  net::awaitable<bool> WaitFor(Wait what);
  error::Error Failure() const { return error::Error{OneLine(PQerrorMessage(pg_))}; }
  void Drop() {
    // Asio gives the descriptor up before PQfinish closes it. A second call finds nothing open and
    // a null pg_, and does nothing.
    if (socket_.is_open()) socket_.release();
    if (pg_ != nullptr) PQfinish(pg_);
    pg_ = nullptr;
  }

  net::io_context& ioc_;
  ConnParams params_;
  logging::Logger& logger_;
  ListenerHandlers handlers_;
  ListenerOptions options_;
  net::posix::stream_descriptor socket_;
  net::steady_timer timer_;
  std::atomic<bool> stopped_{false};
  PGconn* pg_ = nullptr;
};

net::awaitable<bool> PgListener::WaitFor(Wait what) {
  if (!socket_.is_open() || stopped_.load()) co_return false;
  auto [ec] = co_await socket_.async_wait(what, kTok);
  // Checked again after the wait, since Stop may have come while it was pending or just as it
  // succeeded.
  co_return !ec && !stopped_.load();
}

// Connect opens the connection and sends LISTEN; done once its answer is in.
net::awaitable<error::Result<void>> PgListener::Connect() {
  ConnParams params = params_;
  // A database that went away without a word is noticed within seconds.
  for (const auto& [key, value] : {std::pair{"keepalives_idle", "5"}, {"keepalives_interval", "2"},
                                   {"keepalives_count", "3"}}) {
    // Settings in the string win. With these values a silent peer is given up after about 5 + 3 *
    // 2 = 11 seconds.
    if (Lookup(params, key).empty()) Set(params, key, value);
  }
  // Worked out before params is moved away. A connect_timeout of 3 gives 3 seconds, 30 gives 10,
  // and 0, which means no bound, also gives 10.
  const auto bound = std::min<std::chrono::seconds>(ConnectBound(params).value_or(kConnectBound), kConnectBound);
  auto opened = co_await OpenConnection(std::move(params), socket_, bound, &stopped_);
  if (!opened) {
    if (opened.error().kind == ConnectFailure::Kind::kFailed) co_return error::Fail(opened.error().message);
    co_return error::Fail(stopped_.load() ? "stopped" : "timeout expired while connecting");
  }
  // Stored at once, so that Drop in Run closes the connection whichever step below fails.
  pg_ = *opened;
  // LISTEN takes no parameters, so the name is quoted as an identifier, which also keeps its
  // letter case. libpq allocates the result, hence PQfreemem.
  char* channel = PQescapeIdentifier(pg_, options_.channel.data(), options_.channel.size());
  if (channel == nullptr) co_return std::unexpected(Failure());
  const std::string sql = fmt::format("LISTEN {}", channel);
  PQfreemem(channel);
  if (PQsetnonblocking(pg_, 1) != 0 || PQsendQuery(pg_, sql.c_str()) != 1) co_return std::unexpected(Failure());
  for (int r; (r = PQflush(pg_)) != 0;) {
    if (r < 0 || !co_await WaitFor(Wait::wait_write)) co_return std::unexpected(Failure());
  }
  bool ok = false;
  for (;;) {
    while (PQisBusy(pg_)) {
      if (!co_await WaitFor(Wait::wait_read) || PQconsumeInput(pg_) != 1) co_return std::unexpected(Failure());
    }
    PGresult* res = PQgetResult(pg_);
    if (res == nullptr) break;
    ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    if (!ok) {
      // The text is taken before PQclear frees the result that holds it.
      error::Error e{ServerError(res)};
      PQclear(res);
      co_return std::unexpected(std::move(e));
    }
    PQclear(res);
  }
  if (!ok) co_return std::unexpected(Failure());
  co_return error::Result<void>{};
}

// Listen hands on notifications until the connection fails or Stop.
net::awaitable<error::Result<void>> PgListener::Listen() {
  std::vector<std::string> payloads;
  for (;;) {
    payloads.clear();
    // Notifications are collected before the first wait: some may have come in with the answer to
    // LISTEN, and those already in libpq's memory would not make the socket readable.
    while (PGnotify* n = PQnotifies(pg_)) {
      payloads.emplace_back(n->extra);
      PQfreemem(n);
    }
    if (!payloads.empty() && !stopped_.load() && handlers_.notified) handlers_.notified(payloads);
    if (!co_await WaitFor(Wait::wait_read)) co_return error::Fail(stopped_.load() ? "stopped" : "wait failed");
    if (PQconsumeInput(pg_) != 1) co_return std::unexpected(Failure());
    // Anything else the server sends (none is asked for) is taken and dropped.
    while (!PQisBusy(pg_)) {
      // Null means that no statement is running, the usual case here, and ends the loop; PQisBusy
      // alone would stay false.
      PGresult* res = PQgetResult(pg_);
      if (res == nullptr) break;
      PQclear(res);
    }
    if (PQstatus(pg_) == CONNECTION_BAD) co_return std::unexpected(Failure());
  }
}

net::awaitable<void> PgListener::Run([[maybe_unused]] std::shared_ptr<PgListener> self) {  // self: kept alive while it runs
  std::chrono::milliseconds pause = options_.first_pause;
  bool interrupted = false;  // an attempt failed or the connection was lost since the last LISTEN
  bool warned = false;
  while (!stopped_.load()) {
    auto r = co_await Connect();
    if (r) {
      // The flag is read again before each handler, because the one before it may have called
      // Stop.
      if (!stopped_.load() && handlers_.listening) handlers_.listening();
      if (interrupted) {
        logger_.Info("database listener resumed");
        if (!stopped_.load() && handlers_.resumed) handlers_.resumed();
      }
      interrupted = false;
      warned = false;
      pause = options_.first_pause;
      // Listen returns only with an error, so r holds one when the warning below reads it.
      r = co_await Listen();
    }
    Drop();
    if (stopped_.load()) break;
    if (handlers_.lost) handlers_.lost();
    interrupted = true;
    // One warning covers a run of failures until LISTEN succeeds again, whereas lost is called for
    // each failure.
    if (!warned) logger_.Warn("database listener", {{"error", r.error().message}});
    warned = true;
    timer_.expires_after(pause);
    // The result is ignored: when Stop cancels the timer, the loop condition ends the run.
    co_await timer_.async_wait(kTok);
    // With the default options the pauses run 100, 200, 400, 800, 1600 and 3200 ms, then stay at
    // 5000, as 6400 exceeds the last pause.
    pause = std::min(pause * 2, options_.last_pause);
  }
  Drop();
}

}  // namespace

error::Result<std::shared_ptr<Listener>> StartListener(net::io_context& ioc, std::string conn_string,
                                                       logging::Logger& logger, ListenerHandlers handlers,
                                                       ListenerOptions options) {
  auto params = ParseConnString(conn_string);
  if (!params) return std::unexpected(params.error());
  auto listener = std::make_shared<PgListener>(ioc, std::move(*params), logger, std::move(handlers),
                                               std::move(options));
  // The pointer passed to Run lives in the coroutine, so the listener goes on even if the caller
  // drops the returned one; Stop is what ends it. The logger is held by reference and must outlive
  // it.
  net::co_spawn(ioc, listener->Run(listener), net::detached);
  return std::shared_ptr<Listener>(listener);
}

}  // namespace internal::database
