#include "internal/database/pool.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "internal/database/conn.hpp"
#include "internal/database/statement.hpp"
#include "internal/database/connstring.hpp"
#include "internal/database/values.hpp"
#include "internal/loop/loop.hpp"

namespace internal::database {

namespace asio = boost::asio;
using error::Fail;
using Clock = std::chrono::steady_clock;

namespace {

// A busy connection that has not answered for this long is left out when
// choosing where a statement goes, while there is another choice. On a busy
// machine a loop thread is itself kept off a processor for a few
// milliseconds now and then, and finds its connections' answers waiting
// when it runs again; a shorter bound took those for stalls and opened
// connections that were not needed (which then split the pipelining).
constexpr auto kStall = std::chrono::milliseconds(10);

using ConnPtr = std::shared_ptr<PgConn>;

class Pool final : public Client, public ConnOwner, public std::enable_shared_from_this<Pool> {
 public:
  Pool(asio::io_context& ioc, std::shared_ptr<const ConnSetup> setup, PoolOptions options)
      : ioc_(ioc),
        setup_(std::move(setup)),
        types_(std::make_shared<TypeCache>()),
        options_(options),
        max_(options.max_conns > 0 ? options.max_conns
                                   : std::max(4, static_cast<int>(std::thread::hardware_concurrency()))),
        health_(ioc) {}

  ~Pool() override {
    for (const ConnPtr& c : conns_) c->Close();
  }

  void StartHealthCheck() {
    health_.expires_after(options_.health_check_period);
    health_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      if (ec) return;
      if (auto pool = weak.lock()) {
        pool->CheckHealth();
        pool->StartHealthCheck();
      }
    });
  }

  asio::awaitable<Result<CommandTag>> Exec(Context, std::string_view sql, Args args) override {
    auto self = shared_from_this();
    auto conn = co_await Checkout();
    if (!conn) co_return std::unexpected(conn.error());
    co_return co_await ExecOn(*conn, MakeRequest(Request::Mode::kExec, sql, std::move(args), Counted()));
  }

  asio::awaitable<Result<Rows>> Query(Context, std::string_view sql, Args args) override {
    auto self = shared_from_this();
    auto conn = co_await Checkout();
    if (!conn) co_return std::unexpected(conn.error());
    co_return co_await QueryOn(*conn, MakeRequest(Request::Mode::kRows, sql, std::move(args), Counted()));
  }

  asio::awaitable<Row> QueryRow(Context, std::string_view sql, Args args) override {
    auto self = shared_from_this();
    auto conn = co_await Checkout();
    if (!conn) co_return Row(conn.error());
    co_return co_await QueryRowOn(*conn, MakeRequest(Request::Mode::kRows, sql, std::move(args), Counted()));
  }

  void ConnBroken(PgConn& conn) override {
    std::vector<std::shared_ptr<Waiter>> wake;
    {
      std::lock_guard lock(mu_);
      Remove(conn);
      Serve(wake);
    }
    for (const auto& w : wake) w->signal.Set();
  }

 private:
  // Waiter is an operation queued for a connection: it is handed one, or
  // the right to open one on its own loop.
  struct Waiter {
    explicit Waiter(asio::io_context& h) : home(&h) {}
    asio::io_context* home;
    Signal signal;
    ConnPtr conn;
    bool open = false;
    std::optional<Error> failed;  // given neither in time, or refused while home is down
  };

  DoneHook Counted() {
    return [weak = weak_from_this()](PgConn& conn) {
      if (auto pool = weak.lock()) pool->StatementDone(conn);
    };
  }

  // Home is the io_context of the calling thread when it runs one of the
  // process's loops, else the pool's own. Connections opened for an
  // operation live on its home, so that the operation, its socket and its
  // database connection are served by one thread.
  asio::io_context& Home() const {
    asio::io_context* here = loop::Here();
    return here ? *here : ioc_;
  }

  // Share is how many connections one loop opens before it pipelines into
  // those it has (or borrows, see Choose): its even part of the pool,
  // rounded down, and at least one. The rest of the pool is the reserve for
  // loops whose connections stall. All of them outside a loop.
  int Share() const {
    const int n = static_cast<int>(loop::Siblings());
    return n > 0 ? std::max(1, max_ / n) : max_;
  }

