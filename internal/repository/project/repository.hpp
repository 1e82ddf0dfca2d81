// The project store: every statement on the table projects. It holds only
// the shared database client and caches nothing.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/database/client.hpp"
#include "internal/error/error.hpp"
#include "internal/project/project.hpp"
#include "internal/visibility/members.hpp"

namespace internal::repository::project {

using database::Context;
using error::Result;
using Project = ::internal::project::Project;
using CreateProjectDTO = ::internal::project::CreateProjectDTO;
using UpdateProjectDTO = ::internal::project::UpdateProjectDTO;
using Members = ::internal::visibility::Members;
using MembersDTO = ::internal::visibility::MembersDTO;

// Grant is one row of the restricted projects: the project, and one member
// with its role there ("editor" or "viewer"), or account 0 for a restricted
// project without members.
struct Grant {
  std::uint32_t project = 0;
  std::uint32_t account = 0;
  std::string role;
};

// Repository is what the project endpoints use. Every operation passes ctx
// unchanged to the client; on failure the result is absent and the error is
// the client's error unchanged, or "project not found" from Remove. A failing
// operation writes the one line given below before it returns.
class Repository {
 public:
  virtual ~Repository() = default;

  // Create stores a project with the key trimString(dto.Name) and returns the
  // stored row. Failure line: "error <err>" on standard output.
  virtual boost::asio::awaitable<Result<Project>> Create(Context ctx, CreateProjectDTO dto) = 0;

  // Find returns every project in ascending order of id, [] when there is
  // none. Failure lines on the standard log: "rows <err>" when the query
  // fails, "scan <err>" when a row cannot be read, "rows err <err>" when the
  // iteration ends with an error.
  virtual boost::asio::awaitable<Result<std::vector<Project>>> Find(Context ctx) = 0;

  // FindOne returns the project with the id, its key included; "no rows in
  // result set" when there is none. Failure line: the error text alone on
  // standard output.
  virtual boost::asio::awaitable<Result<Project>> FindOne(Context ctx, std::uint64_t id) = 0;

  // Remove deletes the project with the id and returns the count of deleted
  // rows (1). "project not found", writing nothing, when no row was deleted;
  // when the statement fails, "exec error <err>" on the standard log.
  virtual boost::asio::awaitable<Result<std::uint64_t>> Remove(Context ctx, std::uint64_t id) = 0;

  // Update overwrites name and description (the key stays) and returns the
  // stored row; "no rows in result set" when there is no such project.
  // Failure line: "error <err>" on standard output.
  virtual boost::asio::awaitable<Result<Project>> Update(Context ctx, std::uint64_t id,
                                                         UpdateProjectDTO dto) = 0;

  // Grants returns every restricted project with its members (see Grant),
  // by project and account. Failure lines as Find's.
  virtual boost::asio::awaitable<Result<std::vector<Grant>>> Grants(Context ctx) = 0;

  // FindMembers returns whether the project is restricted and its members
  // (with the account's name and address) by name, then id; "no rows in
  // result set" when there is no such project.
  virtual boost::asio::awaitable<Result<Members>> FindMembers(Context ctx, std::uint64_t id) = 0;

  // SetMembers makes the project restricted or open and its members exactly
  // those of dto, in one statement (so one transaction): only the rows that
  // change are written (and so notified). "no rows in result set", writing
  // nothing, when there is no such project; the database refuses an
  // account that does not exist. Failure line: "error <err>" on standard
  // output.
  virtual boost::asio::awaitable<Result<void>> SetMembers(Context ctx, std::uint64_t id, MembersDTO dto) = 0;
};

// NewRepository returns the project store over client.
std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

// trimString returns the key of a project name: its first three code points
// (each byte that does not start well-formed UTF-8 counting as U+FFFD),
// upper-cased one to one by the Unicode simple mapping. "Website" -> "WEB",
// "ßeta" -> "ßET", "" -> "".
std::string trimString(std::string_view str);

}  // namespace internal::repository::project
