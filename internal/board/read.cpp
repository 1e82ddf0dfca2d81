#include "internal/board/read.hpp"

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

constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint32_t>::max();

// Take checks one member's value (at path) and keeps it in its row; false
// when it does not fit.
using Take = std::function<bool(const json::value&, const std::string&)>;
struct Member {
  std::string_view key;
  Take take;
};
using Ids = std::unordered_map<std::uint32_t, std::string>;  // id -> path of the row that has it

std::string_view View(const json::string& s) { return {s.data(), s.size()}; }

std::string Join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

class Checker {
 public:
  explicit Checker(Reading& r) : r_(r) {}

  void Fault(std::string path, std::string message) {
    ++r_.problem_count;
    if (r_.problems.size() < kMaxProblems) r_.problems.push_back({std::move(path), std::move(message)});
  }

  void Document(const json::value& v);

 private:
  Take Number(std::uint32_t* out, std::uint64_t low) {
    return [this, out, low](const json::value& v, const std::string& at) {
      std::optional<std::uint64_t> n;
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
      if (nullable && v.is_null()) return true;
      if (!v.is_string()) {
        Fault(at, nullable ? "want a string or null" : "want a string");
        return false;
      }
      const std::string_view text = View(v.get_string());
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
        whole = m.take(*found, Join(path, m.key)) && whole;
      }
    }
    return whole;
  }

  // Rows checks the array of kind with row(item, path) for each item, and
  // that the ids of the rows it keeps are unique.
  template <class T, class MembersOf>
  void Rows(const json::object& top, std::string_view kind, std::vector<T>& out, Ids& ids, MembersOf members_of) {
    const json::value* list = top.if_contains(kind);
    if (list == nullptr) return Fault(std::string(kind), "missing");
    if (!list->is_array()) return Fault(std::string(kind), "want an array");
    const json::array& items = list->get_array();
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string path = fmt::format("{}[{}]", kind, i);
      T row{};
      if (!Row(items[i], path, members_of(row))) continue;
      const auto [it, fresh] = ids.try_emplace(row.ID, path);
      if (!fresh) {
        Fault(Join(path, "id"), fmt::format("duplicate id {} (also {})", row.ID, it->second));
        continue;
      }
      out.push_back(std::move(row));
    }
  }

  Reading& r_;
};

void Checker::Document(const json::value& v) {
  if (!v.is_object()) return Fault("", "want a JSON object");
  const json::object& top = v.get_object();
  const json::value* format = top.if_contains("format");
  if (format == nullptr) return Fault("format", "missing");
  if (!format->is_string() || format->get_string() != kFormat)
    return Fault("format", fmt::format("want \"{}\"", kFormat));
  const json::value* version = top.if_contains("version");
  if (version == nullptr) return Fault("version", "missing");
  const bool known = (version->is_uint64() && version->get_uint64() == kVersion) ||
                     (version->is_int64() && version->get_int64() == static_cast<std::int64_t>(kVersion));
  if (!known) {
    return Fault("version", fmt::format("unknown format version {}: this server reads version {}",
                                        json::serialize(*version), kVersion));
  }
  for (const auto& kv : top) {
    const std::string_view key = kv.key();
    if (key == "exported") {
      if (!kv.value().is_string()) Fault("exported", "want a string");
    } else if (key != "format" && key != "version" && key != "projects" && key != "statuses" && key != "issues") {
      Fault(std::string(key), "unknown member");
    }
  }
  board::Document& d = r_.doc;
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
}

}  // namespace

ImportReport ReportOf(const Reading& r, bool dry_run) {
  ImportReport report;
  report.dry_run = dry_run;
  report.projects = r.doc.projects.size();
  report.statuses = r.doc.statuses.size();
  report.issues = r.doc.issues.size();
  report.problems = r.problems;
  report.problem_count = r.problem_count;
  return report;
}

Reading ReadDocument(std::string_view text) {
  Reading r;
  Checker check(r);
  json::monotonic_resource memory;
  json::stream_parser parser{json::storage_ptr(&memory)};
  boost::system::error_code ec;
  const std::size_t taken = parser.write(text.data(), text.size(), ec);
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
