// How the pool shares, limits, loses and regains connections, against a
// throwaway PostgreSQL.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "internal/database/pool.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/loops.hpp"
#include "tests/support/pg.hpp"

namespace internal::database {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tests::support::TempCluster;
using tests::support::TestLoops;

// PoolTest runs the pool on one loop, as the server runs a loop: one
// io_context on one thread.
class PoolTest : public ::testing::Test {
 protected:
  explicit PoolTest(unsigned loops = 1) : loops_(loops) {}
  static void SetUpTestSuite() { cluster_ = new TempCluster(false); }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }

  // Pool connects as application_name=<name>, so the test can find its
  // sessions on the server.
  std::shared_ptr<Client> Pool(const std::string& name, PoolOptions options = {}) {
    auto made = NewPool(loops_.at(), cluster_->ConnString() + " application_name=" + name, options);
    EXPECT_TRUE(made.has_value()) << made.error().message;
    return made ? *made : nullptr;
  }

  static int Sessions(const std::string& name) {
    return std::atoi(
        cluster_->PsqlOut(fmt::format("SELECT count(*) FROM pg_stat_activity WHERE application_name = '{}'", name))
            .c_str());
  }

  // WaitFor polls until the condition holds or the limit passes.
  template <class F>
  static bool WaitFor(F condition, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return condition();
  }

  static TempCluster* cluster_;
  TestLoops loops_;
};

TempCluster* PoolTest::cluster_ = nullptr;

// LoopsTest runs the pool on three loops, as the server does, and its
// operations from all three.
class LoopsTest : public PoolTest {
 protected:
  LoopsTest() : PoolTest(3) {}
};

// Statement runs one statement and gives "ok" or the failure.
asio::awaitable<std::string> Statement(std::shared_ptr<Client> c, std::string sql) {
  auto tag = co_await c->Exec(Background(), sql, {});
  co_return tag ? std::string("ok") : tag.error().message;
}

asio::awaitable<std::uint32_t> BackendPid(std::shared_ptr<Client> c) {
  Row row = co_await c->QueryRow(Background(), "SELECT pg_backend_pid()", {});
  std::uint32_t pid = 0;
  auto scanned = row.Scan({&pid});
  co_return scanned ? pid : 0;
}

TEST_F(PoolTest, AStatementCutOffByTheServerFailsAndTheNextOneReconnects) {
  auto pool = Pool("terminated", {.max_conns = 1});
  auto sleeping = loops_.Spawn(Statement(pool, "SELECT pg_sleep(30)"));
  ASSERT_TRUE(WaitFor([] {
    return cluster_->PsqlOut("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'terminated' AND "
                             "state = 'active'") == "1\n";
  }));
  ASSERT_EQ(cluster_->Psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
                           "'terminated'"),
            0);
  ASSERT_EQ(sleeping.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(sleeping.get(), "FATAL: terminating connection due to administrator command (SQLSTATE 57P01)");
  EXPECT_EQ(loops_.Await(Statement(pool, "SELECT 1")), "ok");

  // An idle connection that the server ends is dropped before it is used.
  const std::uint32_t before = loops_.Await(BackendPid(pool));
  ASSERT_EQ(cluster_->Psql(fmt::format("SELECT pg_terminate_backend({})", before)), 0);
  ASSERT_TRUE(WaitFor([] { return Sessions("terminated") == 0; }));
  std::this_thread::sleep_for(100ms);
  const std::uint32_t after = loops_.Await(BackendPid(pool));
  EXPECT_NE(after, 0u);
  EXPECT_NE(after, before);
}

// Each row of rounds runs that many statements at once while the server is
// down; all fail (after the first, with the refused connection's text),
// and the first statement once it is back succeeds.
TEST_F(PoolTest, FailsWhileTheServerIsDownAndRecoversWhenItIsBack) {
  auto pool = Pool("restarted");
  ASSERT_EQ(loops_.Await(Statement(pool, "SELECT 1")), "ok");
  cluster_->Stop();
  const std::string refused = fmt::format("port {} failed: Connection refused", cluster_->port());
  const std::vector<int> rounds = {1, 1, 1, 10, 1, 25};
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    std::vector<std::future<std::string>> running;
    for (int k = 0; k < rounds[i]; ++k) running.push_back(loops_.Spawn(Statement(pool, "SELECT 1")));
    for (auto& r : running) {
      const std::string got = r.get();
      EXPECT_NE(got, "ok") << "round " << i;
      if (i > 0) {
        EXPECT_NE(got.find(refused), std::string::npos) << "round " << i << ": " << got;
      }
    }
  }
  cluster_->Start();
  EXPECT_EQ(loops_.Await(Statement(pool, "SELECT 1")), "ok");
}

