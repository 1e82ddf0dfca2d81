// Plain ASCII text helpers shared by the configuration, the database client,
// the JSON decoder and the HTTP server. They look at bytes only: no locale,
// and bytes at or above 0x80 are never letters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace internal::text {

// EqualFold reports whether a and b are the same text when the letters A-Z
// and a-z are taken as equal; every other byte must match exactly.
bool EqualFold(std::string_view a, std::string_view b);

// TrimBlanks drops the blanks and tabs at both ends of s.
std::string_view TrimBlanks(std::string_view s);

// HexValue is the value of a hexadecimal digit (either case), or -1.
int HexValue(char c);

// PercentDecode replaces every "%XX" by its byte ('+' stays '+'). Returns
// nullopt when a '%' is not followed by two hexadecimal digits.
std::optional<std::string> PercentDecode(std::string_view s);

// PercentDecodeTo is PercentDecode into out (replacing its text, keeping its
// memory); false, with out unspecified, when an escape is malformed.
bool PercentDecodeTo(std::string_view s, std::string& out);

// LowerFirst returns s with its first byte lowered when it is A-Z.
std::string LowerFirst(std::string s);

// AnyItem calls pred on each item of a comma-separated list, in order, until
// pred returns true; it reports whether one did. Items are not trimmed and
// empty ones are included: "" is one empty item, "a," is "a" and "".
template <class Pred>
bool AnyItem(std::string_view list, Pred&& pred) {
  for (;;) {
    const std::size_t comma = list.find(',');
    if (pred(list.substr(0, comma))) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// SplitList is the items of a comma-separated list as AnyItem walks them,
// as S (std::string_view, viewing list, or std::string).
template <class S = std::string_view>
std::vector<S> SplitList(std::string_view list) {
  std::vector<S> items;
  AnyItem(list, [&items](std::string_view item) {
    items.emplace_back(item);
    return false;
  });
  return items;
}

// HasItem reports whether a comma-separated list holds item, each element
// trimmed of blanks and tabs and compared as EqualFold does.
bool HasItem(std::string_view list, std::string_view item);

}  // namespace internal::text
