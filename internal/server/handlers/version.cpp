/*
 * Translates between HTTP entity tags and record versions, reading them from a request and writing
 * them to a reply.
 */
#include "internal/server/handlers/version.hpp"

#include <string>

#include "internal/server/request/etag.hpp"

namespace internal::server::handlers {

repository::Condition IfMatch(const request::Request& r) {
  using Kind = repository::Condition::Kind;
  repository::Condition c;
  const std::string_view list = r.GetHeader("If-Match");
  if (list.empty()) return c;
  // Set before parsing, so a header with only weak tags leaves an empty list of versions, not the
  // default condition of a request without the header.
  c.kind = Kind::kOneOf;
  for (auto item = request::NextETag(list); !item.tag.empty(); item = request::NextETag(item.rest)) {
    if (item.tag == "*") {
      c.kind = Kind::kAny;
      c.versions.clear();
      return c;
    }
    if (item.tag.starts_with("W/")) continue;
    // The slice drops the quotes: "v7" with them is 4 characters, and 2 from index 1 give v7.
    c.versions.emplace_back(item.tag.substr(1, item.tag.size() - 2));
  }
  return c;
}

void SetETag(response::ResponseWriter& w, std::string_view version) {
  std::string tag;
  tag.reserve(version.size() + 2);
  tag.push_back('"');
  tag.append(version);
  tag.push_back('"');
  w.SetHeader("ETag", tag);
}

}  // namespace internal::server::handlers
