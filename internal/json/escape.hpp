// JSON string writing, shared by the log and the response envelope; the two
// differ only in whether <, > and & are escaped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace internal::json {

enum class Escape {
  kLog,   // ", \, \n, \r, \t, other controls as \u00xx, U+2028/U+2029, invalid bytes as \ufffd
  kHtml,  // kLog plus <, > and & as \u003c, \u003e, \u0026
};

// AppendQuoted appends s as a JSON string, quotes included.
void AppendQuoted(std::string& out, std::string_view s, Escape rule);

// QuotedBound is the most bytes WriteQuoted can write for s.
constexpr std::size_t QuotedBound(std::string_view s) { return 6 * s.size() + 2; }

// WriteQuoted writes s as a JSON string, quotes included, at p, which must
// have room for QuotedBound(s) bytes, and returns the end of what it wrote.
char* WriteQuoted(char* p, std::string_view s, Escape rule);

}  // namespace internal::json
