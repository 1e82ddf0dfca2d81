#include "internal/server/request/etag.hpp"

#include "internal/text/ascii.hpp"

namespace internal::server::request {

namespace {

// ScanETag returns the entity tag at the start of s and the rest, or an
// empty tag when s does not start with one.
ETagItem ScanETag(std::string_view s) {
  s = text::TrimBlanks(s);
  std::size_t start = s.starts_with("W/") ? 2 : 0;
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80)) return {};
  }
  return {};
}

}  // namespace

ETagItem NextETag(std::string_view list) {
  for (;;) {
    list = text::TrimBlanks(list);
    if (list.empty()) return {};
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list[0] == '*') return {list.substr(0, 1), list.substr(1)};
    return ScanETag(list);
  }
}

}  // namespace internal::server::request
