/*
 * Builds quoted literals by walking the text one code point at a time. Both appenders share one
 * escaping loop, which copies plain ASCII directly and hands the rest to DecodeRune; a valid code
 * point is then kept or escaped depending on IsPrint. Text already in out is left as it is.
 */
#include "internal/json/quote.hpp"

#include <unicode/uchar.h>

#include "internal/json/utf8.hpp"

namespace internal::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, char32_t v, int digits) {
  // Highest digit first: 0x1f with two digits uses shifts 4 and 0 and gives 1f.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

// AppendEscapedRune appends one valid code point as it appears inside a
// double-quoted literal.
void AppendEscapedRune(std::string& out, char32_t cp) {
  if (cp == '"' || cp == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(cp));
    return;
  }
  if (IsPrint(cp)) {
    AppendUTF8(out, cp);
    return;
  }
  switch (cp) {
    case '\a': out.append("\\a"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    case '\v': out.append("\\v"); return;
    default: break;
  }
  if (cp < 0x20 || cp == 0x7F) {
    out.append("\\x");
    AppendHex(out, cp, 2);
  } else if (cp < 0x10000) {
    out.append("\\u");
    AppendHex(out, cp, 4);
  } else {
    out.append("\\U");
    AppendHex(out, cp, 8);
  }
}

// AppendEscaped appends the inside of a double-quoted literal for s.
void AppendEscaped(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const Rune r = DecodeRune(s, i);
    // The escape shows the original byte c, since r.code is U+FFFD for every invalid one. r.size
    // is 1 here, so decoding resumes at the next byte.
    if (!r.valid) {
      out.append("\\x");
      AppendHex(out, c, 2);
    } else {
      AppendEscapedRune(out, r.code);
    }
    i += r.size;
  }
}

}  // namespace

bool IsPrint(char32_t cp) {
  // The space has to be accepted here, because the mask below leaves out the separator categories;
  // U+00A0 is not printable for that reason.
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  constexpr std::uint32_t kPrintable = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & kPrintable) != 0;
}

void AppendQuotedLiteral(std::string& out, std::string_view s) {
  out.push_back('"');
  AppendEscaped(out, s);
  out.push_back('"');
}

void AppendQuotedCharacter(std::string& out, std::string_view ch) {
  // The shared loop would leave ' bare and put a backslash before ", so both are settled first.
  if (ch == "'") {
    out.append("'\\''");
    return;
  }
  if (ch == "\"") {
    out.append("'\"'");
    return;
  }
  out.push_back('\'');
  AppendEscaped(out, ch);
  out.push_back('\'');
}

}  // namespace internal::json
