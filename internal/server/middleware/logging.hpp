// The request log.
#pragma once

#include "internal/logging/logging.hpp"
#include "internal/server/request/request.hpp"

namespace internal::server::middleware {

// LoggingMiddleware writes the INFO record "🚀 handle METHOD PATH" (the
// decoded path without the query, no attributes) for req through logger.
// The session calls it for every request it routes, just before the router.
void LoggingMiddleware(logging::Logger& logger, const request::Request& req);

}  // namespace internal::server::middleware
