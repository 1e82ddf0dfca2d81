// Statements and values through the pool against a throwaway PostgreSQL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "internal/database/pool.hpp"
#include "tests/support/loops.hpp"
#include "tests/support/pg.hpp"

namespace internal::database {
namespace {

namespace asio = boost::asio;
using tests::support::TempCluster;
using tests::support::TestLoops;

// Sends SQL through a connection pool to a temporary PostgreSQL and checks converted values, error
// texts, command tags and prepared statements. The helper coroutines fold success and failure into
// printable results, so a table of cases can expect either; the tests run them to completion with
// loop_.Await. The server and its items table are shared by the suite, while rows are cleared
// before each test and pools are made per test. Where stored data matters, psql reads it back
// around the pool.
class DatabaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new TempCluster(false);
    ASSERT_EQ(cluster_->Psql("CREATE TABLE items (id serial PRIMARY KEY, name text NOT NULL, note text, "
                             "small int4, big int8)"),
              0);
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }
  // Restarting the serial matters too: ids begin at 1 again, which Tags relies on when it deletes
  // id > 1.
  void SetUp() override { ASSERT_EQ(cluster_->Psql("TRUNCATE items RESTART IDENTITY"), 0); }

  // The space before extra lets it carry further settings of the connection string. A pool that
  // cannot be made counts as a test failure and comes back as null.
  std::shared_ptr<Client> Pool(PoolOptions options = {}, const std::string& extra = "") {
    auto made = NewPool(loop_.at(), cluster_->ConnString() + " " + extra, options);
    EXPECT_TRUE(made.has_value()) << made.error().message;
    return made ? *made : nullptr;
  }

  static TempCluster* cluster_;
  TestLoops loop_;
};

TempCluster* DatabaseTest::cluster_ = nullptr;

std::string Or(const Result<void>& r, std::string ok) { return r ? ok : r.error().message; }

// Nanoseconds are padded to nine digits and the offset keeps its sign: half a second past
// 1751371200, two hours east, gives 1751371200.500000000+7200.
std::string Show(const clock::Time& t) { return fmt::format("{}.{:09}{:+}", t.unix_seconds, t.nanos, t.offset_seconds); }

// The target kinds of the conversion table.
enum class Kind { kU32, kU64, kText, kOptText, kTime };

// Lets a case name its target type as data: For points into this Slot, which must stay in place
// until the scan is done, and Show prints the same variable.
struct Slot {
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::string text;
  std::optional<std::string> opt;
  clock::Time time;

  Target For(Kind k) {
    switch (k) {
      case Kind::kU32: return &u32;
      case Kind::kU64: return &u64;
      case Kind::kText: return &text;
      case Kind::kOptText: return &opt;
      default: return &time;
    }
  }
  std::string Show(Kind k) const {
    switch (k) {
      case Kind::kU32: return std::to_string(u32);
      case Kind::kU64: return std::to_string(u64);
      case Kind::kText: return text;
      case Kind::kOptText: return opt ? *opt : "<absent>";
      default: return internal::database::Show(time);
    }
  }
};

// ReadRow runs one single-row statement and shows the one or two scanned
// values joined by "|", or the failure.
asio::awaitable<std::string> ReadRow(std::shared_ptr<Client> c, std::string sql, std::vector<Kind> kinds) {
  // A statement that failed or gave no row is reported by Scan below.
  Row row = co_await c->QueryRow(Background(), sql, {});
  Slot a, b;
  // Any size but 1 is read as two, so kinds needs one or two entries. The number of targets comes
  // from kinds, not from the statement, so a case can provoke the mismatch error.
  Result<void> r = kinds.size() == 1 ? row.Scan({a.For(kinds[0])}) : row.Scan({a.For(kinds[0]), b.For(kinds[1])});
  if (!r) co_return r.error().message;
  co_return kinds.size() == 1 ? a.Show(kinds[0]) : a.Show(kinds[0]) + "|" + b.Show(kinds[1]);
}

