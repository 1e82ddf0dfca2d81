/*
 * Turns the text of a board document into typed rows and a list of problems. ReadDocument parses
 * the text and hands the JSON value to a Checker, which fills the Reading it was given. A row is
 * described as a list of members, each with a function that tests a value and stores it; Section
 * runs such lists over an array and keeps the rows without a fault. Rows that others refer to are
 * read first, as references are looked up among the ids kept so far. DetailsOf and ReportOf sum up
 * the outcome as counts.
 */
#include "internal/board/read.hpp"

#include "internal/card/rules.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>
#include <fmt/format.h>

namespace internal::board {

namespace json = boost::json;

namespace {

// Held in 64 bits so that a value is compared before it is narrowed: 4294967296 is refused instead
// of wrapping round to 0.
constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint32_t>::max();

// The top sections in the order a document writes them: those of version 1,
// then the details.
constexpr std::string_view kSections[] = {"projects",    "statuses",  "issues",   "wip_limits", "due_dates",
                                          "labels",      "card_labels", "assignees", "comments", "checklist"};

// Take checks one member's value (at path) and keeps it in its row; false
// when it does not fit.
using Take = std::function<bool(const json::value&, const std::string&)>;
// take holds a pointer into the row being filled, so a list of members serves that one row while
// it stays in place. The order of the list sets the order in which its faults are reported.
struct Member {
  std::string_view key;
  Take take;
};
using Ids = std::unordered_map<std::uint32_t, std::string>;  // id -> path of the row that has it

std::string_view View(const json::string& s) { return {s.data(), s.size()}; }

std::string Join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

// Writes both rows and faults into the Reading it refers to, which must outlive it. The Takes it
// hands out capture this and so must not outlive the checker.
class Checker {
 public:
  explicit Checker(Reading& r) : r_(r) {}

  // Counts each fault but stores the first kMaxProblems alone, so the list stays bounded for a
  // badly broken document and the total is still exact.
  void Fault(std::string path, std::string message) {
    ++r_.problem_count;
    if (r_.problems.size() < kMaxProblems) r_.problems.push_back({std::move(path), std::move(message)});
  }

  void Document(const json::value& v);

 private:
  Take Number(std::uint32_t* out, std::uint64_t low) {
    return [this, out, low](const json::value& v, const std::string& at) {
      std::optional<std::uint64_t> n;
      // The parser holds an integer as int64 where it fits and as uint64 above that, so both are
      // looked at. A negative number, a fraction such as 1.5 or a text leaves n empty and ends in
      // the same fault.
      if (v.is_uint64()) n = v.get_uint64();
      if (v.is_int64() && v.get_int64() >= 0) n = static_cast<std::uint64_t>(v.get_int64());
      if (!n || *n < low || *n > kMaxId) {
        Fault(at, fmt::format("want a whole number from {} to {}", low, kMaxId));
        return false;
      }
      *out = static_cast<std::uint32_t>(*n);
      return true;
    };
  }

  // Keep checks a text (a string, or null when out is optional) and keeps it.
  template <class Out>
  Take Keep(Out* out) {
    return [this, out](const json::value& v, const std::string& at) {
      constexpr bool nullable = std::is_same_v<Out, std::optional<std::string>>;
      // Nothing is stored for null: the row starts out value-initialised, so the optional is
      // already empty.
      if (nullable && v.is_null()) return true;
      if (!v.is_string()) {
        Fault(at, nullable ? "want a string or null" : "want a string");
        return false;
      }
      const std::string_view text = View(v.get_string());
      // The view carries its length, so a NUL in the middle of the text is found too.
      if (text.find('\0') != std::string_view::npos) {
        Fault(at, "a text holding U+0000 cannot be stored");
        return false;
      }
      *out = std::string(text);
      return true;
    };
  }
  Take Text(std::string* out) { return Keep(out); }
  Take OptionalText(std::optional<std::string>* out) { return Keep(out); }

