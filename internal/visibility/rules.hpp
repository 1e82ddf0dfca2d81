// Who may see and edit what, project by project: the one place that decides.
//
// A project is open to every account (the default) or restricted to its
// members, each an editor or a viewer there. For a principal:
//   sees(project)    = admin || !restricted || member
//   edits(project)   = the board-wide role allows editing cards (editor or
//                      admin) and the credential is not a read token, and
//                      (admin || !restricted || member as editor)
// So an account whose board-wide role is viewer stays read-only everywhere,
// even as an editor member of a project: membership narrows what one sees,
// it never widens what the role allows. Columns (statuses) are board-wide
// and are not decided here. An open board (no principal) sees and edits
// everything, as it always did.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "internal/account/account.hpp"

namespace internal::visibility {

// Restrictions are the restricted projects and their members: project ->
// account -> role there (kEditor or kViewer). A project not named is open.
struct Restrictions {
  std::unordered_map<std::uint64_t, std::unordered_map<std::uint32_t, account::Role>> projects;
};

// Sight is what one request may see and edit. The default sees and edits
// everything (an open board, or no restriction at all).
class Sight {
 public:
  Sight() = default;
  Sight(std::shared_ptr<const Restrictions> restrictions, const account::Principal& who);

  // All is true when nothing is hidden from this request: the per-row
  // checks of reads can be skipped.
  bool All() const { return !restrictions_; }
  bool Sees(std::uint64_t project) const;
  // SeesAny: an issue's change is seen by whoever sees one of the projects
  // it concerns (a card moved out of sight is still news to those who saw
  // it); one that names none is seen.
  bool SeesAny(std::span<const std::uint64_t> projects) const;
  // Edits tells whether the request may change cards of the project; false
  // also where it does not see the project.
  bool Edits(std::uint64_t project) const;
  // Hidden lists the projects it does not see.
  std::vector<std::uint32_t> Hidden() const;

 private:
  const std::unordered_map<std::uint32_t, account::Role>* Members(std::uint64_t project) const;
  std::shared_ptr<const Restrictions> restrictions_;  // null: nothing restricted for this request
  std::uint32_t account_ = 0;
  bool role_edits_ = true;  // the board-wide role and the credential allow editing cards
};

}  // namespace internal::visibility