TEST_F(DatabaseTest, ReadsColumnsIntoTypedTargets) {
  auto pool = Pool();
  struct Case {
    std::string sql;
    std::vector<Kind> kinds;
    std::string want;
  };
  // Limits are tried on both sides: 4294967295 fits a uint32, 4294967296 does not. The index in
  // dest[...] counts from zero. The last statement yields 3 to 9, of which the first is kept.
  const std::vector<Case> cases = {
      {"SELECT 7::int4, 'x y'::text", {Kind::kU32, Kind::kText}, "7|x y"},
      {"SELECT 4294967295::int8, NULL::text", {Kind::kU32, Kind::kOptText}, "4294967295|<absent>"},
      {"SELECT 18446744073709551615::numeric, 'z'::varchar", {Kind::kU64, Kind::kOptText}, "18446744073709551615|z"},
      {"SELECT 0::int2, ''::text", {Kind::kU32, Kind::kText}, "0|"},
      {"SELECT 1, NULL::text", {Kind::kU32, Kind::kText}, "can't scan into dest[1]: cannot scan NULL into string"},
      {"SELECT -1::int4", {Kind::kU32}, "can't scan into dest[0]: cannot scan -1 into uint32: out of range"},
      {"SELECT 4294967296::int8", {Kind::kU32}, "can't scan into dest[0]: cannot scan 4294967296 into uint32: out of range"},
      {"SELECT NULL::int4", {Kind::kU32}, "can't scan into dest[0]: cannot scan NULL into uint32"},
      {"SELECT 'a', -1::int8", {Kind::kText, Kind::kU64}, "can't scan into dest[1]: cannot scan -1 into uint64: out of range"},
      {"SELECT 'infinity'::timestamptz", {Kind::kTime}, "can't scan into dest[0]: cannot scan infinity into Time"},
      {"SELECT '-infinity'::timestamp", {Kind::kTime}, "can't scan into dest[0]: cannot scan -infinity into Time"},
      {"SELECT NULL::timestamptz", {Kind::kTime}, "can't scan into dest[0]: cannot scan NULL into Time"},
      {"SELECT '2025-07-01 12:00:00.123456'::timestamp", {Kind::kTime}, "1751371200.123456000+0"},
      {"SELECT 1, 2", {Kind::kU32}, "1 targets for 2 columns"},
      {"SELECT 1 WHERE false", {Kind::kU32}, "no rows in result set"},
      {"SELECT g FROM generate_series(3, 9) g", {Kind::kU32}, "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(loop_.Await(ReadRow(pool, c.sql, c.kinds)), c.want) << c.sql;
}

// Times with a zone come out in the process's zone, times without one as UTC
// with their wall clock, whatever zone the session has.
TEST_F(DatabaseTest, ReadsTimesInTheLocalZoneOrAsUTC) {
  const char* old = std::getenv("TZ");
  // A copy, because setenv may invalidate the pointer from getenv; old is used afterwards just to
  // tell whether TZ was set.
  const std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // One connection, so the session zone set in the loop below also applies to the reads after it.
  auto pool = Pool({.max_conns = 1});
  struct Case {
    std::string sql;
    std::string want;
  };
  // Noon UTC on 1 July is 1751371200, with Berlin's summer offset of 7200. Noon at +05:30 in
  // January is 06:30 UTC, 1735713000, with the winter offset of 3600.
  const std::vector<Case> cases = {
      {"SELECT '2025-07-01 12:00:00.5+00'::timestamptz", "1751371200.500000000+7200"},
      {"SELECT '2025-01-01 12:00:00+05:30'::timestamptz", "1735713000.000000000+3600"},
      {"SELECT '2025-07-01 12:00:00'::timestamp", "1751371200.000000000+0"},
  };
  for (const char* zone : {"UTC", "America/Los_Angeles", "Asia/Kathmandu"}) {
    // With false as third argument the setting lasts for the session, not just the transaction;
    // set_config returns the new value, hence the comparison with zone.
    EXPECT_EQ(loop_.Await(ReadRow(pool, fmt::format("SELECT set_config('TimeZone', '{}', false)", zone),
                                  {Kind::kText})),
              zone);
    for (const Case& c : cases) EXPECT_EQ(loop_.Await(ReadRow(pool, c.sql, {Kind::kTime})), c.want) << zone << c.sql;
  }
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST_F(DatabaseTest, ReadsTimesWhateverDateStyleTheServerStartsWith) {
  auto pool = Pool({}, "options='-c DateStyle=SQL,DMY -c TimeZone=Asia/Tokyo'");
  // Ten digits of seconds, the point and nine of nanoseconds make 20 characters. The cut drops the
  // offset, which depends on the process's zone, and the DateStyle.
  EXPECT_EQ(loop_.Await(ReadRow(pool, "SELECT '2025-07-01 12:00:00.25+00'::timestamptz, current_setting('DateStyle')",
                                {Kind::kTime, Kind::kText}))
                .substr(0, 20),
            "1751371200.250000000");
}

struct Ran {
  std::string exec, query, row;
};

// The statement runs three times, one call after the other. A failure is recorded and does not end
// the sequence, so the three texts can be compared.
asio::awaitable<Ran> RunEveryWay(std::shared_ptr<Client> c, std::string sql) {
  Ran ran;
  auto tag = co_await c->Exec(Background(), sql, {});
  ran.exec = tag ? "ok" : tag.error().message;
  auto rows = co_await c->Query(Background(), sql, {});
  ran.query = rows ? "ok" : rows.error().message;
  Row row = co_await c->QueryRow(Background(), sql, {});
  std::string s;
  ran.row = Or(row.Scan({&s}), "ok");
  co_return ran;
}

TEST_F(DatabaseTest, ReportsServerErrorsWithTheirCode) {
  auto pool = Pool();
  struct Case {
    std::string sql, want;
  };
  const std::vector<Case> cases = {
      {"SELECT name FROM no_such_table", "ERROR: relation \"no_such_table\" does not exist (SQLSTATE 42P01)"},
      {"SELEC 1", "ERROR: syntax error at or near \"SELEC\" (SQLSTATE 42601)"},
      {"SELECT 1/0", "ERROR: division by zero (SQLSTATE 22012)"},
      {"INSERT INTO items (name) VALUES (NULL) RETURNING name",
       "ERROR: null value in column \"name\" of relation \"items\" violates not-null constraint (SQLSTATE 23502)"},
  };
  // The second round repeats the texts on a pool that has already seen them fail, so an error must
  // neither spoil the pool nor change on repetition.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const Ran ran = loop_.Await(RunEveryWay(pool, c.sql));
      EXPECT_EQ(ran.exec, c.want);
      EXPECT_EQ(ran.query, c.want);
      EXPECT_EQ(ran.row, c.want);
    }
  }
}

asio::awaitable<std::string> InsertSmall(std::shared_ptr<Client> c, Args args) {
  // The column types set the limits: $2 has to fit int4 and $3 int8, whatever integer type the
  // caller passed.
  auto tag = co_await c->Exec(Background(), "INSERT INTO items (name, small, big) VALUES ($1, $2, $3)", args);
  co_return tag ? tag->text : tag.error().message;
}

TEST_F(DatabaseTest, RejectsArgumentsThatDoNotFitBeforeRunning) {
  auto pool = Pool({.max_conns = 1});
  struct Case {
    Args args;
    std::string want;
  };
  // Refused numbers lie one step outside the range, as int4 ends at -2147483648 and 2147483647.
  // The index counts from zero, so args[1] is $2. The last case passes both upper limits as
  // unsigned values.
  const std::vector<Case> cases = {
      {{"a", std::uint64_t{4294967296u}, std::int64_t{1}},
       "failed to encode args[1]: unable to encode 4294967296 into int4: value out of range"},
      {{"b", std::int64_t{-2147483649}, std::int64_t{1}},
       "failed to encode args[1]: unable to encode -2147483649 into int4: value out of range"},
      {{"c", std::int64_t{1}, std::uint64_t{9223372036854775808u}},
       "failed to encode args[2]: unable to encode 9223372036854775808 into int8: value out of range"},
      {{"d", std::int64_t{1}}, "expected 3 arguments, got 2"},
      {{"ok", std::uint32_t{2147483647u}, std::uint64_t{9223372036854775807u}}, "INSERT 0 1"},
  };
  // Twice: first while the pool learns the statement's types, then with them known.
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) EXPECT_EQ(loop_.Await(InsertSmall(pool, c.args)), c.want);
  // Two rows, one for the accepted case of each round, so the refused ones left nothing behind.
  EXPECT_EQ(cluster_->PsqlOut("SELECT string_agg(name || ':' || small || ':' || big, ',') FROM items"),
            "ok:2147483647:9223372036854775807,ok:2147483647:9223372036854775807\n");
}

