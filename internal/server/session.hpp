// One connection's request loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "internal/logging/logging.hpp"
#include "internal/server/guard.hpp"
#include "internal/server/mux.hpp"
#include "internal/server/stream.hpp"

namespace internal::server {

// Limits of the listener.
struct Limits {
  std::chrono::milliseconds read_timeout{10'000};
  std::chrono::milliseconds write_timeout{10'000};
  // The request line and headers may take this many bytes; beyond it the
  // reply is 431 and the connection is closed.
  std::uint32_t header_limit = (1u << 20) + 4096;
};

// SessionContext is what every connection shares: the router, the logger
// of the request log (which must outlive every session), the limits and
// the checks before the router.
// Sessions only read it; routes are added before the first connection.
struct SessionContext {
  Mux mux;
  logging::Logger* logger;
  Limits limits;
  Guard guard;
};

// Session serves the requests of one connection, one after another, until
// the peer closes it, a limit is hit or a reply says "Connection: close":
//  - a request must be read in full within read_timeout from its first byte
//    (for the first request: from the accept); an idle kept-alive connection
//    is closed after read_timeout;
//  - the request target is split and its path decoded once, into the
//    request::Request that the request log, the router and the handler see;
//  - each request is written to the request log (middleware::LoggingMiddleware)
//    and then answered by the router (Mux::Serve);
//  - the reply must be written within write_timeout from the end of the
//    request's headers; it goes out in one gather write;
//  - a too large header block gets 431, a malformed request (a version
//    other than HTTP/1.x included) 400, each followed by closing the
//    connection;
//  - the handler reads the body through request::BodyReader; what it leaves
//    unread is drained (up to 256 KiB, within the read timeout) or the
//    connection is closed after the reply;
//  - a handler that throws gets its connection closed and the line
//    "http: panic serving ADDR: WHAT" on the standard log;
//  - HEAD replies carry the headers of the full reply without the body.
// The connection's buffers are kept from one request to the next. Run it on
// the socket's executor: it needs no strand (see Stream).
boost::asio::awaitable<void> Session(std::shared_ptr<const SessionContext> ctx, Stream::Socket socket);

}  // namespace internal::server
