// Server: the HTTP service, built once by NewServer and run by Start.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "internal/database/client.hpp"
#include "internal/error/error.hpp"
#include "internal/logging/logging.hpp"
#include "internal/loop/loop.hpp"
#include "internal/server/mux.hpp"

namespace internal::server {

struct SessionContext;

struct ServerOptions {
  std::string host = "localhost";
  std::string port = "3000";
  // Reading a whole request (headers and body), and waiting on an idle
  // kept-alive connection for the next one.
  std::chrono::milliseconds read_timeout{10'000};
  // From the end of a request's headers to the end of writing its reply.
  std::chrono::milliseconds write_timeout{10'000};
};

class Server {
 public:
  // Server serves session->handler at host:port once listening; mux is the
  // router behind that handler. NewServer is the usual way to make one.
  Server(std::shared_ptr<const SessionContext> session, std::shared_ptr<Mux> mux,
         logging::Logger& logger, loop::Loops& loops, std::string host, std::string port);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Start opens the listener and serves until it fails: Listen, then Serve.
  error::Result<void> Start();

  // Listen resolves the host, takes its first IPv4 address when it has one
  // (else its first address) and binds and listens there. A failure reads
  // "listen tcp HOST:PORT: ..." (with the address when it was resolved).
  error::Result<void> Listen();
  // Serve accepts connections on the first loop, hands each to the loops in
  // turn and runs the loops (Loops::Run, the calling thread included). It
  // returns when the listener fails, or "http: Server closed" when the loops
  // were stopped.
  error::Result<void> Serve();
  // Port is the bound port after a successful Listen (useful with port "0").
  std::uint16_t Port() const;

  // mux is the router; routes may be added before Start only.
  Mux& mux() { return *mux_; }

  struct Listener;  // the listening socket and its settings (server.cpp)

 private:
  std::unique_ptr<Listener> http_;
  logging::Logger& logger_;
  std::shared_ptr<Mux> mux_;
};

// NewServer builds the service: a router with the static file handler over
// web::Dist at "/", the request log around the router, the resource routes,
// and then writes the INFO record "start server" with "addr" HOST:PORT. It
// opens no socket. ctx and client are kept for the resource handlers.
std::unique_ptr<Server> NewServer(database::Context ctx, std::shared_ptr<database::Client> client,
                                  logging::Logger& logger, loop::Loops& loops, ServerOptions opts = {});

}  // namespace internal::server
