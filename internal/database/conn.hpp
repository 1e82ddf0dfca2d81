// PgConn: one PostgreSQL connection driven by the client library's
// non-blocking interface from the one thread that runs its io_context, its
// socket watched by Asio. Statements are sent in pipeline mode, each
// followed by a sync so that each commits on its own; several may be in
// flight at once and their results come back in order.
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

#include "internal/database/client.hpp"
#include "internal/database/connstring.hpp"
#include "internal/database/signal.hpp"
#include "internal/database/values.hpp"

namespace internal::database {

class PgConn;

// Request is one statement from the moment it is handed to a connection until
// its outcome is known. The caller fills the first block and runs it with
// PgConn::Run; until it resumes, only the connection's thread touches it.
struct Request {
  enum class Mode { kExec, kRows };

  // Set by the caller before Run. sql and the texts in args must stay alive
  // until Run completes.
  std::string_view sql;
  Args args;
  Mode mode = Mode::kExec;
  // Called once the outcome is complete, on the connection's thread: it
  // must not call back into the connection except through Run or Close.
  std::function<void(PgConn&)> on_done;

  // The outcome.
  bool done = false;
  std::optional<Error> error;
  CommandTag tag;
  PgResult result;  // kRows: the rows

  Parked waiter;  // the caller, resumed once done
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
  // ConnBroken is called once, on the connection's thread, when the
  // connection can no longer be used.
  virtual void ConnBroken(PgConn& conn) = 0;
};

// ConnSetup is what every connection of a pool opens with.
struct ConnSetup {
  ConnParams params;
  std::optional<std::chrono::seconds> connect_bound;
  std::size_t statement_cache = 512;
  // Set as the session's statement_timeout when positive.
  std::chrono::milliseconds statement_timeout{0};
};

// PgConn belongs to the thread that runs its io_context, which exactly one
// thread does (a loop of internal/loop). Run and Close may be called from
// any thread: work from elsewhere is posted to the owner, and the owner
// does everything without locks.
class PgConn : public std::enable_shared_from_this<PgConn> {
 public:
  PgConn(boost::asio::io_context& ioc, std::shared_ptr<const ConnSetup> setup, std::shared_ptr<TypeCache> types,
         std::weak_ptr<ConnOwner> owner);
  ~PgConn();
  PgConn(const PgConn&) = delete;
  PgConn& operator=(const PgConn&) = delete;

  // Connect opens the connection. Must run on context() (co_spawn it
  // there), before the connection is shared.
  // Fails with the client library's text, or when the connect bound passes.
  boost::asio::awaitable<Result<void>> Connect();

  // Run sends the statement and completes, on the caller's executor, once
  // its outcome is in req. A broken connection fails the request at once.
  boost::asio::awaitable<void> Run(std::shared_ptr<Request> req);

  // Close fails whatever is in flight and closes the connection, later, on
  // the owner; ConnBroken is not called.
  void Close();

  // context is the io_context whose thread drives the connection.
  boost::asio::io_context& context() const { return ioc_; }
  // broken may be read from any thread (the pool does, choosing among the
  // connections of every loop).
  bool broken() const { return broken_.load(); }

  // Pool bookkeeping, guarded by the owning pool's mutex.
  struct Slot {
    int inflight = 0;    // counted statements not yet complete
    bool ready = false;  // connected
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
  };

  // Accept takes a request on the owner.
  void Accept(std::shared_ptr<Request> req);
  void DrainInbox();
  bool Cork(bool on);
  void Start(const std::shared_ptr<Request>& req);
  bool TrySend(const std::shared_ptr<Request>& req);
  void SendBacklog();
  void SendExecute(const std::shared_ptr<Request>& req, const std::shared_ptr<Stmt>& stmt, bool encoded);
  void SendUtility(const std::string& sql);
  std::shared_ptr<Stmt> AddStmt(std::string_view sql);
  void Evict();
  void Flush();
  void ArmRead();
  void ArmWrite();
  void OnReadable();
  void TakeResults();
  void HandleResult(Cmd& cmd, PGresult* res);
  void FinishGroup(Cmd& sync);
  void Complete(const std::shared_ptr<Request>& req, std::optional<Error> error);
  void Fail(const std::shared_ptr<Request>& req, const std::string& message);
  // SendFailed fails req and the connection with the library's reason for
  // refusing to queue it.
  void SendFailed(const std::shared_ptr<Request>& req);
  void Break(std::string message);
  void Shut(const std::string& message);

  boost::asio::io_context& ioc_;
  boost::asio::posix::stream_descriptor socket_;
  std::shared_ptr<const ConnSetup> setup_;
  std::shared_ptr<TypeCache> types_;
  std::weak_ptr<ConnOwner> owner_;

  std::atomic<bool> broken_{false};

  // Everything below is the owner's alone.
  std::vector<std::shared_ptr<Request>> inbox_;  // taken while answers were due, not yet started
  bool corkable_ = true;
  PGconn* pg_ = nullptr;
  bool reading_ = false, writing_ = false, closed_ = false;
  std::string broken_error_;
  std::deque<Cmd> expected_;
  std::deque<std::shared_ptr<Request>> backlog_;  // behind one that waits for its types
  std::optional<Error> group_error_;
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
