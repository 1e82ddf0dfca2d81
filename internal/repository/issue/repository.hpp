// The issue store: every statement on the table issues. Issues are read
// joined with their project and status. It holds only the shared database
// client and caches nothing.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/database/client.hpp"
#include "internal/error/error.hpp"
#include "internal/issue/issue.hpp"
#include "internal/issue/json.hpp"
#include "internal/repository/version.hpp"

namespace internal::repository::issue {

using database::Context;
using error::Result;
using Issue = ::internal::issue::Issue;
using CreateIssueDTO = ::internal::issue::CreateIssueDTO;
using UpdateIssueDTO = ::internal::issue::UpdateIssueDTO;
using IssueView = ::internal::issue::IssueView;
using ::internal::repository::Condition;
using ::internal::repository::Edited;
using ::internal::repository::Versioned;

// IssueSink takes the issues of Find one row at a time, straight from the
// database result.
class IssueSink {
 public:
  virtual ~IssueSink() = default;
  // Expect gives, before the first Take, the number of rows already received:
  // a lower bound of how many Take calls follow, for reserving room.
  virtual void Expect(std::size_t rows) = 0;
  // Take gets the next issue; the view and its texts are valid only during
  // the call.
  virtual void Take(const IssueView& issue) = 0;
};

// Reordered is the outcome of UpdatePositions: whether the order was stored,
// and the ids: those given when it was, else the column's ids now, by
// position and then id.
struct Reordered {
  bool applied = false;
  std::vector<std::uint32_t> ids;
};

// Placed is an issue's id and its project's.
struct Placed {
  std::uint32_t id = 0;
  std::uint32_t project = 0;
};

// Repository is what the issue endpoints use. Every operation passes ctx
// unchanged to the client; on failure the result is absent and the error is
// the client's error unchanged, or "issue not found" from Update and Remove.
class Repository {
 public:
  virtual ~Repository() = default;

  // Create stores an issue at dto.Position (0 when absent), made by the
  // account created_by (none on a board without accounts), and returns its
  // id; the database fills id and created and refuses an unknown project or
  // status. Failure line: "error <err>" on standard output.
  virtual boost::asio::awaitable<Result<std::uint64_t>> Create(Context ctx, CreateIssueDTO dto,
                                                               std::optional<std::uint32_t> created_by) = 0;

  // Update changes the members that dto holds of the issue with the id and
  // keeps the others, when condition holds of the issue's version (see
  // repository/version.hpp; its version hashes name, description and
  // project id). It runs as one statement, which checks and changes the
  // issue under its row lock and reads it back as FindOne does, so that the
  // answer is what was stored even while others change or delete it: the
  // issue afterwards with its version, and whether it was changed (not when
  // the condition did not hold: nothing was written then, and the issue is
  // the one someone else left). "issue not found", writing nothing, when
  // there is no such issue; the database refuses an unknown project. Failure
  // line: "error <err>" on standard output.
  virtual boost::asio::awaitable<Result<Edited<Issue>>> Update(Context ctx, std::uint64_t id, UpdateIssueDTO dto,
                                                               Condition condition) = 0;

  // Find hands every issue whose project and status exist, with both nested,
  // to sink as its row is read, in ascending order of id; none when there is
  // none. On failure sink may have taken some of the issues already. Failure
  // lines on the standard log: "rows <err>", "scan <err>" or "rows err <err>"
  // for a failed query, row read or iteration.
  virtual boost::asio::awaitable<Result<void>> Find(Context ctx, IssueSink& sink) = 0;

  // FindOne returns the issue with the id, project and status nested, with
  // its version; "no rows in result set" when there is none. Failure line:
  // the error text alone on standard output.
  virtual boost::asio::awaitable<Result<Versioned<Issue>>> FindOne(Context ctx, std::uint64_t id) = 0;

  // Remove deletes the issue with the id and returns the count of deleted
  // rows (1). "issue not found", writing nothing, when no row was deleted;
  // when the statement fails, "exec error <err>" on the standard log.
  virtual boost::asio::awaitable<Result<std::uint64_t>> Remove(Context ctx, std::uint64_t id) = 0;

  // UpdatePositions gives the issue at each index k of positions position k
  // and the status statusId, and returns the ids as given ([] for no ids,
  // running nothing unless expected is given). It runs as one statement: an
  // id listed twice ends at its later index; at the first id without an
  // issue it stops with "no rows in result set", keeping the moves of the
  // ids before it; a status that does not exist fails with the database's
  // foreign-key error and moves nothing. Reorders that share issues apply
  // one after the other.
  // With expected, the column's ids by position and then id as the caller
  // last saw it, the statement also locks the issues of the column and
  // compares their ids in that order, read from the locked rows, which are
  // the latest committed ones; when they differ it moves nothing and returns
  // them, not applied (before any of the failures above). An issue moved
  // into the column by a statement that commits while this one runs is not
  // among them.
  // The issues of the projects hidden (ids of projects) are left out of
  // the column's ids that expected is compared with and that are returned:
  // the caller does not see them.
  // Failure line: "error <err>" on standard output.
  virtual boost::asio::awaitable<Result<Reordered>> UpdatePositions(
      Context ctx, std::uint32_t statusId, std::vector<std::uint32_t> positions,
      std::optional<std::vector<std::uint32_t>> expected, std::vector<std::uint32_t> hidden) = 0;

  // Projects returns the issues among ids that exist with their projects,
  // by id.
  virtual boost::asio::awaitable<Result<std::vector<Placed>>> Projects(Context ctx,
                                                                       std::vector<std::uint32_t> ids) = 0;
};

// NewRepository returns the issue store over client.
std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace internal::repository::issue
