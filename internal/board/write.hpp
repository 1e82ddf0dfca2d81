// Writing the board's document (board.hpp) piece by piece, so that a whole
// board is written without being held: the rows come in batches, in the
// order of the document's sections (board.hpp), and each call appends only
// what it is given. Also the row arrays alone and the import's report.
#pragma once

#include <span>
#include <string>

#include "internal/board/board.hpp"
#include "internal/clock/time.hpp"

namespace internal::board {

class DocumentWriter {
 public:
  // Begin appends the head, with exported as the export time, of a
  // document of the version (kVersion, or kDetailsVersion with the details'
  // sections).
  void Begin(std::string& out, const clock::Time& exported, std::uint64_t version = kVersion);
  // Add appends rows; a kind after a later one, or a detail in a document of
  // version 1, is a programming error. Sections without rows are written
  // empty. False, with out holding a partial row, when a time lies outside
  // the years 0..9999 (never for the kinds without a time).
  bool Add(std::string& out, std::span<const project::Project> rows);
  bool Add(std::string& out, std::span<const status::Status> rows);
  bool Add(std::string& out, std::span<const Card> rows);
  bool Add(std::string& out, std::span<const WipLimit> rows);
  bool Add(std::string& out, std::span<const DueDate> rows);
  bool Add(std::string& out, std::span<const Label> rows);
  bool Add(std::string& out, std::span<const CardLabel> rows);
  bool Add(std::string& out, std::span<const Assignee> rows);
  bool Add(std::string& out, std::span<const Comment> rows);
  bool Add(std::string& out, std::span<const ChecklistItem> rows);
  // End appends every section still to come and the end, with a line feed.
  void End(std::string& out);

 private:
  template <class T>
  bool Section(std::string& out, int section, std::span<const T> rows);
  void Enter(std::string& out, int section);
  int last_ = 2;      // the last section of the version
  int section_ = -1;  // 0 projects, 1 statuses, 2 issues, 3.. the details
  bool first_ = true;
};

// AppendRows appends the rows as a JSON array of the document's row forms
// ([] when none). False as Add is.
bool AppendRows(std::string& out, std::span<const project::Project> rows);
bool AppendRows(std::string& out, std::span<const status::Status> rows);
bool AppendRows(std::string& out, std::span<const Card> rows);
bool AppendRows(std::string& out, std::span<const WipLimit> rows);
bool AppendRows(std::string& out, std::span<const DueDate> rows);
bool AppendRows(std::string& out, std::span<const Label> rows);
bool AppendRows(std::string& out, std::span<const CardLabel> rows);
bool AppendRows(std::string& out, std::span<const Assignee> rows);
bool AppendRows(std::string& out, std::span<const Comment> rows);
bool AppendRows(std::string& out, std::span<const ChecklistItem> rows);

// AppendJSON appends the report: {"dry_run","projects","statuses","issues",
// "ids","statuses_matched","problems":[{"path","message"}],"problem_count"};
// with details, after "issues" the counts of each kind of detail
// ("wip_limits","due_dates","labels","card_labels","assignees","comments",
// "checklist") and after "statuses_matched" "labels_merged",
// "assignees_dropped" and "authors_cleared". Always true.
bool AppendJSON(std::string& out, const ImportReport& r);

}  // namespace internal::board