asio::awaitable<std::string> Echo(std::shared_ptr<Client> c, std::string text) {
  // (g++ 12 cannot build a braced argument list inside a co_await expression.)
  Args args{text};
  Row row = co_await c->QueryRow(Background(), "SELECT $1::text, length($1::text)", std::move(args));
  std::string back;
  std::uint32_t length = 0;
  auto r = row.Scan({&back, &length});
  if (!r) co_return r.error().message;
  co_return fmt::format("{}|{}", back, length);
}

TEST_F(DatabaseTest, PassesTextArgumentsUnchanged) {
  auto pool = Pool();
  struct Case {
    std::string text;
    int chars;
  };
  // Lengths are in characters, not bytes: the case with the emoji has five letters, a space and
  // the emoji, 7 in all.
  const std::vector<Case> cases = {
      {"", 0}, {"it's", 4}, {"back\\slash", 10}, {"x'); DROP TABLE items; --", 25}, {"Grüße 🚀", 7}, {"tab\tnl\n", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(loop_.Await(Echo(pool, c.text)), fmt::format("{}|{}", c.text, c.chars));
  // This query would fail if the table were gone, so it also shows that the DROP TABLE text stayed
  // data.
  EXPECT_EQ(cluster_->PsqlOut("SELECT count(*) FROM items"), "0\n");
}

// pg_prepared_statements lists the asking session's statements alone, so the pool needs a single
// connection for the numbers to mean anything. The result gives the entries with this SQL text,
// then the total.
asio::awaitable<std::string> PreparedCount(std::shared_ptr<Client> c, std::string sql, int runs) {
  for (int i = 0; i < runs; ++i) {
    auto tag = co_await c->Exec(Background(), sql, {});
    if (!tag) co_return tag.error().message;
  }
  Args args{sql};
  Row row = co_await c->QueryRow(Background(),
                                 "SELECT count(*) FILTER (WHERE statement = $1), count(*) FROM pg_prepared_statements",
                                 std::move(args));
  std::uint32_t same = 0, all = 0;
  auto r = row.Scan({&same, &all});
  co_return r ? fmt::format("{} of {}", same, all) : r.error().message;
}

TEST_F(DatabaseTest, PreparesEachStatementOncePerConnection) {
  auto pool = Pool({.max_conns = 1});
  // Five runs leave one entry; the counting query is prepared as well, which makes 2. The next
  // call adds SELECT 2 and reuses the counting query, which makes 3.
  EXPECT_EQ(loop_.Await(PreparedCount(pool, "SELECT 1", 5)), "1 of 2");
  EXPECT_EQ(loop_.Await(PreparedCount(pool, "SELECT 2", 5)), "1 of 3");
  // A connection keeps a bounded number of statements.
  auto small = Pool({.max_conns = 1, .statement_cache = 2});
  // SELECT 1 and the counting query fill the limit of 2, so an earlier statement has to give way
  // when SELECT 2 comes in.
  EXPECT_EQ(loop_.Await(PreparedCount(small, "SELECT 1", 1)), "1 of 2");
  EXPECT_EQ(loop_.Await(PreparedCount(small, "SELECT 2", 3)), "1 of 2");
}

struct Read {
  std::uint64_t count = 0, sum = 0;
  std::string end;
};

// A stop_after of 0 means no early stop, since count is at least 1 when the two are compared.
asio::awaitable<Read> ReadAll(std::shared_ptr<Client> c, std::string sql, std::uint64_t stop_after) {
  Read s;
  auto rows = co_await c->Query(Background(), sql, {});
  if (!rows) {
    s.end = "query: " + rows.error().message;
    co_return s;
  }
  while (rows->Next()) {
    std::uint64_t v = 0;
    // Leaves the loop but not the function, so the checks below also see how rows behaves after a
    // failed scan: Next must give nothing more, and Err repeats the message, which is why that
    // case expects it twice.
    if (auto r = rows->Scan({&v}); !r) {
      s.end = "scan: " + r.error().message;
      break;
    }
    ++s.count;
    s.sum += v;
    if (s.count == stop_after) co_return s;  // the rest is dropped with the rows
  }
  if (rows->Next()) s.end += " (went on)";
  if (auto err = rows->Err()) s.end += " err: " + err->message;
  co_return s;
}

TEST_F(DatabaseTest, ReadsRowsUntilTheEndOrTheFirstFailure) {
  auto pool = Pool({.max_conns = 1});
  struct Case {
    std::string sql;
    std::uint64_t stop_after;
    std::uint64_t count, sum;
    std::string end;
  };
  // Sums follow n(n+1)/2: 5000 rows give 12502500, the first 10 give 55. In the CASE statement 1
  // and 2 are counted before the -1 in the third row fails.
  const std::vector<Case> cases = {
      {"SELECT g FROM generate_series(1, 5000) g", 0, 5000, 12502500, ""},
      {"SELECT g FROM generate_series(1, 5000) g", 10, 10, 55, ""},
      {"SELECT g FROM generate_series(1, 0) g", 0, 0, 0, ""},
      // The rows come as one result: a statement that fails midway delivers
      // none and fails Query itself.
      {"SELECT 10 / (5 - g) FROM generate_series(1, 10) g", 0, 0, 0,
       "query: ERROR: division by zero (SQLSTATE 22012)"},
      {"SELECT CASE WHEN g = 3 THEN -1 ELSE g END FROM generate_series(1, 5) g", 0, 2, 3,
       "scan: can't scan into dest[0]: cannot scan -1 into uint64: out of range err: can't scan into dest[0]: "
       "cannot scan -1 into uint64: out of range"},
      {"SELECT g FROM nowhere", 0, 0, 0, "query: ERROR: relation \"nowhere\" does not exist (SQLSTATE 42P01)"},
  };
  // Twice, so that every case also runs after the ones that left early.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const Read s = loop_.Await(ReadAll(pool, c.sql, c.stop_after));
      EXPECT_EQ(s.count, c.count) << c.sql;
      EXPECT_EQ(s.sum, c.sum) << c.sql;
      EXPECT_EQ(s.end, c.end) << c.sql;
    }
  }
}

