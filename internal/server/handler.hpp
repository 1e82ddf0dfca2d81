// Handler: what the router calls for a matched request. The session owns the
// request and the reply for the whole call and sends the reply afterwards.
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "internal/server/request/request.hpp"
#include "internal/server/response/writer.hpp"

namespace internal::server {

using Handler = std::function<boost::asio::awaitable<void>(request::Request&,
                                                           response::ResponseWriter&)>;

}  // namespace internal::server
