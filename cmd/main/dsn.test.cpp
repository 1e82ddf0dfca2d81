/*
 * Checks getDSN by a round trip: each case is turned into a connection string, read back by libpq
 * through Parsed, and compared value by value, so the test does not depend on how the quoting is
 * spelled. A parse failure comes back as the entry "!error" in the same map. A second test pins
 * the exact text of ConfigLine, with full and with empty fields.
 */
#include "cmd/main/dsn.hpp"

#include <libpq-fe.h>

#include <map>

#include <gtest/gtest.h>

namespace cmd::main {
namespace {

// Parsed reads a connection string with libpq's own reader.
std::map<std::string, std::string> Parsed(const std::string& dsn) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(dsn.c_str(), &err);
  std::map<std::string, std::string> out;
  if (opts == nullptr) {
    out["!error"] = err ? err : "?";
    PQfreemem(err);
    return out;
  }
  for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
    // Options without a value are left out, so at() on one of them throws.
    if (o->val != nullptr) out[o->keyword] = o->val;
  }
  PQconninfoFree(opts);
  return out;
}

TEST(DSN, EveryValueReachesLibpqIntact) {
  struct Case {
    const char* host;
    const char* password;
    const char* name;
  };
  const Case cases[] = {
      {"db", "secret", "issues"},
      {"db", "", "issues"},
      {"", "", ""},
      {"db", "x host=elsewhere", "issues"},
      {"db", "it's", "a b"},
      {"db", "back\\slash\\", "quote'"},
      {"db", "' dbname=other '", "\\'"},
      {"db", "tab\tnew\nline", "=="},
      {"/srv/board/.data/pg", "", "issues"},  // a socket directory
  };
  for (const Case& c : cases) {
    const std::string dsn = getDSN(c.host, "5432", "app", c.password, c.name);
    const auto got = Parsed(dsn);
    // Stops here on a parse error, since the at() calls below would throw on the missing keys.
    ASSERT_EQ(got.count("!error"), 0u) << dsn;
    EXPECT_EQ(got.at("host"), c.host) << dsn;
    EXPECT_EQ(got.at("port"), "5432");
    EXPECT_EQ(got.at("user"), "app");
    EXPECT_EQ(got.at("password"), c.password) << dsn;
    EXPECT_EQ(got.at("dbname"), c.name) << dsn;
    EXPECT_EQ(got.at("sslmode"), "disable");
  }
}

TEST(DSN, ConfigLineLeavesThePasswordOut) {
  EXPECT_EQ(ConfigLine({"test", "3000", "localhost", "db", "5432", "app", "issues"}),
            "&{test {3000 localhost} {db 5432 app issues}}");
  EXPECT_EQ(ConfigLine({"", "3000", "localhost", "", "", "", ""}), "&{ {3000 localhost} {   }}");
}

}  // namespace
}  // namespace cmd::main