asio::awaitable<std::string> Tags(std::shared_ptr<Client> c) {
  std::string out;
  for (const char* name : {"a", "b", "c"}) {
    Args args{name};
    auto tag = co_await c->Exec(Background(), "INSERT INTO items (name) VALUES ($1)", std::move(args));
    if (!tag) co_return tag.error().message;
  }
  // The update reaches b and c, the first delete removes ids 2 and 3, and the same delete again
  // finds nothing, which covers a count of zero.
  for (const char* sql : {"UPDATE items SET note = 'n' WHERE name <> 'a'", "DELETE FROM items WHERE id > $1",
                          "DELETE FROM items WHERE id > $1"}) {
    Args args;
    // An argument count that differs from the statement's is refused, so the value is added just
    // where $1 occurs.
    if (std::string_view(sql).find("$1") != std::string_view::npos) args.push_back(std::int64_t{1});
    auto tag = co_await c->Exec(Background(), sql, args);
    if (!tag) co_return tag.error().message;
    out += fmt::format("{}={};", tag->text, tag->RowsAffected());
  }
  co_return out;
}

TEST_F(DatabaseTest, ExecGivesTheCommandTag) {
  auto pool = Pool();
  EXPECT_EQ(loop_.Await(Tags(pool)), "UPDATE 2=2;DELETE 2=2;DELETE 0=0;");
}

}  // namespace
}  // namespace internal::database
