// Strict UTF-8 decoding: each byte that does not start a well-formed sequence
// (overlong forms, surrogates, values above U+10FFFF, truncated sequences)
// decodes alone as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace internal::json {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t code;
  std::size_t size;  // bytes consumed, at least 1 for non-empty input
  bool valid;        // false when the byte was replaced by U+FFFD
};

// DecodeRune decodes the code point starting at s[i]; i must be < s.size().
Rune DecodeRune(std::string_view s, std::size_t i);

// AppendUTF8 appends the UTF-8 encoding of a code point (U+FFFD for a
// surrogate or a value above U+10FFFF).
void AppendUTF8(std::string& out, char32_t cp);

}  // namespace internal::json
