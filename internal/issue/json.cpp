#include "internal/issue/json.hpp"

#include <type_traits>
#include <utility>

#include "internal/json/write.hpp"
#include "internal/project/json.hpp"
#include "internal/status/json.hpp"

namespace internal::issue {

namespace {

// The writers below serve both the issue record and its view into a database
// result (I is Issue or IssueView).
template <class I>
std::size_t Bound(const I& i) {
  return 120 + 4 * json::kUintBound + clock::kRFC3339Bound + json::TextBound(i.Name) +
         json::OptionalTextBound(i.Description) + status::JSONBound(i.Status) + project::JSONBound(i.Project);
}

std::size_t CardBound(const IssueView::CardView& c) {
  return 150 + 3 * json::kUintBound + clock::kRFC3339Bound + c.AssigneeIDs.size() + c.LabelIDs.size();
}

// WriteCard writes the members of the card's details, each after a comma.
char* WriteCard(char* p, const IssueView::CardView& c) {
  using namespace json;
  // An empty list may be a view of nothing at all (no data to copy).
  const auto ids = [](char* at, std::string_view list) { return list.empty() ? at : WriteLiteral(at, list); };
  p = WriteLiteral(p, ",\"assignee_ids\":[");
  p = ids(p, c.AssigneeIDs);
  p = WriteLiteral(p, "],\"label_ids\":[");
  p = ids(p, c.LabelIDs);
  p = WriteLiteral(p, "],\"due\":");
  // A due date the form cannot show (a year beyond 9999, stored by hand)
  // shows as none.
  char* end = c.Due ? clock::WriteRFC3339(p + 1, clock::InUTC(c.Due->unix_seconds, c.Due->nanos)) : nullptr;
  if (end != nullptr) {
    *p = '"';
    p = end;
    *p++ = '"';
  } else {
    p = WriteLiteral(p, "null");
  }
  p = WriteLiteral(p, c.DueTime != 0 ? ",\"due_time\":true" : ",\"due_time\":false");
  p = WriteLiteral(p, ",\"comments\":");
  p = WriteUint(p, c.Comments);
  p = WriteLiteral(p, ",\"checklist\":{\"done\":");
  p = WriteUint(p, c.ChecklistDone);
  p = WriteLiteral(p, ",\"total\":");
  p = WriteUint(p, c.ChecklistTotal);
  *p++ = '}';
  return p;
}

// Write writes the issue at p, which has room for Bound(i), the nested status
// and project by their own writers; on a creation time it cannot show it
// stops there and gives false.
template <class I>
std::pair<char*, bool> Write(char* p, const I& i) {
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
  if constexpr (std::is_same_v<I, IssueView>) {
    if (i.Card) p = WriteCard(p, *i.Card);
  }
  *p++ = '}';
  return {p, true};
}

}  // namespace

bool AppendJSON(std::string& out, const IssueView& i) {
  const std::size_t bound = Bound(i) + (i.Card ? CardBound(*i.Card) : 0);
  return json::AppendBounded(out, bound, [&](char* p) { return Write(p, i); });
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

json::Binding Bind(UpdateIssueDTO& dto) {
  return {"UpdateIssueDTO",
          {{"name", &dto.Name}, {"description", &dto.Description}, {"project_id", &dto.ProjectID}}};
}

json::Binding Bind(PositionDTO& dto) {
  return {"PositionDTO", {{"status_id", &dto.StatusId}, {"positions", &dto.Positions}, {"expected", &dto.Expected}}};
}

}  // namespace internal::issue