// Hanging is a listener that accepts connections and never answers, and
// counts them.
class Hanging {
 public:
  Hanging() : listening_(tests::support::Listen(128, SOCK_NONBLOCK)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const int c = accept(listening_.fd, nullptr, nullptr);
        if (c < 0) {
          std::this_thread::sleep_for(5ms);
          continue;
        }
        std::lock_guard lock(mu_);
        accepted_.push_back(c);
      }
    });
  }
  ~Hanging() {
    stop_ = true;
    thread_.join();
    for (const int c : accepted_) close(c);
    close(listening_.fd);
  }
  int port() const { return listening_.port; }
  std::size_t accepted() {
    std::lock_guard lock(mu_);
    return accepted_.size();
  }

 private:
  tests::support::Listening listening_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<int> accepted_;
  std::thread thread_;
};

// While the server cannot be reached, many statements at once make one
// connection attempt, and the others fail at once with the last failure.
TEST_F(PoolTest, KeepsOneConnectionAttemptInFlightWhileTheServerCannotBeReached) {
  Hanging server;
  auto made = NewPool(loops_.at(), fmt::format("host=127.0.0.1 port={} user=u connect_timeout=1", server.port()),
                      {.max_conns = 8});
  ASSERT_TRUE(made.has_value());
  const std::string timeout = "timeout expired after 1s";
  struct Round {
    int statements;
    std::size_t attempts;  // in all, afterwards
  };
  const std::vector<Round> rounds = {{1, 1}, {20, 2}, {1, 3}, {50, 4}};
  for (const Round& round : rounds) {
    std::vector<std::future<std::string>> running;
    for (int k = 0; k < round.statements; ++k) running.push_back(loops_.Spawn(Statement(*made, "SELECT 1")));
    for (auto& r : running) EXPECT_EQ(r.get(), timeout);
    EXPECT_TRUE(WaitFor([&] { return server.accepted() >= round.attempts; }));
    EXPECT_EQ(server.accepted(), round.attempts) << round.statements << " at once";
  }
}

// Timed runs one statement and gives "ok", or the failure, marked when it
// is a timeout.
asio::awaitable<std::string> Timed(std::shared_ptr<Client> c, std::string sql) {
  auto tag = co_await c->Exec(Background(), sql, {});
  if (tag) co_return std::string("ok");
  co_return (tag.error().timed_out ? "timed out: " : "") + tag.error().message;
}

