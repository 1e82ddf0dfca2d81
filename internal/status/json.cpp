/*
 * Writes statuses as JSON and tells the request decoder which body key fills which member. Plain
 * statuses are written through a raw pointer into room reserved from an upper bound, so the bound
 * and the writer must change together. Limited statuses reuse that form and extend its text.
 */
#include "internal/status/json.hpp"

#include <utility>

#include "internal/json/write.hpp"

namespace internal::status {

using namespace json;

bool AppendJSON(std::string& out, const Status& s) {
  return AppendBounded(out, JSONBound(s), [&](char* p) { return std::pair{WriteJSON(p, s), true}; });
}

bool AppendJSON(std::string& out, const std::vector<Status>& list) {
  // Two bytes for the brackets, then one per status for a comma, which is one more than a
  // non-empty list needs.
  std::size_t bound = 2;
  for (const Status& s : list) bound += 1 + JSONBound(s);
  return AppendBounded(out, bound, [&](char* p) {
    *p++ = '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i != 0) *p++ = ',';
      p = WriteJSON(p, list[i]);
    }
    *p++ = ']';
    return std::pair{p, true};
  });
}

bool AppendJSON(std::string& out, const Limited& s) {
  AppendJSON(out, s.status);
  // Removing the closing brace reopens the object, so "wip_limit" follows "position" inside it;
  // the brace is put back at the end.
  out.pop_back();
  out.append(",\"wip_limit\":");
  if (s.WipLimit) AppendUint(out, *s.WipLimit);
  else out.append("null");
  out.push_back('}');
  return true;
}

bool AppendJSON(std::string& out, const std::vector<Limited>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out.push_back(',');
    AppendJSON(out, list[i]);
  }
  out.push_back(']');
  return true;
}

// The first string is the type name that decoding errors show, as in
// "CreateStatusDTO.description".
json::Binding Bind(CreateStatusDTO& dto) {
  return {"CreateStatusDTO", {{"name", &dto.Name}, {"description", &dto.Description}}};
}

json::Binding Bind(UpdateStatusDTO& dto) {
  return {"UpdateStatusDTO", {{"name", &dto.Name}, {"description", &dto.Description}}};
}

json::Binding Bind(StatusPositionsDTO& dto) {
  return {"StatusPositionsDTO", {{"positions", &dto.Positions}}};
}

}  // namespace internal::status
