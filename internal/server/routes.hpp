// The routes of the three resources. Each registration adds its resource's
// rows of the route table to the router, in the table's order, with handlers
// that keep ctx and the store for the life of the process.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <memory>

#include "internal/database/client.hpp"
#include "internal/events/hub.hpp"
#include "internal/repository/board/repository.hpp"
#include "internal/repository/issue/repository.hpp"
#include "internal/repository/project/repository.hpp"
#include "internal/repository/status/repository.hpp"
#include "internal/server/mux.hpp"

namespace internal::server {

// RegisterProjectRoutes: GET /api/projects, GET /api/projects/{id},
// POST /api/projects, PUT /api/projects/{id}, DELETE /api/projects/{id}.
void RegisterProjectRoutes(Mux& mux, database::Context ctx,
                           std::shared_ptr<repository::project::Repository> repository);

// RegisterStatusRoutes: GET /api/statuses/, GET /api/statuses/{id},
// POST /api/statuses, PUT /api/statuses/{id}, POST /api/statuses/positions,
// DELETE /api/statuses/{id}.
void RegisterStatusRoutes(Mux& mux, database::Context ctx,
                          std::shared_ptr<repository::status::Repository> repository);

// RegisterIssueRoutes: GET /api/issues/, GET /api/issues/{id},
// POST /api/issues, PUT /api/issues/{id}, POST /api/issues/positions,
// DELETE /api/issues/{id}.
void RegisterIssueRoutes(Mux& mux, database::Context ctx,
                         std::shared_ptr<repository::issue::Repository> repository);

// RegisterBoardRoutes: GET /api/export, POST /api/import.
void RegisterBoardRoutes(Mux& mux, database::Context ctx, std::shared_ptr<repository::board::Repository> repository);

// RegisterLiveRoutes: GET /api/events (the change event stream of hub, at
// most max_streams at once) and GET /healthz (the database's health through
// client).
void RegisterLiveRoutes(Mux& mux, database::Context ctx, std::shared_ptr<database::Client> client,
                        std::shared_ptr<events::Hub> hub, std::uint32_t max_streams);

}  // namespace internal::server