// With a statement timeout of 300 ms: what finishes in time is answered, a
// statement the server cancels or one that never gets a connection fails
// marked timed out, and neither is stored.
TEST_F(PoolTest, StatementsThatOutlastTheTimeoutFailAsTimedOut) {
  ASSERT_EQ(cluster_->Psql("DROP TABLE IF EXISTS waited; CREATE TABLE waited (n int)"), 0);
  const std::string cancelled = "timed out: ERROR: canceling statement due to statement timeout (SQLSTATE 57014)";
  struct Case {
    std::string name;
    std::string session;  // run on the pool's one connection first
    std::string busy;     // then keeps that connection busy
    std::string lock;     // run by psql alongside, holding a lock
    std::string sql;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"in time", "", "", "", "SELECT pg_sleep(0.05)", "ok"},
      {"cut by the server", "", "", "", "SELECT pg_sleep(5)", cancelled},
      {"waiting on a lock", "", "", "BEGIN; LOCK TABLE waited; SELECT pg_sleep(1.5); COMMIT",
       "INSERT INTO waited VALUES (1)", cancelled},
      {"queued for a connection", "SELECT set_config('statement_timeout', '0', false)", "SELECT pg_sleep(1)", "",
       "INSERT INTO waited VALUES (1)", "timed out: no connection free within 300ms"},
      {"stored in time", "", "", "", "INSERT INTO waited VALUES (2)", "ok"},
  };
  for (const Case& c : cases) {
    auto pool = Pool("timeouts", {.max_conns = 1, .pipeline_depth = 1, .statement_timeout = 300ms});
    if (!c.session.empty()) {
      ASSERT_EQ(loops_.Await(Statement(pool, c.session)), "ok") << c.name;
    }
    std::future<std::string> busy;
    if (!c.busy.empty()) {
      busy = loops_.Spawn(Statement(pool, c.busy));
      ASSERT_TRUE(WaitFor([] {
        return cluster_->PsqlOut("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'timeouts' AND "
                                 "state = 'active'") == "1\n";
      }));
    }
    std::thread locker;
    if (!c.lock.empty()) {
      locker = std::thread([&] { cluster_->Psql(c.lock); });
      ASSERT_TRUE(WaitFor([] {
        return cluster_->PsqlOut("SELECT count(*) FROM pg_locks WHERE relation = 'waited'::regclass AND granted") ==
               "1\n";
      }));
    }
    EXPECT_EQ(loops_.Await(Timed(pool, c.sql)), c.want) << c.name;
    if (busy.valid()) {
      EXPECT_EQ(busy.get(), "ok") << c.name;
    }
    if (locker.joinable()) locker.join();
  }
  EXPECT_EQ(cluster_->PsqlOut("SELECT string_agg(n::text, ',') FROM waited"), "2\n");
}

// Logged remembers in which order operations finished.
struct Logged {
  std::mutex mu;
  std::vector<std::string> order;
};

asio::awaitable<std::string> RunLogged(std::shared_ptr<Client> c, std::string name, std::string sql,
                                       std::shared_ptr<Logged> log) {
  const std::string got = co_await Statement(c, sql);
  std::lock_guard lock(log->mu);
  log->order.push_back(name);
  co_return got;
}

TEST_F(PoolTest, OperationsWaitForABusyPoolFirstComeFirstServed) {
  auto pool = Pool("busy", {.max_conns = 2, .pipeline_depth = 1});
  auto log = std::make_shared<Logged>();
  struct Step {
    std::string name, sql;
  };
  // A and B hold both connections; C, D and E queue up in that order and are
  // served in that order: C on A's connection at 0.3 s, D after C on the same
  // one at 0.5 s, E on B's at 0.6 s.
  const std::vector<Step> steps = {
      {"A", "SELECT pg_sleep(0.3)"}, {"B", "SELECT pg_sleep(0.6)"}, {"C", "SELECT pg_sleep(0.2)"},
      {"D", "SELECT pg_sleep(0.2)"}, {"E", "SELECT pg_sleep(0.2)"},
  };
  std::vector<std::future<std::string>> running;
  for (const Step& s : steps) {
    running.push_back(loops_.Spawn(RunLogged(pool, s.name, s.sql, log)));
    std::this_thread::sleep_for(40ms);
  }
  for (auto& r : running) EXPECT_EQ(r.get(), "ok");
  std::vector<std::string> waited;
  for (const std::string& name : log->order)
    if (name >= "C") waited.push_back(name);
  EXPECT_EQ(log->order.front(), "A");
  EXPECT_EQ(waited, (std::vector<std::string>{"C", "D", "E"}));
}

asio::awaitable<std::string> InsertOrFail(std::shared_ptr<Client> c, int i) {
  // Every third statement fails; its neighbours in the pipeline must not care.
  Args args{std::int64_t{i}};
  auto tag = co_await c->Exec(Background(), "INSERT INTO piped (n) VALUES (10 / ($1::int4 % 3))", std::move(args));
  co_return tag ? tag->text : tag.error().message;
}

