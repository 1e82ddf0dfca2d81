// The request log.
#pragma once

#include "internal/logging/logging.hpp"
#include "internal/server/handler.hpp"

namespace internal::server::middleware {

// LoggingMiddleware returns a handler that, for every request, first writes
// the INFO record "🚀 handle METHOD PATH" (the decoded path without the
// query, no attributes) through logger and then passes the request unchanged
// to next. logger must outlive the handler.
Handler LoggingMiddleware(Handler next, logging::Logger& logger);

}  // namespace internal::server::middleware
