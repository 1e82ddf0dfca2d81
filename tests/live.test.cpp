// Live changes across instances: two servers on one throwaway database, each
// with event streams open; changes through either, or straight in SQL, reach
// the streams of both; the database and an instance restarted; a client that
// does not read; a graceful stop; the health check.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "tests/support/http.hpp"
#include "tests/support/pg.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sse.hpp"

namespace tests::live {
namespace {

using namespace std::chrono_literals;
using support::SseClient;
using support::SseEvent;

// Shared by the whole suite, so rows and ids outlive a test. Each test calls Seed first to start
// from known data.
support::TempCluster& db() {
  static support::TempCluster c;
  return c;
}

// Instance is one server on the shared database, on a port of its own.
class Instance {
 public:
  // Calling db() here finishes the cluster before the first instance is complete, which is what
  // makes static destruction end the instances first. The members are set in the order they are
  // declared, so the directory and the port are ready when Start uses them.
  Instance() : dir_(support::BoardDir(support::ConfigFor(db().port()))), port_(support::FreePort()) { Start(); }

  // A void method of its own because ASSERT_TRUE returns from the function it stands in, which a
  // constructor does not allow. A failure therefore leaves Start but does not stop the calling
  // test.
  void Start() {
    server_ = std::make_unique<support::Child>(support::Binary(), dir_,
                                               std::map<std::string, std::optional<std::string>>{
                                                   {"PORT", std::to_string(port_)}});
    ASSERT_TRUE(server_->WaitForOutput("\"msg\":\"start server\"", 30s)) << server_->Stderr();
    // The start record alone is not taken as ready: this polls up to 500 times, 10 ms apart, until
    // the health check gives 200. Running out of tries is not reported here and shows up in the
    // test's own checks.
    for (int i = 0; i < 500 && support::Http(port_, "GET", "/healthz").status != 200; ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  // Restart kills the process and starts it again on the same port.
  void Restart() {
    // SIGKILL leaves the process no chance to stop gracefully, so its streams break as they would
    // in a crash.
    server_->Kill(SIGKILL);
    // The old process must be gone before Start, or the new one could find the port still taken.
    server_->Wait(10s);
    Start();
  }

  int port() const { return port_; }
  support::Child& server() { return *server_; }
  support::HttpReply Call(const std::string& method, const std::string& target,
                          const std::optional<std::string>& body = std::nullopt) {
    return support::Http(port_, method, target, body);
  }

 private:
  std::string dir_;
  int port_;
  std::unique_ptr<support::Child> server_;
};

// The instances end (and so the processes are killed) before the database
// they were built on, in the reverse order of their making.
Instance& A() {
  static Instance i;
  return i;
}
Instance& B() {
  static Instance i;
  return i;
}

// Is matches an event by name and data.
auto Is(const std::string& event, const std::string& data) {
  // The strings are captured by value because the returned predicate outlives this call.
  return [event, data](const SseEvent& e) { return e.event == event && e.data == data; };
}

// Doubled braces are fmt's escape for single ones: Change("update", 3) gives
// {"op":"update","id":3}. Is compares the whole text, so field order and spacing count.
std::string Change(const std::string& op, int id) { return fmt::format(R"({{"op":"{}","id":{}}})", op, id); }

// Restarting the identities makes ids predictable: project 1, statuses 1 and 2, issues 1 and 2
// both in status 1. The tests name rows by these numbers, and the next issue gets 3.
void Seed() {
  ASSERT_EQ(db().Psql("truncate issues, statuses, projects restart identity cascade"), 0);
  ASSERT_EQ(db().Psql("insert into projects (name, key) values ('Web', 'WEB');"
                      "insert into statuses (name, position) values ('Todo', 0), ('Done', 1);"
                      "insert into issues (name, position, project_id, status_id) values ('a', 0, 1, 1), ('b', 1, 1, 1)"),
            0);
}

TEST(Live, ChangesThroughEitherInstanceOrSqlReachTheStreamsOfBoth) {
  Seed();
  // Both streams are open before the first change, so each event has to arrive live and not by
  // replay.
  SseClient on_a(A().port()), on_b(B().port());
  ASSERT_EQ(on_a.status(), 200);
  EXPECT_NE(on_a.head().find("Content-Type: text/event-stream\r\n"), std::string::npos) << on_a.head();
  EXPECT_NE(on_a.head().find("Cache-Control: no-cache\r\n"), std::string::npos);
  EXPECT_EQ(on_a.head().find("Content-Encoding"), std::string::npos);
  struct Case {
    Instance* through;  // null: psql
    std::string method, target, body;
    std::vector<std::pair<std::string, std::string>> want;  // event, data
  };
  // The cases build on one another and must keep their order: the first creates issue 3, the
  // second renames it and the fourth deletes it. The drop moves issues 2 and 1 into status 2,
  // which is why it yields two events.
  const Case cases[] = {
      {&A(), "POST", "/api/issues", R"({"name":"c","status_id":1,"project_id":1})", {{"issue", Change("insert", 3)}}},
      {&A(), "PUT", "/api/issues/3", R"({"name":"c2"})", {{"issue", Change("update", 3)}}},
      // A drop: one event per row whose place changed.
      {&B(), "POST", "/api/issues/positions", R"({"status_id":2,"positions":[2,1]})",
       {{"issue", Change("update", 2)}, {"issue", Change("update", 1)}}},
      {&B(), "DELETE", "/api/issues/3", "", {{"issue", Change("delete", 3)}}},
      {&A(), "PUT", "/api/statuses/2", R"({"name":"Finished"})", {{"status", Change("update", 2)}}},
      {nullptr, "", "", "update projects set name = 'Site' where id = 1", {{"project", Change("update", 1)}}},
  };
  for (const Case& c : cases) {
    if (c.through != nullptr) {
      const auto r = c.through->Call(c.method, c.target, c.body.empty() ? std::nullopt : std::optional(c.body));
      ASSERT_LT(r.status, 300) << c.method << " " << c.target << " " << r.body;
    } else {
      ASSERT_EQ(db().Psql(c.body), 0) << c.body;
    }
    for (const auto& [event, data] : c.want) {
      // Each event is awaited on both streams, whichever side made the change, so an instance that
      // told just its own clients would fail here.
      EXPECT_TRUE(on_a.WaitFor(Is(event, data), 1s)) << c.target << c.body << " on A: " << event << data;
      EXPECT_TRUE(on_b.WaitFor(Is(event, data), 1s)) << c.target << c.body << " on B: " << event << data;
    }
  }
}

TEST(Live, LastEventIdReplaysWhatWasMissedOrResets) {
  Seed();
  SseEvent first;
  {
    // The block closes this stream before issue 2 is changed. That update then happens with this
    // client away, and the streams below can get it by replay alone.
    SseClient s(A().port());
    ASSERT_EQ(s.status(), 200);
    ASSERT_EQ(db().Psql("update issues set name = 'x' where id = 1"), 0);
    ASSERT_TRUE(s.WaitFor(Is("issue", Change("update", 1)), 1s, &first));
  }
  ASSERT_EQ(db().Psql("update issues set name = 'y' where id = 2"), 0);
  // An event id is an epoch, a dash and a number: from "17-4" this takes "17". It lets a case
  // below pair the right epoch with a number far ahead of what was published.
  const std::string epoch = first.id.substr(0, first.id.find('-'));
  struct Case {
    std::string header;  // the Last-Event-ID sent
    bool via_query;
    std::string want_event, want_data;
  };
  // A known id replays what came after it, whether sent as a header or in the query. An id with a
  // foreign epoch, a future number or no valid form gets a reset instead, which tells the client
  // that replay is not possible.
  const Case cases[] = {
      {first.id, false, "issue", Change("update", 2)},
      {first.id, true, "issue", Change("update", 2)},
      {"1-1", false, "reset", "{}"},                       // another instance's (or start's) id
      {epoch + "-999999999", false, "reset", "{}"},        // not published yet
      {"garbage", false, "reset", "{}"},
  };
  for (const Case& c : cases) {
    SseClient s(A().port(), c.via_query ? "/api/events?lastEventId=" + c.header : "/api/events",
                c.via_query ? "" : "Last-Event-ID: " + c.header + "\r\n");
    EXPECT_TRUE(s.WaitFor(Is(c.want_event, c.want_data), 2s)) << c.header;
  }
}

TEST(Live, ARestartedInstanceResetsAClientWithItsOldId) {
  Seed();
  SseEvent seen;
  {
    SseClient s(B().port());
    ASSERT_EQ(s.status(), 200);
    ASSERT_EQ(db().Psql("update issues set name = 'z' where id = 1"), 0);
    ASSERT_TRUE(s.WaitFor(Is("issue", Change("update", 1)), 1s, &seen));
    B().Restart();
    EXPECT_TRUE(s.WaitClosed(5s));
  }
  // The id was issued by the killed process. The new one on the same port must answer it with a
  // reset, then go on to deliver live changes on that same stream.
  SseClient again(B().port(), "/api/events", "Last-Event-ID: " + seen.id + "\r\n");
  EXPECT_TRUE(again.WaitFor(Is("reset", "{}"), 2s));
  ASSERT_EQ(db().Psql("update issues set name = 'w' where id = 1"), 0);
  EXPECT_TRUE(again.WaitFor(Is("issue", Change("update", 1)), 1s));
}

TEST(Live, AfterTheDatabaseRestartsStreamsResetAndGoOn) {
  Seed();
  SseClient on_a(A().port()), on_b(B().port());
  ASSERT_EQ(on_a.status(), 200);
  ASSERT_EQ(on_b.status(), 200);
  EXPECT_EQ(A().Call("GET", "/healthz").body, "ok");
  db().Stop();
  // The server has to outlive its database: it still answers, with 503 in place of 200.
  const auto down = A().Call("GET", "/healthz");
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.body, "database unavailable");
  db().Start();
  // These are the streams opened before the outage. They must stay connected through it and be
  // told to reset, since changes may have been missed meanwhile.
  EXPECT_TRUE(on_a.WaitFor(Is("reset", "{}"), 15s));
  EXPECT_TRUE(on_b.WaitFor(Is("reset", "{}"), 15s));
  // Waits up to 200 rounds of 50 ms for requests to work again, because a reset on the streams
  // does not by itself show that the PUT below will succeed.
  for (int i = 0; i < 200 && A().Call("GET", "/healthz").status != 200; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(A().Call("PUT", "/api/issues/2", R"({"name":"after"})").status, 200);
  EXPECT_TRUE(on_a.WaitFor(Is("issue", Change("update", 2)), 1s));
  EXPECT_TRUE(on_b.WaitFor(Is("issue", Change("update", 2)), 1s));
}

TEST(Live, AClientThatDoesNotReadIsDroppedWithoutHurtingTheOthers) {
  Seed();
  SseClient reader(A().port());
  ASSERT_EQ(reader.status(), 200);
  support::Silent silent(A().port());
  // Gives the silent client's stream time to be set up before the flood begins.
  std::this_thread::sleep_for(200ms);
  // Some 9 MB of events: past every socket buffer and the 1 MiB of pending output.
  ASSERT_EQ(db().Psql("update issues set name = name where id = 1;"
                      "insert into projects (name, key) select 'p', 'P' from generate_series(1, 150000)"),
            0);
  // Seed left project 1, so 150000 more rows end at id 150001. Seeing that last event shows the
  // reading client was kept through the whole flood.
  EXPECT_TRUE(reader.WaitFor(Is("project", Change("insert", 150001)), 30s));
  EXPECT_TRUE(silent.Closed(10s));
  ASSERT_EQ(db().Psql("update issues set name = 'still' where id = 1"), 0);
  // After the silent client is dropped, the other stream must still carry new changes.
  EXPECT_TRUE(reader.WaitFor(Is("issue", Change("update", 1)), 2s));
}

TEST(Live, SigtermLetsTheRequestUnderWayFinishAndExitsZero) {
  Seed();
  // An instance of its own, because this test ends the process for good while A and B are shared.
  Instance c;
  SseClient stream(c.port());
  ASSERT_EQ(stream.status(), 200);
  // A lock held for a second keeps the request waiting.
  std::thread lock([] { db().Psql("begin; lock table projects in access exclusive mode; select pg_sleep(1); commit"); });
  const std::string granted =
      "select count(*) from pg_locks where relation = 'projects'::regclass and mode = 'AccessExclusiveLock' and granted";
  // Sending the request before the lock is granted would let it finish at once and leave nothing
  // under way at the signal. This waits for pg_locks to show the grant, for up to 500 rounds of 10
  // ms.
  for (int i = 0; i < 500 && db().PsqlOut(granted) != "1\n"; ++i) std::this_thread::sleep_for(10ms);
  support::HttpReply reply;
  std::thread request([&] { reply = c.Call("GET", "/api/projects"); });
  // Time for the request to reach the server and block on the lock before the signal is sent.
  std::this_thread::sleep_for(200ms);
  c.server().Kill(SIGTERM);
  // The reply is written by the other thread, so it may not be read before this join.
  request.join();
  lock.join();
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(stream.WaitClosed(5s));
  EXPECT_EQ(c.server().Wait(15s), 0);
  EXPECT_NE(c.server().Stdout().find("\"level\":\"INFO\",\"msg\":\"stop server\""), std::string::npos)
      << c.server().Stdout();
}

}  // namespace
}  // namespace tests::live
