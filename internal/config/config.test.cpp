/*
 * Checks how settings text becomes a usable record: Parse turns YAML into text fields, ApplyEnv
 * lays environment variables and defaults over them, and ResolveLimits or ResolveOidc turns the
 * texts into values or refuses them. The steps run in that order because the resolvers read what
 * ApplyEnv has left in the fields. Apart from the Load test, the cases are tables walked in a
 * loop, with SCOPED_TRACE naming the row that failed. The environment belongs to the whole
 * process, so a row sets or removes its variables before ApplyEnv reads them, and the tests that
 * set variables remove them after their last row.
 */
#include "internal/config/config.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

namespace internal::config {
namespace {

// Env sets or removes the three overridable variables for one case.
struct Env {
  // Absent and empty are different states here: nullopt removes the variable, so the file or the
  // default decides, while "" sets it to an empty text, which still replaces the file's value.
  std::optional<std::string> app_name, port, host;
};

// Brings all three variables to the state in env, whatever the row before left behind. Apply({})
// therefore removes all three and serves as the clean-up.
void Apply(const Env& env) {
  // Holds pointers to the optionals rather than copies; they point into env, which outlives the
  // loop.
  const std::pair<const char*, const std::optional<std::string>*> vars[] = {
      {"APP_NAME", &env.app_name}, {"PORT", &env.port}, {"HOST", &env.host}};
  for (const auto& [name, value] : vars) {
    // The last argument 1 makes setenv overwrite a value that is already there; with 0 a previous
    // row's text would survive.
    if (*value) setenv(name, (*value)->c_str(), 1);
    else unsetenv(name);
  }
}

// SetEnv sets a variable, or removes it for nullopt.
void SetEnv(const char* name, const std::optional<std::string>& v) {
  // Same overwrite rule as in Apply, for one variable. The table tests pass their optional columns
  // straight in, so a row's {} clears what an earlier row set.
  if (v) setenv(name, v->c_str(), 1);
  else unsetenv(name);
}

// Resolved parses yaml ("" for an empty record), applies the environment
// and resolves the limits.
struct Resolved {
  // The record and the outcome travel together, so a test can look at the message on failure and
  // at the values on success. The values are to be read only when result holds no error.
  Config cfg;
  error::Result<void> result;
};
// Expects its variables to be set already, since ApplyEnv reads them during the call.
// ResolveLimits comes after ApplyEnv because the defaults are filled in as texts, and the limits
// are computed from those texts.
Resolved Resolve(const char* yaml) {
  // An empty text can't go through Parse, which fails with "EOF" when there is no document, so ""
  // starts from a blank Config instead.
  auto cfg = std::string(yaml).empty() ? error::Result<Config>(Config{}) : Parse(yaml);
  // EXPECT and not ASSERT: gtest's fatal assertions return without a value and so don't compile in
  // a function that returns one. The value_or below keeps a failed parse from being dereferenced.
  EXPECT_TRUE(cfg.has_value());
  Resolved r{cfg.value_or(Config{}), {}};
  ApplyEnv(r.cfg);
  r.result = ResolveLimits(r.cfg);
  return r;
}

// Succeeded checks a resolve's result against want_error, the start of the
// failure's message or "" for none, and reports whether it succeeded (so
// that the record is to be checked).
bool Succeeded(const error::Result<void>& r, const std::string& want_error) {
  // A non-empty want_error means the row must fail. The answer is then false even if the resolve
  // wrongly succeeded, so the caller skips the value columns, which such rows fill with
  // placeholders.
  if (!want_error.empty()) {
    EXPECT_FALSE(r.has_value());
    if (!r) {
      // rfind with position 0 tries a match only at the very start, so this is a prefix test: 0
      // when the message begins with want_error, npos otherwise. Rows may thus give just "invalid
      // server.max_body" and leave the rest of the wording open.
      EXPECT_EQ(r.error().message.rfind(want_error, 0), 0u) << r.error().message;
    }
    return false;
  }
  // An unexpected failure is reported with its message here, so callers only need to move on to
  // the next row.
  if (!r) ADD_FAILURE() << r.error().message;
  return r.has_value();
}

// Runs Parse and ApplyEnv without resolving, so it sees the texts as they are kept. Scalars aren't
// converted: port 08080 keeps its leading zero, and app_name true stays the word "true".
TEST(Config, FileEnvironmentAndDefaults) {
  struct Case {
    const char* name;
    const char* yaml;
    Env env;
    Config want;
  };
  // The want column is a Config in member order: AppName, then Server as {Port, Host}, then
  // Database as {Host, Port, User, Password, Name}. A new member placed between these would shift
  // the values in the rows.
  const Case cases[] = {
      {"only database", "database:\n  host: db\n  port: 5432\n  user: app\n  name: issues\n", {},
       {"test", {"3000", "localhost"}, {"db", "5432", "app", "", "issues"}}},
      {"literal scalars", "app_name: true\nserver:\n  port: 08080\n  host: 1.5\ndatabase:\n  port: 05432\n  password: 'a b'\n", {},
       {"true", {"08080", "1.5"}, {"", "05432", "", "a b", ""}}},
      {"quoted text keeps escapes resolved", "app_name: \"x\\ty\"\ndatabase:\n  password: \"q\\\"uote\"\n", {},
       {"x\ty", {"3000", "localhost"}, {"", "", "", "q\"uote", ""}}},
      {"empty quoted app name takes the default", "app_name: \"\"\n", {}, {"test", {"3000", "localhost"}, {}}},
      {"null values are empty", "app_name: ~\nserver:\n  port: null\n  host:\ndatabase:\n  host: ~\n", {},
       {"test", {"3000", "localhost"}, {}}},
      {"quoted null is text", "app_name: 'null'\n", {}, {"null", {"3000", "localhost"}, {}}},
      {"section with no value", "server:\ndatabase:\n", {}, {"test", {"3000", "localhost"}, {}}},
      {"unknown keys ignored", "extra: [1, 2]\nserver:\n  tls: {a: 1}\n  port: 1\ndatabase:\n  sslmode: require\n  name: n\n", {},
       {"test", {"1", "localhost"}, {"", "", "", "", "n"}}},
      {"environment wins over the file", "app_name: file\nserver:\n  port: 1\n  host: filehost\n",
       {"env", "8080", "envhost"}, {"env", {"8080", "envhost"}, {}}},
      {"present but empty environment stays empty", "app_name: file\n", {"", "", ""}, {"", {"", ""}, {}}},
      {"environment never reaches the database", "database:\n  host: h\n", {"a", "1", "b"},
       {"a", {"1", "b"}, {"h", "", "", "", ""}}},
      {"only the first document", "app_name: one\n---\napp_name: two\n", {}, {"one", {"3000", "localhost"}, {}}},
      {"document of null", "---\n", {}, {"test", {"3000", "localhost"}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before ApplyEnv below, which looks at the variables at the time of its call.
    Apply(c.env);
    auto got = Parse(c.yaml);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    ApplyEnv(*got);
    // Compared field by field and not as whole records, because ApplyEnv also fills defaults such
    // as max_body's that the want column leaves empty.
    EXPECT_EQ(got->AppName, c.want.AppName);
    EXPECT_EQ(got->Server.Port, c.want.Server.Port);
    EXPECT_EQ(got->Server.Host, c.want.Server.Host);
    EXPECT_EQ(got->Database.Host, c.want.Database.Host);
    EXPECT_EQ(got->Database.Port, c.want.Database.Port);
    EXPECT_EQ(got->Database.User, c.want.Database.User);
    EXPECT_EQ(got->Database.Password, c.want.Database.Password);
    EXPECT_EQ(got->Database.Name, c.want.Database.Name);
  }
  // Removes APP_NAME, PORT and HOST, so that later tests in this process see no value from the
  // last row.
  Apply({});
}

TEST(Config, Faults) {
  struct Case {
    const char* name;
    const char* yaml;
    std::vector<std::string> parts;  // each must appear in the message
  };
  const Case cases[] = {
      {"empty file", "", {"EOF"}},
      {"comments only", "# nothing\n", {"EOF"}},
      {"not yaml", "a: b: c\n", {"yaml: line 1:"}},
      {"section as scalar", "server: 3000\n", {"line 1:", "server"}},
      {"section as list", "database:\n  - a\n", {"line 2:", "database"}},
      {"text as mapping", "app_name:\n  a: 1\n", {"line 2:", "app_name"}},
      {"text as list", "server:\n  port: [1]\n", {"line 2:", "port"}},
      {"top level scalar", "hello\n", {"line 1:"}},
      {"repeated top key", "app_name: a\napp_name: b\n", {"line 2:", "\"app_name\" already defined at line 1"}},
      {"repeated key in section", "database:\n  host: a\n  user: u\n  host: b\n",
       {"line 4:", "\"host\" already defined at line 2"}},
      {"lone comma", ",", {"yaml: line 1: unexpected ',' where a document should start"}},
      {"comma on a later line", "\n  ,\n", {"yaml: line 2: unexpected ','"}},
      {"comma after a document", "app_name: a\n...\n,\n", {"yaml: line 3: unexpected ','"}},
      {"all faults in one message", "server: 1\ndatabase:\n  name: [x]\n  name: y\n",
       {"line 1:", "line 3:", "line 4:"}},
      {"allowed hosts as scalar", "server:\n  allowed_hosts: a.example\n", {"line 2:", "list allowed_hosts"}},
      {"allowed host as mapping", "server:\n  allowed_hosts:\n    - {a: 1}\n", {"line 3:", "allowed_hosts"}},
      {"token as list", "server:\n  token: [a]\n", {"line 2:", "text token"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Parse(c.yaml);
    ASSERT_FALSE(got.has_value());
    // Looks for fragments in any order, which leaves the wording around the line numbers and key
    // names free to change.
    for (const std::string& part : c.parts) {
      EXPECT_NE(got.error().message.find(part), std::string::npos) << got.error().message;
    }
    // For an input without a document the message must be exactly "EOF". The substring search
    // above would also accept a longer text, such as one with Load's prefix.
    if (std::string(c.parts[0]) == "EOF") {
      EXPECT_EQ(got.error().message, "EOF");
    }
  }
}

// Both settings follow the same precedence: a variable that is present replaces the file's value
// outright and is never merged with it. So ALLOWED_HOSTS="" empties a list given in the file, and
// BOARD_TOKEN="" removes its token.
TEST(Config, AllowedHostsAndToken) {
  struct Case {
    const char* name;
    const char* yaml;
    std::optional<std::string> allowed_env, token_env;  // ALLOWED_HOSTS, BOARD_TOKEN
    std::vector<std::string> hosts;
    std::string token;
  };
  // The text " x.example , ,y " splits at the commas into " x.example ", " " and "y "; trimming
  // gives "x.example", "" and "y", and the empty item is dropped, leaving two hosts. Letter case
  // and a port are kept as written, as in Other.Example:8080.
  const Case cases[] = {
      {"none", "", std::nullopt, std::nullopt, {}, ""},
      {"from the file", "server:\n  allowed_hosts: [board.example, 'Other.Example:8080']\n  token: s3cret\n",
       std::nullopt, std::nullopt, {"board.example", "Other.Example:8080"}, "s3cret"},
      {"block list, null items skipped", "server:\n  allowed_hosts:\n    - a\n    -\n    - b\n", std::nullopt,
       std::nullopt, {"a", "b"}, ""},
      {"null list and token", "server:\n  allowed_hosts:\n  token: ~\n", std::nullopt, std::nullopt, {}, ""},
      {"environment replaces the file", "server:\n  allowed_hosts: [a]\n  token: file\n", " x.example , ,y ",
       "env", {"x.example", "y"}, "env"},
      {"present but empty environment empties", "server:\n  allowed_hosts: [a]\n  token: file\n", "", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::pair<const char*, const std::optional<std::string>*> vars[] = {
        {"ALLOWED_HOSTS", &c.allowed_env}, {"BOARD_TOKEN", &c.token_env}};
    for (const auto& [name, value] : vars) {
      if (*value) setenv(name, (*value)->c_str(), 1);
      else unsetenv(name);
    }
    // "{}" is an empty mapping, a real document, so Parse succeeds with a blank record; the empty
    // string itself would fail with "EOF".
    auto got = Parse(c.yaml[0] == '\0' ? "{}" : c.yaml);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    ApplyEnv(*got);
    EXPECT_EQ(got->Server.AllowedHosts, c.hosts);
    EXPECT_EQ(got->Server.Token, c.token);
  }
  unsetenv("ALLOWED_HOSTS");
  unsetenv("BOARD_TOKEN");
  Apply({});
}

// Follows three limits from text to value. In the rows, {} in a variable's column means not set,
// and failing rows carry 0 in the value columns, which Succeeded keeps from being compared.
TEST(Config, Limits) {
  struct Case {
    const char* name;
    const char* yaml;
    std::optional<std::string> max_body, request_timeout, max_connections;  // environment
    std::uint64_t body;
    std::chrono::milliseconds timeout;
    std::uint32_t connections;
    std::string error;  // "" when resolved
  };
  using std::chrono::milliseconds;
  // Timeouts come out in milliseconds: "1500ms" gives 1500, "2s" gives 2000 and a bare "7" counts
  // as seconds, 7000. A day is 86400 seconds, so "86401s" is the first whole second refused. Texts
  // aren't trimmed or read in part: " 5", "+5" and "1MB" all fail. A null in the file takes the
  // default, but a variable set to "" counts as a value and is refused.
  const Case cases[] = {
      {"defaults", "", {}, {}, {}, 1048576, milliseconds(30'000), 10000, ""},
      {"from the file", "server:\n  max_body: 10\n  request_timeout: 1500ms\n  max_connections: 3\n", {}, {}, {},
       10, milliseconds(1500), 3, ""},
      {"environment wins", "server:\n  max_body: 10\n", "20", "2s", "4", 20, milliseconds(2000), 4, ""},
      {"bare seconds", "", {}, "7", {}, 1048576, milliseconds(7000), 10000, ""},
      {"null in the file takes the default", "server:\n  max_body: ~\n", {}, {}, {}, 1048576, milliseconds(30'000),
       10000, ""},
      {"not a number", "", "abc", {}, {}, 0, {}, 0, R"(invalid server.max_body (MAX_BODY) "abc")"},
      {"empty environment", "", "", {}, {}, 0, {}, 0, R"(invalid server.max_body (MAX_BODY) "")"},
      {"zero body", "server:\n  max_body: 0\n", {}, {}, {}, 0, {}, 0, "invalid server.max_body"},
      {"signed body", "", "+5", {}, {}, 0, {}, 0, "invalid server.max_body"},
      {"body with unit", "", "1MB", {}, {}, 0, {}, 0, "invalid server.max_body"},
      {"negative timeout", "", {}, "-1", {}, 0, {}, 0, R"(invalid server.request_timeout (REQUEST_TIMEOUT) "-1")"},
      {"zero timeout", "", {}, "0s", {}, 0, {}, 0, "invalid server.request_timeout"},
      {"fractional timeout", "", {}, "1.5s", {}, 0, {}, 0, "invalid server.request_timeout"},
      {"unknown unit", "", {}, "3m", {}, 0, {}, 0, "invalid server.request_timeout"},
      {"timeout over a day", "", {}, "86401s", {}, 0, {}, 0, "invalid server.request_timeout"},
      {"zero connections", "", {}, {}, "0", 0, {}, 0, R"(invalid server.max_connections (MAX_CONNECTIONS) "0")"},
      {"blank connections", "", {}, {}, " 5", 0, {}, 0, "invalid server.max_connections"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three variables are written for every row, including the ones it leaves out; otherwise
    // "bare seconds" would still see MAX_BODY=20 from an earlier row.
    SetEnv("MAX_BODY", c.max_body);
    SetEnv("REQUEST_TIMEOUT", c.request_timeout);
    SetEnv("MAX_CONNECTIONS", c.max_connections);
    const auto [cfg, r] = Resolve(c.yaml);
    if (!Succeeded(r, c.error)) continue;
    EXPECT_EQ(cfg.Server.MaxBodyBytes, c.body);
    EXPECT_EQ(cfg.Server.RequestTimeoutValue, c.timeout);
    EXPECT_EQ(cfg.Server.MaxConnectionsValue, c.connections);
  }
  for (const char* name : {"MAX_BODY", "REQUEST_TIMEOUT", "MAX_CONNECTIONS"}) unsetenv(name);
}

// The default depends on another setting, so max_connections has to be settled first, from the
// environment when that is present: 100 there gives 50 streams.
TEST(Config, MaxStreams) {
  struct Case {
    const char* name;
    const char* yaml;
    std::optional<std::string> max_connections, max_streams;  // environment
    std::uint32_t streams;
    std::string error;  // "" when resolved
  };
  // Halving is whole-number division: 10000 gives 5000, 7 gives 3 and 3 gives 1. For a single
  // connection 1 / 2 is 0, which is raised to 1; that is the one case where streams may equal
  // connections, and its range reads "from 1 to 1". With 4 connections the highest value accepted
  // is 3. In the last row max_streams is a good number, yet the error must name max_connections,
  // whose "x" leaves no bound to compare with.
  const Case cases[] = {
      {"default: half of max_connections", "", {}, {}, 5000, ""},
      {"default of an odd count", "server:\n  max_connections: 7\n", {}, {}, 3, ""},
      {"default at least 1", "server:\n  max_connections: 3\n", {}, {}, 1, ""},
      {"default follows the environment's max_connections", "", "100", {}, 50, ""},
      {"from the file", "server:\n  max_streams: 10\n", {}, {}, 10, ""},
      {"environment wins", "server:\n  max_streams: 10\n", {}, "20", 20, ""},
      {"null in the file takes the default", "server:\n  max_streams: ~\n", {}, {}, 5000, ""},
      {"just below max_connections", "server:\n  max_connections: 4\n  max_streams: 3\n", {}, {}, 3, ""},
      {"not below max_connections", "server:\n  max_connections: 4\n  max_streams: 4\n", {}, {}, 0,
       R"(invalid server.max_streams (MAX_STREAMS) "4": want a whole number from 1 to 3, below server.max_connections)"},
      {"one connection shared as before", "", "1", {}, 1, ""},
      {"one connection, two streams", "", "1", "2", 0,
       R"(invalid server.max_streams (MAX_STREAMS) "2": want a whole number from 1 to 1, below server.max_connections)"},
      {"zero", "", {}, "0", 0, R"(invalid server.max_streams (MAX_STREAMS) "0")"},
      {"empty environment", "", {}, "", 0, R"(invalid server.max_streams (MAX_STREAMS) "")"},
      {"not a number", "", {}, "many", 0, R"(invalid server.max_streams (MAX_STREAMS) "many")"},
      {"max_connections is checked first", "", "x", "5", 0, "invalid server.max_connections"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetEnv("MAX_CONNECTIONS", c.max_connections);
    SetEnv("MAX_STREAMS", c.max_streams);
    const auto [cfg, r] = Resolve(c.yaml);
    if (!Succeeded(r, c.error)) continue;
    EXPECT_EQ(cfg.Server.MaxStreamsValue, c.streams);
  }
  for (const char* name : {"MAX_CONNECTIONS", "MAX_STREAMS"}) unsetenv(name);
}

// Only the exact words true and false are accepted. The YAML habit of "yes" for true doesn't
// apply, because the setting is kept as text and compared as such.
TEST(Config, TrustProxy) {
  struct Case {
    const char* name;
    const char* yaml;
    std::optional<std::string> env;  // TRUST_PROXY
    bool trust;
    std::string error;  // "" when resolved
  };
  // The second and third rows use the same file and differ only in the variable, which shows that
  // "false" in the environment can switch off a true in the file.
  const Case cases[] = {
      {"default", "", {}, false, ""},
      {"from the file", "server:\n  trust_proxy: true\n", {}, true, ""},
      {"environment wins", "server:\n  trust_proxy: true\n", "false", false, ""},
      {"null takes the default", "server:\n  trust_proxy: ~\n", {}, false, ""},
      {"anything else", "", "yes", false, R"(invalid server.trust_proxy (TRUST_PROXY) "yes": want true or false)"},
      {"empty environment", "", "", false, R"(invalid server.trust_proxy (TRUST_PROXY) "")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetEnv("TRUST_PROXY", c.env);
    const auto [cfg, r] = Resolve(c.yaml);
    if (!Succeeded(r, c.error)) continue;
    EXPECT_EQ(cfg.Server.TrustProxyValue, c.trust);
  }
  unsetenv("TRUST_PROXY");
}

// Pairs two settings that ResolveLimits handles in one call although they sit in different
// sections. Migrate has no separate value field: its text is the result, so the mode column is
// compared with Database.Migrate itself.
TEST(Config, ImportLimitAndMigrations) {
  struct Case {
    const char* name;
    const char* yaml;
    std::optional<std::string> max_import, migrate;  // MAX_IMPORT, DATABASE_MIGRATE
    std::uint64_t import_bytes;
    std::string mode;
    std::string error;  // "" when resolved
  };
  // 67108864 is 64 * 1024 * 1024, the default taken when neither the file nor MAX_IMPORT gives a
  // number. Modes are matched by exact case, so "Auto" is refused while "auto" passes, and an
  // empty DATABASE_MIGRATE doesn't fall back to the default.
  const Case cases[] = {
      {"defaults", "", {}, {}, 67108864, "auto", ""},
      {"from the file", "server:\n  max_import: 1000\ndatabase:\n  migrate: check\n", {}, {}, 1000, "check", ""},
      {"environment wins", "server:\n  max_import: 1000\ndatabase:\n  migrate: check\n", "2000", "off", 2000, "off",
       ""},
      {"null takes the default", "database:\n  migrate: ~\n", {}, {}, 67108864, "auto", ""},
      {"zero import", "", "0", {}, 0, "", R"(invalid server.max_import (MAX_IMPORT) "0": want a whole number)"},
      {"unknown mode", "", {}, "always", 0, "",
       R"(invalid database.migrate (DATABASE_MIGRATE) "always": want auto, check or off)"},
      {"modes are lower case", "database:\n  migrate: Auto\n", {}, {}, 0, "", "invalid database.migrate"},
      {"empty environment", "", {}, "", 0, "", R"(invalid database.migrate (DATABASE_MIGRATE) "")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "environment wins" leaves 2000 and "off" in the environment; the next row expects the
    // defaults and gets them only because SetEnv removes both variables again.
    SetEnv("MAX_IMPORT", c.max_import);
    SetEnv("DATABASE_MIGRATE", c.migrate);
    const auto [cfg, r] = Resolve(c.yaml);
    if (!Succeeded(r, c.error)) continue;
    EXPECT_EQ(cfg.Server.MaxImportBytes, c.import_bytes);
    EXPECT_EQ(cfg.Database.Migrate, c.mode);
  }
  unsetenv("MAX_IMPORT");
  unsetenv("DATABASE_MIGRATE");
}

// The default 26214400 is 25 * 1024 * 1024, but it can't be written as "25MB": a limit is a plain
// count of bytes.
TEST(Config, AttachmentLimit) {
  struct Case {
    const char* name;
    const char* yaml;
    std::optional<std::string> env;  // MAX_ATTACHMENT
    std::uint64_t bytes;
    std::string error;  // "" when resolved
  };
  // 2^40 is 1099511627776, so 1099511627777 is the smallest number above the upper bound, and the
  // last row pins that bound from outside.
  const Case cases[] = {
      {"default", "", {}, 26214400, ""},
      {"from the file", "server:\n  max_attachment: 5000\n", {}, 5000, ""},
      {"environment wins", "server:\n  max_attachment: 5000\n", "7000", 7000, ""},
      {"zero", "", "0", 0,
       R"(invalid server.max_attachment (MAX_ATTACHMENT) "0": want a whole number of bytes from 1 to 2^40)"},
      {"not a number", "server:\n  max_attachment: 25MB\n", {}, 0, R"(invalid server.max_attachment (MAX_ATTACHMENT) "25MB")"},
      {"above 2^40", "", "1099511627777", 0, "invalid server.max_attachment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetEnv("MAX_ATTACHMENT", c.env);
    const auto [cfg, r] = Resolve(c.yaml);
    if (!Succeeded(r, c.error)) continue;
    EXPECT_EQ(cfg.Server.MaxAttachmentBytes, c.bytes);
  }
  unsetenv("MAX_ATTACHMENT");
}

// Blanks inside a token are allowed ("two words"); only a blank or tab at either end is refused.
// An empty token passes, as it means that none is required, while a single blank fails.
TEST(Config, TokenWithBlanksAtAnEndIsRefusedWithoutShowingIt) {
  const struct {
    const char* token;
    bool ok;
  } cases[] = {
      {"", true}, {"s3cret", true}, {"two words", true}, {" s3cret", false}, {"s3cret ", false}, {"\ts3cret", false},
      {"s3cret\t", false}, {" ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    Config cfg;
    // Fills the default limit texts first. Without them ResolveLimits would refuse the empty
    // max_body or another limit, and the token's result would be hidden.
    ApplyEnv(cfg);
    // Set after ApplyEnv, which would otherwise replace it if BOARD_TOKEN were present.
    cfg.Server.Token = c.token;
    const auto r = ResolveLimits(cfg);
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) continue;
    // Compares the whole message and not just its start, so a token quoted anywhere in it would
    // fail the test.
    EXPECT_EQ(r.error().message, "invalid server.token (BOARD_TOKEN): blanks at either end can never match a request");
  }
}

// Goes through real files, since the open error and the "config file parsing error: " prefix are
// added by Load; Parse alone gives the bare "EOF".
TEST(Config, LoadNamesTheFileAndPrefixesParseErrors) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory, which is removed as a whole at the end.
  const auto dir = std::filesystem::temp_directory_path() / ("config-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string missing = (dir / "missing.yaml").string();
  auto got = Load(missing);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "open " + missing + ": no such file or directory");

  const std::string empty = (dir / "empty.yaml").string();
  // Opening the stream creates the file and closing it at once leaves it at zero bytes: it can be
  // opened but holds no document.
  std::ofstream(empty).close();
  got = Load(empty);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "config file parsing error: EOF");
  std::filesystem::remove_all(dir);
}

// Single sign-on: auth.oidc read, its defaults, the secret from the
// environment, and every wrong setting refused with a line naming it (and
// never the secret).
TEST(Config, SingleSignOn) {
  // A complete section except for the secret. It ends with a newline inside oidc, so a row adds a
  // setting by appending a line indented by four spaces. The slash at the end of base_url is
  // deliberate input: the redirect must still come out with a single slash before api.
  const std::string base =
      "auth:\n  oidc:\n    issuer: https://id.example.com/realms/board\n    client_id: board\n"
      "    base_url: https://board.example.com/\n";
  const struct {
    const char* name;
    std::string yaml;
    std::optional<std::string> secret;  // OIDC_CLIENT_SECRET
    std::string want_error;             // the start of the message, "" for none
  } cases[] = {
      {"the secret from the environment", base, "from the environment", ""},
      {"the secret in the file", base + "    client_secret: in the file\n", std::nullopt, ""},
      {"no secret", base, std::nullopt, "invalid auth.oidc.client_secret (OIDC_CLIENT_SECRET): missing"},
      {"a secret with a blank at an end", base, "Zq9-client-secret ", "invalid auth.oidc.client_secret (OIDC_CLIENT_SECRET): blanks"},
      {"no issuer", "auth:\n  oidc:\n    client_id: board\n    base_url: https://b.example.com\n", "Zq9-client-secret",
       "invalid auth.oidc: issuer is missing"},
      {"a plain http issuer", "auth:\n  oidc:\n    issuer: http://id.example.com\n    client_id: b\n    base_url: http://b\n",
       "Zq9-client-secret", "invalid auth.oidc.issuer \"http://id.example.com\": want an https:// URL (plain http only for a loopback host)"},
      {"a plain http issuer on the loopback",
       "auth:\n  oidc:\n    issuer: http://127.0.0.1:8080\n    client_id: b\n    base_url: http://b\n", "Zq9-client-secret", ""},
      {"an issuer with a query", "auth:\n  oidc:\n    issuer: https://id.example.com?x\n    client_id: b\n    base_url: http://b\n",
       "Zq9-client-secret", "invalid auth.oidc.issuer"},
      {"no client id", "auth:\n  oidc:\n    issuer: https://id.example.com\n    base_url: http://b\n", "Zq9-client-secret",
       "invalid auth.oidc: client_id is missing"},
      {"no base URL", "auth:\n  oidc:\n    issuer: https://id.example.com\n    client_id: b\n", "Zq9-client-secret",
       "invalid auth.oidc: base_url"},
      {"scopes without openid", base + "    scopes: email profile\n", "Zq9-client-secret",
       "invalid auth.oidc.scopes \"email profile\": want a list of scopes that holds openid"},
      {"an unknown default role", base + "    default_role: owner\n", "Zq9-client-secret",
       "invalid auth.oidc.default_role \"owner\": want admin, editor, viewer or none"},
      {"create_accounts not a boolean", base + "    create_accounts: maybe\n", "Zq9-client-secret",
       "invalid auth.oidc.create_accounts \"maybe\": want true or false"},
      {"auto_redirect not a boolean", base + "    auto_redirect: yes\n", "Zq9-client-secret", "invalid auth.oidc.auto_redirect"},
      {"a CA file that is not there", base + "    ca_file: /nonexistent/ca.pem\n", "Zq9-client-secret",
       "invalid auth.oidc.ca_file \"/nonexistent/ca.pem\": no such file or directory"},
      {"groups not a list", base + "    admin_groups: {a: b}\n", "Zq9-client-secret", "yaml: unmarshal errors:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetEnv("OIDC_CLIENT_SECRET", c.secret);
    auto cfg = Parse(c.yaml);
    // A fault of shape, such as a mapping where admin_groups wants a list, is already refused by
    // Parse, so its message is compared here and the later steps are skipped.
    if (!cfg) {
      EXPECT_EQ(cfg.error().message.rfind(c.want_error, 0), 0u) << cfg.error().message;
      continue;
    }
    // Must precede ResolveOidc: this is where OIDC_CLIENT_SECRET reaches the record, and without
    // it a secret given only in the environment would be reported as missing.
    ApplyEnv(*cfg);
    const auto r = ResolveOidc(cfg->Oidc);
    // The defaults are checked for this one row, chosen by its name, so the text here and in the
    // table must stay equal. Wrapping one side in std::string compares the characters; two const
    // char pointers would compare addresses.
    if (r && c.secret && c.name == std::string("the secret from the environment")) {
      EXPECT_EQ(cfg->Oidc.ClientSecret, "from the environment");
      EXPECT_EQ(cfg->Oidc.Scopes, "openid email profile");
      EXPECT_EQ(cfg->Oidc.RedirectUrl, "https://board.example.com/api/oidc/callback");
      EXPECT_EQ(cfg->Oidc.DefaultRole, "viewer");
      EXPECT_TRUE(cfg->Oidc.CreateAccountsValue);
      EXPECT_FALSE(cfg->Oidc.AutoRedirectValue);
      EXPECT_EQ(cfg->Oidc.ProviderName, "single sign-on");
      EXPECT_EQ(cfg->Oidc.EmailClaim, "email");
      EXPECT_EQ(cfg->Oidc.GroupsClaim, "groups");
    }
    if (Succeeded(r, c.want_error)) {
      EXPECT_TRUE(cfg->Oidc.Enabled);
    }
    // Only failures have a message to search. The secret used in the failing rows is an unusual
    // text on purpose of this search: one like "board" would also turn up in messages that merely
    // quote an address.
    if (!r && c.secret) {
      EXPECT_EQ(r.error().message.find(*c.secret), std::string::npos) << "the secret is shown";
    }
  }
  SetEnv("OIDC_CLIENT_SECRET", std::nullopt);
  // Without the section (or with it null) nothing of it is used or checked.
  for (const char* yaml : {"app_name: x\n", "auth:\n", "auth:\n  oidc:\n"}) {
    auto cfg = Parse(yaml);
    ASSERT_TRUE(cfg.has_value());
    EXPECT_FALSE(cfg->Oidc.Enabled);
    // Issuer, client id and secret are all empty here, and an enabled section would be refused for
    // that; success shows that a disabled one isn't checked at all.
    EXPECT_TRUE(ResolveOidc(cfg->Oidc).has_value());
  }
}

}  // namespace
}  // namespace internal::config
