#include "internal/project/json.hpp"

#include "internal/json/write.hpp"

namespace internal::project {

bool AppendJSON(std::string& out, const Project& p) {
  out.append("{\"id\":");
  json::AppendUint(out, p.ID);
  out.append(",\"name\":");
  json::AppendText(out, p.Name);
  out.append(",\"description\":");
  json::AppendOptionalText(out, p.Description);
  out.append(",\"key\":");
  json::AppendText(out, p.Key);
  out.push_back('}');
  return true;
}

bool AppendJSON(std::string& out, const std::vector<Project>& list) {
  out.reserve(out.size() + 2 + list.size() * 96);
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out.push_back(',');
    AppendJSON(out, list[i]);
  }
  out.push_back(']');
  return true;
}

json::Binding Bind(CreateProjectDTO& dto) {
  return {"CreateProjectDTO", {{"name", &dto.Name}, {"description", &dto.Description}}};
}

json::Binding Bind(UpdateProjectDTO& dto) {
  return {"UpdateProjectDTO", {{"name", &dto.Name}, {"description", &dto.Description}}};
}

}  // namespace internal::project
