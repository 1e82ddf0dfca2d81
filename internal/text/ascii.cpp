/*
 * Compares, trims and decodes text byte by byte. EqualFold, HasItem and LowerFirst share Lower, so
 * they agree on which bytes are letters, and percent decoding rests on HexValue, whose -1 stops
 * it.
 */
#include "internal/text/ascii.hpp"

namespace internal::text {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The result views the bytes of s and must not outlive them.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = Lower(s[0]);
  return s;
}

bool HasItem(std::string_view list, std::string_view item) {
  // Elements are trimmed but item is not: an item with blanks around it matches nothing.
  return AnyItem(list, [item](std::string_view e) { return EqualFold(TrimBlanks(e), item); });
}

bool PercentDecodeTo(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // A digit past the end counts as a bad one: for "%4" lo is -1. "%2F" gives 2 * 16 + 15 = 47, a
    // '/'.
    const int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
    const int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Decoded bytes are not read again: "%2541" becomes "%41".
    i += 2;
  }
  return true;
}

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  if (!PercentDecodeTo(s, out)) return std::nullopt;
  return out;
}

}  // namespace internal::text
