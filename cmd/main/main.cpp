#include "cmd/main/main.hpp"

#include <sys/resource.h>

#include <csignal>
#include <cstdio>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/signal_set.hpp>

#include "cmd/main/accounts.hpp"
#include "cmd/main/dsn.hpp"
#include "cmd/main/migrate.hpp"
#include "internal/config/config.hpp"
#include "internal/database/listener.hpp"
#include "internal/database/pool.hpp"
#include "internal/events/hub.hpp"
#include "internal/logging/logging.hpp"
#include "internal/loop/loop.hpp"
#include "internal/server/server.hpp"

namespace cmd::main {

// kNoTokenWarning is written when the listener is reachable from other
// machines and no token guards the API.
constexpr std::string_view kNoTokenWarning =
    "no token set: anyone who can reach this address can read and change every project, status and issue";

// NewLogger returns the JSON log: standard output, minimum level INFO.
std::unique_ptr<internal::logging::Logger> NewLogger() {
  return std::make_unique<internal::logging::Logger>(1);
}

// RaiseOpenFilesLimit raises the soft limit on open files to the hard limit
// and returns the soft limit then in force (0 when it cannot be read).
std::uint64_t RaiseOpenFilesLimit() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return 0;
  if (l.rlim_cur < l.rlim_max) {
    rlimit raised = l;
    raised.rlim_cur = l.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) l = raised;
  }
  return l.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(l.rlim_cur);
}

// ConnectionCap is max_connections, lowered when needed so that the
// connections leave kReserve descriptors of the open-files limit to the
// listener, the database pool and the log.
std::uint32_t ConnectionCap(std::uint32_t max_connections, std::uint64_t open_files) {
  constexpr std::uint64_t kReserve = 256;
  if (open_files == 0) return max_connections;
  const std::uint64_t room = open_files > 2 * kReserve ? open_files - kReserve : open_files / 2;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(max_connections, std::max<std::uint64_t>(room, 1)));
}

// StreamCap is max_streams, lowered to half the connection cap (at least 1)
// when ConnectionCap left no more connections than that, so that the streams
// never take every connection.
std::uint32_t StreamCap(std::uint32_t max_streams, std::uint32_t connection_cap) {
  if (max_streams < connection_cap) return max_streams;
  return std::max<std::uint32_t>(connection_cap / 2, 1);
}

// kGrace is how long a stop waits for the requests under way.
constexpr std::chrono::seconds kGrace{10};

// ListenFor feeds hub with the database's change notifications, and the
// access service with those of accounts, sessions, tokens, projects and
// memberships; a listener that lost its connection and is back makes every
// stream reset. The credential and restriction caches are used only while
// the listener listens.
internal::error::Result<std::shared_ptr<internal::database::Listener>> ListenFor(
    std::shared_ptr<internal::events::Hub> hub, std::shared_ptr<internal::access::Service> access,
    boost::asio::io_context& ioc, const std::string& dsn, internal::logging::Logger& logger) {
  using namespace internal;
  database::ListenerHandlers handlers;
  handlers.notified = [hub, access](const std::vector<std::string>& payloads) {
    std::vector<events::Change> changes;
    changes.reserve(payloads.size());
    for (const std::string& p : payloads) {
      events::Change c;
      if (events::ParseChange(p, &c)) changes.push_back(std::move(c));
    }
    for (const events::Change& c : changes) access->Heard(c);
    hub->Publish(changes);
  };
  handlers.resumed = [hub] { hub->Reset(); };
  handlers.listening = [access] { access->Listening(); };
  handlers.lost = [access] { access->Lost(); };
  return database::StartListener(ioc, dsn, logger, std::move(handlers));
}

int Main() {
  using namespace internal;
  const config::Config cfg = config::MustLoad("./config/config.yaml");
  const std::uint64_t open_files = RaiseOpenFilesLimit();
  logging::PlainOut(ConfigLine({cfg.AppName, cfg.Server.Port, cfg.Server.Host, cfg.Database.Host,
                                cfg.Database.Port, cfg.Database.User, cfg.Database.Name}));

  // The logger lives until the process ends: nothing ever closes it.
  auto& logger = *NewLogger().release();
  const std::string dsn = getDSN(cfg.Database.Host, cfg.Database.Port, cfg.Database.User,
                                 cfg.Database.Password, cfg.Database.Name);
  const database::Context ctx = database::Background();

  // One loop per two processors; the pool's periodic check runs on the first.
  static loop::Loops loops;
  // A statement that outlives the request timeout is cancelled by the
  // database, and its request answers 503.
  database::PoolOptions pool_options;
  pool_options.statement_timeout = cfg.Server.RequestTimeoutValue;
  std::shared_ptr<database::Client> client = database::NewClient(ctx, dsn, logger, loops.at(0), pool_options);
  // The schema is brought up to date (or checked) before anything listens.
  MigrateAtStart(loops.at(0), dsn, cfg.Database.Migrate, logger);
  auto accounts = std::make_shared<access::Service>(
      ctx,
      access::Stores{repository::account::NewRepository(client), repository::credential::NewRepository(client),
                     repository::project::NewRepository(client)},
      logger, !cfg.Server.Token.empty());
  AccountsAtStart(loops.at(0), *accounts, logger);

  server::ServerOptions opts;
  opts.host = cfg.Server.Host;
  opts.port = cfg.Server.Port;
  opts.guard = {cfg.Server.AllowedHosts, cfg.Server.Token};
  // limits
  opts.max_body = cfg.Server.MaxBodyBytes;
  opts.max_import = cfg.Server.MaxImportBytes;
  opts.max_connections = ConnectionCap(cfg.Server.MaxConnectionsValue, open_files);
  opts.max_streams = StreamCap(cfg.Server.MaxStreamsValue, opts.max_connections);
  auto hub = std::make_shared<events::Hub>(events::StartEpoch());
  opts.hub = hub;
  opts.conn_string = dsn;
  opts.access = accounts;
  opts.trust_proxy = cfg.Server.TrustProxyValue;
  std::unique_ptr<server::Server> srv = server::NewServer(ctx, client, logger, loops, opts);
  auto served = srv->Listen();
  if (served) {
    if (!srv->Loopback() && cfg.Server.Token.empty()) logger.Warn(kNoTokenWarning);
    // One connection of its own listens for the database's changes.
    auto listener = ListenFor(hub, accounts, loops.at(0), dsn, logger);
    if (!listener) served = std::unexpected(listener.error());
    // SIGTERM and SIGINT stop gracefully: no more changes heard, every
    // stream ended, the requests under way given kGrace.
    boost::asio::signal_set signals(loops.at(0), SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& ec, int) {
      if (ec) return;
      (*listener)->Stop();
      hub->Close();
      srv->Shutdown(kGrace);
    });
    if (served) served = srv->Serve();
    if (served) {
      logger.Info("stop server");
      std::fflush(stdout);
      std::_Exit(0);
    }
  }
  logger.Error("Error starting http server",
               {logging::BadKey(served ? std::string_view("server stopped") : served.error().message)});
  std::_Exit(1);
}

}  // namespace cmd::main
