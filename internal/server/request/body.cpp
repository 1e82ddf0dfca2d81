/*
 * Pumps body pieces into a JSON decoder until it reports a value or an error.
 */
#include "internal/server/request/body.hpp"

namespace internal::server::request {

boost::asio::awaitable<error::Result<void>> DecodeInto(BodyReader* body, json::Decoder* decoder) {
  for (;;) {
    error::Result<std::string_view> piece = co_await body->Read();
    if (!piece) co_return std::unexpected(std::move(piece.error()));
    // An empty piece marks the end of the body, so Finish judges what was fed so far.
    const json::Progress p = piece->empty() ? decoder->Finish() : decoder->Feed(*piece);
    if (p == json::Progress::kDone) co_return error::Result<void>{};
    if (p == json::Progress::kError) co_return error::Fail(decoder->error());
  }
}

}  // namespace internal::server::request
