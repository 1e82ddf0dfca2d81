// The status store: every statement on the table statuses. It holds only the
// shared database client and caches nothing.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/database/client.hpp"
#include "internal/error/error.hpp"
#include "internal/repository/version.hpp"
#include "internal/status/status.hpp"

namespace internal::repository::status {

using database::Context;
using error::Result;
using Status = ::internal::status::Status;
using CreateStatusDTO = ::internal::status::CreateStatusDTO;
using UpdateStatusDTO = ::internal::status::UpdateStatusDTO;
using Limited = ::internal::status::Limited;
using ::internal::repository::Condition;
using ::internal::repository::Edited;
using ::internal::repository::Versioned;

// Repository is what the status endpoints use. Every operation passes ctx
// unchanged to the client; on failure the result is absent and the error is
// the client's error unchanged, or "status not found" from Update, Remove and
// UpdatePositions.
class Repository {
 public:
  virtual ~Repository() = default;

  // Create stores a status (the database gives id and position) and returns
  // the stored row. Failure line: "error <err>" on standard output.
  virtual boost::asio::awaitable<Result<Status>> Create(Context ctx, CreateStatusDTO dto) = 0;

  // Update changes the members that dto holds of the status with the id and
  // keeps the others, when condition holds of the status's version (see
  // repository/version.hpp; its version hashes name and description). It
  // runs as one statement, which checks and changes the status under its row
  // lock: the status afterwards with its version, and whether it was changed
  // (not when the condition did not hold: nothing was written then, and the
  // status is the one someone else left). "status not found", writing
  // nothing, when there is no such status. Failure line: "error <err>" on
  // standard output.
  virtual boost::asio::awaitable<Result<Edited<Status>>> Update(Context ctx, std::uint64_t id, UpdateStatusDTO dto,
                                                                Condition condition) = 0;

  // UpdatePositions puts the listed statuses in the order of ids among the
  // places they hold: the status at each index k takes the k-th smallest of
  // their positions (so a list of every status, at the positions 0 to n-1,
  // gives each its index), and the statuses not listed keep theirs. It
  // returns the ids as given ([] for no ids, running nothing). It runs as one
  // statement and changes nothing when it fails: "status not found" when an
  // id has no status, "positions: status <id> listed twice" when an id comes
  // again, whichever comes first in the list. Reorders that share statuses
  // apply one after the other. Failure line: "error <err>" on standard
  // output.
  virtual boost::asio::awaitable<Result<std::vector<std::uint32_t>>> UpdatePositions(
      Context ctx, std::vector<std::uint32_t> ids) = 0;

  // Find returns every status in ascending order of position, [] when there
  // is none. Failure lines on the standard log: "rows <err>", "scan <err>" or
  // "rows err <err>" for a failed query, row read or iteration.
  virtual boost::asio::awaitable<Result<std::vector<Status>>> Find(Context ctx) = 0;

  // FindLimits is Find with each status's limit.
  virtual boost::asio::awaitable<Result<std::vector<Limited>>> FindLimits(Context ctx) = 0;

  // FindLimit returns the status with the id and its limit; "no rows in
  // result set" when there is none.
  virtual boost::asio::awaitable<Result<Limited>> FindLimit(Context ctx, std::uint64_t id) = 0;

  // SetLimit sets the limit of the status with the id (none: no limit) and
  // returns the status with it; "status not found", writing nothing, when
  // there is no such status. Failure line: "error <err>" on standard output.
  virtual boost::asio::awaitable<Result<Limited>> SetLimit(Context ctx, std::uint64_t id,
                                                           std::optional<std::uint32_t> limit) = 0;

  // FindOne returns the status with the id and its version; "no rows in
  // result set" when there is none. Failure line: the error text alone on
  // standard output.
  virtual boost::asio::awaitable<Result<Versioned<Status>>> FindOne(Context ctx, std::uint64_t id) = 0;

  // Remove deletes the status with the id and returns the count of deleted
  // rows (1). "status not found", writing nothing, when no row was deleted;
  // when the statement fails, "exec error <err>" on the standard log.
  virtual boost::asio::awaitable<Result<std::uint64_t>> Remove(Context ctx, std::uint64_t id) = 0;
};

// NewRepository returns the status store over client.
std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace internal::repository::status
