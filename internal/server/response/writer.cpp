/*
 * Stores the headers of one reply under canonical names and finds them again without regard to
 * case. Setting a header removes its earlier values first, so a name set this way has one entry,
 * placed last.
 */
#include "internal/server/response/writer.hpp"

#include <algorithm>

#include "internal/text/ascii.hpp"

namespace internal::server::response {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Takes an unsigned char so that bytes from 0x80 up compare as large values, not as negative ones.
// Spaces, control characters and the listed separators are refused.
bool IsTokenChar(unsigned char c) {
  if (c >= 0x80 || c <= ' ' || c == 0x7f) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=': case '{': case '}':
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  // The whole name is checked before any letter changes, so a name such as "x y" keeps its case.
  if (!std::all_of(name.begin(), name.end(),
                   [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); })) {
    return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? Upper(c) : Lower(c);
    // The next letter is upper-case just after a hyphen: "x-CONTENT-type" becomes
    // "X-Content-Type".
    upper = c == '-';
  }
  return out;
}

void ResponseWriter::SetHeader(std::string_view name, std::string_view value) {
  DelHeader(name);
  headers_.emplace_back(CanonicalHeaderKey(name), std::string(value));
}

void ResponseWriter::DelHeader(std::string_view name) {
  std::erase_if(headers_, [name](const auto& h) { return text::EqualFold(h.first, name); });
}

// The view points into the stored header, so a later SetHeader or DelHeader can invalidate it.
std::string_view ResponseWriter::GetHeader(std::string_view name) const {
  for (const auto& h : headers_) {
    if (text::EqualFold(h.first, name)) return h.second;
  }
  return {};
}

}  // namespace internal::server::response
