/*
 * Answers what one principal may see and edit, from the snapshot its Sight was built with. The
 * constructor leaves restrictions_ null whenever nothing limits the principal, and the checks test
 * for that before they look up a project. Holding the shared pointer keeps the snapshot alive
 * after the cache has moved on.
 */
#include "internal/visibility/rules.hpp"

namespace internal::visibility {

using account::Role;

Sight::Sight(std::shared_ptr<const Restrictions> restrictions, const account::Principal& who)
    : account_(who.account), role_edits_(!who.read_only && who.role >= Role::kEditor) {
  // An admin sees and edits everything; without restricted projects nobody
  // is limited beyond the role.
  if (who.role != Role::kAdmin && restrictions && !restrictions->projects.empty()) {
    restrictions_ = std::move(restrictions);
  }
}

// Needs restrictions_ set. Null means the project is open; an empty map means restricted with no
// members.
const std::unordered_map<std::uint32_t, Role>* Sight::Members(std::uint64_t project) const {
  const auto it = restrictions_->projects.find(project);
  return it == restrictions_->projects.end() ? nullptr : &it->second;
}

bool Sight::Sees(std::uint64_t project) const {
  if (!restrictions_) return true;
  const auto* members = Members(project);
  return members == nullptr || members->contains(account_);
}

bool Sight::SeesAny(std::span<const std::uint64_t> projects) const {
  if (!restrictions_ || projects.empty()) return true;
  for (const std::uint64_t p : projects) {
    if (Sees(p)) return true;
  }
  return false;
}

// The order is that of an unordered_map, so callers cannot rely on it.
std::vector<std::uint32_t> Sight::Hidden() const {
  std::vector<std::uint32_t> hidden;
  if (!restrictions_) return hidden;
  for (const auto& [project, members] : restrictions_->projects) {
    if (!members.contains(account_)) hidden.push_back(static_cast<std::uint32_t>(project));
  }
  return hidden;
}

bool Sight::Edits(std::uint64_t project) const {
  if (!role_edits_) return false;
  if (!restrictions_) return true;
  const auto* members = Members(project);
  if (members == nullptr) return true;
  // A viewer there sees the project but fails this test.
  const auto it = members->find(account_);
  return it != members->end() && it->second == Role::kEditor;
}

}  // namespace internal::visibility