TEST_F(PoolTest, StatementsInOnePipelineCommitOrFailEachOnItsOwn) {
  ASSERT_EQ(cluster_->Psql("DROP TABLE IF EXISTS piped; CREATE TABLE piped (n int)"), 0);
  auto pool = Pool("piped", {.max_conns = 1, .pipeline_depth = 8});
  std::vector<std::future<std::string>> running;
  for (int i = 0; i < 90; ++i) running.push_back(loops_.Spawn(InsertOrFail(pool, i)));
  for (int i = 0; i < 90; ++i)
    EXPECT_EQ(running[i].get(), i % 3 == 0 ? "ERROR: division by zero (SQLSTATE 22012)" : "INSERT 0 1") << i;
  EXPECT_EQ(cluster_->PsqlOut("SELECT count(*) FROM piped"), "60\n");
  EXPECT_EQ(Sessions("piped"), 1);
}

TEST_F(LoopsTest, OpensNoMoreThanItsLimit) {
  auto pool = Pool("limited", {.max_conns = 3});
  std::vector<std::future<std::uint32_t>> running;
  for (int i = 0; i < 12; ++i) running.push_back(loops_.Spawn(BackendPid(pool), i));
  // Meanwhile, the server never sees more than three sessions.
  int most = 0;
  for (int i = 0; i < 10; ++i) most = std::max(most, Sessions("limited"));
  std::set<std::uint32_t> pids;
  for (auto& r : running) pids.insert(r.get());
  EXPECT_EQ(pids.count(0), 0u);
  EXPECT_LE(pids.size(), 3u);
  EXPECT_LE(most, 3);
}

asio::awaitable<std::string> Mixed(std::shared_ptr<Client> c, int i) {
  switch (i % 6) {
    case 0: {
      Args args{std::int64_t{i}};
      Row row = co_await c->QueryRow(Background(), "SELECT $1::int4 + 1", std::move(args));
      std::uint32_t v = 0;
      auto scanned = row.Scan({&v});
      if (!scanned) co_return scanned.error().message;
      co_return v == static_cast<std::uint32_t>(i + 1) ? std::string("ok") : fmt::format("{} + 1 = {}", i, v);
    }
    case 1: {
      const std::string name = fmt::format("n{}", i);
      Args args{name};
      auto tag = co_await c->Exec(Background(), "INSERT INTO things (name) VALUES ($1)", std::move(args));
      if (!tag) co_return tag.error().message;
      co_return tag->RowsAffected() == 1 ? std::string("ok") : tag->text;
    }
    default: {
      auto rows = co_await c->Query(Background(), "SELECT g FROM generate_series(1, 50) g", {});
      if (!rows) co_return rows.error().message;
      std::uint32_t sum = 0, g = 0;
      while (rows->Next()) {
        auto scanned = rows->Scan({&g});
        if (!scanned) co_return scanned.error().message;
        sum += g;
      }
      if (auto err = rows->Err()) co_return err->message;
      co_return sum == 1275 ? std::string("ok") : fmt::format("sum {}", sum);
    }
  }
}

TEST_F(LoopsTest, EachLoopKeepsToAConnectionOfItsOwn) {
  auto pool = Pool("own", {.max_conns = 3});
  std::set<std::uint32_t> all;
  for (unsigned i = 0; i < 3; ++i) {
    std::set<std::uint32_t> mine;
    for (int k = 0; k < 5; ++k) mine.insert(loops_.Spawn(BackendPid(pool), i).get());
    EXPECT_EQ(mine.size(), 1u) << "loop " << i;
    all.insert(mine.begin(), mine.end());
  }
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(all.count(0), 0u);
}

// Statements and row reads all at once, from every loop, within the limit;
// with fewer connections than loops, a loop without one borrows another's.
// Letting go of the pool closes its connections.
TEST_F(LoopsTest, ServesManyOperationsFromSeveralThreads) {
  struct Case {
    std::string name;
    int max_conns;
    int operations;
  };
  const std::vector<Case> cases = {{"many", 4, 600}, {"shared", 2, 300}};
  for (const Case& c : cases) {
    ASSERT_EQ(cluster_->Psql("DROP TABLE IF EXISTS things; CREATE TABLE things (id serial, name text)"), 0);
    auto pool = Pool(c.name, {.max_conns = c.max_conns});
    std::vector<std::future<std::string>> running;
    for (int i = 0; i < c.operations; ++i) running.push_back(loops_.Spawn(Mixed(pool, i), i));
    int most = 0;
    for (int i = 0; i < 10; ++i) most = std::max(most, Sessions(c.name));
    for (auto& r : running) EXPECT_EQ(r.get(), "ok") << c.name;
    EXPECT_LE(most, c.max_conns) << c.name;
    EXPECT_EQ(cluster_->PsqlOut("SELECT count(DISTINCT name) FROM things"), fmt::format("{}\n", c.operations / 6))
        << c.name;
    pool.reset();
    EXPECT_TRUE(WaitFor([&] { return Sessions(c.name) == 0; })) << c.name;
  }
}

