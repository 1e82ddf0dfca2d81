// Who may reach a project: whether it is restricted to its members, and the
// members with their role there ("editor" or "viewer"). The JSON form, read
// and written by GET and PUT /api/projects/{id}/members:
//   {"restricted":bool,"members":[{"account_id":N,"name":..,"email":..,"role":..}]}
// (PUT takes each member as {"account_id":N,"role":..} only).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/error/error.hpp"

namespace internal::visibility {

struct Member {
  std::uint32_t AccountID = 0;
  std::string Name;
  std::string Email;
  std::string Role;  // "editor" or "viewer"
};

// Members is a project's access as stored: members by name, then id.
struct Members {
  bool Restricted = false;
  std::vector<Member> List;
};

// MembersDTO is the body of PUT: the whole new set.
struct MembersDTO {
  bool Restricted = false;
  struct Entry {
    std::uint32_t AccountID = 0;
    std::string Role;
  };
  std::vector<Entry> List;
};

// AppendJSON appends the form above. Always true.
bool AppendJSON(std::string& out, const Members& m);

// DecodeMembers reads the body of PUT. Its syntax is checked first, with
// the request decoder's messages ("EOF", "unexpected end of JSON input",
// "invalid character ..."); then, in the decoder's style, an unknown member
// (json: unknown field "x"), a value of the wrong kind (json: cannot
// unmarshal string into field MembersDTO.restricted of type bool) and the
// rules: "restricted: required", "members[1].role: want editor or viewer",
// "members[1].account_id: required", "members[1].account_id: account 3
// listed twice". Member names match without regard to case, as the
// decoder's do.
error::Result<MembersDTO> DecodeMembers(std::string_view body);

}  // namespace internal::visibility