  Take Time(clock::Time* out) {
    return [this, out](const json::value& v, const std::string& at) {
      std::optional<clock::Time> t;
      if (v.is_string()) t = clock::ParseRFC3339(View(v.get_string()));
      if (t) {
        // The year is taken in UTC because an offset can move it: 9999-12-31T23:00:00-02:00 is in
        // year 10000 there. What gets stored is the time as parsed, not this converted copy.
        const std::int64_t year = clock::ToCivil(clock::InUTC(t->unix_seconds, t->nanos)).year;
        if (year < 1 || year > 9999) t.reset();
      }
      if (!t) {
        Fault(at, "want a time in RFC 3339 form, such as 2026-12-22T05:38:50Z, in the years 1 to 9999");
        return false;
      }
      *out = *t;
      return true;
    };
  }

  // Reference is Number for an id that must be a key of ids.
  Take Reference(std::uint32_t* out, const Ids& ids, std::string_view what) {
    // ids is searched when the Take runs, so it has to be filled by then and to outlive the Take.
    // It holds kept rows alone: if a project was dropped for a bad name, its issues get a "no
    // project" fault as well.
    return [this, out, &ids, what, number = Number(out, 1)](const json::value& v, const std::string& at) {
      if (!number(v, at)) return false;
      if (ids.contains(*out)) return true;
      Fault(at, fmt::format("no {} {} in the document", what, *out));
      return false;
    };
  }

  // Row checks that v is an object with exactly the members, each fitting;
  // every fault is kept.
  bool Row(const json::value& v, const std::string& path, const std::vector<Member>& members) {
    if (!v.is_object()) {
      Fault(path, "want an object");
      return false;
    }
    const json::object& o = v.get_object();
    bool whole = true;
    for (const auto& kv : o) {
      const std::string_view key = kv.key();
      if (std::none_of(members.begin(), members.end(), [key](const Member& m) { return m.key == key; })) {
        Fault(Join(path, key), "unknown member");
        whole = false;
      }
    }
    for (const Member& m : members) {
      const json::value* found = o.if_contains(m.key);
      if (found == nullptr) {
        Fault(Join(path, m.key), "missing");
        whole = false;
      } else {
        // take stands left of && so that it runs even when whole is already false; the other way
        // round, the first fault would hide the later ones of the row.
        whole = m.take(*found, Join(path, m.key)) && whole;
      }
    }
    return whole;
  }

  // Rows checks the array of kind with row(item, path) for each item, and
  // that the ids of the rows it keeps are unique.
  template <class T, class MembersOf>
  void Rows(const json::object& top, std::string_view kind, std::vector<T>& out, Ids& ids, MembersOf members_of) {
    Section(top, kind, out, members_of, [&](const T& row, const std::string& path) {
      // try_emplace leaves an existing entry alone, so a third row with the same id also points at
      // the first.
      const auto [it, fresh] = ids.try_emplace(row.ID, path);
      if (fresh) return true;
      Fault(Join(path, "id"), fmt::format("duplicate id {} (also {})", row.ID, it->second));
      return false;
    });
  }

  // Section checks the array of kind with row(item, path) for each item and
  // keeps the rows that also pass accept(row, path).
  template <class T, class MembersOf, class Accept>
  void Section(const json::object& top, std::string_view kind, std::vector<T>& out, MembersOf members_of,
               Accept accept) {
    const json::value* list = top.if_contains(kind);
    // With the section missing or not an array, no ids are gathered, so later references to its
    // rows fault as well.
    if (list == nullptr) return Fault(std::string(kind), "missing");
    if (!list->is_array()) return Fault(std::string(kind), "want an array");
    const json::array& items = list->get_array();
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string path = fmt::format("{}[{}]", kind, i);
      // A fresh row for each item keeps values from carrying over. members_of takes pointers into
      // it, and these are done with when Row returns, before the row is moved away.
      T row{};
      if (!Row(items[i], path, members_of(row))) continue;
      // accept runs on rows whose members all fitted, so it can rely on their values. The path
      // uses the index in the document, which runs ahead of the one in out once a row is dropped.
      if (!accept(row, path)) continue;
      out.push_back(std::move(row));
    }
  }

  // Once accepts a row whose key no row before it had, else faults at the
  // member with what.
  using Keys = std::unordered_map<std::string, std::string>;  // key -> path of the row that has it
  // key is what must be unique, at is where a repeat is reported: a second limit for status 1 has
  // the key "1" and may be faulted at "wip_limits[1].status_id".
  bool Once(Keys& keys, const std::string& key, const std::string& at, std::string_view what) {
    const auto [it, fresh] = keys.try_emplace(key, at);
    if (fresh) return true;
    Fault(at, fmt::format("{} (also {})", what, it->second));
    return false;
  }

