// Handlers of the status routes, each an aggregate of the background context
// and the status store (see resource.hpp): handlers::CreateStatus{ctx, store}
// is the Handler of its route.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "internal/database/client.hpp"
#include "internal/repository/status/repository.hpp"
#include "internal/server/handlers/resource.hpp"

namespace internal::server::handlers {

using StatusRepository = ::internal::repository::status::Repository;

// FindStatuses answers 200 with every status in position order ([] when
// none), with ?include=limits each with its "wip_limit"; 400 when the store
// fails.
struct FindStatuses {
  database::Context ctx;
  std::shared_ptr<StatusRepository> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

// SetStatusLimit decodes a LimitDTO and sets the limit of the status of
// {id}: 200 with the status and its "wip_limit"; 400 for a bad id or body
// or a limit out of range (card/rules.hpp), 404 "status not found".
struct SetStatusLimit {
  database::Context ctx;
  std::shared_ptr<StatusRepository> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

// FindStatusById answers 200 with the status of the {id} wildcard and its
// ETag (see version.hpp); 400 for an id that does not parse, 404 for any
// failed lookup, a database failure included. With ?include=limits it
// answers the status with its "wip_limit" instead (as the list does), with
// no ETag.
struct FindStatusById {
  database::Context ctx;
  std::shared_ptr<StatusRepository> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

// CreateStatus decodes a CreateStatusDTO and answers 200 with the stored
// status; 406 for a body that cannot be decoded, 400 for a store failure.
struct CreateStatus {
  database::Context ctx;
  std::shared_ptr<StatusRepository> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

// UpdateStatus decodes an UpdateStatusDTO and has the store change the
// members it holds of the status of {id} under the If-Match condition (see
// version.hpp); it answers 200 with the stored status, or 409 "changed by
// someone else" with the status as it is when the condition did not hold
// (nothing stored), either with its ETag; 400 for a bad id (the body is then
// not read), a bad body, a body without any member ("nothing to update") or
// a failed change ("status not found").
struct UpdateStatus {
  database::Context ctx;
  std::shared_ptr<StatusRepository> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

// UpdateStatusPositions decodes a StatusPositionsDTO and has the store put
// the listed statuses in the order of "positions" among the places they hold,
// all or nothing (see the store). Answers 200 with the ids in request order ([] for no ids); 400
// for a bad body, a list of more than kMaxPositions ids, an id without a
// status or an id listed twice, nothing changed then.
struct UpdateStatusPositions {
  database::Context ctx;
  std::shared_ptr<StatusRepository> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

// DeleteStatus removes the status of {id} and answers 200 with the count of
// removed rows; 400 for a bad id or a store failure ("status not found", or
// the database's refusal while issues use the status).
using DeleteStatus = RemoveByID<StatusRepository>;

}  // namespace internal::server::handlers
