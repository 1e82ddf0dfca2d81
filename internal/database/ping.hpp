// Ping: whether the database answers, for the health check.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "internal/database/client.hpp"

namespace internal::database {

// Ping runs a trivial query through client and completes true once it has
// answered, or false when it failed or did not answer within bound (the
// query then goes on unwatched). Run it on an io_context's executor.
boost::asio::awaitable<bool> Ping(std::shared_ptr<Client> client, Context ctx, std::chrono::milliseconds bound);

}  // namespace internal::database