  Take Bool(bool* out) {
    return [this, out](const json::value& v, const std::string& at) {
      if (!v.is_bool()) {
        Fault(at, "want true or false");
        return false;
      }
      *out = v.get_bool();
      return true;
    };
  }

  // null leaves *out as it is. Otherwise Number works on a local, whose address is used within
  // this call and not kept.
  Take OptionalNumber(std::optional<std::uint32_t>* out, std::uint64_t low) {
    return [this, out, low](const json::value& v, const std::string& at) {
      if (v.is_null()) return true;
      std::uint32_t n = 0;
      if (!Number(&n, low)(v, at)) return false;
      *out = n;
      return true;
    };
  }

  Take OptionalTime(std::optional<clock::Time>* out) {
    return [this, out](const json::value& v, const std::string& at) {
      if (v.is_null()) return true;
      clock::Time t;
      if (!Time(&t)(v, at)) return false;
      *out = t;
      return true;
    };
  }

  // Rule checks a detail's texts by the rules of the API's bodies
  // (card/rules.hpp), whose "member: what" becomes a fault at path.member.
  bool Rule(const error::Result<void>& ok, const std::string& path) {
    if (ok) return true;
    const std::string& m = ok.error().message;
    // The message has to contain ": ", as it is split at the first one: for labels[0], "name:
    // empty" becomes "empty" at labels[0].name.
    const std::size_t colon = m.find(": ");
    Fault(Join(path, m.substr(0, colon)), m.substr(colon + 2));
    return false;
  }

  void Details(const json::object& top, const Ids& statuses, const Ids& issues, const Ids& projects);

