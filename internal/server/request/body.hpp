// Reading a JSON request body into a request record.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "internal/error/error.hpp"
#include "internal/json/decoder.hpp"
#include "internal/server/request/request.hpp"

namespace internal::server::request {

// DecodeInto reads pieces from body until the decoder has read the first
// JSON value, then stops reading (the rest of the body is left unread). The
// error is the decoder's message, or the reader's error when reading failed.
// body and decoder must outlive the call.
boost::asio::awaitable<error::Result<void>> DecodeInto(BodyReader* body, json::Decoder* decoder);

// DecodeBody reads the body into a fresh DTO through the Bind(DTO&) of its
// package (see internal/json/decoder.hpp for the rules).
template <class DTO>
boost::asio::awaitable<error::Result<DTO>> DecodeBody(BodyReader* body) {
  DTO dto{};
  json::Decoder decoder(Bind(dto));
  error::Result<void> res = co_await DecodeInto(body, &decoder);
  if (!res) co_return std::unexpected(std::move(res.error()));
  co_return dto;
}

}  // namespace internal::server::request
