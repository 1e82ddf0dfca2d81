/*
 * Flattens a version condition into one nullable SQL parameter; if filtering drops every listed
 * version the result is empty text, not NULL, so the edit matches nothing.
 */
#include "internal/repository/version.hpp"

namespace internal::repository {

std::optional<std::string> ConditionText(const Condition& c) {
  if (c.kind == Condition::Kind::kNone) return std::nullopt;
  if (c.kind == Condition::Kind::kAny) return "*";
  std::string text;
  for (const std::string& v : c.versions) {
    if (v.empty() || v.find_first_of(",*") != std::string::npos) continue;
    if (!text.empty()) text.push_back(',');
    text.append(v);
  }
  return text;
}

}  // namespace internal::repository
