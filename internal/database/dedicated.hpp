// Dedicated: one PostgreSQL connection of its own, outside the pool, for work
// whose statements must run one after another on the same session: a
// session-level advisory lock, a transaction of several statements, a
// multi-statement script, a cursor read in batches.
//
// Contract: a Dedicated lives on the io_context whose coroutine opened it and
// is driven only there, through the client library's non-blocking API with
// its socket watched by Asio (the loop thread never waits on the library).
// One call at a time: each completes before the next is made. It is not
// pipelined and prepares nothing: every statement goes alone by the extended
// protocol (an unnamed statement) or, for Script, by the simple protocol.
// A failed wait or a lost connection breaks it: that call and every later one
// fail, and broken() tells such a failure from a statement the database
// refused (after which the connection is still usable; inside a transaction
// it then only takes ROLLBACK).
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "internal/database/client.hpp"
#include "internal/database/connstring.hpp"

namespace internal::database {

class Dedicated {
 public:
  // Open connects with params on the calling coroutine's executor, which must
  // be an io_context's own: the hosts looked up without blocking,
  // client_encoding UTF8 unless params or PGCLIENTENCODING say otherwise,
  // notices dropped, DateStyle ISO (so that Rows scans timestamps), within
  // the connect bound of params (see ConnectBound). Fails with the library's
  // text, or "timeout expired after Ns".
  static boost::asio::awaitable<Result<std::unique_ptr<Dedicated>>> Open(ConnParams params);

  // The destructor closes the connection (the server then ends the session,
  // rolling back what it had open and releasing its session locks).
  ~Dedicated();
  Dedicated(const Dedicated&) = delete;
  Dedicated& operator=(const Dedicated&) = delete;

  // Exec runs one statement with positional parameters ($1, $2, ...) and
  // gives its command tag. The parameters go with declared types: an integer
  // as int8 (a value above 9223372036854775807 fails before sending), a text
  // as text (sent from the caller's memory, which must live until the call
  // completes), a list of integers as int8[], Bytes as bytea, nullptr as a NULL whose type
  // the server infers; SQL casts where it needs another type ($1::json).
  // Fails with the database's error ("ERROR: ... (SQLSTATE 42P01)").
  boost::asio::awaitable<Result<CommandTag>> Exec(std::string_view sql, Args args = {});

  // Query is Exec for a statement that returns rows: every row it gave.
  boost::asio::awaitable<Result<Rows>> Query(std::string_view sql, Args args = {});

  // Script runs a text of one or more statements by the simple protocol, in
  // order, the way psql does with a file; the first statement that fails ends
  // it, and its error is the result. A COPY from the client is refused.
  boost::asio::awaitable<Result<void>> Script(std::string_view sql);

  // broken tells whether the connection can no longer be used.
  bool broken() const { return broken_; }

 private:
  explicit Dedicated(boost::asio::posix::stream_descriptor socket, PGconn* pg);

  // Send queues a statement with its parameters in the library.
  Result<void> Send(std::string_view sql, const Args& args);
  // Finish sends what the library holds and takes every result of the
  // statement sent; rows (may be null) gets the last result with rows.
  boost::asio::awaitable<Result<CommandTag>> Finish(PgResult* rows);
  boost::asio::awaitable<bool> Wait(boost::asio::posix::descriptor_base::wait_type what);
  error::Error Break();

  boost::asio::posix::stream_descriptor socket_;
  PGconn* pg_;
  bool broken_ = false;
  std::string failure_;  // why it broke
};

}  // namespace internal::database
