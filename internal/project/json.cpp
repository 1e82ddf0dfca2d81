/*
 * Serialises projects through the shared JSON writer and ties request body keys to DTO fields.
 * Each append first works out an upper bound, then lets a callback write through a raw pointer and
 * return the end it reached.
 */
#include "internal/project/json.hpp"

#include <utility>

#include "internal/json/write.hpp"

namespace internal::project {

using namespace json;

bool AppendJSON(std::string& out, const Project& p) {
  return AppendBounded(out, JSONBound(p), [&](char* at) { return std::pair{WriteJSON(at, p), true}; });
}

bool AppendJSON(std::string& out, const std::vector<Project>& list) {
  // Two bytes for the brackets, then one per project for a comma; two projects reserve two commas
  // and use one.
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
