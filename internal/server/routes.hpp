// The routes of the three resources, the board's and the accounts'. Each
// registration adds its rows of the route table to the router, in the
// table's order, each with what it asks of its callers once the board has
// accounts (Access, see access.hpp), with handlers that keep ctx and the
// store (or the access service) for the life of the process. Reading asks
// kRead; cards and columns kEdit; projects and the import kAdmin.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <memory>

#include "internal/access/service.hpp"
#include "internal/database/client.hpp"
#include "internal/details/service.hpp"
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

// RegisterStatusLimitRoutes: PUT /api/statuses/{id}/limit.
void RegisterStatusLimitRoutes(Mux& mux, database::Context ctx,
                               std::shared_ptr<repository::status::Repository> repository);

// RegisterDetailRoutes: the labels of projects, GET, POST
// /api/projects/{id}/labels, GET, PUT, DELETE /api/labels/{id}; a card's
// PUT /api/issues/{id}/labels, /assignees, /due; GET, POST
// /api/issues/{id}/comments, PUT, DELETE /api/comments/{id}; GET, POST
// /api/issues/{id}/checklist, POST /api/issues/{id}/checklist/positions,
// PUT, DELETE /api/checklist/{id}. Reading asks kRead, every change kEdit
// (a viewer comments not).
void RegisterDetailRoutes(Mux& mux, std::shared_ptr<details::Service> service);

// RegisterBoardRoutes: GET /api/export, POST /api/import.
void RegisterBoardRoutes(Mux& mux, database::Context ctx, std::shared_ptr<repository::board::Repository> repository);

// RegisterLiveRoutes: GET /api/events (the change event stream of hub, at
// most max_streams at once, each filtered by what its reader may see when
// access is given) and GET /healthz (the database's health through client).
void RegisterLiveRoutes(Mux& mux, database::Context ctx, std::shared_ptr<database::Client> client,
                        std::shared_ptr<events::Hub> hub, std::uint32_t max_streams,
                        std::shared_ptr<access::Service> access = nullptr);

// RegisterDocumentRoutes: GET /api/openapi.json, the OpenAPI description of
// every route (docs/openapi.json).
void RegisterDocumentRoutes(Mux& mux);

// RegisterAccountRoutes: GET, POST, DELETE /api/session;
// POST /api/accounts/first; POST /api/account/link; PUT /api/account/password;
// GET, POST /api/account/tokens; DELETE /api/account/tokens/{id};
// GET, POST /api/accounts; PUT /api/accounts/{id}/role;
// POST /api/accounts/{id}/deactivate, /activate, /reset;
// GET /api/issues/{id}/creator; GET, PUT /api/projects/{id}/members;
// GET /api/people.
void RegisterAccountRoutes(Mux& mux, std::shared_ptr<access::Service> service, bool trust_proxy);

}  // namespace internal::server
