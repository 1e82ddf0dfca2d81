// Reading the board's document (board.hpp) from its whole text (the import's
// body, held by the session), every fault kept with its path.
//
// Checks, each fault a Problem: the text is JSON (else one problem at "",
// naming the byte where it stopped being JSON); it is an object whose
// "format" is "issue-board" and whose "version" is 1 (otherwise that is the
// one problem: the rest may mean something else); "exported", when present,
// is a string; "projects", "statuses" and "issues" are arrays of objects,
// each with exactly the members of its row form (member names as written,
// any order): ids whole numbers from 1 to 4294967295, unique within their
// kind; positions whole numbers from 0 to 4294967295; names and keys
// strings, descriptions strings or null, no text holding U+0000 (which the
// database cannot store); "created" an RFC 3339 time with a date in the
// years 1 to 9999; every issue's status_id and project_id the id of a status
// and a project of the document. Nothing else is allowed at the top.
//
// Version 2 (board.hpp) also has the sections of a card's details, each
// row with exactly the members of its form, which must also hold: every
// status_id, issue_id, project_id and label_id names a row of the document;
// a column has one limit (1 to 4294967295) and a card one due date at most;
// labels, comments and checklist items have unique ids and follow the
// rules of the API's bodies (card/rules.hpp: a label's name and colour, a
// comment's body, an item's text), a card carries labels of its own
// project only and each once, an account is assigned to a card once, a
// comment has an author_email exactly when it has an author_id, and times
// are RFC 3339 as "created" is. Accounts are not checked against anything:
// the import matches them by address.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/board/board.hpp"

namespace internal::board {

// Reading is what a document gave: its rows as far as they could be read,
// and its problems in document order (at most kMaxProblems, all counted).
struct Reading {
  Document doc;
  std::vector<Problem> problems;
  std::uint64_t problem_count = 0;
};

// DetailsOf counts the details of a document of version 2 (none for one of
// version 1), what the report shows of them before the database is asked.
std::optional<DetailCounts> DetailsOf(const Document& d);

// ReportOf is the report of a document that is not imported for its
// problems: its rows and problems, ids and matches unknown.
ImportReport ReportOf(const Reading& r, bool dry_run);

// ReadDocument parses text and checks the document. Text that is not JSON
// is one problem at "", "not JSON at byte N: ..." with N the bytes the
// parser took before it stopped.
Reading ReadDocument(std::string_view text);

}  // namespace internal::board
