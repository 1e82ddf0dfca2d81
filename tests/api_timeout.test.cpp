// A request whose statement outlives REQUEST_TIMEOUT: the database cancels
// the statement and the request answers 503 "request timed out", and what
// it tried to write is not stored. A table lock held by another session
// keeps each statement waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/api_support.hpp"

namespace tests::api {
namespace {

Board& board() {
  static Board b(std::map<std::string, std::optional<std::string>>{{"REQUEST_TIMEOUT", "300ms"}});
  return b;
}

// Holding runs a transaction that locks table for hold_seconds, and returns
// once the lock is granted.
class Holding {
 public:
  Holding(const std::string& table, double hold_seconds)
      : thread_([table, hold_seconds] {
          board().db().Psql("begin; lock table " + table + " in access exclusive mode; select pg_sleep(" +
                            std::to_string(hold_seconds) + "); commit");
        }) {
    const std::string granted = "select count(*) from pg_locks where relation = '" + table +
                                "'::regclass and mode = 'AccessExclusiveLock' and granted";
    for (int i = 0; i < 500 && board().Sql(granted) != "1"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Holding() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST(Timeout, AStatementCutByTheDatabaseAnswers503AndStoresNothing) {
  board().Reset();
  ASSERT_EQ(board().Call("POST", "/api/projects", R"({"name":"Website"})").status, 201);
  ASSERT_EQ(board().Call("POST", "/api/statuses", R"({"name":"Todo"})").status, 200);
  ASSERT_EQ(board().Call("POST", "/api/issues", R"({"name":"a","status_id":1,"project_id":1})").status, 200);
  ASSERT_EQ(board().Call("POST", "/api/statuses", R"({"name":"Done"})").status, 200);

  struct Case {
    const char* table;
    Step step;
    const char* check;  // a query whose answer must not change
  };
  const std::string timed_out = Fail(R"("request timed out")");
  const Case cases[] = {
      {"projects", {"POST", "/api/projects", R"({"name":"Later"})", 503, timed_out}, "select count(*) from projects"},
      {"projects", {"GET", "/api/projects", {}, 503, timed_out}, "select count(*) from projects"},
      {"issues", {"POST", "/api/issues/positions", R"({"status_id":2,"positions":[1]})", 503, timed_out},
       "select status_id from issues"},
      {"statuses", {"DELETE", "/api/statuses/2", {}, 503, timed_out}, "select count(*) from statuses"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step.method + " " + c.step.target);
    const std::string before = board().Sql(c.check);
    {
      Holding lock(c.table, 1.5);
      RunSteps(board(), {c.step});
    }
    EXPECT_EQ(board().Sql(c.check), before);
  }
  // Without the lock the same requests are served.
  RunSteps(board(), {
      {"POST", "/api/projects", R"({"name":"Later"})", 201, ""},
      {"POST", "/api/issues/positions", R"({"status_id":2,"positions":[1]})", 200, Ok("[1]")},
  });
}

}  // namespace
}  // namespace tests::api
