#include "internal/status/json.hpp"

#include "internal/json/write.hpp"

namespace internal::status {

bool AppendJSON(std::string& out, const Status& s) {
  out.append("{\"id\":");
  json::AppendUint(out, s.ID);
  out.append(",\"name\":");
  json::AppendText(out, s.Name);
  out.append(",\"description\":");
  json::AppendOptionalText(out, s.Description);
  out.append(",\"position\":");
  json::AppendUint(out, s.Position);
  out.push_back('}');
  return true;
}

bool AppendJSON(std::string& out, const std::vector<Status>& list) {
  out.reserve(out.size() + 2 + list.size() * 96);
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out.push_back(',');
    AppendJSON(out, list[i]);
  }
  out.push_back(']');
  return true;
}

json::Binding Bind(CreateStatusDTO& dto) {
  return {"CreateStatusDTO", {{"name", &dto.Name}, {"description", &dto.Description}}};
}

}  // namespace internal::status
