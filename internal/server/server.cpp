/*
 * Runs the listening side of the HTTP service: one coroutine on the first loop accepts connections
 * and starts a session coroutine for each on the next loop in turn. Listen must succeed before
 * Serve, which blocks in the loops until something stops them and then works out its result from
 * stopping_ and failure_. Accept records a lasting failure there; Shutdown closes the listener and
 * lets Drain stop the loops. The count of open connections is shared with the sessions, which
 * lower it as they end. NewServer wires the routes and the gate before any of this runs.
 */
#include "internal/server/server.hpp"

#include <algorithm>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <fmt/format.h>

#include "internal/database/connstring.hpp"
#include "internal/server/account_gate.hpp"
#include "internal/server/routes.hpp"
#include "internal/server/static.hpp"
#include "internal/text/ascii.hpp"
#include "web/embed/tree.hpp"

namespace internal::server {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
// Awaits with this token return the error code as a value instead of throwing, so Accept can
// inspect it and the timer waits can ignore it.
constexpr auto kTok = net::as_tuple(net::use_awaitable);

// These errors pass with time and leave the listener usable. ENFILE, the system-wide table of open
// files being full, is compared through the system category beside no_descriptors, the limit of
// this process.
bool Temporary(const beast::error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::connection_reset ||
         ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec == net::error::try_again || ec == net::error::interrupted ||
         ec == beast::error_code(ENFILE, beast::system_category());
}

// Completion handler of each session coroutine; e is null after a normal end. Logging the
// exception here keeps it from leaving the handler and unwinding the thread that runs the loop.
void OnSessionEnd(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    logging::StdLog({"http: connection failed:", x.what()});
  } catch (...) {
    logging::StdLog({"http: connection failed"});
  }
}

// Counted serves one connection and counts it among the open ones while it
// lives, however its session ends.
net::awaitable<void> Counted(std::shared_ptr<std::atomic<std::uint32_t>> open,
                             std::shared_ptr<const SessionContext> ctx, Stream::Socket socket) {
  // The destructor runs on return, on an exception and when the suspended coroutine is destroyed.
  // Its reference stays valid because the parameter open, held in the coroutine frame, outlives
  // this local.
  struct Release {
    std::atomic<std::uint32_t>& n;
    ~Release() { n.fetch_sub(1, std::memory_order_relaxed); }
  } release{*open};
  co_await Session(std::move(ctx), std::move(socket));
}

}  // namespace

// Keeps loops by reference, so they must outlive the Server. The acceptor is only tied to the
// first loop here and stays closed until Listen.
Server::Server(std::shared_ptr<SessionContext> ctx, loop::Loops& loops, std::string host, std::string port,
               std::uint32_t max_connections)
    : ctx_(std::move(ctx)),
      loops_(loops),
      ioc_(loops.at(0)),
      host_(std::move(host)),
      port_(std::move(port)),
      acceptor_(ioc_),
      max_connections_(max_connections),
      open_(std::make_shared<std::atomic<std::uint32_t>>(0)) {}