  struct Choice {
    ConnPtr conn;       // take this one
    bool open = false;  // else open one at home (counted already)
    bool grow = false;  // and open one more in the background
    std::optional<Error> fail;  // else fail at once with this
  };

  // Down is the last connection failure at home while no connection has
  // opened there since; null when home is not down.
  const Error* Down(const asio::io_context& home) const {
    auto it = down_.find(&home);
    return it == down_.end() ? nullptr : &it->second;
  }
  // Refused tells whether an operation that would open a connection at
  // home fails at once instead: while home is down it keeps one attempt
  // in flight, and the others fail with the last failure, so that an
  // outage costs one attempt at a time rather than one per operation.
  const Error* Refused(const asio::io_context& home) const {
    return Opening(home) > 0 ? Down(home) : nullptr;
  }

  // Choose decides where an operation from home goes: an idle connection
  // at home (or a busy one that takes it into its pipeline, see
  // PoolOptions::pipeline_join); a new one at home while home has less than
  // its share; a busy one at home that keeps answering; an idle one
  // elsewhere; a new one while the pool has room and none is being opened
  // at home; the least busy anywhere. Nothing: wait. Outside the loops
  // every connection is at home.
  Choice Choose(Clock::time_point now, asio::io_context& home) {
    const ConnPtr local = Pick(now, &home);
    const bool room = total_ < max_;
    const bool local_room = room && Opened(home) < Share();
    Choice choice;
    if (local) {
      const int inflight = local->slot.inflight;
      if (inflight == 0 || (inflight < Join() && Progressing(*local, now))) {
        // A busy connection that keeps answering takes more statements
        // into its pipeline (fewer, fuller round trips); the pool opens
        // another in the background before that one is full.
        choice.grow = inflight > 0 && inflight + 1 >= Join() && local_room && !growing_;
        choice.conn = local;
      } else if (!local_room && Progressing(*local, now)) {
        choice.conn = local;
      }
    }
    bool open_more = false;
    if (!choice.conn && !local_room) {
      // Beyond its share home opens one more only when its own connections
      // stall, and none of its own is on the way already.
      open_more = room && Opening(home) == 0;
      const ConnPtr any = Pick(now, nullptr);
      if (any && (any->slot.inflight == 0 || !open_more)) choice.conn = any;
    }
    if (!choice.conn) choice.open = local_room || open_more;
    if (choice.open) {
      if (const Error* down = Refused(home)) {
        choice.open = false;
        choice.fail = *down;
        return choice;
      }
    }
    if (choice.grow && Down(home)) choice.grow = false;
    if (choice.conn) Take(*choice.conn, now);
    if (choice.open || choice.grow) StartOpening(home);
    if (choice.grow) growing_ = true;
    return choice;
  }

  asio::awaitable<Result<ConnPtr>> Checkout() {
    asio::io_context& home = Home();
    std::shared_ptr<Waiter> waiter;
    Choice choice;
    {
      std::lock_guard lock(mu_);
      if (waiters_.empty()) {
        choice = Choose(Clock::now(), home);
      } else if (const Error* down = Refused(home)) {
        choice.fail = *down;
      }
      if (!choice.conn && !choice.open && !choice.fail) {
        waiter = std::make_shared<Waiter>(home);
        waiters_.push_back(waiter);
      }
    }
    if (choice.fail) co_return std::unexpected(*choice.fail);
    if (choice.grow) asio::co_spawn(home, Grow(shared_from_this(), home), asio::detached);
    if (choice.conn) co_return choice.conn;
    if (waiter) {
      co_await Wait(waiter);
      if (waiter->failed) co_return std::unexpected(*waiter->failed);
      if (waiter->conn) co_return waiter->conn;
    }
    co_return co_await Open(shared_from_this(), home, true);
  }

