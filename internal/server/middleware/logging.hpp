// The request log.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <chrono>

#include "internal/logging/logging.hpp"
#include "internal/server/request/request.hpp"

namespace internal::server::middleware {

// LoggingMiddleware writes the INFO record "🚀 handle METHOD PATH" (the
// decoded path without the query, no attributes) for req through logger.
// The session calls it for every request it routes, just before the router.
void LoggingMiddleware(logging::Logger& logger, const request::Request& req);

// kSlowRequest is how long answering a request may take before it is
// written to the log again.
inline constexpr std::chrono::milliseconds kSlowRequest{1000};

// SlowRequestLog writes the WARN record "slow request" with the attributes
// "path" (the decoded path, as in the request log) and "duration" (seconds
// with three decimals and the unit: "1.234s") when took is more than
// kSlowRequest; otherwise nothing. The session calls it once the router
// has answered, with the time the router took.
void SlowRequestLog(logging::Logger& logger, const request::Request& req, std::chrono::nanoseconds took);

}  // namespace internal::server::middleware
