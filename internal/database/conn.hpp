// PgConn: one PostgreSQL connection driven by the client library's
// non-blocking interface from the threads of an io_context, its socket
// watched by Asio. Statements are sent in pipeline mode, each followed by a
// sync so that each commits on its own; several may be in flight at once and
// their results come back in order.
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "internal/database/client.hpp"
#include "internal/database/connstring.hpp"
#include "internal/database/signal.hpp"
#include "internal/database/values.hpp"

namespace internal::database {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

class PgConn;

// A row stream stops reading from the socket once this many rows wait for
// their reader, unless other statements are queued behind it; the reader
// calls Resume when it takes rows from a stream at or above the mark.
inline constexpr std::size_t kMaxBufferedRows = 1024;

// Request is one statement from the moment it is handed to a connection until
// its outcome is known. The caller fills the first block, waits on signal and
// then reads the outcome; for kRows the rows arrive one by one.
struct Request {
  enum class Mode { kExec, kRow, kRows };

  // Set by the caller before Submit. sql and the texts in args must stay
  // alive until the first Signal (the caller is waiting until then).
  std::string_view sql;
  Args args;
  Mode mode = Mode::kExec;
  bool prepared = true;  // false: sent unnamed, for statements without parameters
  // Called once the outcome is complete, with the connection's engine held:
  // it must not call back into the connection except through Submit.
  std::function<void(PgConn&)> on_done;

  Signal signal;

  // The outcome, guarded by mu.
  std::mutex mu;
  bool done = false;
  std::optional<Error> error;
  CommandTag tag;
  PgResult result;             // kRow: the rows
  std::deque<PgResult> rows;   // kRows: results not yet read, one row or more each
  std::size_t buffered = 0;    // rows in `rows`
  bool abandoned = false;      // kRows: the reader went away
};

// TypeCache remembers the parameter types of each statement text across the
// connections of one pool, so that a connection preparing a known statement
// can encode its arguments before the server has answered.
class TypeCache {
 public:
  std::optional<std::vector<Oid>> Find(std::string_view sql);
  void Add(std::string_view sql, const std::vector<Oid>& types);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::mutex mu_;
  std::unordered_map<std::string, std::vector<Oid>, Hash, std::equal_to<>> types_;
};

// ConnOwner learns of connections that broke.
class ConnOwner {
 public:
  virtual ~ConnOwner() = default;
  // ConnBroken is called once, with the connection's engine held, when the
  // connection can no longer be used.
  virtual void ConnBroken(PgConn& conn) = 0;
};

// ConnSetup is what every connection of a pool opens with.
struct ConnSetup {
  ConnParams params;
  std::optional<std::chrono::seconds> connect_bound;
  std::size_t statement_cache = 512;
  bool stream_rows = false;
};

class PgConn : public std::enable_shared_from_this<PgConn> {
 public:
  PgConn(boost::asio::io_context& ioc, std::shared_ptr<const ConnSetup> setup,
         std::shared_ptr<TypeCache> types, std::weak_ptr<ConnOwner> owner);
  ~PgConn();
  PgConn(const PgConn&) = delete;
  PgConn& operator=(const PgConn&) = delete;

  // Connect opens the connection. Must run on strand() (co_spawn it there),
  // before the connection is shared.
  // Fails with the client library's text, or when the connect bound passes.
  boost::asio::awaitable<Result<void>> Connect();

  // Submit starts a statement; its outcome arrives through the request.
  // Safe from any thread. A broken connection fails the request at once.
  void Submit(std::shared_ptr<Request> req);

  // Resume continues reading a paused row stream (after its reader caught
  // up or went away). Safe from any thread.
  void Resume();

  // Close fails whatever is in flight and closes the connection. Safe from
  // any thread; ConnBroken is not called.
  void Close();

  // InTransaction tells whether the session was inside a transaction block
  // when its last statement ended.
  bool InTransaction() const;

