#include "internal/json/escape.hpp"

#include <cstdint>
#include <cstring>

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

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// HasByte is non-zero when some byte of w equals b.
constexpr std::uint64_t HasByte(std::uint64_t w, unsigned char b) {
  const std::uint64_t x = w ^ (kOnes * b);
  return (x - kOnes) & ~x & kHighs;
}

// PlainWord tells whether all eight bytes of w are ASCII written as they
// are: nothing below U+0020, no quotation mark or backslash, nothing above
// U+007F, and under the HTML rule no <, > or &.
inline bool PlainWord(std::uint64_t w, bool html) {
  std::uint64_t special = ((w - kOnes * 0x20) & ~w & kHighs) | (w & kHighs) | HasByte(w, '"') | HasByte(w, '\\');
  if (html) special |= HasByte(w, '<') | HasByte(w, '>') | HasByte(w, '&');
  return special == 0;
}

// Sink collects the escaped form: Raw writes into memory known to be large
// enough, Grow appends to a string.
struct Raw {
  char* p;
  void Put(const char* s, std::size_t n) {
    std::memcpy(p, s, n);
    p += n;
  }
};
struct Grow {
  std::string& out;
  void Put(const char* s, std::size_t n) { out.append(s, n); }
};

// Escaped puts the inside of the JSON string for s into sink: runs of bytes
// that stay as they are go in one piece, found a word at a time.
template <class Sink>
void Escaped(Sink& sink, std::string_view s, bool html) {
  const char* const data = s.data();
  const std::size_t n = s.size();
  std::size_t start = 0;  // start of the pending run of bytes copied unchanged
  std::size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, data + i, 8);
      if (!PlainWord(w, html)) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      if (kPlain.plain[c] && !(html && (c == '<' || c == '>' || c == '&'))) {
        ++i;
        continue;
      }
      sink.Put(data + start, i - start);
      switch (c) {
        case '"': sink.Put("\\\"", 2); break;
        case '\\': sink.Put("\\\\", 2); break;
        case '\n': sink.Put("\\n", 2); break;
        case '\r': sink.Put("\\r", 2); break;
        case '\t': sink.Put("\\t", 2); break;
        default: {
          const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          sink.Put(esc, sizeof esc);
        }
      }
      start = ++i;
      continue;
    }
    const Rune r = DecodeRune(s, i);
    if (!r.valid || r.code == 0x2028 || r.code == 0x2029) {
      sink.Put(data + start, i - start);
      sink.Put(!r.valid ? "\\ufffd" : r.code == 0x2028 ? "\\u2028" : "\\u2029", 6);
      i += r.size;
      start = i;
      continue;
    }
    i += r.size;
  }
  sink.Put(data + start, n - start);
}

// Texts up to this long are written straight into room made for the worst
// case; longer ones grow the string as they go.
constexpr std::size_t kRawLimit = 4096;

}  // namespace

char* WriteQuoted(char* p, std::string_view s, Escape rule) {
  Raw sink{p};
  *sink.p++ = '"';
  Escaped(sink, s, rule == Escape::kHtml);
  *sink.p++ = '"';
  return sink.p;
}

void AppendQuoted(std::string& out, std::string_view s, Escape rule) {
  if (s.size() <= kRawLimit) {
    const std::size_t old = out.size();
    out.resize_and_overwrite(old + QuotedBound(s), [&](char* buf, std::size_t) {
      return static_cast<std::size_t>(WriteQuoted(buf + old, s, rule) - buf);
    });
    return;
  }
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  Grow sink{out};
  Escaped(sink, s, rule == Escape::kHtml);
  out.push_back('"');
}

}  // namespace internal::json