  // Wait waits until the waiter is served; with a statement timeout, a
  // waiter still queued when it passes leaves the queue and fails timed out
  // (its statement never ran).
  asio::awaitable<void> Wait(std::shared_ptr<Waiter> waiter) {
    const auto limit = options_.statement_timeout;
    if (limit.count() <= 0) {
      co_await waiter->signal.Wait();
      co_return;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    timer.async_wait([weak = weak_from_this(), waiter, limit](boost::system::error_code ec) {
      if (ec) return;
      auto pool = weak.lock();
      if (!pool) return;
      {
        std::lock_guard lock(pool->mu_);
        auto it = std::find(pool->waiters_.begin(), pool->waiters_.end(), waiter);
        if (it == pool->waiters_.end()) return;
        pool->waiters_.erase(it);
        waiter->failed = Error{fmt::format("no connection free within {}ms", limit.count()), true};
      }
      waiter->signal.Set();
    });
    co_await waiter->signal.Wait();
    timer.cancel();
  }

  // Opened is how many connections home has, open and opening.
  int Opened(const asio::io_context& home) const {
    auto it = per_loop_.find(&home);
    return it == per_loop_.end() ? 0 : it->second;
  }
  void Count(const asio::io_context& home, int delta) {
    total_ += delta;
    if ((per_loop_[&home] += delta) == 0) per_loop_.erase(&home);
  }
  // Opening is how many of home's are still connecting.
  int Opening(const asio::io_context& home) const {
    auto it = opening_.find(&home);
    return it == opening_.end() ? 0 : it->second;
  }
  void StartOpening(const asio::io_context& home) {
    Count(home, +1);
    ++opening_[&home];
  }
  // EndOpening ends an opening at home; a failed one no longer counts.
  void EndOpening(const asio::io_context& home, bool connected) {
    if (--opening_[&home] == 0) opening_.erase(&home);
    if (!connected) Count(home, -1);
  }

  // Join is how many statements a busy connection takes before the pool
  // prefers to open another one.
  int Join() const { return std::max(1, std::min(options_.pipeline_join, options_.pipeline_depth)); }

  // Progressing tells whether a busy connection has answered lately, so that
  // a statement queued behind its pipeline will not wait long.
  static bool Progressing(const PgConn& c, Clock::time_point now) {
    return now - c.slot.last_progress < kStall;
  }

  // Open connects a new connection at home, whose opening is counted
  // already; self keeps the pool alive meanwhile. For an operation (take)
  // the connection comes back taken by it; opened in the background it is
  // added idle, and the pool may grow again.
  asio::awaitable<Result<ConnPtr>> Open([[maybe_unused]] std::shared_ptr<Pool> self, asio::io_context& home,
                                        bool take) {
    auto conn = std::make_shared<PgConn>(home, setup_, types_, weak_from_this());
    auto connected = co_await asio::co_spawn(conn->context(), conn->Connect(), asio::use_awaitable);
    std::vector<std::shared_ptr<Waiter>> wake;
    {
      std::lock_guard lock(mu_);
      if (!take) growing_ = false;
      if (connected && conn->broken()) connected = Fail("connection closed");
      EndOpening(home, connected.has_value());
      if (!connected) down_.insert_or_assign(&home, connected.error());
      if (connected) {
        down_.erase(&home);
        conn->slot.ready = true;
        conn->slot.created = conn->slot.last_used = Clock::now();
        conns_.push_back(conn);
        if (take) Take(*conn, Clock::now());
      }
      Serve(wake);
    }
    for (const auto& w : wake) w->signal.Set();
    if (!connected) co_return std::unexpected(connected.error());
    co_return conn;
  }

  // Grow opens one more connection in the background.
  static asio::awaitable<void> Grow(std::shared_ptr<Pool> self, asio::io_context& home) {
    co_await self->Open(self, home, false);
  }

  bool Accepting(const PgConn& c) const {
    return c.slot.ready && !c.broken() && c.slot.inflight < std::max(1, options_.pipeline_depth);
  }

  // Pick chooses the connection that takes the next statement, among those
  // on home (any when null): an idle one, else the least busy of those that
  // keep answering, else the least busy.
  ConnPtr Pick(Clock::time_point now, const asio::io_context* home) {
    ConnPtr best;
    bool best_progressing = false;
    for (const ConnPtr& c : conns_) {
      if (!Accepting(*c)) continue;
      if (home && &c->context() != home) continue;
      const bool progressing = c->slot.inflight == 0 || Progressing(*c, now);
      if (!best || (progressing && !best_progressing) ||
          (progressing == best_progressing && c->slot.inflight < best->slot.inflight)) {
        best = c;
        best_progressing = progressing;
      }
    }
    return best;
  }

  void Take(PgConn& c, Clock::time_point now) {
    c.slot.last_used = now;
    if (c.slot.inflight++ == 0) c.slot.last_progress = now;
  }

  // Serve hands free connections (or the right to open one) to the queued
  // operations in order.
  void Serve(std::vector<std::shared_ptr<Waiter>>& wake) {
    while (!waiters_.empty()) {
      const std::shared_ptr<Waiter>& w = waiters_.front();
      if (ConnPtr c = Pick(Clock::now(), nullptr)) {
        Take(*c, Clock::now());
        w->conn = std::move(c);
      } else if (const Error* down = Refused(*w->home)) {
        w->failed = *down;
      } else if (total_ < max_) {
        StartOpening(*w->home);
        w->open = true;
      } else {
        return;
      }
      wake.push_back(w);
      waiters_.pop_front();
    }
  }

  void Remove(PgConn& conn) {
    auto it = std::find_if(conns_.begin(), conns_.end(), [&](const ConnPtr& c) { return c.get() == &conn; });
    if (it == conns_.end()) return;
    conns_.erase(it);
    conn.slot.ready = false;
    Count(conn.context(), -1);
  }

  bool Expired(const PgConn& c, Clock::time_point now) const {
    return now - c.slot.created >= options_.max_conn_lifetime;
  }

  void StatementDone(PgConn& conn) {
    std::vector<std::shared_ptr<Waiter>> wake;
    bool close = false;
    {
      std::lock_guard lock(mu_);
      --conn.slot.inflight;
      conn.slot.last_used = conn.slot.last_progress = Clock::now();
      if (conn.slot.ready && conn.slot.inflight == 0 && Expired(conn, conn.slot.last_used)) {
        Remove(conn);
        close = true;
      }
      Serve(wake);
    }
    if (close) conn.Close();
    for (const auto& w : wake) w->signal.Set();
  }

  void CheckHealth() {
    std::vector<ConnPtr> close;
    {
      std::lock_guard lock(mu_);
      const auto now = Clock::now();
      for (const ConnPtr& c : conns_) {
        const bool idle = c->slot.inflight == 0;
        if (idle && (now - c->slot.last_used >= options_.max_conn_idle || Expired(*c, now))) close.push_back(c);
      }
      for (const ConnPtr& c : close) Remove(*c);
      std::vector<std::shared_ptr<Waiter>> wake;
      Serve(wake);
      for (const auto& w : wake) w->signal.Set();
    }
    for (const ConnPtr& c : close) c->Close();
  }

  asio::io_context& ioc_;
  std::shared_ptr<const ConnSetup> setup_;
  std::shared_ptr<TypeCache> types_;
  const PoolOptions options_;
  const int max_;
  asio::steady_timer health_;

  std::mutex mu_;
  std::vector<ConnPtr> conns_;  // connected
  int total_ = 0;               // connected and opening
  std::unordered_map<const asio::io_context*, int> per_loop_;  // the same, by loop
  std::unordered_map<const asio::io_context*, int> opening_;   // opening, by loop
  bool growing_ = false;        // a connection opens in the background
  std::deque<std::shared_ptr<Waiter>> waiters_;
  std::unordered_map<const asio::io_context*, Error> down_;  // see Down
};

}  // namespace

