// The handler of the API's own description.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "internal/server/request/request.hpp"
#include "internal/server/response/writer.hpp"

namespace internal::server::handlers {

// OpenApi answers 200 with the OpenAPI document built into the executable
// (docs/openapi.hpp), byte for byte, under "Content-Type: application/json";
// HEAD gets the same head.
struct OpenApi {
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

}  // namespace internal::server::handlers
