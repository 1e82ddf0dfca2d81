// One connection's request loop.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
  // A request body may take this many bytes; beyond it the reply is 413.
  std::uint64_t max_body = 1u << 20;
  // Routes whose body has a limit of its own instead of max_body: the
  // method and the path as sent (the target without its query).
  struct RouteBody {
    std::string method;
    std::string path;
    std::uint64_t max_body = 0;
  };
  std::vector<RouteBody> route_bodies;
  // The bodies being read or handled at once may take this many bytes
  // together (a chunked body counts as max_body); a request that would pass
  // it gets 503 "server busy" before its body is read.
  std::uint64_t body_budget = 256u << 20;
};

// BodyBudget counts the bytes of the bodies held at once (Limits::body_budget).
struct BodyBudget {
  std::atomic<std::uint64_t> held{0};
};

// Drain is what a graceful stop needs of the sessions: the requests under
// way (from their first byte until their reply is out; an event stream
// counts until its head is out), and whether the server is stopping, after
// which every reply closes its connection.
struct Drain {
  std::atomic<int> active{0};
  std::atomic<bool> stopping{false};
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
  std::shared_ptr<Drain> drain = std::make_shared<Drain>();
  std::shared_ptr<BodyBudget> bodies = std::make_shared<BodyBudget>();
};

// Session serves the requests of one connection, one after another, until
// the peer closes it, a limit is hit or a reply says "Connection: close":
//  - a request, head and body, must be read in full within read_timeout
//    from its first byte (for the first request: from the accept); an idle
//    kept-alive connection is closed after read_timeout;
//  - its framing must be unambiguous (RequestParser::Framed): a
//    Transfer-Encoding other than one "chunked", or one next to a
//    Content-Length, gets 400 and the connection is closed, so that no body
//    can be taken for the next request;
//  - the whole body is read before any handler runs, up to max_body bytes
//    (or the limit of its route, Limits::route_bodies):
//    a larger Content-Length gets 413 at once (before "100 Continue"), a
//    chunked body 413 as soon as it passes the limit, a malformed chunk 400,
//    a body that would pass the body budget 503 "server busy" before it is
//    read, each followed by closing the connection; a body that does not arrive
//    in time, or a connection cut before it ends, gets no reply and runs
//    nothing. The handler reads it from memory (request::Request::body);
//  - except for a route that streams its body (Mux::Handle with a
//    StreamedBody; nothing else changes for the others): its limit is the
//    route's, held to a Content-Length (413 before "100 Continue") and to a
//    chunked body as above, but the body is not read before the handler
//    runs: the request log, the Guard and the router's gate come first (a
//    refusal closes the connection, the body unread), and the handler reads
//    it as it arrives (request::Request::stream). The head must arrive within
//    read_timeout as always; the body then must keep coming: each read of it
//    gets 64 KiB (or the body's end) within read_timeout, and again for the
//    next 64 KiB, however long the whole takes. Its failure is answered by
//    the session whatever the handler wrote: 413 past the limit, 400 for a
//    malformed chunk (both closing), nothing when it was cut or too slow. It
//    counts 512 KiB in the body budget;
//  - the request target is split and its path decoded once, into the
//    request::Request that the request log, the Guard, the router and the
//    handler see;
//  - each request is written to the request log (middleware::LoggingMiddleware),
//    then checked by the Guard (guard.hpp), which answers it with its refusal
//    or lets the router (Mux::Serve) answer it; one that took more than a
//    second to answer is written to the log again as a WARN
//    (middleware::SlowRequestLog);
//  - the reply must be written within write_timeout from when it is ready
//    (the handler returned), however long the handler took; it goes out in
//    one gather write, with "X-Content-Type-Options: nosniff" and
//    "Referrer-Policy: same-origin" unless the handler set them;
//  - a too large header block gets 431, a malformed request (a version
//    other than HTTP/1.x included) 400, each followed by closing the
//    connection; these plain-text replies carry the two headers too;
//  - a handler that throws gets its connection closed and the line
//    "http: panic serving ADDR: WHAT" on the standard log;
//  - HEAD replies carry the headers of the full reply without the body;
//  - a 200 reply whose handler set a response::StreamBody is a stream: the
//    head goes out at once, without a length and with "Connection: close",
//    written here and not by the normal reply step (nothing compresses or
//    buffers it); then the body's output as it comes, each piece within
//    write_timeout, until the body ends, the body cuts the connection or
//    the peer closes it (what the peer sends is read and dropped). No read
//    or idle deadline applies to it. When the handler set
//    "Transfer-Encoding: chunked" (an export) and the request is HTTP/1.1,
//    each piece goes out as a chunk and the end of the body as the last
//    chunk, so that a stream cut short cannot pass for a whole one; to an
//    HTTP/1.0 request the header is left out and the pieces go as they are.
// The connection's buffers are kept from one request to the next. Run it on
// the socket's executor: it needs no strand (see Stream).
boost::asio::awaitable<void> Session(std::shared_ptr<const SessionContext> ctx, Stream::Socket socket);

}  // namespace internal::server
