#include "internal/project/json.hpp"

#include <utility>

#include "internal/json/write.hpp"

namespace internal::project {

using namespace json;

std::size_t JSONBound(const Project& p) {
  return 40 + kUintBound + TextBound(p.Name) + OptionalTextBound(p.Description) + TextBound(p.Key);
}

char* WriteJSON(char* out, const Project& p) {
  out = WriteLiteral(out, "{\"id\":");
  out = WriteUint(out, p.ID);
  out = WriteLiteral(out, ",\"name\":");
  out = WriteText(out, p.Name);
  out = WriteLiteral(out, ",\"description\":");
  out = WriteOptionalText(out, p.Description);
  out = WriteLiteral(out, ",\"key\":");
  out = WriteText(out, p.Key);
  *out++ = '}';
  return out;
}

bool AppendJSON(std::string& out, const Project& p) {
  return AppendBounded(out, JSONBound(p), [&](char* at) { return std::pair{WriteJSON(at, p), true}; });
}

bool AppendJSON(std::string& out, const std::vector<Project>& list) {
  std::size_t bound = 2;
  for (const Project& p : list) bound += 1 + JSONBound(p);
  return AppendBounded(out, bound, [&](char* at) {
    *at++ = '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i != 0) *at++ = ',';
      at = WriteJSON(at, list[i]);
    }
    *at++ = ']';
    return std::pair{at, true};
  });
}

json::Binding Bind(CreateProjectDTO& dto) {
  return {"CreateProjectDTO", {{"name", &dto.Name}, {"description", &dto.Description}}};
}

json::Binding Bind(UpdateProjectDTO& dto) {
  return {"UpdateProjectDTO", {{"name", &dto.Name}, {"description", &dto.Description}}};
}

}  // namespace internal::project
