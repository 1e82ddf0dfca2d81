// Handlers of the operational routes: the change event stream and the
// health check.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "internal/database/client.hpp"
#include "internal/events/hub.hpp"
#include "internal/server/request/request.hpp"
#include "internal/server/response/writer.hpp"

namespace internal::server::handlers {

// Events answers GET with the hub's event stream (see events/hub.hpp):
// 200, Content-Type text/event-stream, Cache-Control no-cache, never
// compressed; the Last-Event-ID header (or the query parameter lastEventId
// when the header is absent) picks what is replayed. HEAD gets the head
// alone, without a stream.
struct Events {
  std::shared_ptr<events::Hub> hub;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

// Health answers 200 "ok" when the database answers a trivial query within
// a second, else 503 "database unavailable" (plain text, never cached).
struct Health {
  database::Context ctx;
  std::shared_ptr<database::Client> client;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

}  // namespace internal::server::handlers
