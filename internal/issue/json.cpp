#include "internal/issue/json.hpp"

#include <utility>

#include "internal/json/write.hpp"
#include "internal/project/json.hpp"
#include "internal/status/json.hpp"

namespace internal::issue {

namespace {

std::size_t Bound(const Issue& i) {
  return 112 + 4 * json::kUintBound + clock::kRFC3339Bound + json::TextBound(i.Name) +
         json::OptionalTextBound(i.Description) + status::JSONBound(i.Status) + project::JSONBound(i.Project);
}

// Write writes the issue at p, which has room for Bound(i); on a creation
// time it cannot show it stops there and gives false.
std::pair<char*, bool> Write(char* p, const Issue& i) {
  using namespace json;
  p = WriteLiteral(p, "{\"id\":");
  p = WriteUint(p, i.ID);
  p = WriteLiteral(p, ",\"name\":");
  p = WriteText(p, i.Name);
  p = WriteLiteral(p, ",\"description\":");
  p = WriteOptionalText(p, i.Description);
  p = WriteLiteral(p, ",\"position\":");
  p = WriteUint(p, i.Position);
  p = WriteLiteral(p, ",\"created\":\"");
  char* end = clock::WriteRFC3339(p, i.Created);
  if (end == nullptr) return {p, false};
  p = WriteLiteral(end, "\",\"status_id\":");
  p = WriteUint(p, i.StatusID);
  p = WriteLiteral(p, ",\"project_id\":");
  p = WriteUint(p, i.ProjectID);
  p = WriteLiteral(p, ",\"status\":");
  p = status::WriteJSON(p, i.Status);
  p = WriteLiteral(p, ",\"project\":");
  p = project::WriteJSON(p, i.Project);
  *p++ = '}';
  return {p, true};
}

std::size_t ViewTextBound(const std::optional<std::string_view>& s) {
  return s ? json::TextBound(*s) : 4;
}

char* WriteViewText(char* p, const std::optional<std::string_view>& s) {
  return s ? json::WriteText(p, *s) : json::WriteLiteral(p, "null");
}

std::size_t Bound(const IssueView& i) {
  return 200 + 7 * json::kUintBound + clock::kRFC3339Bound + json::TextBound(i.Name) +
         ViewTextBound(i.Description) + json::TextBound(i.Status.Name) + ViewTextBound(i.Status.Description) +
         json::TextBound(i.Project.Name) + ViewTextBound(i.Project.Description) + json::TextBound(i.Project.Key);
}

// Write as for Issue; the nested status and project in their own forms.
std::pair<char*, bool> Write(char* p, const IssueView& i) {
  using namespace json;
  p = WriteLiteral(p, "{\"id\":");
  p = WriteUint(p, i.ID);
  p = WriteLiteral(p, ",\"name\":");
  p = WriteText(p, i.Name);
  p = WriteLiteral(p, ",\"description\":");
  p = WriteViewText(p, i.Description);
  p = WriteLiteral(p, ",\"position\":");
  p = WriteUint(p, i.Position);
  p = WriteLiteral(p, ",\"created\":\"");
  char* end = clock::WriteRFC3339(p, i.Created);
  if (end == nullptr) return {p, false};
  p = WriteLiteral(end, "\",\"status_id\":");
  p = WriteUint(p, i.StatusID);
  p = WriteLiteral(p, ",\"project_id\":");
  p = WriteUint(p, i.ProjectID);
  p = WriteLiteral(p, ",\"status\":{\"id\":");
  p = WriteUint(p, i.Status.ID);
  p = WriteLiteral(p, ",\"name\":");
  p = WriteText(p, i.Status.Name);
  p = WriteLiteral(p, ",\"description\":");
  p = WriteViewText(p, i.Status.Description);
  p = WriteLiteral(p, ",\"position\":");
  p = WriteUint(p, i.Status.Position);
  p = WriteLiteral(p, "},\"project\":{\"id\":");
  p = WriteUint(p, i.Project.ID);
  p = WriteLiteral(p, ",\"name\":");
  p = WriteText(p, i.Project.Name);
  p = WriteLiteral(p, ",\"description\":");
  p = WriteViewText(p, i.Project.Description);
  p = WriteLiteral(p, ",\"key\":");
  p = WriteText(p, i.Project.Key);
  p = WriteLiteral(p, "}}");
  return {p, true};
}

}  // namespace

bool AppendJSON(std::string& out, const IssueView& i) {
  return json::AppendBounded(out, Bound(i), [&](char* p) { return Write(p, i); });
}

bool AppendJSON(std::string& out, const Issue& i) {
  return json::AppendBounded(out, Bound(i), [&](char* p) { return Write(p, i); });
}

bool AppendJSON(std::string& out, const std::vector<Issue>& list) {
  out.reserve(out.size() + 2 + list.size() * 384);
  out.push_back('[');
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (k != 0) out.push_back(',');
    if (!AppendJSON(out, list[k])) return false;
  }
  out.push_back(']');
  return true;
}

json::Binding Bind(CreateIssueDTO& dto) {
  return {"CreateIssueDTO",
          {{"name", &dto.Name},
           {"description", &dto.Description},
           {"status_id", &dto.StatusID},
           {"project_id", &dto.ProjectID},
           {"position", &dto.Position}}};
}

json::Binding Bind(PositionDTO& dto) {
  return {"PositionDTO", {{"status_id", &dto.StatusId}, {"positions", &dto.Positions}}};
}

}  // namespace internal::issue
