/*
 * Creates and updates projects by the same steps: decode the body, pass the values to the store,
 * answer with the record it returns. Each step that fails writes its own error and ends the call,
 * so the store never runs on input that did not parse.
 */
#include "internal/server/handlers/project.hpp"

#include <optional>
#include <utility>

#include "internal/json/decoder.hpp"
#include "internal/project/json.hpp"
#include "internal/server/request/param.hpp"
#include "internal/server/response/response.hpp"

namespace internal::server::handlers {

boost::asio::awaitable<void> CreateProject::operator()(request::Request& r,
                                                       response::ResponseWriter& w) const {
  auto dto = json::DecodeBody<project::CreateProjectDTO>(r.body);
  if (!dto) co_return response::Error(w, dto.error(), 400);
  auto project = co_await repository->Create(ctx, std::move(*dto));
  // Store failures share status 400 with undecodable bodies; only the message tells them apart.
  if (!project) co_return response::Error(w, project.error(), 400);
  response::WriteJSON(w, std::nullopt, 201, *project);
}

boost::asio::awaitable<void> UpdateProject::operator()(request::Request& r,
                                                       response::ResponseWriter& w) const {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  auto dto = json::DecodeBody<project::UpdateProjectDTO>(r.body);
  if (!dto) co_return response::Error(w, dto.error(), 400);
  // The body is moved into the store call, so dto must not be read afterwards.
  auto project = co_await repository->Update(ctx, *id, std::move(*dto));
  if (!project) co_return response::Error(w, project.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *project);
}

}  // namespace internal::server::handlers
