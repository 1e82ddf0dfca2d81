/*
 * Serves the built-in API description as it stands, written directly to the reply rather than
 * through the JSON envelope.
 */
#include "internal/server/handlers/openapi.hpp"

#include "docs/openapi.hpp"

namespace internal::server::handlers {

boost::asio::awaitable<void> OpenApi::operator()(request::Request&, response::ResponseWriter& w) const {
  w.SetHeader("Content-Type", "application/json");
  w.WriteHeader(200);
  w.WriteStatic(docs::OpenApi());
  co_return;
}

}  // namespace internal::server::handlers