// The same on three loops: one attempt in flight per loop.
TEST_F(LoopsTest, KeepsOneConnectionAttemptInFlightPerLoop) {
  Hanging server;
  auto made = NewPool(loops_.at(), fmt::format("host=127.0.0.1 port={} user=u connect_timeout=1", server.port()),
                      {.max_conns = 9});
  ASSERT_TRUE(made.has_value());
  const std::vector<int> rounds = {3, 30};
  std::size_t attempts = 0;
  for (const int statements : rounds) {
    std::vector<std::future<std::string>> running;
    for (int k = 0; k < statements; ++k) running.push_back(loops_.Spawn(Statement(*made, "SELECT 1"), k));
    for (auto& r : running) EXPECT_EQ(r.get(), "timeout expired after 1s");
    attempts += 3;
    EXPECT_TRUE(WaitFor([&] { return server.accepted() >= attempts; }));
    EXPECT_EQ(server.accepted(), attempts) << statements << " at once";
  }
}

TEST_F(LoopsTest, LetsGoOfThePoolWhileOperationsAreInFlight) {
  auto pool = Pool("dropped", {.max_conns = 2});
  std::weak_ptr<Client> weak = pool;
  std::vector<std::future<std::string>> running;
  for (int i = 0; i < 6; ++i) running.push_back(loops_.Spawn(Statement(pool, "SELECT pg_sleep(0.1)"), i));
  pool.reset();
  for (auto& r : running) EXPECT_EQ(r.get(), "ok");
  EXPECT_TRUE(WaitFor([&] { return weak.expired(); }));
  EXPECT_TRUE(WaitFor([] { return Sessions("dropped") == 0; }));
}

TEST_F(PoolTest, ClosesConnectionsThatSitIdleOrGrowOld) {
  auto idle = Pool("idle", {.max_conn_idle = 1s, .health_check_period = 1s});
  ASSERT_EQ(loops_.Await(Statement(idle, "SELECT 1")), "ok");
  EXPECT_EQ(Sessions("idle"), 1);
  EXPECT_TRUE(WaitFor([] { return Sessions("idle") == 0; }, 4s));

  auto old = Pool("old", {.max_conn_lifetime = 1s});
  const std::uint32_t first = loops_.Await(BackendPid(old));
  std::this_thread::sleep_for(1100ms);
  (void)loops_.Await(BackendPid(old));  // the old connection's last use
  const std::uint32_t later = loops_.Await(BackendPid(old));
  EXPECT_NE(first, 0u);
  EXPECT_NE(later, 0u);
  EXPECT_NE(first, later);
}

TEST_F(PoolTest, LooksHostNamesUpAndTriesEachAddress) {
  // localhost may come first as ::1, where nothing listens.
  auto made = NewPool(loops_.at(), fmt::format("host=localhost port={} user=postgres dbname=board", cluster_->port()));
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(loops_.Await(Statement(*made, "SELECT 1")), "ok");
}

TEST_F(PoolTest, GivesUpConnectingAfterTheConnectTimeout) {
  // A listener that never answers: the connection opens, the login hangs.
  const tests::support::Listening silent = tests::support::Listen();
  ASSERT_GE(silent.fd, 0);
  auto made = NewPool(loops_.at(), fmt::format("host=127.0.0.1 port={} user=u connect_timeout=1", silent.port));
  ASSERT_TRUE(made.has_value());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(loops_.Await(Statement(*made, "SELECT 1")), "timeout expired after 1s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  close(silent.fd);
}

}  // namespace
}  // namespace internal::database
