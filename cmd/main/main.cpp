#include "cmd/main/main.hpp"

#include <cstdlib>
#include <memory>
#include <string_view>

#include "cmd/main/dsn.hpp"
#include "internal/config/config.hpp"
#include "internal/database/pool.hpp"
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

int Main() {
  using namespace internal;
  const config::Config cfg = config::MustLoad("./config/config.yaml");
  logging::PlainOut(ConfigLine({cfg.AppName, cfg.Server.Port, cfg.Server.Host, cfg.Database.Host,
                                cfg.Database.Port, cfg.Database.User, cfg.Database.Name}));

  // The logger lives until the process ends: nothing ever closes it.
  auto& logger = *NewLogger().release();
  const std::string dsn = getDSN(cfg.Database.Host, cfg.Database.Port, cfg.Database.User,
                                 cfg.Database.Password, cfg.Database.Name);
  const database::Context ctx = database::Background();

  // One loop per two processors; the pool's periodic check runs on the first.
  static loop::Loops loops;
  std::shared_ptr<database::Client> client = database::NewClient(ctx, dsn, logger, loops.at(0));

  server::ServerOptions opts;
  opts.host = cfg.Server.Host;
  opts.port = cfg.Server.Port;
  opts.guard = {cfg.Server.AllowedHosts, cfg.Server.Token};
  std::unique_ptr<server::Server> srv = server::NewServer(ctx, client, logger, loops, opts);
  auto served = srv->Listen();
  if (served) {
    if (!srv->Loopback() && cfg.Server.Token.empty()) logger.Warn(kNoTokenWarning);
    served = srv->Serve();
  }
  logger.Error("Error starting http server",
               {logging::BadKey(served ? std::string_view("server stopped") : served.error().message)});
  std::_Exit(1);
}

}  // namespace cmd::main
