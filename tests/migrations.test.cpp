// Whole-process tests of the schema's migrations at start: a fresh database
// and one made by the schema of before migrations end alike, instances that
// start together apply each migration once, and every refusal ends the
// process with status 2 and leaves the database as it was.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/http.hpp"
#include "tests/support/pg.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace std::chrono_literals;
using tests::support::Child;
using tests::support::TempCluster;

// Server is the issue-board process on the cluster's database "board".
std::unique_ptr<Child> Server(const TempCluster& db, std::map<std::string, std::optional<std::string>> env = {}) {
  // try_emplace keeps a PORT the caller chose and fills in a free one otherwise. HOST, by
  // contrast, is overwritten whatever the caller passed.
  env.try_emplace("PORT", std::to_string(tests::support::FreePort()));
  env["HOST"] = "127.0.0.1";
  return std::make_unique<Child>(tests::support::Binary(), tests::support::BoardDir(tests::support::ConfigFor(db.port())),
                                 env);
}

// Migrated runs a server on the database until it listens, then stops it;
// returns what it wrote to standard output.
std::string Migrated(const TempCluster& db) {
  // The process ends with this local when the function returns; the text is taken out before that.
  // Callers count migration records in it, which relies on those being written ahead of the start
  // record. The check is an EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  auto server = Server(db);
  EXPECT_TRUE(server->WaitForOutput("\"msg\":\"start server\"", 30s)) << server->Stderr();
  return server->Stdout();
}

// The search moves on by one character after a hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string FixtureSchema() { return tests::support::SourceDir() + "/tests/fixtures/schema-before-migrations.sql"; }

TEST(Migrations, AFreshDatabaseAndOneMadeBeforeMigrationsEndWithTheSameSchema) {
  // With false the clusters start without the board's tables, which leaves the schema to the
  // server or to the fixture.
  TempCluster fresh(false), adopted(false);
  const std::string fresh_out = Migrated(fresh);
  EXPECT_EQ(Count(fresh_out, R"("msg":"migration applied","file":"0001-board.sql")"), 1u) << fresh_out;

  ASSERT_EQ(adopted.Psql(fmt::format("\\i {}", FixtureSchema())), 0);
  // A row from before the migrations, to show that adoption records the existing tables and does
  // not make them anew.
  ASSERT_EQ(adopted.Psql("insert into projects (name, key) values ('Web', 'WEB')"), 0);
  const std::string adopted_out = Migrated(adopted);
  EXPECT_EQ(Count(adopted_out, R"("msg":"migration adopted","file":"0001-board.sql")"), 1u) << adopted_out;
  EXPECT_EQ(Count(adopted_out, "migration applied"), 0u) << adopted_out;
  EXPECT_EQ(adopted.PsqlOut("select name from projects"), "Web\n") << "adoption keeps the rows";

  // Leaves out schema_migrations, whose structure is compared on its own below.
  const std::string schema = fresh.Dump("--schema-only -T schema_migrations");
  // Two empty dumps would also be equal, so this first makes sure the dump holds a real schema.
  ASSERT_NE(schema.find("CREATE TABLE public.issues"), std::string::npos) << schema;
  EXPECT_EQ(adopted.Dump("--schema-only -T schema_migrations"), schema);
  EXPECT_EQ(fresh.Dump("--schema-only -t schema_migrations"), adopted.Dump("--schema-only -t schema_migrations"));
  // The expected row takes its checksum from the fresh database, so the adopted one must have
  // recorded the same checksum without having run the file.
  const std::string row = "1|board|" + fresh.PsqlOut("select checksum from schema_migrations");
  EXPECT_EQ(fresh.PsqlOut("select number, name, checksum from schema_migrations"), row);
  EXPECT_EQ(adopted.PsqlOut("select number, name, checksum from schema_migrations"), row);
  // "1|board|" is 8 characters, the checksum 64 and the newline that ends psql's output 1, so 73
  // in all. An empty or shortened checksum fails here.
  EXPECT_EQ(row.size(), std::string("1|board|").size() + 64 + 1) << row;

  // A second start finds nothing to do.
  const std::string again = Migrated(fresh);
  // The text stops after the word migration, so it matches both the applied and the adopted
  // records.
  EXPECT_EQ(Count(again, "\"msg\":\"migration"), 0u) << again;
}

