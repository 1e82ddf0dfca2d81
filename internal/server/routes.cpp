#include "internal/server/routes.hpp"

#include "internal/server/handlers/board.hpp"
#include "internal/server/handlers/issue.hpp"
#include "internal/server/handlers/live.hpp"
#include "internal/server/handlers/project.hpp"
#include "internal/server/handlers/status.hpp"

namespace internal::server {

void RegisterProjectRoutes(Mux& mux, database::Context ctx,
                           std::shared_ptr<repository::project::Repository> repository) {
  mux.Handle("GET /api/projects", handlers::FindProjects{ctx, repository});
  mux.Handle("GET /api/projects/{id}", handlers::FindProjectByID{ctx, repository});
  mux.Handle("POST /api/projects", handlers::CreateProject{ctx, repository});
  mux.Handle("PUT /api/projects/{id}", handlers::UpdateProject{ctx, repository});
  mux.Handle("DELETE /api/projects/{id}", handlers::DeleteProject{ctx, repository});
}

void RegisterStatusRoutes(Mux& mux, database::Context ctx,
                          std::shared_ptr<repository::status::Repository> repository) {
  mux.Handle("GET /api/statuses/", handlers::FindStatuses{ctx, repository});
  mux.Handle("GET /api/statuses/{id}", handlers::FindStatusById{ctx, repository});
  mux.Handle("POST /api/statuses", handlers::CreateStatus{ctx, repository});
  mux.Handle("PUT /api/statuses/{id}", handlers::UpdateStatus{ctx, repository});
  mux.Handle("POST /api/statuses/positions", handlers::UpdateStatusPositions{ctx, repository});
  mux.Handle("DELETE /api/statuses/{id}", handlers::DeleteStatus{ctx, repository});
}

void RegisterIssueRoutes(Mux& mux, database::Context ctx,
                         std::shared_ptr<repository::issue::Repository> repository) {
  mux.Handle("GET /api/issues/", handlers::FindIssues{ctx, repository});
  mux.Handle("GET /api/issues/{id}", handlers::FindIssuesByID{ctx, repository});
  mux.Handle("POST /api/issues", handlers::CreateIssues{ctx, repository});
  mux.Handle("PUT /api/issues/{id}", handlers::UpdateIssue{ctx, repository});
  mux.Handle("POST /api/issues/positions", handlers::UpdatePositions{ctx, repository});
  mux.Handle("DELETE /api/issues/{id}", handlers::DeleteIssues{ctx, repository});
}

void RegisterBoardRoutes(Mux& mux, database::Context ctx, std::shared_ptr<repository::board::Repository> repository) {
  mux.Handle("GET /api/export", handlers::Export{ctx, repository});
  mux.Handle("POST /api/import", handlers::Import{ctx, repository});
}

void RegisterLiveRoutes(Mux& mux, database::Context ctx, std::shared_ptr<database::Client> client,
                        std::shared_ptr<events::Hub> hub, std::uint32_t max_streams) {
  mux.Handle("GET /api/events", handlers::Events{std::move(hub), std::make_shared<handlers::StreamPlaces>(max_streams)});
  mux.Handle("GET /healthz", handlers::Health{ctx, std::move(client)});
}

}  // namespace internal::server
