#include "internal/json/escape.hpp"

#include "internal/json/utf8.hpp"

namespace internal::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// kPlain[c] is true for ASCII bytes written as they are under every rule.
struct PlainTable {
  bool plain[128];
  constexpr PlainTable() : plain{} {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
    plain[static_cast<int>('"')] = false;
    plain[static_cast<int>('\\')] = false;
  }
};
constexpr PlainTable kPlain;

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, Escape rule) {
  out.push_back('"');
  const bool html = rule == Escape::kHtml;
  std::size_t start = 0;  // start of the pending run of bytes copied unchanged
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (kPlain.plain[c] && !(html && (c == '<' || c == '>' || c == '&'))) {
        ++i;
        continue;
      }
      out.append(s.data() + start, i - start);
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    const Rune r = DecodeRune(s, i);
    if (!r.valid || r.code == 0x2028 || r.code == 0x2029) {
      out.append(s.data() + start, i - start);
      if (!r.valid) out.append("\\ufffd");
      else out.append(r.code == 0x2028 ? "\\u2028" : "\\u2029");
      i += r.size;
      start = i;
      continue;
    }
    i += r.size;
  }
  out.append(s.data() + start, s.size() - start);
  out.push_back('"');
}

}  // namespace internal::json