  Reading& r_;
};

// A fault in format or version ends the check at once, since the rest cannot be judged without
// them. After that, faults are gathered across all sections.
void Checker::Document(const json::value& v) {
  if (!v.is_object()) return Fault("", "want a JSON object");
  const json::object& top = v.get_object();
  const json::value* format = top.if_contains("format");
  if (format == nullptr) return Fault("format", "missing");
  if (!format->is_string() || format->get_string() != kFormat)
    return Fault("format", fmt::format("want \"{}\"", kFormat));
  const json::value* version = top.if_contains("version");
  if (version == nullptr) return Fault("version", "missing");
  // Stays 0 for a text, a fraction or a negative number; 0 is no supported version, so the one
  // test below covers them all.
  std::uint64_t number = 0;
  if (version->is_uint64()) number = version->get_uint64();
  if (version->is_int64() && version->get_int64() > 0) number = static_cast<std::uint64_t>(version->get_int64());
  if (number != kVersion && number != kDetailsVersion) {
    // serialize shows the value as JSON, so the text "1" keeps its quotes and can be told from the
    // number 1.
    return Fault("version", fmt::format("unknown format version {}: this server reads version {} or {}",
                                        json::serialize(*version), kVersion, kDetailsVersion));
  }
  board::Document& d = r_.doc;
  d.version = number;
  for (const auto& kv : top) {
    const std::string_view key = kv.key();
    const auto section = std::find(std::begin(kSections), std::end(kSections), key);
    // Relies on the order of kSections, whose first three belong to version 1. labels has index 5,
    // so it is known in version 2 and an unknown member in version 1.
    const bool known = section != std::end(kSections) && (number == kDetailsVersion || section - kSections < 3);
    // exported may be absent; its text is neither parsed as a time nor kept.
    if (key == "exported") {
      if (!kv.value().is_string()) Fault("exported", "want a string");
    } else if (key != "format" && key != "version" && !known) {
      Fault(std::string(key), "unknown member");
    }
  }
  // Rows fills these as it keeps rows, so projects and statuses have to be read before the issues
  // that refer to them.
  Ids projects, statuses, issues;
  Rows(top, "projects", d.projects, projects, [this](project::Project& p) {
    return std::vector<Member>{
        {"id", Number(&p.ID, 1)}, {"name", Text(&p.Name)}, {"description", OptionalText(&p.Description)},
        {"key", Text(&p.Key)}};
  });
  Rows(top, "statuses", d.statuses, statuses, [this](status::Status& s) {
    return std::vector<Member>{
        {"id", Number(&s.ID, 1)}, {"name", Text(&s.Name)}, {"description", OptionalText(&s.Description)},
        {"position", Number(&s.Position, 0)}};
  });
  Rows(top, "issues", d.issues, issues, [&](Card& c) {
    return std::vector<Member>{{"id", Number(&c.ID, 1)},
                               {"name", Text(&c.Name)},
                               {"description", OptionalText(&c.Description)},
                               {"position", Number(&c.Position, 0)},
                               {"created", Time(&c.Created)},
                               {"status_id", Reference(&c.StatusID, statuses, "status")},
                               {"project_id", Reference(&c.ProjectID, projects, "project")}};
  });
  // For version 1 this call would fault all the detail sections as missing.
  if (number == kDetailsVersion) Details(top, statuses, issues, projects);
}

// Checks the details against the ids of the first three sections. Labels must be read before
// card_labels, which need both their ids and their projects.
void Checker::Details(const json::object& top, const Ids& statuses, const Ids& issues, const Ids& projects) {
  board::Document& d = r_.doc;
  std::unordered_map<std::uint32_t, std::uint32_t> card_project, label_project;
  for (const Card& c : d.issues) card_project[c.ID] = c.ProjectID;
  Keys limited;
  Section(top, "wip_limits", d.wip_limits,
          [&](WipLimit& w) {
            return std::vector<Member>{{"status_id", Reference(&w.StatusID, statuses, "status")},
                                       {"limit", Number(&w.Limit, 1)}};
          },
          [&](const WipLimit& w, const std::string& path) {
            return Once(limited, std::to_string(w.StatusID), Join(path, "status_id"), "a second limit of its column");
          });
  Keys due;
  Section(top, "due_dates", d.due_dates,
          [&](DueDate& t) {
            return std::vector<Member>{{"issue_id", Reference(&t.IssueID, issues, "issue")},
                                       {"due", Time(&t.Due)},
                                       {"time", Bool(&t.Time)}};
          },
          [&](const DueDate& t, const std::string& path) {
            return Once(due, std::to_string(t.IssueID), Join(path, "issue_id"), "a second due date of its card");
          });
  Ids labels;
  Section(top, "labels", d.labels,
          [&](Label& l) {
            return std::vector<Member>{{"id", Number(&l.ID, 1)},
                                       {"project_id", Reference(&l.ProjectID, projects, "project")},
                                       {"name", Text(&l.Name)},
                                       {"color", Text(&l.Color)}};
          },
          [&](const Label& l, const std::string& path) {
            // The rule comes before the id is noted, so a label that breaks it stays out of
            // labels, and a card_labels row naming it gets a "no label" fault.
            if (!Rule(card::CheckLabel({l.Name, l.Color}, true), path)) return false;
            const auto [it, fresh] = labels.try_emplace(l.ID, path);
            if (!fresh) {
              Fault(Join(path, "id"), fmt::format("duplicate id {} (also {})", l.ID, it->second));
              return false;
            }
            label_project[l.ID] = l.ProjectID;
            return true;
          });
  Keys carried;
  Section(top, "card_labels", d.card_labels,
          [&](CardLabel& c) {
            return std::vector<Member>{{"issue_id", Reference(&c.IssueID, issues, "issue")},
                                       {"label_id", Reference(&c.LabelID, labels, "label")}};
          },
          [&](const CardLabel& c, const std::string& path) {
            // Both lookups find an entry, because Reference let through only ids of kept rows.
            // Label 1 of project 2 on a card of project 1 is refused here although both exist.
            if (label_project[c.LabelID] != card_project[c.IssueID]) {
              Fault(Join(path, "label_id"), fmt::format("label {} is not a label of the card's project", c.LabelID));
              return false;
            }
            // The slash keeps pairs apart: issue 1 with label 12 gives "1/12" and issue 11 with
            // label 2 gives "11/2", where both would be "112" without it.
            return Once(carried, fmt::format("{}/{}", c.IssueID, c.LabelID), path, "listed twice");
          });
  Keys assigned;
  Section(top, "assignees", d.assignees,
          [&](Assignee& a) {
            return std::vector<Member>{{"issue_id", Reference(&a.IssueID, issues, "issue")},
                                       {"account_id", Number(&a.AccountID, 1)},
                                       {"email", Text(&a.Email)}};
          },
          [&](const Assignee& a, const std::string& path) {
            // The account is checked as a number and not looked up, as a document has no section
            // of accounts. The address plays no part in the key.
            return Once(assigned, fmt::format("{}/{}", a.IssueID, a.AccountID), path, "listed twice");
          });
  Ids comments;
  Section(top, "comments", d.comments,
          [&](Comment& c) {
            return std::vector<Member>{{"id", Number(&c.ID, 1)},
                                       {"issue_id", Reference(&c.IssueID, issues, "issue")},
                                       {"author_id", OptionalNumber(&c.AuthorID, 1)},
                                       {"author_email", OptionalText(&c.AuthorEmail)},
                                       {"body", Text(&c.Body)},
                                       {"created", Time(&c.Created)},
                                       {"edited", OptionalTime(&c.Edited)}};
          },
          [&](const Comment& c, const std::string& path) {
            // Both or neither must be given; the fault is put on author_email whichever of the two
            // is absent.
            if (c.AuthorID.has_value() != c.AuthorEmail.has_value()) {
              Fault(Join(path, "author_email"), "want an address exactly when author_id is given");
              return false;
            }
            if (!Rule(card::CheckComment({c.Body}), path)) return false;
            const auto [it, fresh] = comments.try_emplace(c.ID, path);
            if (fresh) return true;
            Fault(Join(path, "id"), fmt::format("duplicate id {} (also {})", c.ID, it->second));
            return false;
          });
  Ids items;
  Section(top, "checklist", d.checklist,
          [&](ChecklistItem& t) {
            return std::vector<Member>{{"id", Number(&t.ID, 1)},
                                       {"issue_id", Reference(&t.IssueID, issues, "issue")},
                                       {"position", Number(&t.Position, 0)},
                                       {"text", Text(&t.Text)},
                                       {"done", Bool(&t.Done)}};
          },
          [&](const ChecklistItem& t, const std::string& path) {
            // Ids must be unique across all cards, but positions are not compared, so two items
            // may share one.
            if (!Rule(card::CheckItem({t.Text, t.Done}, true), path)) return false;
            const auto [it, fresh] = items.try_emplace(t.ID, path);
            if (fresh) return true;
            Fault(Join(path, "id"), fmt::format("duplicate id {} (also {})", t.ID, it->second));
            return false;
          });
}

}  // namespace

