#include "internal/issue/json.hpp"

#include "internal/json/write.hpp"
#include "internal/project/json.hpp"
#include "internal/status/json.hpp"

namespace internal::issue {

bool AppendJSON(std::string& out, const Issue& i) {
  out.append("{\"id\":");
  json::AppendUint(out, i.ID);
  out.append(",\"name\":");
  json::AppendText(out, i.Name);
  out.append(",\"description\":");
  json::AppendOptionalText(out, i.Description);
  out.append(",\"position\":");
  json::AppendUint(out, i.Position);
  out.append(",\"created\":\"");
  if (!clock::AppendRFC3339(out, i.Created)) return false;
  out.append("\",\"status_id\":");
  json::AppendUint(out, i.StatusID);
  out.append(",\"project_id\":");
  json::AppendUint(out, i.ProjectID);
  out.append(",\"status\":");
  status::AppendJSON(out, i.Status);
  out.append(",\"project\":");
  project::AppendJSON(out, i.Project);
  out.push_back('}');
  return true;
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
