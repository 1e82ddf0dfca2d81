/*
 * Writes a project's access as JSON and reads the body of PUT into a checked MembersDTO. Reading
 * takes three passes: the request decoder judges the syntax, Boost.JSON builds a tree whose names
 * and kinds are checked, and a last loop applies the rules for entries. The first fault ends the
 * decoding, so the order of the passes decides which message a body with several faults gets.
 */
#include "internal/visibility/members.hpp"

#include <unordered_set>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "internal/json/decoder.hpp"
#include "internal/json/write.hpp"
#include "internal/text/ascii.hpp"

namespace internal::visibility {

namespace {

namespace bj = boost::json;

// KindOf names a JSON value's kind as the decoder's messages do.
std::string_view KindOf(const bj::value& v) {
  if (v.is_bool()) return "bool";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "number";
}

std::unexpected<error::Error> Misfit(const bj::value& v, std::string_view field, std::string_view type) {
  return error::Fail(fmt::format("json: cannot unmarshal {} into field {} of type {}", KindOf(v), field, type));
}

bool Named(std::string_view key, std::string_view name) { return text::EqualFold(key, name); }

}  // namespace

bool AppendJSON(std::string& out, const Members& m) {
  out.append(m.Restricted ? R"({"restricted":true,"members":[)" : R"({"restricted":false,"members":[)");
  for (std::size_t i = 0; i < m.List.size(); ++i) {
    const Member& e = m.List[i];
    if (i != 0) out.push_back(',');
    out.append(R"({"account_id":)");
    json::AppendUint(out, e.AccountID);
    out.append(R"(,"name":)");
    json::AppendText(out, e.Name);
    out.append(R"(,"email":)");
    json::AppendText(out, e.Email);
    out.append(R"(,"role":)");
    json::AppendText(out, e.Role);
    out.push_back('}');
  }
  out.append("]}");
  return true;
}

error::Result<MembersDTO> DecodeMembers(std::string_view body) {
  // The request decoder checks the syntax (it skips members it does not
  // know, however nested), so that a broken body reads as every other.
  json::Decoder syntax(json::Binding{"MembersDTO", {}});
  json::Progress p = syntax.Feed(body);
  // The body is complete, so a decoder that still waits for input is told that nothing follows;
  // this settles a body cut off midway.
  if (p == json::Progress::kNeedMore) p = syntax.Finish();
  // The binding lists no fields, so an unknown field is the expected outcome for a sound body and
  // is let through here. Names are judged in the walk below.
  if (p == json::Progress::kError && !syntax.error().starts_with("json: unknown field")) {
    return error::Fail(syntax.error());
  }
  bj::error_code ec;
  const bj::value top = bj::parse(bj::string_view(body.data(), syntax.consumed()), ec);
  if (ec) return error::Fail("unexpected end of JSON input");
  MembersDTO dto;
  // A bare null is valid JSON but has no members to walk, so it is answered like an object without
  // restricted.
  if (top.is_null()) return error::Fail("restricted: required");
  bool restricted = false;
  for (const auto& [key, value] : top.as_object()) {
    if (Named(key, "restricted")) {
      // Null counts as absent: the local flag stays false and {"restricted":null} ends in
      // "restricted: required".
      if (value.is_null()) continue;
      if (!value.is_bool()) return Misfit(value, "MembersDTO.restricted", "bool");
      dto.Restricted = value.as_bool();
      restricted = true;
    } else if (Named(key, "members")) {
      if (value.is_null()) continue;
      if (!value.is_array()) return Misfit(value, "MembersDTO.members", "[]Member");
      // Since case is ignored, "members" and "MEMBERS" can both occur in one object; the later
      // list replaces the earlier one.
      dto.List.clear();
      for (const bj::value& item : value.as_array()) {
        if (!item.is_object()) return Misfit(item, "MembersDTO.members", "Member");
        // The reference holds through the inner loop because List grows again only at the next
        // item.
        MembersDTO::Entry& e = dto.List.emplace_back();
        for (const auto& [k, v] : item.as_object()) {
          if (Named(k, "account_id")) {
            if (v.is_null()) continue;
            if (!v.is_number()) return Misfit(v, "Member.account_id", "uint32");
            std::uint64_t n = 0;
            // Boost keeps a whole number as int64 where it fits and as uint64 above that. The
            // rest, such as -1, 1.5 or 3.0 (a double), becomes 1 << 32 = 4294967296, one more than
            // a uint32 holds, and so fails the range check below. The message prints v, not this
            // number.
            if (v.is_int64() && v.as_int64() >= 0) n = static_cast<std::uint64_t>(v.as_int64());
            else if (v.is_uint64()) n = v.as_uint64();
            else n = 1ull << 32;  // negative or a fraction
            if (n > 0xffffffffull) {
              return error::Fail(fmt::format("json: cannot unmarshal number {} into field Member.account_id of type uint32",
                                             bj::serialize(v)));
            }
            e.AccountID = static_cast<std::uint32_t>(n);
          } else if (Named(k, "role")) {
            if (v.is_null()) continue;
            if (!v.is_string()) return Misfit(v, "Member.role", "string");
            e.Role = std::string(v.as_string());
          } else {
            return error::Fail(fmt::format("json: unknown field \"{}\"", std::string_view(k)));
          }
        }
      }
    } else {
      return error::Fail(fmt::format("json: unknown field \"{}\"", std::string_view(key)));
    }
  }
  // Decided only after the walk, as the members of an object may come in any order. A missing list
  // is accepted and stays empty.
  if (!restricted) return error::Fail("restricted: required");
  std::unordered_set<std::uint32_t> seen;
  for (std::size_t i = 0; i < dto.List.size(); ++i) {
    const MembersDTO::Entry& e = dto.List[i];
    // An entry without account_id keeps its initial 0, so this catches a missing, a null and an
    // explicit zero id alike.
    if (e.AccountID == 0) return error::Fail(fmt::format("members[{}].account_id: required", i));
    if (e.Role != "editor" && e.Role != "viewer") {
      return error::Fail(fmt::format("members[{}].role: want editor or viewer", i));
    }
    // The later of two equal ids is blamed: ids 3 and 3 fail at members[1].
    if (!seen.insert(e.AccountID).second) {
      return error::Fail(fmt::format("members[{}].account_id: account {} listed twice", i, e.AccountID));
    }
  }
  return dto;
}

}  // namespace internal::visibility