  boost::asio::strand<boost::asio::io_context::executor_type>& strand() { return strand_; }
  // context is the io_context whose thread(s) drive the connection.
  boost::asio::io_context& context() const { return strand_.get_inner_executor().context(); }
  bool broken() const { return broken_.load(); }

  // Pool bookkeeping, guarded by the owning pool's mutex.
  struct Slot {
    int inflight = 0;     // counted statements not yet complete
    bool blocks = false;  // a row stream is in flight: nothing may follow it
    bool held = false;    // taken for a series of statements
    bool ready = false;   // connected
    std::chrono::steady_clock::time_point created, last_used, last_progress;
  } slot;

 private:
  struct Stmt {
    std::string name;
    std::string sql;
    std::vector<Oid> types;
    bool types_known = false;
    bool ready = false;  // prepared on the server
    bool failed = false;
    Error error;
    int uses = 0;  // statements in flight that use it
    std::vector<std::shared_ptr<Request>> waiting;  // for the types
    std::list<Stmt*>::iterator lru;
  };
  struct Cmd {
    enum class Kind { kPrepare, kDescribe, kExecute, kSync, kUtility } kind;
    std::shared_ptr<Request> req;   // kExecute; kSync of a statement
    std::shared_ptr<Stmt> stmt;     // kPrepare, kDescribe, kExecute; kSync of a preparation
    bool single_row_set = false;
  };

  void Pump();
  template <class F>
  void Locked(F&& work);
  void DrainInbox();
  bool Cork(bool on);
  void Start(const std::shared_ptr<Request>& req);
  bool TrySend(const std::shared_ptr<Request>& req);
  void SendBacklog();
  void SendExecute(const std::shared_ptr<Request>& req, const std::shared_ptr<Stmt>& stmt, bool encoded);
  void SendUtility(const std::string& sql);
  std::shared_ptr<Stmt> AddStmt(std::string_view sql);
  void Evict();
  void AfterSend();
  void Flush();
  void ArmRead();
  void ArmWrite();
  void OnReadable();
  void Process();
  void TakeResults();
  bool HandleResult(Cmd& cmd, PGresult* res);
  void FinishGroup(Cmd& sync);
  void Complete(const std::shared_ptr<Request>& req, std::optional<Error> error);
  void Fail(const std::shared_ptr<Request>& req, const std::string& message);
  // SendFailed fails req and the connection with the library's reason for
  // refusing to queue it.
  void SendFailed(const std::shared_ptr<Request>& req);
  void Break(std::string message);
  void Shut(const std::string& message);
  bool Paused() const;
  void RewrapSocket();

  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::posix::stream_descriptor socket_;
  std::shared_ptr<const ConnSetup> setup_;
  std::shared_ptr<TypeCache> types_;
  std::weak_ptr<ConnOwner> owner_;

  // Requests handed over and not yet started.
  mutable std::mutex inbox_mu_;
  std::vector<std::shared_ptr<Request>> inbox_;

  std::atomic<bool> broken_{false};
  std::atomic<bool> in_tx_{false};

  // The engine: whoever holds it drives the library; everything below is
  // guarded by it (and, while connecting, by the strand alone). Submitting
  // threads take it when it is free and otherwise leave their request in
  // the inbox for the holder.
  std::mutex engine_;
  bool corkable_ = true;
  PGconn* pg_ = nullptr;
  bool reading_ = false, writing_ = false, closed_ = false;
  std::string broken_error_;
  std::deque<Cmd> expected_;
  std::deque<std::shared_ptr<Request>> backlog_;  // behind one that waits for its types
  std::optional<Error> group_error_;
  std::vector<std::shared_ptr<Request>> woken_;  // row streams that got rows in this turn
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::shared_ptr<Stmt>, Hash, std::equal_to<>> stmts_;
  std::list<Stmt*> lru_;  // most recently used first
  std::uint64_t next_name_ = 0;
  EncodedArgs scratch_;
};

}  // namespace internal::database
