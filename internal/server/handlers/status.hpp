// Handlers of the status routes. Each constructor keeps the background
// context and the status store for the life of the process; the handler
// parses the request, calls the store under that context and answers with
// the JSON envelope.
#pragma once

#include <memory>

#include "internal/database/client.hpp"
#include "internal/repository/status/repository.hpp"
#include "internal/server/handler.hpp"

namespace internal::server::handlers {

using StatusRepository = ::internal::repository::status::Repository;

// FindStatuses answers 200 with every status in position order ([] when
// none); 400 when the store fails.
Handler FindStatuses(database::Context ctx, std::shared_ptr<StatusRepository> repository);

// FindStatusById answers 200 with the status of the {id} wildcard; 400 for an
// id that does not parse, 404 for any failed lookup.
Handler FindStatusById(database::Context ctx, std::shared_ptr<StatusRepository> repository);

// CreateStatus decodes a CreateStatusDTO and answers 200 with the stored
// status; 406 for a body that cannot be decoded, 400 for a store failure.
Handler CreateStatus(database::Context ctx, std::shared_ptr<StatusRepository> repository);

// DeleteStatus removes the status of {id} and answers 200 with the count of
// removed rows; 400 for a bad id or a store failure ("status not found", or
// the database's refusal while issues use the status).
Handler DeleteStatus(database::Context ctx, std::shared_ptr<StatusRepository> repository);

}  // namespace internal::server::handlers
