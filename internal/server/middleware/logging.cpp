/*
 * Writes the log records of a request: one for its method and path, and a warning when answering
 * took too long.
 */
#include "internal/server/middleware/logging.hpp"

#include <string>

#include <fmt/format.h>

namespace internal::server::middleware {

void LoggingMiddleware(logging::Logger& logger, const request::Request& req) {
  // One buffer per thread, so that a request makes no allocation here.
  thread_local std::string msg;
  msg.assign("\U0001F680 handle ").append(req.method).append(" ").append(req.path);
  logger.Info(msg);
  // Swapping with an empty string frees the buffer, so one very long path does not hold its memory
  // for the thread's life.
  if (msg.capacity() > 4096) std::string().swap(msg);
}

void SlowRequestLog(logging::Logger& logger, const request::Request& req, std::chrono::nanoseconds took) {
  if (took <= kSlowRequest) return;
  const std::string duration = fmt::format("{:.3f}s", std::chrono::duration<double>(took).count());
  logger.Warn("slow request", {{"path", req.path}, {"duration", duration}});
}

}  // namespace internal::server::middleware
