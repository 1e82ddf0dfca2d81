// Looking up the host names of a connection string without blocking.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "internal/database/connstring.hpp"
#include "internal/error/error.hpp"

namespace internal::database {

// ResolveHosts looks the host names of params (or PGHOST) up with Asio's
// resolver, so that no loop thread waits on name lookup, and hands the
// client library their addresses as hostaddr: one host entry per address,
// so that it still tries them in turn, with the names kept for
// authentication. Unix-socket paths, numeric addresses and a string that
// gives hostaddr itself pass unchanged. Fails when no name resolves, with
// "could not translate host name ...".
boost::asio::awaitable<error::Result<ConnParams>> ResolveHosts(ConnParams params);

}  // namespace internal::database
