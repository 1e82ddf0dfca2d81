#include "internal/server/middleware/logging.hpp"

#include <functional>
#include <memory>
#include <string>

#include <fmt/format.h>

namespace internal::server::middleware {

namespace {

struct Logged {
  Handler next;
  logging::Logger* logger;
};

boost::asio::awaitable<void> Handle(std::shared_ptr<const Logged> self, request::Request& req,
                                    response::ResponseWriter& w) {
  self->logger->Info(fmt::format("\U0001F680 handle {} {}", req.method, req.path));
  co_await self->next(req, w);
}

}  // namespace

Handler LoggingMiddleware(Handler next, logging::Logger& logger) {
  return std::bind_front(&Handle, std::make_shared<const Logged>(Logged{std::move(next), &logger}));
}

}  // namespace internal::server::middleware