// No value for version 1 sets a document that cannot hold details apart from one of version 2 with
// zero of each.
std::optional<DetailCounts> DetailsOf(const Document& d) {
  if (d.version != kDetailsVersion) return std::nullopt;
  DetailCounts c;
  c.wip_limits = d.wip_limits.size();
  c.due_dates = d.due_dates.size();
  c.labels = d.labels.size();
  c.card_labels = d.card_labels.size();
  c.assignees = d.assignees.size();
  c.comments = d.comments.size();
  c.checklist = d.checklist.size();
  return c;
}

// Counts the rows that were kept, so a row with a fault appears among the problems and not in the
// counts.
ImportReport ReportOf(const Reading& r, bool dry_run) {
  ImportReport report;
  report.dry_run = dry_run;
  report.projects = r.doc.projects.size();
  report.statuses = r.doc.statuses.size();
  report.issues = r.doc.issues.size();
  report.details = DetailsOf(r.doc);
  report.problems = r.problems;
  report.problem_count = r.problem_count;
  return report;
}

Reading ReadDocument(std::string_view text) {
  Reading r;
  Checker check(r);
  // Declared ahead of the parser and the value so that it is destroyed after them, as their memory
  // comes from it. The Reading holds its own copies of the texts and can leave this function.
  json::monotonic_resource memory;
  json::stream_parser parser{json::storage_ptr(&memory)};
  boost::system::error_code ec;
  const std::size_t taken = parser.write(text.data(), text.size(), ec);
  // write accepts a text that merely stops too soon; finish turns that into an error. For a
  // document cut off after 36 bytes, write takes all 36 and the message names byte 36.
  if (!ec) parser.finish(ec);
  if (ec) {
    check.Fault("", fmt::format("not JSON at byte {}: {}", taken, ec.message()));
    return r;
  }
  const json::value v = parser.release();
  check.Document(v);
  return r;
}

}  // namespace internal::board
