// Handlers of the issue routes, each an aggregate of the background context
// and the issue store (see resource.hpp): handlers::CreateIssues{ctx, store}
// is the Handler of its route. Every answer is the JSON envelope, a failed
// reordering step excepted.
// Access per project (the request's sight, visibility/rules.hpp): a card of
// a project the request does not see is answered as a missing one
// everywhere (the list leaves it out; a reorder naming one answers as for an
// unknown id and moves nothing; a new or moved card into such a project as
// for an unknown project), and a write of a card of a project where the
// request may only read answers 403 "forbidden", changing nothing.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "internal/database/client.hpp"
#include "internal/repository/issue/repository.hpp"
#include "internal/server/handlers/resource.hpp"

namespace internal::server::handlers {

using IssueRepository = ::internal::repository::issue::Repository;

// FindIssues answers 200 with every issue, project and status nested ([]
// when none); 400 when the store fails.
struct FindIssues {
  database::Context ctx;
  std::shared_ptr<IssueRepository> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

// FindIssuesByID answers 200 with the issue of the {id} wildcard and its
// ETag (see version.hpp); 400 for an id that does not parse or a failed
// lookup.
using FindIssuesByID = FindByID<IssueRepository, 400>;

// CreateIssues decodes a CreateIssueDTO, stores the issue (made by the
// signed-in account, on a board with accounts), reads it back and answers
// 200 with it; 400 for a bad body, a failed creation (an unknown
// project or status included) or a failed read-back (the issue then stays).
struct CreateIssues {
  database::Context ctx;
  std::shared_ptr<IssueRepository> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

// UpdateIssue decodes an UpdateIssueDTO and has the store change the members
// it holds of the issue of {id} under the If-Match condition (see
// version.hpp), reading the issue back in the same statement; it answers 200
// with the issue as stored, or 409 "changed by someone else" with the issue
// as it is when the condition did not hold (nothing stored), either with its
// ETag; 400 for a bad id (the body is then not read), a bad body, a body
// without any member ("nothing to update") or a failed change ("issue not
// found", or the database's refusal of an unknown project).
struct UpdateIssue {
  database::Context ctx;
  std::shared_ptr<IssueRepository> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

// UpdatePositions decodes a PositionDTO and has the store give the issue at
// each index k of "positions" position k and the listed status, in one
// statement (see the store), when given "expected" only while the column's
// ids are as expected. Answers 200 with the updated ids in request order ([]
// for no ids); 409 "changed by someone else" with the column's ids now when
// they were not as expected (nothing moved); 400 in the envelope for a bad
// body or a list of more than kMaxPositions ids; at the first unknown id a
// plain-text 500 with the failure's text, the moves before it kept.
struct UpdatePositions {
  database::Context ctx;
  std::shared_ptr<IssueRepository> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

// DeleteIssues removes the issue of {id} and answers 200 with the count of
// removed rows; 400 for a bad id or a store failure ("issue not found").
struct DeleteIssues {
  database::Context ctx;
  std::shared_ptr<IssueRepository> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

}  // namespace internal::server::handlers
