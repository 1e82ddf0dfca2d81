// The running server when the database goes away and comes back, when a row
// cannot be read, under many concurrent requests, and when clients go away
// before their answer.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/api_support.hpp"

namespace tests::api {
namespace {

Board& board() {
  static Board b;
  return b;
}

// Message returns the envelope's message, its JSON escapes undone (those
// the envelope writes for ASCII text).
std::string Message(const std::string& body) {
  static const std::regex message(R"re("message":"((?:[^"\\]|\\.)*)")re");
  std::smatch m;
  if (!std::regex_search(body, m, message)) return "";
  const std::string quoted = m[1];
  std::string text;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] != '\\' || i + 1 == quoted.size()) {
      text.push_back(quoted[i]);
      continue;
    }
    const char e = quoted[++i];
    if (e == 'n') text.push_back('\n');
    else if (e == 't') text.push_back('\t');
    else if (e == 'r') text.push_back('\r');
    else if (e == 'u' && i + 4 < quoted.size()) {
      text.push_back(static_cast<char>(std::stoi(quoted.substr(i + 1, 4), nullptr, 16)));
      i += 4;
    } else text.push_back(e);
  }
  return text;
}

// PlainText joins the lines of standard output that are not JSON records.
std::string PlainText(const std::string& out) {
  std::string text;
  for (const std::string& line : PlainLines(out)) text += line + "\n";
  return text;
}

// WithoutLogPrefix drops the date and time that start a standard log line.
std::string WithoutLogPrefix(const std::string& err) {
  static const std::regex prefix(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  std::smatch m;
  if (!std::regex_search(err, m, prefix)) return err.empty() ? "" : "!" + err;
  return err.substr(static_cast<std::size_t>(m.length()));
}

TEST(DatabaseOutage, RequestsFailWhileItIsDownAndSucceedOnceItIsBack) {
  SeedCard(board(), "Kept");
  board().db().Stop();

  // Each store failure: the code, and the line on standard output or the
  // standard log with the error text that the reply carries.
  struct Case {
    std::string method, target;
    std::optional<std::string> body;
    int status;
    std::string out_prefix;  // plain line "<prefix><error>", or none when empty
    std::string log_prefix;  // standard log line "<prefix><error>", or none when empty
  };
  const std::vector<Case> cases = {
      {"GET", "/api/projects", {}, 400, "", "rows "},
      {"GET", "/api/statuses/", {}, 400, "", "rows "},
      {"GET", "/api/issues/", {}, 400, "", "rows "},
      {"GET", "/api/projects/1", {}, 400, "", ""},
      {"GET", "/api/statuses/1", {}, 404, "", ""},
      {"GET", "/api/issues/1", {}, 400, "", ""},
      {"POST", "/api/projects", R"({"name":"Lost"})", 400, "error ", ""},
      {"PUT", "/api/projects/1", R"({"name":"Lost"})", 400, "error ", ""},
      {"POST", "/api/statuses", R"({"name":"Lost"})", 400, "error ", ""},
      {"POST", "/api/issues", R"({"name":"Lost","status_id":1,"project_id":1})", 400, "error ", ""},
      {"DELETE", "/api/projects/1", {}, 400, "", "exec error "},
      {"DELETE", "/api/statuses/1", {}, 400, "", "exec error "},
      {"DELETE", "/api/issues/1", {}, 400, "", "exec error "},
      {"POST", "/api/issues/positions", R"({"status_id":1,"positions":[1]})", 500, "error ", ""},
  };
  for (const Case& c : cases) {
    const std::string what = c.method + " " + c.target;
    const Board::Mark mark = board().Now();
    const HttpReply r = board().Call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << what;
    const std::string error = c.status == 500 ? r.body.substr(0, r.body.size() - 1) : Message(r.body);
    EXPECT_FALSE(error.empty()) << what << " " << r.body;
    const std::string out = PlainText(board().OutSince(mark));
    const std::string err = WithoutLogPrefix(board().ErrSince(mark, c.log_prefix));
    if (c.log_prefix.empty()) {
      EXPECT_EQ(out, c.out_prefix + error + "\n") << what;
      EXPECT_EQ(err, "") << what;
    } else {
      EXPECT_EQ(out, "") << what;
      EXPECT_EQ(err, c.log_prefix + error + "\n") << what;
    }
  }
  // A reorder that lists nothing needs no database.
  RunSteps(board(), {{"POST", "/api/issues/positions", R"({"status_id":1,"positions":[]})", 200, Ok("[]")}});

  // Many requests at once while it is down all fail the same way, with the
  // refused connection's text.
  constexpr int kAtOnce = 30;
  std::vector<HttpReply> replies(kAtOnce);
  std::vector<std::thread> callers;
  for (int i = 0; i < kAtOnce; ++i) {
    callers.emplace_back([&replies, i] { replies[i] = board().Call("GET", "/api/projects"); });
  }
  for (auto& t : callers) t.join();
  for (const HttpReply& r : replies) {
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(Message(r.body).find("failed: Connection refused"), std::string::npos) << r.body;
  }

  board().db().Start();
  RunSteps(board(), {
      {"GET", "/api/projects", {}, 200, Ok(R"([{"id":1,"name":"Kept","description":"","key":"KEP"}])")},
      {"GET", "/api/statuses/1", {}, 200, Ok(R"({"id":1,"name":"Todo","description":"","position":0})")},
      {"POST", "/api/issues/positions", R"({"status_id":1,"positions":[1]})", 200, Ok("[1]")},
  });
  EXPECT_EQ(board().Sql("select count(*) from projects where name = 'Lost'"), "0");
}

TEST(UnreadableRow, ANullNameFailsTheWholeStatusList) {
  board().Reset();
  RunSteps(board(), {{"POST", "/api/statuses", R"({"name":"Fine"})", 200, ""}});
  ASSERT_EQ(board().Sql("alter table statuses alter column name drop not null"), "");
  ASSERT_EQ(board().Sql("insert into statuses (name, description) values (null, 'no name')"), "");
  const Board::Mark mark = board().Now();
  const HttpReply r = board().Call("GET", "/api/statuses/");
  EXPECT_EQ(r.status, 400);
  const std::string error = Message(r.body);
  EXPECT_EQ(error.rfind("can't scan into dest[1]: ", 0), 0u) << r.body;
  EXPECT_EQ(StdLogLines(board().ErrSince(mark, "scan")), std::vector<std::string>{"scan " + error});
  EXPECT_EQ(PlainLines(board().OutSince(mark)), std::vector<std::string>{});
  // The single read of that row fails the same way, on standard output.
  const Board::Mark one = board().Now();
  EXPECT_EQ(board().Call("GET", "/api/statuses/2").status, 404);
  EXPECT_EQ(PlainLines(board().OutSince(one)), std::vector<std::string>{error});
  RunSteps(board(), {{"GET", "/api/statuses/1", {}, 200, Ok(R"({"id":1,"name":"Fine","description":"","position":0})")}});

  ASSERT_EQ(board().Sql("delete from statuses where name is null"), "");
  ASSERT_EQ(board().Sql("alter table statuses alter column name set not null"), "");
}

// A time that cannot be written (a year past 9999) fails the whole reply with
// the plain-text 500, both in the list and in the single read; a later row
// that cannot be read still makes the list a 400 with its "scan" line.
TEST(UnwritableTime, TheReplyIsThePlainTextUnknownError) {
  board().Reset();
  RunSteps(board(), {{"POST", "/api/statuses", R"({"name":"S"})", 200, ""},
                     {"POST", "/api/projects", R"({"name":"P"})", 201, ""}});
  ASSERT_EQ(board().Sql("insert into issues (name, status_id, project_id, created) "
                        "values ('far', 1, 1, '10000-01-01 00:00:00+00')"),
            "");
  for (const char* target : {"/api/issues/", "/api/issues/1"}) {
    SCOPED_TRACE(target);
    const HttpReply r = board().Call("GET", target);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "unknown error\n");
    EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Header("x-content-type-options"), "nosniff");
  }
  ASSERT_EQ(board().Sql("alter table issues alter column name drop not null"), "");
  ASSERT_EQ(board().Sql("insert into issues (name, status_id, project_id) values (null, 1, 1)"), "");
  const Board::Mark mark = board().Now();
  const HttpReply r = board().Call("GET", "/api/issues/");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Message(r.body).rfind("can't scan into dest[1]: ", 0), 0u) << r.body;
  EXPECT_EQ(StdLogLines(board().ErrSince(mark, "scan")).size(), 1u);
  ASSERT_EQ(board().Sql("delete from issues"), "");
  ASSERT_EQ(board().Sql("alter table issues alter column name set not null"), "");
}

