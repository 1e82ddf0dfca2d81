// Handlers of the project routes, each an aggregate of the background context
// and the project store (see resource.hpp): handlers::CreateProject{ctx, store}
// is the Handler of its route.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "internal/database/client.hpp"
#include "internal/repository/project/repository.hpp"
#include "internal/server/handlers/resource.hpp"

namespace internal::server::handlers {

using ProjectRepository = ::internal::repository::project::Repository;

// FindProjects answers 200 with every project ([] when none); 400 when the
// store fails.
using FindProjects = FindAll<ProjectRepository>;

// FindProjectByID answers 200 with the project of the {id} wildcard; 400 for
// an id that does not parse or a failed lookup ("no rows in result set").
using FindProjectByID = FindByID<ProjectRepository, 400>;

// CreateProject decodes a CreateProjectDTO and answers 201 with the stored
// project, its derived key included; 400 for a bad body or a store failure.
struct CreateProject {
  database::Context ctx;
  std::shared_ptr<ProjectRepository> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

// UpdateProject replaces name and description of the project of {id} and
// answers 200 with it; 400 for a bad id (the body is then not read), a bad
// body or a store failure.
struct UpdateProject {
  database::Context ctx;
  std::shared_ptr<ProjectRepository> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

// DeleteProject removes the project of {id} and answers 200 with the count
// of removed rows; 400 for a bad id or a store failure ("project not found",
// or the database's refusal while issues use the project).
using DeleteProject = RemoveByID<ProjectRepository>;

}  // namespace internal::server::handlers
