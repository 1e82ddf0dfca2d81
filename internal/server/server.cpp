#include "internal/server/server.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <fmt/format.h>

#include "internal/server/middleware/logging.hpp"
#include "internal/server/routes.hpp"
#include "internal/server/session.hpp"
#include "internal/server/static.hpp"
#include "web/embed/tree.hpp"

namespace internal::server {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
constexpr auto kTok = net::as_tuple(net::use_awaitable);

std::string Lowered(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string EndpointText(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

bool Temporary(const beast::error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::connection_reset ||
         ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec == net::error::try_again || ec == net::error::interrupted ||
         ec == beast::error_code(ENFILE, beast::system_category());
}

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

}  // namespace

struct Server::Listener {
  Listener(loop::Loops& lp, std::shared_ptr<const SessionContext> s, std::string h, std::string p)
      : loops(lp), ioc(lp.at(0)), session(std::move(s)), host(std::move(h)), port(std::move(p)), acceptor(ioc) {}
  loop::Loops& loops;
  net::io_context& ioc;  // the listener's own loop
  std::shared_ptr<const SessionContext> session;
  std::string host;
  std::string port;
  tcp::acceptor acceptor;
  std::string addr;           // the bound address as text
  beast::error_code failure;  // why accepting stopped
};

namespace {

// Accept takes connections until the listener fails, handing them to the
// loops in turn: each connection lives on one loop from then on. Temporary
// failures (out of descriptors, aborted handshakes) are retried after a
// pause that doubles from 5 ms up to 1 s.
net::awaitable<void> Accept(Server::Listener* l) {
  std::chrono::milliseconds pause{0};
  for (;;) {
    net::io_context& target = l->loops.Next();
    auto [ec, socket] = co_await l->acceptor.async_accept(target.get_executor(), kTok);
    if (ec) {
      if (!Temporary(ec)) {
        l->failure = ec;
        l->loops.Stop();
        co_return;
      }
      pause = std::clamp(pause * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
      logging::StdLog({fmt::format("http: Accept error: {}; retrying in {}ms", ec.message(), pause.count())});
      net::steady_timer timer(l->ioc, pause);
      co_await timer.async_wait(kTok);
      continue;
    }
    pause = std::chrono::milliseconds(0);
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    net::co_spawn(target, Session(l->session, std::move(socket)), &OnSessionEnd);
  }
}

}  // namespace

Server::Server(std::shared_ptr<const SessionContext> session, std::shared_ptr<Mux> mux,
               logging::Logger& logger, loop::Loops& loops, std::string host, std::string port)
    : http_(std::make_unique<Listener>(loops, std::move(session), std::move(host), std::move(port))),
      logger_(logger),
      mux_(std::move(mux)) {}

Server::~Server() = default;

error::Result<void> Server::Start() {
  if (auto r = Listen(); !r) return r;
  return Serve();
}

error::Result<void> Server::Listen() {
  Listener& l = *http_;
  const std::string given = l.host + ":" + l.port;
  tcp::resolver resolver(l.ioc);
  beast::error_code ec;
  const auto results = resolver.resolve(l.host, l.port, tcp::resolver::passive, ec);
  if (ec || results.empty()) {
    return error::Fail(fmt::format("listen tcp {}: lookup {}: {}", given, l.host,
                                   ec ? Lowered(ec.message()) : "no such host"));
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
    return error::Fail(fmt::format("listen tcp {}: {}: {}", addr, step, Lowered(e.message())));
  };
  if (l.acceptor.open(ep.protocol(), ec); ec) return fail("socket", ec);
  l.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  beast::error_code ignored;
  if (l.acceptor.bind(ep, ec); ec) {
    l.acceptor.close(ignored);
    return fail("bind", ec);
  }
  if (l.acceptor.listen(net::socket_base::max_listen_connections, ec); ec) {
    l.acceptor.close(ignored);
    return fail("listen", ec);
  }
  l.addr = EndpointText(l.acceptor.local_endpoint(ec));
  return {};
}

std::uint16_t Server::Port() const {
  beast::error_code ec;
  return http_->acceptor.is_open() ? http_->acceptor.local_endpoint(ec).port() : 0;
}

error::Result<void> Server::Serve() {
  Listener& l = *http_;
  if (!l.acceptor.is_open()) return error::Fail("http: Server is not listening");
  net::co_spawn(l.ioc, Accept(&l), net::detached);
  l.loops.Run();
  beast::error_code ignored;
  l.acceptor.close(ignored);
  if (l.failure) return error::Fail(fmt::format("accept tcp {}: {}", l.addr, Lowered(l.failure.message())));
  return error::Fail("http: Server closed");
}

std::unique_ptr<Server> NewServer([[maybe_unused]] database::Context ctx,
                                  [[maybe_unused]] std::shared_ptr<database::Client> client,
                                  logging::Logger& logger, loop::Loops& loops, ServerOptions opts) {
  auto mux = std::make_shared<Mux>();
  mux->Handle("/", FileHandler(std::make_shared<const FileServer>(web::Dist)));
  Handler handler = middleware::LoggingMiddleware(mux->AsHandler(), logger);

  // resource routes
  RegisterProjectRoutes(*mux, ctx, repository::project::NewRepository(client));
  RegisterStatusRoutes(*mux, ctx, repository::status::NewRepository(client));
  RegisterIssueRoutes(*mux, ctx, repository::issue::NewRepository(client));

  logger.Info("start server", {{"addr", opts.host + ":" + opts.port}});
  auto session = std::make_shared<const SessionContext>(
      SessionContext{std::move(handler), Limits{opts.read_timeout, opts.write_timeout}, mux});
  return std::make_unique<Server>(std::move(session), std::move(mux), logger, loops, opts.host, opts.port);
}

}  // namespace internal::server
