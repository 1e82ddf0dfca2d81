/*
 * Parses unsigned decimal numbers from path parameters and looks up raw items in a query string.
 * Param hands the matched text to ParseUint64, whose failures go through ParseError; Includes
 * searches the list that QueryValue finds.
 */
#include "internal/server/request/param.hpp"

#include <string>

#include "internal/json/quote.hpp"
#include "internal/text/ascii.hpp"

namespace internal::server::request {

namespace {

std::unexpected<error::Error> ParseError(std::string_view text, std::string_view reason) {
  std::string message = "strconv.ParseUint: parsing ";
  json::AppendQuotedLiteral(message, text);
  message.append(": ");
  message.append(reason);
  return error::Fail(std::move(message));
}

}  // namespace

error::Result<std::uint64_t> ParseUint64(std::string_view text) {
  if (text.empty()) return ParseError(text, "invalid syntax");
  // All characters are checked before any arithmetic, so a long number with a stray letter is a
  // syntax error and not a range error.
  for (char c : text) {
    if (c < '0' || c > '9') return ParseError(text, "invalid syntax");
  }
  std::uint64_t v = 0;
  for (char c : text) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow wraps silently. With v at
    // 1844674407370955161, a digit 5 passes and gives the maximum, while 6 lowers the bound to
    // 1844674407370955160 and fails.
    if (v > (UINT64_MAX - d) / 10) return ParseError(text, "value out of range");
    v = v * 10 + d;
  }
  return v;
}

error::Result<std::uint64_t> Param(const Request& r, std::string_view name) {
  return ParseUint64(r.PathValue(name));
}

std::string_view QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    // The size check keeps item[name.size()] in range, and the "=" keeps "include" from matching
    // "includes=x".
    if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=') {
      return item.substr(name.size() + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

bool Includes(const Request& r, std::string_view what) {
  return text::HasItem(QueryValue(r.raw_query, "include"), what);
}

}  // namespace internal::server::request