// Accept takes connections until the listener fails, handing them to the
// loops in turn: each connection lives on one loop from then on; one beyond
// max_connections is closed at once. Temporary failures (out of descriptors,
// aborted handshakes) are retried after a pause that doubles from 5 ms up to
// 1 s; only the first of a run of them is logged.
net::awaitable<void> Server::Accept() {
  std::chrono::milliseconds pause{0};
  for (;;) {
    net::io_context& target = loops_.Next();
    auto [ec, socket] = co_await acceptor_.async_accept(target.get_executor(), kTok);
    if (ec) {
      // Checked first, because closing the acceptor in Shutdown also ends the pending accept with
      // an error, which must not be recorded as a failure.
      if (stopping_.load()) co_return;
      if (!Temporary(ec)) {
        // Set before the loops stop, so that Serve finds the reason once Run has returned.
        failure_ = ec;
        loops_.Stop();
        co_return;
      }
      const bool first_failure = pause.count() == 0;
      // From zero the clamp gives 5 ms, then 10, 20 and so on to 640; the next doubling, 1280, is
      // cut to 1000.
      pause = std::clamp(pause * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
      if (first_failure) {
        logging::StdLog({fmt::format("http: Accept error: {}; retrying in {}ms", ec.message(), pause.count())});
      }
      net::steady_timer timer(ioc_, pause);
      co_await timer.async_wait(kTok);
      continue;
    }
    pause = std::chrono::milliseconds(0);
    beast::error_code ignored;
    // Only this coroutine raises the count and sessions only lower it, so the separate load and
    // add cannot overshoot the limit.
    if (open_->load(std::memory_order_relaxed) >= max_connections_) {
      socket.close(ignored);
      continue;
    }
    // Counted before the session is spawned: the target loop may start it later, and the next
    // accept must already see it.
    open_->fetch_add(1, std::memory_order_relaxed);
    socket.set_option(tcp::no_delay(true), ignored);
    net::co_spawn(target, Counted(open_, ctx_, std::move(socket)), &OnSessionEnd);
  }
}

void Server::Shutdown(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // Posted to the listener's loop, where Accept uses the acceptor, since an acceptor must not be
  // used from two threads at once.
  net::post(ioc_, [this, deadline] {
    // A second call changes nothing; the deadline of the first stands.
    if (stopping_.exchange(true)) return;
    ctx_->drain->stopping.store(true);
    beast::error_code ignored;
    acceptor_.close(ignored);
    net::co_spawn(ioc_, Drain(deadline), net::detached);
  });
}

// Drain stops the loops once no request is under way, or at the deadline.
net::awaitable<void> Server::Drain(std::chrono::steady_clock::time_point deadline) {
  net::steady_timer timer(ioc_);
  // Looks every 10 ms; with no active request it stops the loops without waiting.
  while (ctx_->drain->active.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(kTok);
  }
  loops_.Stop();
}

error::Result<void> Server::Start() {
  if (auto r = Listen(); !r) return r;
  return Serve();
}

error::Result<void> Server::Listen() {
  const std::string given = host_ + ":" + port_;
  tcp::resolver resolver(ioc_);
  beast::error_code ec;
  const auto results = resolver.resolve(host_, port_, tcp::resolver::passive, ec);
  if (ec || results.empty()) {
    return error::Fail(fmt::format("listen tcp {}: lookup {}: {}", given, host_,
                                   ec ? text::LowerFirst(ec.message()) : "no such host"));
  }
  tcp::endpoint ep = results.begin()->endpoint();
  for (const auto& r : results) {
    if (r.endpoint().address().is_v4()) {
      ep = r.endpoint();
      break;
    }
  }
  const std::string addr = EndpointText(ep);
  const auto fail = [&addr](std::string_view step, const beast::error_code& e) {
    return error::Fail(fmt::format("listen tcp {}: {}: {}", addr, step, text::LowerFirst(e.message())));
  };
  if (acceptor_.open(ep.protocol(), ec); ec) return fail("socket", ec);
  acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  beast::error_code ignored;
  if (acceptor_.bind(ep, ec); ec) {
    // Closing leaves is_open false, so Port gives 0 and Serve refuses; the separate error code
    // keeps the reason in ec.
    acceptor_.close(ignored);
    return fail("bind", ec);
  }
  if (acceptor_.listen(net::socket_base::max_listen_connections, ec); ec) {
    acceptor_.close(ignored);
    return fail("listen", ec);
  }
  // Read back from the socket because port "0" becomes a real port only on binding.
  addr_ = EndpointText(acceptor_.local_endpoint(ec));
  ctx_->guard.SetLoopback(IsLoopback(ep.address()));
  return {};
}

std::uint16_t Server::Port() const {
  beast::error_code ec;
  return acceptor_.is_open() ? acceptor_.local_endpoint(ec).port() : 0;
}

error::Result<void> Server::Serve() {
  if (!acceptor_.is_open()) return error::Fail("http: Server is not listening");
  // Only queued here; accepting begins when Run drives the loop.
  net::co_spawn(ioc_, Accept(), net::detached);
  loops_.Run();
  beast::error_code ignored;
  acceptor_.close(ignored);
  if (stopping_.load() && !failure_) return {};
  if (failure_) return error::Fail(fmt::format("accept tcp {}: {}", addr_, text::LowerFirst(failure_.message())));
  return error::Fail("http: Server closed");
}

std::unique_ptr<Server> NewServer(database::Context ctx, std::shared_ptr<database::Client> client,
                                  logging::Logger& logger, loop::Loops& loops, ServerOptions opts) {
  if (!opts.access && client) {
    opts.access = std::make_shared<access::Service>(
        ctx,
        access::Stores{repository::account::NewRepository(client), repository::credential::NewRepository(client),
                       repository::project::NewRepository(client)},
        logger, !opts.guard.token.empty());
  }
  // Must come before opts.guard is moved into the session context below.
  if (opts.access) opts.guard.mode = opts.access->mode();
  auto session = std::make_shared<SessionContext>(
      SessionContext{Mux(), &logger,
                     Limits{.read_timeout = opts.read_timeout,
                            .write_timeout = opts.write_timeout,
                            .max_body = opts.max_body,
                            .route_bodies = {{"POST", "/api/import", opts.max_import}},
                            .body_budget = opts.body_budget},
                     Guard(std::move(opts.guard))});
  // Refers into the heap object that session owns, so it stays valid when the pointer is moved
  // into the Server.
  Mux& mux = session->mux;
  mux.Handle("/", FileHandler(std::make_shared<const FileServer>(web::Dist)));
  RegisterProjectRoutes(mux, ctx, repository::project::NewRepository(client));
  RegisterStatusRoutes(mux, ctx, repository::status::NewRepository(client));
  RegisterIssueRoutes(mux, ctx, repository::issue::NewRepository(client));
  RegisterStatusLimitRoutes(mux, ctx, repository::status::NewRepository(client));
  RegisterDetailRoutes(mux, std::make_shared<details::Service>(
                                ctx, details::Stores{repository::card::NewRepository(client),
                                                     repository::label::NewRepository(client),
                                                     repository::comment::NewRepository(client),
                                                     repository::checklist::NewRepository(client),
                                                     repository::issue::NewRepository(client)}));
  RegisterBoardRoutes(mux, ctx,
                      repository::board::NewRepository(
                          database::ParseConnString(opts.conn_string).value_or(database::ConnParams{})));
  if (!opts.hub) opts.hub = std::make_shared<events::Hub>(events::StartEpoch());
  RegisterLiveRoutes(mux, ctx, client, opts.hub, opts.max_streams, opts.access);
  RegisterDocumentRoutes(mux);
  if (opts.access) {
    RegisterAccountRoutes(mux, opts.access, opts.trust_proxy);
    mux.SetGate(std::make_shared<AccountGate>(opts.access));
  }
  // Logs the port as configured, so port "0" is recorded as 0.
  logger.Info("start server", {{"addr", opts.host + ":" + opts.port}});
  return std::make_unique<Server>(std::move(session), loops, opts.host, opts.port, opts.max_connections);
}

}  // namespace internal::server
