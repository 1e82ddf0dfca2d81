// The health store: whether the database answers, for the health check.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "internal/database/client.hpp"

namespace internal::repository::health {

// Ping runs a trivial query through client and completes true once it has
// answered, or false when it failed or did not answer within bound (the
// query then goes on unwatched). Run it on an io_context's executor.
boost::asio::awaitable<bool> Ping(std::shared_ptr<database::Client> client, database::Context ctx, std::chrono::milliseconds bound);

}  // namespace internal::repository::health
