// Opening one PostgreSQL connection without blocking the loop it runs on:
// the host names looked up by Asio, then the client library's non-blocking
// connect polled, its socket waited on through Asio.
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "internal/database/connstring.hpp"

namespace internal::database {

// ConnectFailure is why an attempt to connect gave no connection.
struct ConnectFailure {
  enum class Kind {
    kFailed,  // the lookup or the library gave up; message is its text
    kBound,   // the bound passed; message is "timeout expired after <n>s"
    kCut,     // a wait was cancelled or failed, or stop was set; message is "connection closed"
  };
  Kind kind;
  std::string message;
};

// OpenConnection opens one connection with params and drives it until it
// is open, on socket's executor, blocking nothing.
//
// Host names are looked up first with Asio's resolver and handed to the
// library as hostaddr, one host entry per address, so that it still tries
// them in turn, with the names kept for authentication; Unix-socket paths,
// numeric addresses and settings that give hostaddr themselves pass
// unchanged. No name that resolves fails with "could not translate host
// name ...". Then the library's non-blocking connect (notices dropped) is
// polled, socket waiting for what it asks; before each wait socket is given
// the library's current descriptor, since it may close one and open another
// under the same number while it connects. The attempt ends once bound
// passes (none: no bound), when a wait is cancelled (socket.cancel()) or
// fails, and when *stop is true before or after a wait.
//
// socket holds no descriptor when called. On success the caller owns the
// connection (PQfinish) and socket holds its descriptor, to be released,
// not closed, before PQfinish. On failure the attempt is finished and
// socket holds nothing.
boost::asio::awaitable<std::expected<PGconn*, ConnectFailure>> OpenConnection(
    ConnParams params, boost::asio::posix::stream_descriptor& socket, std::optional<std::chrono::seconds> bound,
    const std::atomic<bool>* stop = nullptr);

}  // namespace internal::database