TEST(Migrations, InstancesStartingTogetherApplyEachMigrationOnceAndAllServe) {
  TempCluster db(false);
  std::vector<std::unique_ptr<Child>> servers;
  std::vector<int> ports;
  // The three are started without waiting in between, so that they compete for the same empty
  // database.
  for (int i = 0; i < 3; ++i) {
    const int port = tests::support::FreePort();
    ports.push_back(port);
    servers.push_back(Server(db, {{"PORT", std::to_string(port)}}));
  }
  std::size_t applied = 0;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    ASSERT_TRUE(servers[i]->WaitForOutput("\"msg\":\"start server\"", 30s)) << servers[i]->Stderr();
    // Which instance does the work is not fixed, so the records are summed over all three and must
    // come to one.
    applied += Count(servers[i]->Stdout(), "\"msg\":\"migration applied\"");
  }
  EXPECT_EQ(applied, 1u);
  EXPECT_EQ(db.PsqlOut("select number from schema_migrations"), "1\n");
  for (const int port : ports) {
    tests::support::HttpReply reply;
    // Goes on while there is no reply at all, up to 200 tries. Any status ends the loop, so an
    // error answer reaches the check below and is not retried away.
    for (int i = 0; i < 200 && reply.status == 0; ++i) {
      reply = tests::support::Http(port, "GET", "/api/projects");
      if (reply.status == 0) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
}

TEST(Migrations, RefusalsEndTheProcessWithStatus2AndChangeNothing) {
  enum From { kEmpty, kMigrated, kOldSchema };  // the database first: as made, by a server, by the old schema
  struct Case {
    const char* name;
    From from;
    const char* sql;  // then this
    std::map<std::string, std::optional<std::string>> env;
    std::string stderr_start;
  };
  // Each text is the start of the expected message, cut short where what follows can vary, such as
  // the time a migration was applied. In the failing migration a function that already exists
  // makes the file break, and the unchanged dump then proves that nothing of it was kept. In the
  // half-made schema the message has to list each missing piece.
  const Case cases[] = {
      {"database newer than the binary", kMigrated, "insert into schema_migrations (number, name, checksum) values (2, 'later', 'abc')",
       {}, "panic: the database records migration 0002-later.sql (applied "},
      {"applied migration changed", kMigrated, "update schema_migrations set checksum = 'abc' where number = 1", {},
       "panic: migration 0001-board.sql differs from the one the database recorded (as 0001-board.sql, checksum abc, "},
      {"applied migration renamed", kMigrated, "update schema_migrations set name = 'other' where number = 1", {},
       "panic: migration 0001-board.sql differs from the one the database recorded (as 0001-other.sql, "},
      {"failing migration", kEmpty, "create function board_notify() returns int language sql as 'select 1'", {},
       "panic: migration 0001-board.sql failed: ERROR: function \"board_notify\" already exists with same argument "
       "types (SQLSTATE 42723)\n"},
      {"half-made schema", kEmpty, "create table projects (id bigint primary key, name text not null)", {},
       "panic: the database holds a half-made or foreign board schema and no schema_migrations (missing "
       "projects.description text, projects.key text not null, trigger projects.projects_notify, table statuses, "
       "table issues): it is neither empty nor the schema of migration 1; restore it from a backup or start from an "
       "empty database\n"},
      {"foreign table of the same name", kEmpty, "create table issues (id serial, title text)", {},
       "panic: the database holds a half-made or foreign board schema"},
      {"check with a migration pending", kEmpty, "", {{"DATABASE_MIGRATE", "check"}},
       "panic: migrations pending: 0001-board.sql; database.migrate is check"},
      {"check with a schema to adopt", kOldSchema, "", {{"DATABASE_MIGRATE", "check"}},
       "panic: migrations pending: 0001-board.sql (to be recorded for the tables that exist)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cluster for each case, since the setups would clash with one another.
    TempCluster db(false);
    if (c.from == kMigrated) {
      Migrated(db);
    } else if (c.from == kOldSchema) {
      ASSERT_EQ(db.Psql(fmt::format("\\i {}", FixtureSchema())), 0);
    }
    // The check cases need no change of their own, so an empty statement is not sent to psql.
    if (*c.sql != '\0') {
      ASSERT_EQ(db.Psql(c.sql), 0);
    }
    // Dumps rows as well as structure. It is taken after the setup and just before the start, so
    // any difference later is the server's doing.
    const std::string before = db.Dump();
    auto server = Server(db, c.env);
    // A server that wrongly accepted the database would keep running and fail this wait.
    EXPECT_EQ(server->Wait(30s), 2);
    // rfind with position 0 can match at the very start alone, which makes this a prefix test:
    // nothing may be written to standard error ahead of the message.
    EXPECT_EQ(server->Stderr().rfind(c.stderr_start, 0), 0u) << server->Stderr();
    EXPECT_EQ(server->Stdout().find("start server"), std::string::npos) << server->Stdout();
    EXPECT_EQ(db.Dump(), before);
  }
}

TEST(Migrations, CheckAndOffStartWithoutChangingTheSchema) {
  TempCluster migrated(false), empty(false);
  Migrated(migrated);
  const std::string before = migrated.Dump();
  {
    // The block ends this server before the dump is taken again.
    auto server = Server(migrated, {{"DATABASE_MIGRATE", "check"}});
    ASSERT_TRUE(server->WaitForOutput("\"msg\":\"start server\"", 30s)) << server->Stderr();
    EXPECT_EQ(Count(server->Stdout(), "\"msg\":\"migration"), 0u);
  }
  EXPECT_EQ(migrated.Dump(), before);
  auto server = Server(empty, {{"DATABASE_MIGRATE", "off"}});
  ASSERT_TRUE(server->WaitForOutput("\"msg\":\"start server\"", 30s)) << server->Stderr();
  // With off not even schema_migrations may appear, so the count covers the whole public schema.
  EXPECT_EQ(empty.PsqlOut("select count(*) from pg_tables where schemaname = 'public'"), "0\n");
}

TEST(Migrations, ADatabaseDownAtStartIsMigratedOnceItIsBack) {
  TempCluster db(false);
  // Stopped before the server starts, so its first attempt to migrate must fail.
  db.Stop();
  auto server = Server(db);
  // The server is expected to listen even though its database is down, so here the start record
  // comes before any migration.
  ASSERT_TRUE(server->WaitForOutput("\"msg\":\"start server\"", 30s)) << server->Stderr();
  // The text ends where the error's own words begin, as those depend on how the connection failed.
  ASSERT_TRUE(server->WaitForOutput(R"("level":"WARN","msg":"database migrations","error":")", 10s))
      << server->Stdout();
  db.Start();
  ASSERT_TRUE(server->WaitForOutput(R"("msg":"migration applied","file":"0001-board.sql")", 20s)) << server->Stdout();
  EXPECT_EQ(db.PsqlOut("select number from schema_migrations"), "1\n");
  // A wait of 0 ms that gives nullopt means the process has not ended: the one that logged the
  // warning also applied the migration, without a restart.
  EXPECT_EQ(server->Wait(0ms), std::nullopt);
}

}  // namespace
