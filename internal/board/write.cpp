/*
 * Turns the board's rows into JSON appended to a caller's string, in three shapes: a whole
 * document built over many calls, a bare array of one kind of row, and the report of an import.
 * The AppendOne overload of a row type gives its form, and Rows joins rows with a separator;
 * DocumentWriter and Array both go through it, so a row reads the same in either. Between calls
 * DocumentWriter remembers the open section and whether it holds a row yet, so callers must Begin,
 * Add in section order, then End. A failing row ends the call with false, and Rows takes back
 * nothing already appended.
 */
#include "internal/board/write.hpp"

#include "internal/card/json.hpp"
#include "internal/json/write.hpp"
#include "internal/project/json.hpp"
#include "internal/status/json.hpp"

namespace internal::board {

namespace {

// The index of a name is its section number: the Add overloads pass it and Enter writes the
// sections in this order. Version 1 ends at index 2, so the first three must keep their places; a
// new name needs an Add overload and a higher kLastSection.
constexpr std::string_view kSections[] = {"projects",    "statuses",  "issues",   "wip_limits", "due_dates",
                                          "labels",      "card_labels", "assignees", "comments", "checklist"};
constexpr int kLastSection = 9;

// Time appends t in UTC in quotes; false outside the years 0..9999.
bool Time(std::string& out, const clock::Time& t) { return json::AppendTime(out, clock::InUTC(t.unix_seconds, t.nanos)); }

// AppendCard writes one issue row, its creation time in UTC.
bool AppendCard(std::string& out, const Card& c) {
  using namespace json;
  // Room for the longest row, summed beforehand because the code below writes through a bare
  // pointer. The fixed text takes 82 bytes of the 120, and four numbers are written where five are
  // allowed for. A new member must fit in this sum, or the sum must grow with it.
  const std::size_t bound = 120 + 5 * kUintBound + clock::kRFC3339Bound + TextBound(c.Name) +
                            OptionalTextBound(c.Description);
  return AppendBounded(out, bound, [&](char* p) {
    p = WriteLiteral(p, "{\"id\":");
    p = WriteUint(p, c.ID);
    p = WriteLiteral(p, ",\"name\":");
    p = WriteText(p, c.Name);
    p = WriteLiteral(p, ",\"description\":");
    p = WriteOptionalText(p, c.Description);
    p = WriteLiteral(p, ",\"position\":");
    p = WriteUint(p, c.Position);
    p = WriteLiteral(p, ",\"created\":\"");
    char* end = clock::WriteRFC3339(p, clock::InUTC(c.Created.unix_seconds, c.Created.nanos));
    // A null end means the time could not be written. The result goes to end and not straight to
    // p, so p still marks where the text so far stops and can be returned with false.
    if (end == nullptr) return std::pair{p, false};
    p = WriteLiteral(end, "\",\"status_id\":");
    p = WriteUint(p, c.StatusID);
    p = WriteLiteral(p, ",\"project_id\":");
    p = WriteUint(p, c.ProjectID);
    *p++ = '}';
    return std::pair{p, true};
  });
}

// Rows picks the form by overload on the row type. A new overload must stand above Rows: lookup by
// argument type does not reach into this unnamed namespace, so only those declared before the
// template are found.
bool AppendOne(std::string& out, const project::Project& p) { return project::AppendJSON(out, p); }
bool AppendOne(std::string& out, const status::Status& s) { return status::AppendJSON(out, s); }
bool AppendOne(std::string& out, const Card& c) { return AppendCard(out, c); }

bool AppendOne(std::string& out, const WipLimit& w) {
  out.append("{\"status_id\":");
  json::AppendUint(out, w.StatusID);
  out.append(",\"limit\":");
  json::AppendUint(out, w.Limit);
  out.push_back('}');
  return true;
}

bool AppendOne(std::string& out, const DueDate& d) {
  out.append("{\"issue_id\":");
  json::AppendUint(out, d.IssueID);
  out.append(",\"due\":");
  // Time is the helper above, while d.Time below is the row's own flag. On failure the object
  // stays open after its "due" key.
  if (!Time(out, d.Due)) return false;
  out.append(",\"time\":");
  json::AppendBool(out, d.Time);
  out.push_back('}');
  return true;
}

// A label and a checklist item are written in the API's forms.
bool AppendOne(std::string& out, const Label& l) {
  // No card count is passed, which makes card::AppendJSON leave out "cards": a row of the document
  // may hold only the members of its form. The values go by position, and Name and Color are both
  // strings, so swapping them would still compile.
  return card::AppendJSON(out, card::Label{l.ID, l.ProjectID, l.Name, l.Color, std::nullopt});
}

bool AppendOne(std::string& out, const CardLabel& c) {
  out.append("{\"issue_id\":");
  json::AppendUint(out, c.IssueID);
  out.append(",\"label_id\":");
  json::AppendUint(out, c.LabelID);
  out.push_back('}');
  return true;
}

bool AppendOne(std::string& out, const Assignee& a) {
  out.append("{\"issue_id\":");
  json::AppendUint(out, a.IssueID);
  out.append(",\"account_id\":");
  json::AppendUint(out, a.AccountID);
  out.append(",\"email\":");
  json::AppendText(out, a.Email);
  out.push_back('}');
  return true;
}

// Unlike labels and checklist items, a comment has a form of its own here, with author_id and
// author_email side by side. Each is tested apart and written as null when missing; reading
// accepts an email exactly when there is an id, so the row must already keep that pairing.
bool AppendOne(std::string& out, const Comment& c) {
  out.append("{\"id\":");
  json::AppendUint(out, c.ID);
  out.append(",\"issue_id\":");
  json::AppendUint(out, c.IssueID);
  out.append(",\"author_id\":");
  if (c.AuthorID) {
    json::AppendUint(out, *c.AuthorID);
  } else {
    out.append("null");
  }
  out.append(",\"author_email\":");
  if (c.AuthorEmail) {
    json::AppendText(out, *c.AuthorEmail);
  } else {
    out.append("null");
  }
  out.append(",\"body\":");
  json::AppendText(out, c.Body);
  out.append(",\"created\":");
  if (!Time(out, c.Created)) return false;
  out.append(",\"edited\":");
  if (!c.Edited) {
    out.append("null");
  } else if (!Time(out, *c.Edited)) {
    return false;
  }
  out.push_back('}');
  return true;
}

// Filled by position as the label is: ID, IssueID and Position are all numbers, so a change of
// their order in card::ChecklistItem would mix them up without a compile error.
bool AppendOne(std::string& out, const ChecklistItem& t) {
  return card::AppendJSON(out, card::ChecklistItem{t.ID, t.IssueID, t.Position, t.Text, t.Done});
}

// Rows appends the rows, each after sep unless it is the first.
template <class T>
bool Rows(std::string& out, std::span<const T> rows, std::string_view sep, bool* first) {
  // The caller owns first, so a list can be continued over several calls: with first false, even
  // the first row of a batch gets a separator before it. An empty batch leaves first and out as
  // they were.
  for (const T& row : rows) {
    if (!*first) out.append(sep);
    *first = false;
    if (!AppendOne(out, row)) return false;
  }
  return true;
}

// Holds its own first flag, so each call is one complete array. When a row fails, the closing
// bracket is not written.
template <class T>
bool Array(std::string& out, std::span<const T> rows) {
  bool first = true;
  out.push_back('[');
  if (!Rows(out, rows, ",", &first)) return false;
  out.push_back(']');
  return true;
}

}  // namespace

void DocumentWriter::Begin(std::string& out, const clock::Time& exported, std::uint64_t version) {
  // Any version but kDetailsVersion ends with section 2, the issues. End uses this to know how far
  // to go on opening sections. Begin leaves section_ and first_ alone, so a writer serves one
  // document.
  last_ = version == kDetailsVersion ? kLastSection : 2;
  out.append("{\"format\":");
  json::AppendText(out, kFormat);
  out.append(",\"version\":");
  json::AppendUint(out, version);
  out.append(",\"exported\":\"");
  clock::AppendRFC3339(out, exported);
  // The comma can be written already because a section always follows: End opens those up to last_
  // even when no rows came.
  out.append("\",");
}

// Closes the open section and opens the next until the wanted one is open. If issues come first,
// section_ goes from -1 to 2, and projects and statuses are written empty on the way. For the
// section already open it does nothing, which lets further batches continue the same array; it
// never goes back to an earlier one.
void DocumentWriter::Enter(std::string& out, int section) {
  while (section_ < section) {
    if (section_ >= 0) out.append("\n],");
    ++section_;
    out.append("\n\"");
    out.append(kSections[section_]);
    out.append("\":[");
    first_ = true;
  }
}

template <class T>
bool DocumentWriter::Section(std::string& out, int section, std::span<const T> rows) {
  Enter(out, section);
  // The line feed after the bracket is written once, before the section's first row; later rows
  // get theirs from the separator. Batches of A and then B give A, a comma and line feed, then B.
  // An empty batch opens the section but leaves first_ true.
  if (first_ && !rows.empty()) out.push_back('\n');
  return Rows(out, rows, ",\n", &first_);
}

// The numbers are indexes into kSections, and calls must not go from a higher to a lower one.
bool DocumentWriter::Add(std::string& out, std::span<const project::Project> rows) { return Section(out, 0, rows); }
bool DocumentWriter::Add(std::string& out, std::span<const status::Status> rows) { return Section(out, 1, rows); }
bool DocumentWriter::Add(std::string& out, std::span<const Card> rows) { return Section(out, 2, rows); }
bool DocumentWriter::Add(std::string& out, std::span<const WipLimit> rows) { return Section(out, 3, rows); }
bool DocumentWriter::Add(std::string& out, std::span<const DueDate> rows) { return Section(out, 4, rows); }
bool DocumentWriter::Add(std::string& out, std::span<const Label> rows) { return Section(out, 5, rows); }
bool DocumentWriter::Add(std::string& out, std::span<const CardLabel> rows) { return Section(out, 6, rows); }
bool DocumentWriter::Add(std::string& out, std::span<const Assignee> rows) { return Section(out, 7, rows); }
bool DocumentWriter::Add(std::string& out, std::span<const Comment> rows) { return Section(out, 8, rows); }
bool DocumentWriter::Add(std::string& out, std::span<const ChecklistItem> rows) { return Section(out, 9, rows); }

void DocumentWriter::End(std::string& out) {
  // Opens whatever sections are left, so a version 1 document without rows still gets three empty
  // arrays. The last one is closed below, since Enter closes a section only when it moves on to
  // another.
  Enter(out, last_);
  out.append("\n]}\n");
}

bool AppendRows(std::string& out, std::span<const project::Project> rows) { return Array(out, rows); }
bool AppendRows(std::string& out, std::span<const status::Status> rows) { return Array(out, rows); }
bool AppendRows(std::string& out, std::span<const Card> rows) { return Array(out, rows); }
bool AppendRows(std::string& out, std::span<const WipLimit> rows) { return Array(out, rows); }
bool AppendRows(std::string& out, std::span<const DueDate> rows) { return Array(out, rows); }
bool AppendRows(std::string& out, std::span<const Label> rows) { return Array(out, rows); }
bool AppendRows(std::string& out, std::span<const CardLabel> rows) { return Array(out, rows); }
bool AppendRows(std::string& out, std::span<const Assignee> rows) { return Array(out, rows); }
bool AppendRows(std::string& out, std::span<const Comment> rows) { return Array(out, rows); }
bool AppendRows(std::string& out, std::span<const ChecklistItem> rows) { return Array(out, rows); }

bool AppendJSON(std::string& out, const ImportReport& r) {
  out.append("{\"dry_run\":");
  out.append(r.dry_run ? "true" : "false");
  // The keys carry their leading comma, as "dry_run" is already written. All pairs in one braced
  // list must have the same type, so a count of another type needs a loop of its own.
  for (const auto& [key, n] : {std::pair{",\"projects\":", r.projects}, std::pair{",\"statuses\":", r.statuses},
                               std::pair{",\"issues\":", r.issues}}) {
    out.append(key);
    json::AppendUint(out, n);
  }
  // Without details these keys are left out altogether, unlike "ids" and "statuses_matched", which
  // are written as null when unknown.
  if (r.details) {
    const DetailCounts& d = *r.details;
    for (const auto& [key, n] : {std::pair{",\"wip_limits\":", d.wip_limits}, std::pair{",\"due_dates\":", d.due_dates},
                                 std::pair{",\"labels\":", d.labels}, std::pair{",\"card_labels\":", d.card_labels},
                                 std::pair{",\"assignees\":", d.assignees}, std::pair{",\"comments\":", d.comments},
                                 std::pair{",\"checklist\":", d.checklist}}) {
      out.append(key);
      json::AppendUint(out, n);
    }
  }
  out.append(",\"ids\":");
  if (r.ids) {
    json::AppendText(out, *r.ids);
  } else {
    out.append("null");
  }
  out.append(",\"statuses_matched\":");
  if (r.statuses_matched) {
    json::AppendUint(out, *r.statuses_matched);
  } else {
    out.append("null");
  }
  if (r.details) {
    // Apart from the loop above for two reasons: these keys come after "statuses_matched", and
    // their counts are optional, with null for one not known.
    for (const auto& [key, n] : {std::pair{",\"labels_merged\":", r.details->labels_merged},
                                 std::pair{",\"assignees_dropped\":", r.details->assignees_dropped},
                                 std::pair{",\"authors_cleared\":", r.details->authors_cleared}}) {
      out.append(key);
      if (n) {
        json::AppendUint(out, *n);
      } else {
        out.append("null");
      }
    }
  }
  out.append(",\"problems\":[");
  for (std::size_t i = 0; i < r.problems.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append("{\"path\":");
    json::AppendText(out, r.problems[i].path);
    out.append(",\"message\":");
    json::AppendText(out, r.problems[i].message);
    out.push_back('}');
  }
  // Can be larger than the length of the list above, since reading keeps at most kMaxProblems
  // problems but counts them all.
  out.append("],\"problem_count\":");
  json::AppendUint(out, r.problem_count);
  out.push_back('}');
  return true;
}

}  // namespace internal::board
