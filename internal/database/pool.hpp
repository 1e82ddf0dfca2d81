// The connection pool: the Client that the process creates once and every
// store shares. Connections open on demand and are driven without blocking
// any thread. Run from the process's loops (internal/loop), each connection
// lives on the loop of the operation that opened it, and an operation takes
// a connection of its own loop first, so that one thread serves both. Only
// that thread drives the connection: a statement from another loop is
// posted to it, and its outcome is posted back.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "internal/database/client.hpp"
#include "internal/logging/logging.hpp"

namespace internal::database {

struct PoolOptions {
  // Connections open at most; 0 means the larger of 4 and the number of
  // hardware threads.
  int max_conns = 0;
  // A connection is closed once it is this old, or idle this long.
  std::chrono::seconds max_conn_lifetime = std::chrono::hours(1);
  std::chrono::seconds max_conn_idle = std::chrono::minutes(30);
  // How often idle connections are checked against those limits.
  std::chrono::seconds health_check_period = std::chrono::minutes(1);
  // Statements of the pool's own Exec, QueryRow and Query in flight on one
  // connection at once, each with its own sync so that each commits on its
  // own (1: one after another). A statement waits for a connection only
  // when every connection is full.
  int pipeline_depth = 16;
  // While the pool has room, a busy connection takes a statement into its
  // pipeline only when fewer than this many are in flight there and it has
  // answered within the last 10 ms; otherwise another connection is opened
  // (1: open another as soon as every open connection is busy).
  int pipeline_join = 1;
  // Prepared statements kept per connection.
  std::size_t statement_cache = 512;
  // How long a statement may wait on the database; 0: no limit. Each
  // connection sets it as its statement_timeout, so that the server cancels
  // a statement still running after it, and the statement fails marked
  // timed out (error::Error::timed_out) only once the server has confirmed
  // the cancel; one that completed meanwhile gives its normal result. A
  // statement still queued for a connection when it passes fails timed out
  // without being sent.
  std::chrono::milliseconds statement_timeout{0};
};

// NewPool reads the connection string (see ParseConnString) and sets up the
// pool on ioc, which must outlive it and which one thread runs (as each
// loop of a loop::Loops is). Opens no connection: the first operation that
// needs one connects, and an operation that cannot connect fails with the
// client library's text. Fails only when the string cannot be read.
// Operations may run on any thread; the connections of those outside the
// loops live on ioc, as does the pool's periodic check. When no connection
// can take another statement (see PoolOptions) they wait, first come first
// served. On the threads of a loop::Loops the pool's connections are spread
// over the loops: each loop opens up to its share of max_conns (rounded
// down, at least one) and uses its own connections first, pipelining into
// them while they keep answering; it takes an idle one of another loop, or
// opens one beyond its share while the pool has room, only when its own
// stall.
//
// While the database cannot be reached, each loop keeps at most one
// connection attempt in flight: once an attempt of a loop has failed, and
// until one there succeeds, an operation of that loop that would open a
// connection while another attempt is on its way fails at once with the
// last attempt's failure. The first operation after the database is back
// makes the next attempt, which succeeds.
Result<std::shared_ptr<Client>> NewPool(boost::asio::io_context& ioc, std::string conn_string,
                                        PoolOptions options = {});

// NewClient is NewPool (with the default settings unless given) for the
// start-up routine.
// When the pool cannot be created it writes "Unable to create connection
// pool: <error>\n" to the plain error output, then "<bytes written> <nil>"
// (or the write's failure) to the plain output, then the ERROR record
// "Unable to create connection pool: " with the error under "!BADKEY", and
// ends the process with status 1.
std::shared_ptr<Client> NewClient(Context ctx, std::string connUrl, logging::Logger& logger,
                                  boost::asio::io_context& ioc, PoolOptions options = {});

}  // namespace internal::database
