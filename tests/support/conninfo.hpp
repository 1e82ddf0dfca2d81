// LibraryReading: how the client library itself reads a connection string,
// for checking the server's own reader against it; QuoteConnValue: a value
// written so that both read it back unchanged.
#pragma once

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tests::support {

// LibraryReading is every keyword the library gives a value from s, or
// nullopt when it rejects s.
inline std::optional<std::map<std::string, std::string>> LibraryReading(const std::string& s) {
  char* err = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> opts(PQconninfoParse(s.c_str(), &err),
                                                                    &PQconninfoFree);
  if (err != nullptr) PQfreemem(err);
  if (!opts) return std::nullopt;
  std::map<std::string, std::string> m;
  for (PQconninfoOption* o = opts.get(); o->keyword != nullptr; ++o)
    if (o->val != nullptr) m[o->keyword] = o->val;
  return m;
}

// QuoteConnValue writes v as a single-quoted value that the library (and the
// server's reader) read back as exactly v.
inline std::string QuoteConnValue(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace tests::support