Result<std::shared_ptr<Client>> NewPool(asio::io_context& ioc, std::string conn_string, PoolOptions options) {
  auto params = ParseConnString(conn_string);
  if (!params) return std::unexpected(params.error());
  auto setup = std::make_shared<ConnSetup>();
  setup->params = std::move(*params);
  setup->connect_bound = ConnectBound(setup->params);
  setup->statement_cache = options.statement_cache;
  setup->statement_timeout = options.statement_timeout;
  auto pool = std::make_shared<Pool>(ioc, std::move(setup), options);
  pool->StartHealthCheck();
  return pool;
}

std::shared_ptr<Client> NewClient(Context, std::string connUrl, logging::Logger& logger, asio::io_context& ioc,
                                  PoolOptions options) {
  auto pool = NewPool(ioc, std::move(connUrl), options);
  if (pool) return *pool;
  const std::string& err = pool.error().message;
  const long written = logging::PlainErr(fmt::format("Unable to create connection pool: {}\n", err));
  if (written >= 0) logging::PlainOut(fmt::format("{} <nil>", written));
  else logging::PlainOut(fmt::format("0 {}", std::strerror(errno)));
  logger.Error("Unable to create connection pool: ", {logging::BadKey(err)});
  std::exit(1);
}

}  // namespace internal::database
