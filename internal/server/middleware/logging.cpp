#include "internal/server/middleware/logging.hpp"

#include <memory>
#include <string>

namespace internal::server::middleware {

namespace {

struct Logged {
  Handler next;
  logging::Logger* logger;
};

boost::asio::awaitable<void> Handle(const Logged* self, request::Request& req, response::ResponseWriter& w) {
  {
    thread_local std::string msg;
    msg.assign("\U0001F680 handle ").append(req.method).append(" ").append(req.path);
    self->logger->Info(msg);
    if (msg.capacity() > 4096) std::string().swap(msg);
  }
  co_await self->next(req, w);
}

// Call keeps the wrapper alive and passes a plain pointer to it, so that a
// request does not touch the reference count that every thread shares.
struct Call {
  std::shared_ptr<const Logged> self;
  boost::asio::awaitable<void> operator()(request::Request& req, response::ResponseWriter& w) const {
    return Handle(self.get(), req, w);
  }
};

}  // namespace

Handler LoggingMiddleware(Handler next, logging::Logger& logger) {
  return Call{std::make_shared<const Logged>(Logged{std::move(next), &logger})};
}

}  // namespace internal::server::middleware
