// The dedicated connection against a real PostgreSQL: parameters of each
// kind, scripts that stop at their first failure, a session that keeps its
// state from one statement to the next, and what a lost connection does.
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/database/dedicated.hpp"
#include "tests/support/pg.hpp"

namespace {

namespace net = boost::asio;
using internal::database::Args;
using internal::database::ConnParams;
using internal::database::Dedicated;
using internal::error::Result;
using tests::support::TempCluster;

// Exercises single PostgreSQL connections, without a pool, on a server that starts at first use
// and is then shared. A test makes its own io_context and passes its operations to RunOn, which
// runs each to completion on the calling thread, so statements never overlap. Texts turns a result
// into one string for comparison. Tables can outlive the test that made them, while an open
// transaction belongs to its connection.
TempCluster& Db() {
  static TempCluster db(false);
  return db;
}

// The default is evaluated at the call, so passing another string does not start the shared
// server. The string has to parse, as the result is dereferenced directly.
ConnParams Params(const std::string& conn_string = Db().ConnString()) {
  return *internal::database::ParseConnString(conn_string);
}

// RunOn runs op on ioc until it is done.
template <class T>
T RunOn(net::io_context& ioc, net::awaitable<T> op) {
  auto done = net::co_spawn(ioc, std::move(op), net::use_future);
  // An io_context that ran out of work stays stopped; without restart, a second operation on it
  // would not run and done.get would wait forever.
  ioc.restart();
  ioc.run();
  return done.get();
}

// Texts runs sql with args and gives the first column of every row, NULL
// as "<null>", or the error.
net::awaitable<Result<std::string>> Texts(Dedicated& conn, std::string sql, Args args) {
  auto rows = co_await conn.Query(sql, std::move(args));
  if (!rows) co_return std::unexpected(rows.error());
  std::string out;
  while (rows->Next()) {
    // Optional, so that NULL is a value here and not a scan error.
    std::optional<std::string> v;
    if (auto r = rows->Scan({&v}); !r) co_return std::unexpected(r.error());
    out += v.value_or("<null>") + ";";
  }
  co_return out;
}

TEST(Dedicated, ParametersOfEachKind) {
  net::io_context ioc;
  auto conn = RunOn(ioc, Dedicated::Open(Params()));
  ASSERT_TRUE(conn) << conn.error().message;
  const std::vector<std::uint32_t> list = {3, 1, 2};
  const std::string big(100'000, 'x');
  struct Case {
    const char* name;
    std::string sql;
    Args args;
    std::string want;  // rows, or "!" and the start of the error
  };
  // 9223372036854775807 is the largest int8, so one more fails to encode. Ordering by the
  // ordinality k gives the list as it was passed, 3;1;2;, not sorted.
  const Case cases[] = {
      {"none", "select 'a' union all select 'b'", {}, "a;b;"},
      {"integers", "select ($1 + $2)::text", {std::int64_t{-5}, std::uint64_t{7}}, "2;"},
      {"largest int8", "select $1::text", {std::uint64_t{9223372036854775807ull}}, "9223372036854775807;"},
      {"too large", "select $1::text", {std::uint64_t{9223372036854775808ull}}, "!failed to encode args[0]"},
      {"text as is", "select $1 || '|'", {std::string_view("it's \\ \"ok\" – ü")}, "it's \\ \"ok\" – ü|;"},
      {"long text", "select length($1)::text", {std::string_view(big)}, "100000;"},
      {"text cast to json", "select ($1::json ->> 'a')", {std::string_view(R"({"a":"b"})")}, "b;"},
      {"null", "select coalesce($1::text, 'was null')", {nullptr}, "was null;"},
      {"list of integers", "select x::text from unnest($1::int8[]) with ordinality t(x, k) order by k", {list},
       "3;1;2;"},
      {"null column", "select null::text", {}, "<null>;"},
      {"server error", "select * from missing_table", {}, "!ERROR: relation \"missing_table\" does not exist (SQLSTATE 42P01)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = RunOn(ioc, Texts(**conn, c.sql, c.args));
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got);
      // Searching back from position 0 can match at the start alone, so this compares a prefix.
      // The connection must stay usable, since later cases run on it.
      EXPECT_EQ(got.error().message.rfind(c.want.substr(1), 0), 0u) << got.error().message;
      EXPECT_FALSE((*conn)->broken());
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(Dedicated, AScriptRunsInOrderAndStopsAtItsFirstFailure) {
  net::io_context ioc;
  auto conn = RunOn(ioc, Dedicated::Open(Params()));
  ASSERT_TRUE(conn) << conn.error().message;
  Dedicated& c = **conn;
  // A script of its own, so the table is already committed and survives the rollback of the
  // failing script.
  ASSERT_TRUE(RunOn(ioc, c.Script("drop table if exists steps; create table steps (n int);")));
  // Semicolons within $$ belong to the function body and must not split it. Rows 1 and 2 go in,
  // 'three' fails as an integer, and 4 is not reached.
  const char* script =
      "insert into steps values (1);\n"
      "create function two() returns int language plpgsql as $$ begin return 2; end $$;\n"
      "insert into steps select two();\n"
      "insert into steps values ('three');\n"
      "insert into steps values (4);\n";
  auto failed = RunOn(ioc, c.Script(script));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind("ERROR: invalid input syntax for type integer: \"three\"", 0), 0u)
      << failed.error().message;
  // A script outside a transaction runs as one: nothing of it stays.
  EXPECT_EQ(*RunOn(ioc, Texts(c, "select count(*)::text from steps", {})), "0;");
  // Inside one, the session keeps what came before and refuses the rest.
  ASSERT_TRUE(RunOn(ioc, c.Exec("BEGIN")));
  ASSERT_TRUE(RunOn(ioc, c.Script("insert into steps values (1); insert into steps values (2);")));
  EXPECT_EQ(*RunOn(ioc, Texts(c, "select count(*)::text from steps", {})), "2;");
  ASSERT_TRUE(RunOn(ioc, c.Exec("ROLLBACK")));
  EXPECT_EQ(*RunOn(ioc, Texts(c, "select count(*)::text from steps", {})), "0;");

  // COPY from stdin makes the server wait for client data, so the refusal has to end that state
  // too, or the select below could not run.
  auto copy = RunOn(ioc, c.Script("copy steps from stdin"));
  ASSERT_FALSE(copy);
  EXPECT_NE(copy.error().message.find("COPY from the client is not supported here"), std::string::npos)
      << copy.error().message;
  EXPECT_TRUE(RunOn(ioc, c.Exec("select 1"))) << "the connection goes on after a refused COPY";
}

TEST(Dedicated, ALostConnectionBreaksIt) {
  net::io_context ioc;
  auto conn = RunOn(ioc, Dedicated::Open(Params()));
  ASSERT_TRUE(conn) << conn.error().message;
  Dedicated& c = **conn;
  const std::string pid = *RunOn(ioc, Texts(c, "select pg_backend_pid()::text", {}));
  // The substr removes the semicolon that Texts adds. The session is ended from another one
  // through psql, so c meets the loss in its next statement.
  ASSERT_EQ(Db().Psql("select pg_terminate_backend(" + pid.substr(0, pid.size() - 1) + ")"), 0);
  auto lost = RunOn(ioc, c.Exec("select 1"));
  ASSERT_FALSE(lost);
  EXPECT_TRUE(c.broken());
  // The connection is not reopened: later statements fail too, with a text to report.
  auto after = RunOn(ioc, c.Exec("select 1"));
  ASSERT_FALSE(after);
  EXPECT_FALSE(after.error().message.empty());
}

TEST(Dedicated, OpenFailsWithTheLibrarysText) {
  net::io_context ioc;
  const int port = tests::support::FreePort();
  auto conn = RunOn(ioc, Dedicated::Open(Params(fmt::format("host=127.0.0.1 port={} user=postgres", port))));
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().message.find("Connection refused"), std::string::npos) << conn.error().message;
}

}  // namespace
