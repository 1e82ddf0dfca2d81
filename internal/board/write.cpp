#include "internal/board/write.hpp"

#include "internal/json/write.hpp"
#include "internal/project/json.hpp"
#include "internal/status/json.hpp"

namespace internal::board {

namespace {

constexpr std::string_view kSections[] = {"projects", "statuses", "issues"};

// AppendCard writes one issue row, its creation time in UTC.
bool AppendCard(std::string& out, const Card& c) {
  using namespace json;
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
    if (end == nullptr) return std::pair{p, false};
    p = WriteLiteral(end, "\",\"status_id\":");
    p = WriteUint(p, c.StatusID);
    p = WriteLiteral(p, ",\"project_id\":");
    p = WriteUint(p, c.ProjectID);
    *p++ = '}';
    return std::pair{p, true};
  });
}

bool AppendOne(std::string& out, const project::Project& p) { return project::AppendJSON(out, p); }
bool AppendOne(std::string& out, const status::Status& s) { return status::AppendJSON(out, s); }
bool AppendOne(std::string& out, const Card& c) { return AppendCard(out, c); }

// Rows appends the rows, each after sep unless it is the first.
template <class T>
bool Rows(std::string& out, std::span<const T> rows, std::string_view sep, bool* first) {
  for (const T& row : rows) {
    if (!*first) out.append(sep);
    *first = false;
    if (!AppendOne(out, row)) return false;
  }
  return true;
}

template <class T>
bool Array(std::string& out, std::span<const T> rows) {
  bool first = true;
  out.push_back('[');
  if (!Rows(out, rows, ",", &first)) return false;
  out.push_back(']');
  return true;
}

}  // namespace

void DocumentWriter::Begin(std::string& out, const clock::Time& exported) {
  out.append("{\"format\":");
  json::AppendText(out, kFormat);
  out.append(",\"version\":");
  json::AppendUint(out, kVersion);
  out.append(",\"exported\":\"");
  clock::AppendRFC3339(out, exported);
  out.append("\",");
}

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

void DocumentWriter::Add(std::string& out, std::span<const project::Project> rows) {
  Enter(out, 0);
  if (first_ && !rows.empty()) out.push_back('\n');
  Rows(out, rows, ",\n", &first_);
}

void DocumentWriter::Add(std::string& out, std::span<const status::Status> rows) {
  Enter(out, 1);
  if (first_ && !rows.empty()) out.push_back('\n');
  Rows(out, rows, ",\n", &first_);
}

bool DocumentWriter::Add(std::string& out, std::span<const Card> rows) {
  Enter(out, 2);
  if (first_ && !rows.empty()) out.push_back('\n');
  return Rows(out, rows, ",\n", &first_);
}

void DocumentWriter::End(std::string& out) {
  Enter(out, 2);
  out.append("\n]}\n");
}

void AppendRows(std::string& out, std::span<const project::Project> rows) { Array(out, rows); }
void AppendRows(std::string& out, std::span<const status::Status> rows) { Array(out, rows); }
bool AppendRows(std::string& out, std::span<const Card> rows) { return Array(out, rows); }

bool AppendJSON(std::string& out, const ImportReport& r) {
  out.append("{\"dry_run\":");
  out.append(r.dry_run ? "true" : "false");
  for (const auto& [key, n] : {std::pair{",\"projects\":", r.projects}, std::pair{",\"statuses\":", r.statuses},
                               std::pair{",\"issues\":", r.issues}}) {
    out.append(key);
    json::AppendUint(out, n);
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
  out.append(",\"problems\":[");
  for (std::size_t i = 0; i < r.problems.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append("{\"path\":");
    json::AppendText(out, r.problems[i].path);
    out.append(",\"message\":");
    json::AppendText(out, r.problems[i].message);
    out.push_back('}');
  }
  out.append("],\"problem_count\":");
  json::AppendUint(out, r.problem_count);
  out.push_back('}');
  return true;
}

}  // namespace internal::board