TEST(Concurrency, TwoHundredCreationsOverTwentyConnections) {
  board().Reset();
  constexpr int kConnections = 20, kEach = 10;
  std::vector<std::vector<std::string>> bodies(kConnections);
  std::vector<std::vector<int>> codes(kConnections);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConnections; ++c) {
    threads.emplace_back([&, c] {
      KeepAlive conn(board().port());
      for (int i = 0; i < kEach; ++i) {
        const HttpReply r = conn.Send("POST", "/api/projects", fmt::format(R"({{"name":"p{}-{}"}})", c, i));
        codes[c].push_back(r.status);
        bodies[c].push_back(r.body);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> ids;
  static const std::regex id(R"re(^\{"status":"Success","message":null,"data":\{"id":(\d+),"name":"p(\d+)-(\d+)")re");
  for (int c = 0; c < kConnections; ++c) {
    ASSERT_EQ(codes[c].size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) {
      EXPECT_EQ(codes[c][i], 201) << bodies[c][i];
      std::smatch m;
      ASSERT_TRUE(std::regex_search(bodies[c][i], m, id)) << bodies[c][i];
      EXPECT_EQ(m[2], std::to_string(c));
      EXPECT_EQ(m[3], std::to_string(i));
      ids.insert(m[1]);
    }
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kConnections * kEach));
  EXPECT_EQ(board().Sql("select count(distinct name) from projects"), "200");
}

// Holds a lock on a table from a separate session until released, so that
// the server's statements on it wait.
class TableLock {
 public:
  explicit TableLock(const std::string& table) {
    holder_ = std::thread([this, table] {
      board().db().Psql(fmt::format("begin; lock table {} in access exclusive mode; "
                                    "select pg_sleep(1.5); commit;", table));
    });
    const std::string granted = fmt::format(
        "select count(*) from pg_locks where relation = '{}'::regclass and "
        "mode = 'AccessExclusiveLock' and granted",
        table);
    for (int i = 0; i < 500 && board().Sql(granted) != "1"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~TableLock() { holder_.join(); }

 private:
  std::thread holder_;
};

// Sends a whole request and closes the connection without reading.
void SendAndLeave(const std::string& method, const std::string& target, const std::string& body) {
  support::RawExchange(board().port(),
                       fmt::format("{} {} HTTP/1.1\r\nHost: localhost\r\nContent-Length: {}\r\n\r\n{}",
                                   method, target, body.size(), body),
                       50);
}

bool Eventually(const std::string& sql, const std::string& want) {
  for (int i = 0; i < 500; ++i) {
    if (board().Sql(sql) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ClientsThatGoAway, DoNotCancelChangesUnderWay) {
  board().Reset();
  RunSteps(board(), {
      {"POST", "/api/projects", R"({"name":"Old"})", 201, ""},
      {"POST", "/api/statuses", R"({"name":"Todo"})", 200, ""},
      {"POST", "/api/statuses", R"({"name":"Done"})", 200, ""},
  });
  for (int i = 0; i < 3; ++i) {
    RunSteps(board(), {{"POST", "/api/issues", R"({"name":"Card","status_id":1,"project_id":1})", 200, ""}});
  }
  {
    TableLock lock("projects");
    SendAndLeave("POST", "/api/projects", R"({"name":"Created"})");
    SendAndLeave("PUT", "/api/projects/1", R"({"name":"Updated"})");
  }
  EXPECT_TRUE(Eventually("select string_agg(name, ',' order by name) from projects", "Created,Updated"));
  {
    TableLock lock("issues");
    SendAndLeave("POST", "/api/issues/positions", R"({"status_id":2,"positions":[3,1,2]})");
  }
  EXPECT_TRUE(Eventually(
      "select string_agg(id || ':' || status_id || ':' || position, ',' order by id) from issues",
      "1:2:1,2:2:2,3:2:0"));
  {
    TableLock lock("issues");
    SendAndLeave("DELETE", "/api/issues/2", "");
  }
  EXPECT_TRUE(Eventually("select string_agg(id::text, ',' order by id) from issues", "1,3"));
}

}  // namespace
}  // namespace tests::api
