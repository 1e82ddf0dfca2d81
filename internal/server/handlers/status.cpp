#include "internal/server/handlers/status.hpp"

#include <optional>
#include <utility>

#include "internal/server/request/body.hpp"
#include "internal/server/response/response.hpp"
#include "internal/status/json.hpp"

namespace internal::server::handlers {

boost::asio::awaitable<void> CreateStatus::operator()(request::Request& r,
                                                      response::ResponseWriter& w) const {
  auto dto = co_await request::DecodeBody<status::CreateStatusDTO>(r.body);
  if (!dto) co_return response::Error(w, dto.error(), 406);
  auto created = co_await repository->Create(ctx, std::move(*dto));
  if (!created) co_return response::Error(w, created.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *created);
}

}  // namespace internal::server::handlers
