/*
 * Converts between UTF-8 bytes and code points. Decoding picks the sequence length from the lead
 * byte, then checks the continuation bytes and the value; whatever fails on the way falls through
 * to one shared replacement result.
 */
#include "internal/json/utf8.hpp"

namespace internal::json {

Rune DecodeRune(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c0 = b(i);
  if (c0 < 0x80) return {c0, 1, true};
  const std::size_t left = s.size() - i;
  // The k < left test comes first, so a sequence cut off by the end of s is not read past it.
  const auto cont = [&](std::size_t k) { return k < left && (b(i + k) & 0xC0) == 0x80; };
  // C0 and C1 could only begin overlong forms, so starting at C2 spares this branch a check of the
  // value.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (cont(1)) return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(i + 1) & 0x3F)), 2, true};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (cont(1) && cont(2)) {
      const char32_t cp = ((c0 & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3, true};
    }
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      const char32_t cp = ((c0 & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) |
                          ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
      if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4, true};
    }
  }
  // Consuming one byte lets the caller retry at the next: a trailing E2 80 gives two replacements.
  return {kReplacement, 1, false};
}

void AppendUTF8(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so U+D800 comes out as the three bytes EF BF BD.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace internal::json
