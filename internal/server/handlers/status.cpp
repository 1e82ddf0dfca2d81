/*
 * Translates status requests into store calls and the results into replies. Reads have two forms:
 * without the limits option they are handed to the shared handlers of resource.hpp, with it they
 * use the store's limit queries. Writes check the id, where there is one, then the body, then any
 * rule on its values, and reach the store only when all of these hold.
 */
#include "internal/server/handlers/status.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "internal/card/json.hpp"
#include "internal/card/rules.hpp"
#include "internal/json/decoder.hpp"
#include "internal/server/handlers/version.hpp"
#include "internal/server/request/param.hpp"
#include "internal/server/response/response.hpp"
#include "internal/status/json.hpp"

namespace internal::server::handlers {

boost::asio::awaitable<void> FindStatuses::operator()(request::Request& r,
                                                      response::ResponseWriter& w) const {
  if (!request::Includes(r, "limits")) {
    // The shared handler is a local of this coroutine and is awaited before returning, because its
    // call uses members of the aggregate and must not outlive it.
    const FindAll<StatusRepository> plain{ctx, repository};
    co_await plain(r, w);
    co_return;
  }
  auto list = co_await repository->FindLimits(ctx);
  if (!list) co_return response::Error(w, list.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *list);
}

boost::asio::awaitable<void> FindStatusById::operator()(request::Request& r,
                                                        response::ResponseWriter& w) const {
  if (!request::Includes(r, "limits")) {
    // This path also adds the ETag, which the limits form below does not.
    const FindByID<StatusRepository, 404> plain{ctx, repository};
    co_await plain(r, w);
    co_return;
  }
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  auto found = co_await repository->FindLimit(ctx, *id);
  if (!found) co_return response::Error(w, found.error(), 404);
  response::WriteJSON(w, std::nullopt, 200, *found);
}

boost::asio::awaitable<void> SetStatusLimit::operator()(request::Request& r,
                                                        response::ResponseWriter& w) const {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  auto dto = json::DecodeBody<card::LimitDTO>(r.body);
  if (!dto) co_return response::Error(w, dto.error(), 400);
  // Decoding only proves the body's shape; the range is checked separately, before the store is
  // asked to change anything.
  if (auto ok = card::CheckLimit(*dto); !ok) co_return response::Error(w, ok.error(), 400);
  auto set = co_await repository->SetLimit(ctx, *id, dto->Limit);
  // The 404 depends on the exact text of the store's error: rewording it there would turn a
  // missing status into a 400.
  if (!set) co_return response::Error(w, set.error(), set.error().message == "status not found" ? 404 : 400);
  response::WriteJSON(w, std::nullopt, 200, *set);
}

boost::asio::awaitable<void> CreateStatus::operator()(request::Request& r,
                                                      response::ResponseWriter& w) const {
  auto dto = json::DecodeBody<status::CreateStatusDTO>(r.body);
  // Only this handler answers an undecodable body with 406; the others here use 400.
  if (!dto) co_return response::Error(w, dto.error(), 406);
  auto created = co_await repository->Create(ctx, std::move(*dto));
  if (!created) co_return response::Error(w, created.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *created);
}

boost::asio::awaitable<void> UpdateStatus::operator()(request::Request& r,
                                                      response::ResponseWriter& w) const {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  auto dto = json::DecodeBody<status::UpdateStatusDTO>(r.body);
  if (!dto) co_return response::Error(w, dto.error(), 400);
  // A body can decode and still hold no member to change; it is refused here, before the If-Match
  // condition is looked at.
  if (dto->Empty()) co_return response::Error(w, error::Error{"nothing to update"}, 400);
  // A condition that did not hold is not an error of this call: it comes back inside edited, and
  // WriteEdited chooses between 200 and 409.
  const auto edited = co_await repository->Update(ctx, *id, std::move(*dto), IfMatch(r));
  if (!edited) co_return response::Error(w, edited.error(), 400);
  WriteEdited(w, *edited);
}

boost::asio::awaitable<void> UpdateStatusPositions::operator()(request::Request& r,
                                                               response::ResponseWriter& w) const {
  auto dto = json::DecodeBody<status::StatusPositionsDTO>(r.body);
  if (!dto) co_return response::Error(w, dto.error(), 400);
  // The limit is inclusive: 100000 ids pass and 100001 are refused. The count is taken after
  // decoding, so it spares the store, not the parser.
  if (dto->Positions.size() > kMaxPositions) {
    co_return response::Error(w, error::Error{fmt::format("positions: more than {} statuses", kMaxPositions)},
                              400);
  }
  auto updated = co_await repository->UpdatePositions(ctx, std::move(dto->Positions));
  if (!updated) co_return response::Error(w, updated.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *updated);
}

}  // namespace internal::server::handlers
