// The board store: the whole board at once, for export and import. Each
// operation runs on a dedicated connection of its own (database::Dedicated),
// opened from the connection parameters on the calling coroutine's loop and
// closed when the operation (or, for an export, its read) ends; failures are
// the connection's errors unchanged.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/board/board.hpp"
#include "internal/database/client.hpp"
#include "internal/database/connstring.hpp"
#include "internal/error/error.hpp"

namespace internal::repository::board {

using database::Context;
using error::Result;
using Document = ::internal::board::Document;
using ImportReport = ::internal::board::ImportReport;

// Batch is one batch of an export's rows: only one of the lists holds rows.
struct Batch {
  std::vector<project::Project> projects;
  std::vector<status::Status> statuses;
  std::vector<::internal::board::Card> issues;
  std::vector<::internal::board::WipLimit> wip_limits;
  std::vector<::internal::board::DueDate> due_dates;
  std::vector<::internal::board::Label> labels;
  std::vector<::internal::board::CardLabel> card_labels;
  std::vector<::internal::board::Assignee> assignees;
  std::vector<::internal::board::Comment> comments;
  std::vector<::internal::board::ChecklistItem> checklist;
};

// kBatch is the most rows a batch holds.
inline constexpr std::size_t kBatch = 1000;

// ExportRead is a read of the whole board as of one moment: a read-only
// transaction at repeatable read, whose cursors give the rows in batches, so
// that only one batch is held at a time however large the board is.
class ExportRead {
 public:
  virtual ~ExportRead() = default;
  // Next fills batch (emptied first) with the next rows: projects, then
  // statuses, then issues, each kind by id, and in a read of the details
  // then each kind of detail in the document's order (board.hpp; the rows
  // of a card by card, then id or label or account), up to kBatch rows of
  // one kind at a time; false, with the transaction ended, once every row
  // was given.
  virtual boost::asio::awaitable<Result<bool>> Next(Batch& batch) = 0;
};

class Repository {
 public:
  virtual ~Repository() = default;

  // Export begins a read of the whole board (see ExportRead), with a card's
  // details when details is true.
  virtual boost::asio::awaitable<Result<std::unique_ptr<ExportRead>>> Export(Context ctx, bool details) = 0;

  // Import stores the rows of a document whose problems were none (see
  // board/read.hpp), all or nothing, in one transaction that holds the
  // three tables against every other change while it runs:
  //  - into a board without any row, with the document's ids, each table's
  //    id sequence then set past the largest id (or left where it was when
  //    it is further already), so that an export afterwards gives the same
  //    rows;
  //  - into a board that holds rows, everything as new rows with new ids
  //    (given in the order of the document's ids), the issues' references
  //    following their rows; a status whose name is that of a column of the
  //    board goes into that column (the first by position when several have
  //    it) instead of being made; new statuses go after the existing ones,
  //    and the issues of a column after those it holds, both in the order of
  //    their positions in the document (ties by id).
  // A document of version 2 brings a card's details along, following their
  // cards and projects in either case (their ids kept into an empty board,
  // new ones given in the order of the document's otherwise, each table's
  // id sequence set as above): a column's limit and a card's due date go
  // with their rows; labels of one name in a project (without regard to
  // letter case, as the board compares them) are one label, the first of
  // them, or the project's label of that name where it holds one already
  // (labels_merged counts the document's labels that became another); an assignee or a comment's author is the
  // account of the board whose address is the document's without regard
  // to letter case (any account, active or not): an assignee without one
  // is left out, a comment whose author has none is kept without an author,
  // and the report counts both (assignees_dropped, authors_cleared). A
  // card's limits of comments and checklist items are not checked.
  // dry_run changes nothing: it only finds which of the two it would be,
  // and the accounts that match.
  // The report counts the document's rows.
  virtual boost::asio::awaitable<Result<ImportReport>> Import(Context ctx, Document doc, bool dry_run) = 0;
};

// NewRepository returns the board store over connections made with params.
std::shared_ptr<Repository> NewRepository(database::ConnParams params);

}  // namespace internal::repository::board
