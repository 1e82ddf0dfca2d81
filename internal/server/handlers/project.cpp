#include "internal/server/handlers/project.hpp"

#include <functional>
#include <optional>
#include <utility>

#include "internal/project/json.hpp"
#include "internal/server/request/body.hpp"
#include "internal/server/request/param.hpp"
#include "internal/server/response/response.hpp"

namespace internal::server::handlers {

namespace {

using boost::asio::awaitable;
using database::Context;
using Repo = std::shared_ptr<ProjectRepository>;
using request::Request;
using response::ResponseWriter;
using namespace std::placeholders;

awaitable<void> RunFindProjects(Context ctx, Repo repo, Request&, ResponseWriter& w) {
  auto list = co_await repo->Find(ctx);
  if (!list) co_return response::Error(w, list.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *list);
}

awaitable<void> RunFindProjectByID(Context ctx, Repo repo, Request& r, ResponseWriter& w) {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  auto project = co_await repo->FindOne(ctx, *id);
  if (!project) co_return response::Error(w, project.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *project);
}

awaitable<void> RunCreateProject(Context ctx, Repo repo, Request& r, ResponseWriter& w) {
  auto dto = co_await request::DecodeBody<project::CreateProjectDTO>(r.body);
  if (!dto) co_return response::Error(w, dto.error(), 400);
  auto project = co_await repo->Create(ctx, std::move(*dto));
  if (!project) co_return response::Error(w, project.error(), 400);
  response::WriteJSON(w, std::nullopt, 201, *project);
}

awaitable<void> RunUpdateProject(Context ctx, Repo repo, Request& r, ResponseWriter& w) {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  auto dto = co_await request::DecodeBody<project::UpdateProjectDTO>(r.body);
  if (!dto) co_return response::Error(w, dto.error(), 400);
  auto project = co_await repo->Update(ctx, *id, std::move(*dto));
  if (!project) co_return response::Error(w, project.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *project);
}

awaitable<void> RunDeleteProject(Context ctx, Repo repo, Request& r, ResponseWriter& w) {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  const auto removed = co_await repo->Remove(ctx, *id);
  if (!removed) co_return response::Error(w, removed.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *removed);
}

}  // namespace

Handler FindProjects(Context ctx, Repo repository) {
  return std::bind(RunFindProjects, ctx, std::move(repository), _1, _2);
}

Handler FindProjectByID(Context ctx, Repo repository) {
  return std::bind(RunFindProjectByID, ctx, std::move(repository), _1, _2);
}

Handler CreateProject(Context ctx, Repo repository) {
  return std::bind(RunCreateProject, ctx, std::move(repository), _1, _2);
}

Handler UpdateProject(Context ctx, Repo repository) {
  return std::bind(RunUpdateProject, ctx, std::move(repository), _1, _2);
}

Handler DeleteProject(Context ctx, Repo repository) {
  return std::bind(RunDeleteProject, ctx, std::move(repository), _1, _2);
}

}  // namespace internal::server::handlers
