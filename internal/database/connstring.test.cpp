/*
 * Checks that connection strings are read here the way libpq reads them, and that bad ones are
 * refused with an exact error text that hides the password. Tables of inputs go through
 * ParseConnString, and two of the tests hold LibraryReading of the same string to the same
 * expected map. Since settings can also come from the environment, tests pin the variables they
 * depend on with EnvGuard before parsing. The last two tests cover the bound on connecting and the
 * known keywords, the latter against libpq's own list.
 */
#include "internal/database/connstring.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "tests/support/conninfo.hpp"

namespace internal::database {
namespace {

using Map = std::map<std::string, std::string>;

// Drops the order of the parameters, so that cases compare by content. A map built from a range
// keeps the first of equal keys, so a duplicate left in the list would count by its first entry.
Map ToMap(const ConnParams& p) { return Map(p.begin(), p.end()); }

using tests::support::LibraryReading;
using tests::support::QuoteConnValue;

// EnvGuard sets (or clears, for nullptr) environment variables for one case.
class EnvGuard {
 public:
  // The old value is copied before setenv runs, since that call may invalidate what getenv
  // returned. An unset variable is saved as nullopt, which keeps it apart from one set to nothing.
  // Name a variable once per guard: the destructor restores in list order.
  EnvGuard(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (auto [k, v] : vars) {
      const char* old = std::getenv(k);
      saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
      if (v) setenv(k, v, 1);
      else unsetenv(k);
    }
  }
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// At namespace scope the array behind the list lives for the whole run, so each test can pass it
// to EnvGuard by value.
const std::initializer_list<std::pair<const char*, const char*>> kCleanEnv = {
    {"PGPORT", nullptr},     {"PGCONNECT_TIMEOUT", nullptr}, {"PGSSLMODE", nullptr},
    {"PGHOST", nullptr},     {"PGGSSENCMODE", nullptr},      {"PGTARGETSESSIONATTRS", nullptr},
    {"PGHOSTADDR", nullptr}, {"PGCHANNELBINDING", nullptr},
};

TEST(ParseConnString, ReadsLikeTheLibrary) {
  EnvGuard env(kCleanEnv);
  struct Case {
    std::string in;
    Map want;
  };
  // Blanks around the equals sign are skipped, which is why an empty value swallows what follows:
  // after host= the reader takes port= as the value, user then takes password=, and dbname takes
  // sslmode=disable, so six keywords give three entries. Values stay text as written (port 05432
  // keeps its zero), and a repeated keyword keeps its last value.
  const std::vector<Case> cases = {
      {"host=localhost port=5432 user=app password=secret dbname=issues sslmode=disable",
       {{"host", "localhost"}, {"port", "5432"}, {"user", "app"}, {"password", "secret"},
        {"dbname", "issues"}, {"sslmode", "disable"}}},
      // Empty values take the next word.
      {"host= port= user= password= dbname= sslmode=disable",
       {{"host", "port="}, {"user", "password="}, {"dbname", "sslmode=disable"}}},
      {"  host = a\tport=\n5432  ", {{"host", "a"}, {"port", "5432"}}},
      {R"(password='a b\'c\\d' dbname=x)", {{"password", R"(a b'c\d)"}, {"dbname", "x"}}},
      {R"(dbname=a\ b\\c\'d)", {{"dbname", R"(a b\c'd)"}}},
      {"dbname=it's", {{"dbname", "it's"}}},
      {"host=a host=b", {{"host", "b"}}},
      {"dbname=''", {{"dbname", ""}}},
      {"host=", {{"host", ""}}},
      {"", {}},
      {"port=05432", {{"port", "05432"}}},
      {"host=a,b port=5432,5433", {{"host", "a,b"}, {"port", "5432,5433"}}},
      {"port=,5433 host=a,b", {{"port", ",5433"}, {"host", "a,b"}}},
      {"postgresql://u:pw@db.example:5433/issues?sslmode=disable",
       {{"user", "u"}, {"password", "pw"}, {"host", "db.example"}, {"port", "5433"},
        {"dbname", "issues"}, {"sslmode", "disable"}}},
  };
  for (const Case& c : cases) {
    auto got = ParseConnString(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message;
    EXPECT_EQ(ToMap(*got), c.want) << c.in;
    // Holding the library to the same map checks the expected values themselves, not just our
    // reader against the table.
    EXPECT_EQ(LibraryReading(c.in), c.want) << c.in;
  }
}

TEST(ParseConnString, RejectsWhatTheLibraryWouldRejectOnConnect) {
  EnvGuard env(kCleanEnv);
  struct Case {
    std::string in;
    std::string want;  // the whole error text
  };
  // Port lists are checked item by item and against the number of hosts: 5432,x names x alone,
  // while 1,2 with the one host a gives 2 ports for 1 hosts.
  const std::vector<Case> cases = {
      {"host=h port=abc user=u password=pw dbname=d sslmode=disable",
       "cannot parse `host=h port=abc user=u password=xxxxx dbname=d sslmode=disable`: invalid port "
       "(\"abc\" is not a whole number from 1 to 65535)"},
      {"port=0", "cannot parse `port=0`: invalid port (\"0\" is not a whole number from 1 to 65535)"},
      {"port=65536", "cannot parse `port=65536`: invalid port (\"65536\" is not a whole number from 1 to 65535)"},
      {"port=-5", "cannot parse `port=-5`: invalid port (\"-5\" is not a whole number from 1 to 65535)"},
      {"port=5432,x host=a,b",
       "cannot parse `port=5432,x host=a,b`: invalid port (\"x\" is not a whole number from 1 to 65535)"},
      {"host=a port=1,2", "cannot parse `host=a port=1,2`: invalid port (2 ports for 1 hosts)"},
      {"host=a b", "cannot parse `host=a b`: failed to parse as keyword/value (missing \"=\" after \"b\")"},
      {"dbname='abc", "cannot parse `dbname='abc`: failed to parse as keyword/value (unterminated quoted string)"},
      {"colour=red", "cannot parse `colour=red`: failed to parse as keyword/value (unknown keyword \"colour\")"},
      {"connect_timeout=soon", "cannot parse `connect_timeout=soon`: invalid connect_timeout (\"soon\" is not a whole number)"},
      {"sslmode=maybe",
       "cannot parse `sslmode=maybe`: invalid sslmode (\"maybe\" is not one of disable, allow, prefer, "
       "require, verify-ca, verify-full)"},
      {"target_session_attrs=any-old", "cannot parse `target_session_attrs=any-old`: invalid target_session_attrs "
       "(\"any-old\" is not one of any, read-write, read-only, primary, standby, prefer-standby)"},
      {"postgresql://u:pw@h:abc/d", "cannot parse `postgresql://u:xxxxx@h:abc/d`: invalid port "
       "(\"abc\" is not a whole number from 1 to 65535)"},
  };
  for (const Case& c : cases) {
    auto got = ParseConnString(c.in);
    // ASSERT and not EXPECT, because the next line reads error(), which a successful result does
    // not hold.
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().message, c.want);
  }
}

TEST(ParseConnString, ChecksTheEnvironmentWhereTheStringLeavesASay) {
  struct Case {
    const char* var;
    const char* value;
    std::string in;
    std::string want_error;  // empty: accepted
  };
  // A variable counts only where the string leaves its setting out or empty: PGPORT abc fails
  // host=h and host=h port=, but goes unnoticed with port=5432.
  const std::vector<Case> cases = {
      {"PGCONNECT_TIMEOUT", "abc", "host=h",
       "cannot parse `host=h`: invalid connect_timeout (PGCONNECT_TIMEOUT \"abc\" is not a whole number)"},
      {"PGCONNECT_TIMEOUT", "abc", "host=h connect_timeout=5", ""},
      {"PGCONNECT_TIMEOUT", "10", "host=h", ""},
      {"PGPORT", "abc", "host=h",
       "cannot parse `host=h`: invalid port (PGPORT \"abc\" is not a whole number from 1 to 65535)"},
      {"PGPORT", "abc", "host=h port=", "cannot parse `host=h port=`: invalid port "
       "(PGPORT \"abc\" is not a whole number from 1 to 65535)"},
      {"PGPORT", "abc", "host=h port=5432", ""},
      {"PGSSLMODE", "bogus", "host=h",
       "cannot parse `host=h`: invalid sslmode (PGSSLMODE \"bogus\" is not one of disable, allow, prefer, "
       "require, verify-ca, verify-full)"},
      {"PGSSLMODE", "bogus", "host=h sslmode=disable", ""},
      {"PGTARGETSESSIONATTRS", "whatever", "host=h",
       "cannot parse `host=h`: invalid target_session_attrs (PGTARGETSESSIONATTRS \"whatever\" is not one "
       "of any, read-write, read-only, primary, standby, prefer-standby)"},
  };
  for (const Case& c : cases) {
    EnvGuard clean(kCleanEnv);
    // Must come after the cleaning guard, which would otherwise clear the variable under test.
    // Guards end in reverse order, so this one returns to the cleared state and the outer one then
    // restores the original values.
    EnvGuard env({{c.var, c.value}});
    auto got = ParseConnString(c.in);
    if (c.want_error.empty()) {
      EXPECT_TRUE(got.has_value()) << c.var << " " << c.in << ": " << got.error().message;
    } else {
      ASSERT_FALSE(got.has_value()) << c.var << " " << c.in;
      EXPECT_EQ(got.error().message, c.want_error);
    }
  }
}

// Hostile values written with our quoting come back unchanged, both through
// our reader and the library's, and never show once masked.
TEST(ParseConnString, QuotedHostileValuesRoundTrip) {
  EnvGuard env(kCleanEnv);
  const std::vector<std::string> values = {
      "",     " ",        "a b",    "it's", R"(back\slash)", "x host=elsewhere", "'", R"(\)",
      R"(\')", "tab\tnl\n", R"(end\)", "==",   "'quoted'",     "password=inner",
  };
  for (const std::string& v : values) {
    // Without quoting, x host=elsewhere would end the password at x and replace the host. The
    // dbname after the value shows that the closing quote is found in the right place, even when
    // the value ends in a backslash.
    const std::string s = "host=h password=" + QuoteConnValue(v) + " dbname=d";
    auto got = ParseConnString(s);
    ASSERT_TRUE(got.has_value()) << s << ": " << got.error().message;
    const Map want = {{"host", "h"}, {"password", v}, {"dbname", "d"}};
    EXPECT_EQ(ToMap(*got), want) << s;
    EXPECT_EQ(LibraryReading(s), want) << s;
    EXPECT_EQ(MaskPassword(s), "host=h password=xxxxx dbname=d") << s;
  }
}

// Passwords put into the string as they are (the start-up routine does no
// quoting) never show in the error, whatever they hold.
TEST(ParseConnString, ErrorsNeverShowThePassword) {
  EnvGuard env(kCleanEnv);
  struct Case {
    std::string password;
    std::string masked;  // the string as the error shows it
  };
  // The bad port makes a string fail even when its password is well formed, so each case has an
  // error text to inspect.
  const std::string head = "host=h port=abc user=u password=";
  const std::string tail = " dbname=d sslmode=disable";
  // The mask has to cover more than the parsed value. In Sec Ret the value ends at the blank, yet
  // Ret is hidden too, and so is Ret=Word, since Ret is no keyword. An opening quote without its
  // partner runs to the end of the string, so the tail vanishes behind the mask.
  const std::vector<Case> cases = {
      {"SecRet", head + "xxxxx" + tail},
      {"Sec Ret", head + "xxxxx" + tail},
      {"Sec Ret=Word", head + "xxxxx" + tail},
      {"Sec'Ret Word", head + "xxxxx" + tail},
      {R"(Sec\Ret)", head + "xxxxx" + tail},
      {"'SecRet' Word", head + "xxxxx" + tail},
      {"'Sec Ret", head + "xxxxx"},
      // The backslash takes the blank into the password, and dbname with it.
      {R"(SecRet\)", head + "xxxxx sslmode=disable"},
  };
  for (const Case& c : cases) {
    const std::string s = head + c.password + tail;
    auto got = ParseConnString(s);
    ASSERT_FALSE(got.has_value()) << s;
    const std::string& text = got.error().message;
    EXPECT_TRUE(text.starts_with("cannot parse `" + c.masked + "`: ")) << text;
    for (const char* fragment : {"Sec", "Ret", "Word"}) EXPECT_EQ(text.find(fragment), std::string::npos) << text;
  }
  // Words of the password are not named in the reason.
  auto words = ParseConnString("host=h user=u password=Sec Ret dbname=d");
  ASSERT_FALSE(words.has_value());
  // For host=a b the reason quotes the stray word b; here that word would be Ret, a piece of the
  // password, so it is only described.
  EXPECT_EQ(words.error().message,
            "cannot parse `host=h user=u password=xxxxx dbname=d`: failed to parse as keyword/value (missing \"=\" "
            "after a word of the password)");
  // An empty user takes the password word as its value: still masked.
  auto got = ParseConnString("host=h port=abc user= password=SecRet dbname=d");
  ASSERT_FALSE(got.has_value());
  // The whole of password=SecRet became the user, so masking cannot rely on there being a parsed
  // password.
  EXPECT_EQ(got.error().message.find("SecRet"), std::string::npos) << got.error().message;
}

TEST(ConnectBound, FollowsTheConnectTimeoutSetting) {
  struct Case {
    std::string in;
    const char* env;
    std::optional<std::chrono::seconds> want;
  };
  // The string wins over PGCONNECT_TIMEOUT (3 against 7 gives 3), and with neither the bound is
  // two minutes. A timeout of 0 means no bound, given as nullopt and not as zero seconds.
  const std::vector<Case> cases = {
      {"host=h", nullptr, std::chrono::minutes(2)},
      {"host=h connect_timeout=10", nullptr, std::chrono::seconds(10)},
      {"host=h connect_timeout=0", nullptr, std::nullopt},
      {"host=h", "7", std::chrono::seconds(7)},
      {"host=h connect_timeout=3", "7", std::chrono::seconds(3)},
  };
  for (const Case& c : cases) {
    EnvGuard env({{"PGCONNECT_TIMEOUT", c.env}});
    auto params = ParseConnString(c.in);
    ASSERT_TRUE(params.has_value()) << c.in;
    EXPECT_EQ(ConnectBound(*params), c.want) << c.in;
  }
}

TEST(IsConnKeyword, KnowsEveryKeywordOfTheLibrary) {
  // PQconndefaults allocates the array and returns null when memory runs out. The array ends at
  // the entry whose keyword is null.
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> opts(PQconndefaults(), &PQconninfoFree);
  ASSERT_TRUE(opts);
  for (PQconninfoOption* o = opts.get(); o->keyword != nullptr; ++o) {
    EXPECT_TRUE(IsConnKeyword(o->keyword)) << o->keyword;
  }
  for (const char* k : {"colour", "Host", "", "pass"}) EXPECT_FALSE(IsConnKeyword(k)) << k;
}

}  // namespace
}  // namespace internal::database
