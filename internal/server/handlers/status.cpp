#include "internal/server/handlers/status.hpp"

#include <functional>
#include <optional>
#include <utility>

#include "internal/server/request/body.hpp"
#include "internal/server/request/param.hpp"
#include "internal/server/response/response.hpp"
#include "internal/status/json.hpp"

namespace internal::server::handlers {

namespace {

using boost::asio::awaitable;
using database::Context;
using Repo = std::shared_ptr<StatusRepository>;
using request::Request;
using response::ResponseWriter;
using namespace std::placeholders;

awaitable<void> RunFindStatuses(Context ctx, Repo repo, Request&, ResponseWriter& w) {
  auto list = co_await repo->Find(ctx);
  if (!list) co_return response::Error(w, list.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *list);
}

// Any failed lookup of one status answers 404, a database failure included.
awaitable<void> RunFindStatusById(Context ctx, Repo repo, Request& r, ResponseWriter& w) {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  auto found = co_await repo->FindOne(ctx, *id);
  if (!found) co_return response::Error(w, found.error(), 404);
  response::WriteJSON(w, std::nullopt, 200, *found);
}

// A body that cannot be read answers 406; a created status answers 200.
awaitable<void> RunCreateStatus(Context ctx, Repo repo, Request& r, ResponseWriter& w) {
  auto dto = co_await request::DecodeBody<status::CreateStatusDTO>(r.body);
  if (!dto) co_return response::Error(w, dto.error(), 406);
  auto created = co_await repo->Create(ctx, std::move(*dto));
  if (!created) co_return response::Error(w, created.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *created);
}

awaitable<void> RunDeleteStatus(Context ctx, Repo repo, Request& r, ResponseWriter& w) {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  const auto removed = co_await repo->Remove(ctx, *id);
  if (!removed) co_return response::Error(w, removed.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *removed);
}

}  // namespace

Handler FindStatuses(Context ctx, Repo repository) {
  return std::bind(RunFindStatuses, ctx, std::move(repository), _1, _2);
}

Handler FindStatusById(Context ctx, Repo repository) {
  return std::bind(RunFindStatusById, ctx, std::move(repository), _1, _2);
}

Handler CreateStatus(Context ctx, Repo repository) {
  return std::bind(RunCreateStatus, ctx, std::move(repository), _1, _2);
}

Handler DeleteStatus(Context ctx, Repo repository) {
  return std::bind(RunDeleteStatus, ctx, std::move(repository), _1, _2);
}

}  // namespace internal::server::handlers
