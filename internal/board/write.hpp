// Writing the board's document (board.hpp) piece by piece, so that a whole
// board is written without being held: the rows come in batches, in the
// order projects, statuses, issues, and each call appends only what it is
// given. Also the row arrays alone and the import's report.
#pragma once

#include <span>
#include <string>

#include "internal/board/board.hpp"
#include "internal/clock/time.hpp"

namespace internal::board {

class DocumentWriter {
 public:
  // Begin appends the head, with exported as the export time.
  void Begin(std::string& out, const clock::Time& exported);
  // Add appends rows; a kind after a later one is a programming error.
  // Sections without rows are written empty. False, with out holding a
  // partial row, when a creation time lies outside the years 0..9999.
  void Add(std::string& out, std::span<const project::Project> rows);
  void Add(std::string& out, std::span<const status::Status> rows);
  bool Add(std::string& out, std::span<const Card> rows);
  // End appends every section still to come and the end, with a line feed.
  void End(std::string& out);

 private:
  void Enter(std::string& out, int section);
  int section_ = -1;  // 0 projects, 1 statuses, 2 issues
  bool first_ = true;
};

// AppendRows appends the rows as a JSON array of the document's row forms
// ([] when none). False as Add is.
void AppendRows(std::string& out, std::span<const project::Project> rows);
void AppendRows(std::string& out, std::span<const status::Status> rows);
bool AppendRows(std::string& out, std::span<const Card> rows);

// AppendJSON appends the report: {"dry_run","projects","statuses","issues",
// "ids","statuses_matched","problems":[{"path","message"}],"problem_count"}.
// Always true.
bool AppendJSON(std::string& out, const ImportReport& r);

}  // namespace internal::board
