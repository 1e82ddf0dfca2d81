#include "internal/server/handlers/resource.hpp"

#include <optional>

#include "internal/issue/json.hpp"
#include "internal/project/json.hpp"
#include "internal/server/handlers/issue.hpp"
#include "internal/server/handlers/project.hpp"
#include "internal/server/handlers/status.hpp"
#include "internal/server/handlers/version.hpp"
#include "internal/server/request/param.hpp"
#include "internal/server/response/response.hpp"
#include "internal/status/json.hpp"

namespace internal::server::handlers {

namespace {

// WriteFound answers 200 with the record the store found; a versioned one
// carries its ETag too.
template <class T>
void WriteFound(response::ResponseWriter& w, const T& record) {
  response::WriteJSON(w, std::nullopt, 200, record);
}

template <class T>
void WriteFound(response::ResponseWriter& w, const repository::Versioned<T>& v) {
  WriteVersioned(w, v);
}

// Hidden tells whether a record lies in a project the request does not see:
// it is then answered as if it did not exist. Columns are board-wide.
bool Hidden(const visibility::Sight& s, const project::Project& p) { return !s.Sees(p.ID); }
bool Hidden(const visibility::Sight&, const status::Status&) { return false; }
bool Hidden(const visibility::Sight& s, const issue::Issue& i) { return !s.Sees(i.ProjectID); }
template <class T>
bool Hidden(const visibility::Sight& s, const repository::Versioned<T>& v) {
  return Hidden(s, v.record);
}

// kNoRows is the stores' text for a read that found nothing.
constexpr std::string_view kNoRows = "no rows in result set";

}  // namespace

template <class Repo>
boost::asio::awaitable<void> FindAll<Repo>::operator()(request::Request& r,
                                                       response::ResponseWriter& w) const {
  auto list = co_await repository->Find(ctx);
  if (!list) co_return response::Error(w, list.error(), 400);
  if (!r.sight.All()) std::erase_if(*list, [&r](const auto& item) { return Hidden(r.sight, item); });
  response::WriteJSON(w, std::nullopt, 200, *list);
}

template <class Repo, unsigned kMissing>
boost::asio::awaitable<void> FindByID<Repo, kMissing>::operator()(request::Request& r,
                                                                  response::ResponseWriter& w) const {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  auto found = co_await repository->FindOne(ctx, *id);
  if (!found) co_return response::Error(w, found.error(), kMissing);
  if (Hidden(r.sight, *found)) co_return response::Error(w, error::Error{std::string(kNoRows)}, kMissing);
  WriteFound(w, *found);
}

template <class Repo>
boost::asio::awaitable<void> RemoveByID<Repo>::operator()(request::Request& r,
                                                          response::ResponseWriter& w) const {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  const auto removed = co_await repository->Remove(ctx, *id);
  if (!removed) co_return response::Error(w, removed.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *removed);
}

// The handlers of the routes that use these forms.
template struct FindAll<ProjectRepository>;
template struct FindAll<StatusRepository>;
template struct FindByID<ProjectRepository, 400>;
template struct FindByID<StatusRepository, 404>;
template struct FindByID<IssueRepository, 400>;
template struct RemoveByID<ProjectRepository>;
template struct RemoveByID<StatusRepository>;

}  // namespace internal::server::handlers
