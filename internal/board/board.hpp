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
//
// Version 2 is version 1 with a card's details after the issues, each row
// form as below (the rows of version 1 unchanged):
//   "wip_limits":[{"status_id":1,"limit":5}, ...],
//   "due_dates":[{"issue_id":1,"due":"2026-12-31T15:00:00Z","time":true}, ...],
//   "labels":[{"id":1,"project_id":1,"name":"Bug","color":"red"}, ...],
//   "card_labels":[{"issue_id":1,"label_id":1}, ...],
//   "assignees":[{"issue_id":1,"account_id":2,"email":"eda@example.com"}, ...],
//   "comments":[{"id":1,"issue_id":1,"author_id":2,"author_email":"eda@example.com",
//                "body":"Seen","created":"...","edited":null}, ...],
//   "checklist":[{"id":1,"issue_id":1,"position":0,"text":"Fix","done":false}, ...]
// Accounts are not part of the board: an assignee and a comment's author
// are written by their id on the board that wrote the document and by
// their address, which is what an import matches (see the store).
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
// kDetailsVersion is the version that holds a card's details.
inline constexpr std::uint64_t kDetailsVersion = 2;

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

// The rows of a card's details and a column's limit, as stored. ProjectID
// is the project of the row's card (or label): not written, it lets the
// export leave out the rows of projects its reader does not see.
struct WipLimit {
  std::uint32_t StatusID = 0;
  std::uint32_t Limit = 0;
  bool operator==(const WipLimit&) const = default;
};
struct DueDate {
  std::uint32_t IssueID = 0;
  clock::Time Due;
  bool Time = false;
  std::uint32_t ProjectID = 0;
  bool operator==(const DueDate& o) const { return IssueID == o.IssueID && Due == o.Due && Time == o.Time; }
};
struct Label {
  std::uint32_t ID = 0;
  std::uint32_t ProjectID = 0;
  std::string Name;
  std::string Color;
  bool operator==(const Label&) const = default;
};
struct CardLabel {
  std::uint32_t IssueID = 0;
  std::uint32_t LabelID = 0;
  std::uint32_t ProjectID = 0;
  bool operator==(const CardLabel& o) const { return IssueID == o.IssueID && LabelID == o.LabelID; }
};
struct Assignee {
  std::uint32_t IssueID = 0;
  std::uint32_t AccountID = 0;
  std::string Email;
  std::uint32_t ProjectID = 0;
  bool operator==(const Assignee& o) const {
    return IssueID == o.IssueID && AccountID == o.AccountID && Email == o.Email;
  }
};
struct Comment {
  std::uint32_t ID = 0;
  std::uint32_t IssueID = 0;
  std::optional<std::uint32_t> AuthorID;     // none for a comment without an author
  std::optional<std::string> AuthorEmail;    // present exactly when AuthorID is
  std::string Body;
  clock::Time Created;
  std::optional<clock::Time> Edited;
  std::uint32_t ProjectID = 0;
  bool operator==(const Comment& o) const {
    return ID == o.ID && IssueID == o.IssueID && AuthorID == o.AuthorID && AuthorEmail == o.AuthorEmail &&
           Body == o.Body && Created == o.Created && Edited == o.Edited;
  }
};
struct ChecklistItem {
  std::uint32_t ID = 0;
  std::uint32_t IssueID = 0;
  std::uint32_t Position = 0;
  std::string Text;
  bool Done = false;
  std::uint32_t ProjectID = 0;
  bool operator==(const ChecklistItem& o) const {
    return ID == o.ID && IssueID == o.IssueID && Position == o.Position && Text == o.Text && Done == o.Done;
  }
};

// Document is the rows of a document, in its order; the details are empty
// in a document of version 1.
struct Document {
  std::uint64_t version = kVersion;
  std::vector<project::Project> projects;
  std::vector<status::Status> statuses;
  std::vector<Card> issues;
  std::vector<WipLimit> wip_limits;
  std::vector<DueDate> due_dates;
  std::vector<Label> labels;
  std::vector<CardLabel> card_labels;
  std::vector<Assignee> assignees;
  std::vector<Comment> comments;
  std::vector<ChecklistItem> checklist;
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
// A document of version 2 adds its details: the rows of each kind, and how
// many of its labels are another of the same name in their project (and
// so one label), how many of its assignees are left out and of its
// comments' authors cleared because no account of the board has their
// address (the three unknown while the document has problems).
struct DetailCounts {
  std::uint64_t wip_limits = 0, due_dates = 0, labels = 0, card_labels = 0, assignees = 0, comments = 0,
                checklist = 0;
  std::optional<std::uint64_t> labels_merged, assignees_dropped, authors_cleared;
};
struct ImportReport {
  bool dry_run = false;
  std::uint64_t projects = 0, statuses = 0, issues = 0;
  std::optional<DetailCounts> details;           // a document of version 2
  std::optional<std::string> ids;                // unknown while the document has problems
  std::optional<std::uint64_t> statuses_matched;
  std::vector<Problem> problems;
  std::uint64_t problem_count = 0;
};
inline constexpr std::size_t kMaxProblems = 100;

}  // namespace internal::board
