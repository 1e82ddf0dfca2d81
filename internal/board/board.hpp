// The whole board as one document: what GET /api/export writes and POST
// /api/import reads. Format "issue-board", version 1:
//   {"format":"issue-board","version":1,"exported":"<RFC 3339>",
//   "projects":[
//   {"id":1,"name":"Web","description":null,"key":"WEB"}, ...
//   ],
//   "statuses":[
//   {"id":1,"name":"Todo","description":"","position":0}, ...
//   ],
//   "issues":[
//   {"id":1,"name":"Fix","description":null,"position":0,
//    "created":"2026-12-22T05:38:50.31615Z","status_id":1,"project_id":1}, ...
//   ]}
// Every stored field of every row, by id; texts as stored (a NULL
// description as null); "created" in UTC with up to nine fraction digits;
// one row per line. A reader takes the members in any order and white space
// anywhere; "exported" is optional.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/clock/time.hpp"
#include "internal/project/project.hpp"
#include "internal/status/status.hpp"

namespace internal::board {

inline constexpr std::string_view kFormat = "issue-board";
inline constexpr std::uint64_t kVersion = 1;

// Card is an issue as stored: its own columns, without the copies of its
// status and project that the API's issues carry.
struct Card {
  std::uint32_t ID = 0;
  std::string Name;
  std::optional<std::string> Description;  // absent when the column is NULL
  std::uint32_t Position = 0;
  clock::Time Created;
  std::uint32_t StatusID = 0;
  std::uint32_t ProjectID = 0;
  bool operator==(const Card&) const = default;
};

// Document is the rows of a document, in its order.
struct Document {
  std::vector<project::Project> projects;
  std::vector<status::Status> statuses;
  std::vector<Card> issues;
};

// Problem is one fault of a document: where ("issues[3].status_id", "" for
// the document as a whole) and what.
struct Problem {
  std::string path;
  std::string message;
};

// ImportReport is what an import did, or would do for a dry run: the rows of
// each kind the document holds, whether their ids are kept ("kept": the
// board was empty) or new ones given ("new"), how many of its statuses are
// columns of the board already (matched by name), and the document's
// problems (at most kMaxProblems, with problem_count counting them all).
struct ImportReport {
  bool dry_run = false;
  std::uint64_t projects = 0, statuses = 0, issues = 0;
  std::optional<std::string> ids;                // unknown while the document has problems
  std::optional<std::uint64_t> statuses_matched;
  std::vector<Problem> problems;
  std::uint64_t problem_count = 0;
};
inline constexpr std::size_t kMaxProblems = 100;

}  // namespace internal::board
