// Handlers of the operational routes: the change event stream and the
// health check.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "internal/access/follow.hpp"
#include "internal/access/service.hpp"
#include "internal/database/client.hpp"
#include "internal/events/hub.hpp"
#include "internal/server/request/request.hpp"
#include "internal/server/response/writer.hpp"

namespace internal::server::handlers {

// StreamPlaces counts the event streams open at once against their cap, so
// that streams never take every connection (a stream's place is held until
// its body goes, when the stream has ended).
struct StreamPlaces {
  explicit StreamPlaces(std::uint32_t cap) : max(cap) {}
  const std::uint32_t max;
  std::atomic<std::uint32_t> open{0};
};

// Events answers GET with the hub's event stream (see events/hub.hpp):
// 200, Content-Type text/event-stream, Cache-Control no-cache, never
// compressed; the Last-Event-ID header (or the query parameter lastEventId
// when the header is absent) picks what is replayed. A GET while every place
// of places is taken answers 503 "too many event streams" in the envelope and
// closes its connection. HEAD gets the head alone, without a stream (and
// takes no place). A stream of someone restricted from some projects (see
// visibility/rules.hpp) leaves out the events of cards none of whose
// projects it sees and those of projects it does not see, judged when each
// is sent by its reader's sight. A stream opened with a session or a token
// follows its reader (access/follow.hpp): it ends, and the server closes
// it, once that credential ends (a sign-out, everywhere or here, a password
// change that ends the other sessions, a revoked or expired token, a
// deactivation, on any instance); it gets a reset when its reader's sight
// changes (a project restricted or opened, a membership added, removed or
// changed, the reader's role changed) and is judged by the new sight from
// then on. A stream of an open board follows nobody.
struct Events {
  std::shared_ptr<events::Hub> hub;
  std::shared_ptr<StreamPlaces> places;
  std::shared_ptr<access::Service> access;  // none: every stream sends everything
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
