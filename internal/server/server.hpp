// Server: the HTTP service, built once by NewServer and run by Start.
//
// The path of a request, and who owns what on the way:
//  - accept (server.cpp): the Server owns the listening socket on the first
//    loop and hands each new connection to the loops in turn, closing at once
//    any beyond max_connections (of which event streams may take at most
//    max_streams, see handlers/live.hpp);
//  - loop (internal/loop): one io_context per thread, each run by one
//    thread; a connection, its timer, its coroutine and the database
//    connections it borrows stay on that thread from then on;
//  - session (session.cpp): a coroutine owns the connection (Stream) and
//    its buffers; per request it reads and parses the head (parser.cpp),
//    refuses ambiguous framing, reads the whole body (up to max_body), splits
//    the target once into request::Request, writes the request log
//    (middleware::LoggingMiddleware) and, once the Guard (guard.cpp) lets
//    the request pass, calls the router (Mux::Serve);
//  - router (mux.cpp) picks the route and calls its Handler (handlers/),
//    which reads the body from the session's memory and calls its store
//    (repository/), which takes a connection from the pool (database/);
//  - the handler fills a response::ResponseWriter that the session owns;
//    once the handler returns, the session (WriteReply) puts the head
//    together (its lines rendered by wire.cpp) and hands the status line,
//    head, its own headers and body as one gather write to the Stream
//    (stream.cpp), which writes them within write_timeout from then.
// The SessionContext (router, request log, limits) is shared read-only by
// every session; the router must be complete before Start.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "internal/access/service.hpp"
#include "internal/oidc/flow.hpp"
#include "internal/database/client.hpp"
#include "internal/error/error.hpp"
#include "internal/events/hub.hpp"
#include "internal/logging/logging.hpp"
#include "internal/loop/loop.hpp"
#include "internal/server/guard.hpp"
#include "internal/server/mux.hpp"
#include "internal/server/session.hpp"

namespace internal::server {

struct ServerOptions {
  std::string host = "localhost";
  std::string port = "3000";
  // Reading a whole request (headers and body), and waiting on an idle
  // kept-alive connection for the next one.
  std::chrono::milliseconds read_timeout{10'000};
  // From when a reply is ready (its handler returned) to the end of writing it.
  std::chrono::milliseconds write_timeout{10'000};
  // The Host names and the token that the Guard checks.
  GuardOptions guard;
  // The largest request body, in bytes (Limits::max_body).
  std::uint64_t max_body = 1u << 20;
  // The largest body of POST /api/import, in bytes (Limits::route_bodies).
  std::uint64_t max_import = 64u << 20;
  // The largest attachment, in bytes (POST /api/issues/{id}/attachments).
  std::uint64_t max_attachment = 25u << 20;
  // The bound of each statement of an upload (none when zero), as the
  // pool's statement_timeout bounds every other.
  std::chrono::milliseconds statement_timeout{0};
  // What the bodies held at once may take together (Limits::body_budget).
  std::uint64_t body_budget = 256u << 20;
  // Connections served at once; one accepted beyond it is closed at once.
  std::uint32_t max_connections = 10'000;
  // Event streams served at once, below max_connections, so that every
  // other request finds room however many are open (handlers::Events).
  std::uint32_t max_streams = 5'000;
  // The change events that GET /api/events streams; NewServer makes one
  // (fed by nothing) when none is given.
  std::shared_ptr<events::Hub> hub;
  // The connection string of the dedicated connections that the export and
  // the import open (the pool's); one that cannot be read makes them fail.
  std::string conn_string;
  // Accounts, sign-in and sessions: the router's gate and the account
  // routes. NewServer makes the service over client when none is given
  // (and, without a client either, serves neither).
  std::shared_ptr<access::Service> access;
  // server.trust_proxy: X-Forwarded-Proto and X-Forwarded-For are believed.
  bool trust_proxy = false;
  // Single sign-on (auth.oidc): its routes; null without it.
  std::shared_ptr<oidc::Flow> oidc;
};

class Server {
 public:
  // Server serves the sessions of ctx at host:port once listening, its
  // listener on loops.at(0). NewServer is the usual way to make one.
  // At most max_connections connections are served at once: one accepted
  // beyond that is closed at once, unanswered.
  Server(std::shared_ptr<SessionContext> ctx, loop::Loops& loops, std::string host, std::string port,
         std::uint32_t max_connections = 10'000);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Start opens the listener and serves until it fails: Listen, then Serve.
  error::Result<void> Start();

  // Listen resolves the host, takes its first IPv4 address when it has one
  // (else its first address) and binds and listens there. A failure reads
  // "listen tcp HOST:PORT: ..." (with the address when it was resolved).
  error::Result<void> Listen();
  // Serve accepts connections on the first loop, hands each to the loops in
  // turn (or closes it when max_connections are open) and runs the loops (Loops::Run, the calling thread included). It
  // returns when the listener fails, success after Shutdown, or
  // "http: Server closed" when the loops were stopped otherwise.
  error::Result<void> Serve();
  // Shutdown stops the server gracefully, from any thread: the listener is
  // closed, every reply from then on closes its connection, and once no
  // request is under way, or after grace, the loops stop and Serve returns
  // success. Event streams are not waited for: end them first (Hub::Close).
  void Shutdown(std::chrono::milliseconds grace);
  // Port is the bound port after a successful Listen (useful with port "0").
  std::uint16_t Port() const;
  // Loopback reports whether the listener is bound to a loopback address
  // (after a successful Listen).
  bool Loopback() const { return ctx_->guard.loopback(); }

  // mux is the router; routes may be added before Start only.
  Mux& mux() { return ctx_->mux; }

 private:
  boost::asio::awaitable<void> Accept();
  boost::asio::awaitable<void> Drain(std::chrono::steady_clock::time_point deadline);

  std::shared_ptr<SessionContext> ctx_;
  loop::Loops& loops_;
  boost::asio::io_context& ioc_;  // the listener's own loop
  std::string host_;
  std::string port_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::string addr_;                   // the bound address as text
  boost::system::error_code failure_;  // why accepting stopped
  std::atomic<bool> stopping_{false};  // Shutdown was called
  std::uint32_t max_connections_;
  std::shared_ptr<std::atomic<std::uint32_t>> open_;  // connections being served, shared with them
};

// NewServer builds the service: a router with the static file handler over
// web::Dist at "/" and the resource routes, the request log through logger,
// the Guard of opts.guard (told by Listen whether the bound address is a
// loopback one), GET /api/export and POST /api/import over connections of
// opts.conn_string, the attachment routes over client (uploads on
// connections of opts.conn_string), GET /api/events over opts.hub, GET /healthz, and the
// account routes with the router's gate over opts.access (single sign-on's
// with opts.oidc), and then
// writes the INFO record "start server" with "addr" HOST:PORT. It opens no
// socket. ctx and client are kept for the handlers.
std::unique_ptr<Server> NewServer(database::Context ctx, std::shared_ptr<database::Client> client,
                                  logging::Logger& logger, loop::Loops& loops, ServerOptions opts = {});

}  // namespace internal::server
