// LibraryReading: how the client library itself reads a connection string,
// for checking the server's own reader against it.
#pragma once

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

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

}  // namespace tests::support
