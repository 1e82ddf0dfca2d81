// Handlers of the issue routes. Each constructor keeps the background
// context and the issue store for the life of the process; the handler
// parses the request, calls the store under that context and answers with
// the JSON envelope (a failed reordering step excepted).
#pragma once

#include <memory>

#include "internal/database/client.hpp"
#include "internal/repository/issue/repository.hpp"
#include "internal/server/handler.hpp"

namespace internal::server::handlers {

using IssueRepository = ::internal::repository::issue::Repository;

// FindIssues answers 200 with every issue, project and status nested ([]
// when none); 400 when the store fails.
Handler FindIssues(database::Context ctx, std::shared_ptr<IssueRepository> repository);

// FindIssuesByID answers 200 with the issue of the {id} wildcard; 400 for an
// id that does not parse or a failed lookup.
Handler FindIssuesByID(database::Context ctx, std::shared_ptr<IssueRepository> repository);

// CreateIssues decodes a CreateIssueDTO, stores the issue, reads it back and
// answers 200 with it; 400 for a bad body, a failed creation (an unknown
// project or status included) or a failed read-back (the issue then stays).
Handler CreateIssues(database::Context ctx, std::shared_ptr<IssueRepository> repository);

// UpdatePositions decodes a PositionDTO and gives the issue at each index k
// of "positions" position k and the listed status, one statement after
// another on one held connection, each committed on its own. Answers 200 with
// the updated ids in request order ([] for no ids); 400 in the envelope for a
// bad body; at the first failed step a plain-text 500 with the failure's
// text, the earlier steps kept and the later ones not run.
Handler UpdatePositions(database::Context ctx, std::shared_ptr<IssueRepository> repository);

// DeleteIssues removes the issue of {id} and answers 200 with the count of
// removed rows; 400 for a bad id or a store failure ("issue not found").
Handler DeleteIssues(database::Context ctx, std::shared_ptr<IssueRepository> repository);

}  // namespace internal::server::handlers
