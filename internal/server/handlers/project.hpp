// Handlers of the project routes. Each constructor keeps the background
// context and the project store for the life of the process; the handler
// parses the request, calls the store under that context (so a client that
// goes away cancels nothing) and answers with the JSON envelope.
#pragma once

#include <memory>

#include "internal/database/client.hpp"
#include "internal/repository/project/repository.hpp"
#include "internal/server/handler.hpp"

namespace internal::server::handlers {

using ProjectRepository = ::internal::repository::project::Repository;

// FindProjects answers 200 with every project ([] when none); 400 when the
// store fails.
Handler FindProjects(database::Context ctx, std::shared_ptr<ProjectRepository> repository);

// FindProjectByID answers 200 with the project of the {id} wildcard; 400 for
// an id that does not parse or a failed lookup ("no rows in result set").
Handler FindProjectByID(database::Context ctx, std::shared_ptr<ProjectRepository> repository);

// CreateProject decodes a CreateProjectDTO and answers 201 with the stored
// project, its derived key included; 400 for a bad body or a store failure.
Handler CreateProject(database::Context ctx, std::shared_ptr<ProjectRepository> repository);

// UpdateProject replaces name and description of the project of {id} and
// answers 200 with it; 400 for a bad id (the body is then not read), a bad
// body or a store failure.
Handler UpdateProject(database::Context ctx, std::shared_ptr<ProjectRepository> repository);

// DeleteProject removes the project of {id} and answers 200 with the count
// of removed rows; 400 for a bad id or a store failure ("project not found",
// or the database's refusal while issues use the project).
Handler DeleteProject(database::Context ctx, std::shared_ptr<ProjectRepository> repository);

}  // namespace internal::server::handlers
