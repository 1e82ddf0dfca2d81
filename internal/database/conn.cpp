/*
 * Drives one PostgreSQL connection without blocking, turning each request into pipelined library
 * calls and matching the answers to requests by order. A request enters through Run and Accept, is
 * sent by TrySend or held in the backlog, and leaves a record in expected_ for every answer due.
 * The read handler walks expected_ from the front, gathers a group's first error in group_error_,
 * and settles the group at its sync. Failures end in Shut, which fails all that is pending. Apart
 * from the mutex-guarded type cache, this state has no locks and relies on running on the
 * io_context's thread.
 */
#include "internal/database/conn.hpp"
#include "internal/database/connect.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace internal::database {

namespace asio = boost::asio;

namespace {

CommandTag TagOf(const PGresult* res) {
  CommandTag tag;
  tag.text = PQcmdStatus(const_cast<PGresult*>(res));
  // The library gives an empty string for a command without a row count, which atoll turns into 0.
  tag.rows_affected = std::atoll(PQcmdTuples(const_cast<PGresult*>(res)));
  return tag;
}

}  // namespace

std::optional<std::vector<Oid>> TypeCache::Find(std::string_view sql) {
  std::lock_guard lock(mu_);
  auto it = types_.find(sql);
  if (it == types_.end()) return std::nullopt;
  // The types are copied out under the lock, so the caller holds nothing that another connection's
  // thread could change.
  return it->second;
}

void TypeCache::Add(std::string_view sql, const std::vector<Oid>& types) {
  std::lock_guard lock(mu_);
  // Once 4096 texts are held, new ones are not remembered, and each connection asks the server for
  // their types instead. For a text already present, emplace keeps the first entry.
  if (types_.size() < 4096) types_.emplace(std::string(sql), types);
}

PgConn::PgConn(asio::io_context& ioc, std::shared_ptr<const ConnSetup> setup, std::shared_ptr<TypeCache> types,
               std::weak_ptr<ConnOwner> owner)
    : ioc_(ioc),
      socket_(ioc),
      setup_(std::move(setup)),
      types_(std::move(types)),
      owner_(std::move(owner)) {}

PgConn::~PgConn() {
  // The descriptor belongs to the library, whose PQfinish closes it; releasing it first keeps Asio
  // from closing it a second time.
  if (socket_.is_open()) socket_.release();
  if (pg_ != nullptr) PQfinish(pg_);
}

asio::awaitable<Result<void>> PgConn::Connect() {
  auto self = shared_from_this();
  ConnParams params = setup_->params;
  // UTF-8 is only a default: an encoding given in the parameters or in the environment wins.
  if (Lookup(params, "client_encoding").empty() && std::getenv("PGCLIENTENCODING") == nullptr)
    Set(params, "client_encoding", "UTF8");
  auto fail = [this](std::string message) {
    Shut(message);
    return error::Fail(std::move(message));
  };
  auto opened = co_await OpenConnection(std::move(params), socket_, setup_->connect_bound);
  if (!opened) co_return fail(opened.error().message);
  pg_ = *opened;
  if (PQsetnonblocking(pg_, 1) != 0 || PQenterPipelineMode(pg_) != 1) co_return fail(OneLine(PQerrorMessage(pg_)));
  // Timestamps are read in the ISO form; the offset is parsed, so the
  // session's time zone does not matter.
  const char* datestyle = PQparameterStatus(pg_, "DateStyle");
  if (datestyle == nullptr || !std::string_view(datestyle).starts_with("ISO")) SendUtility("SET DateStyle = ISO");
  // The server cancels a statement that runs longer than the pool allows;
  // the cancel comes back as the statement's failure (SQLSTATE 57014).
  if (setup_->statement_timeout.count() > 0)
    SendUtility(fmt::format("SET statement_timeout = {}", setup_->statement_timeout.count()));
  Flush();
  ArmRead();
  // SendUtility and Flush return nothing, so a failure in them shows only through the broken flag.
  if (broken()) co_return error::Fail("connection closed");
  co_return Result<void>{};
}

asio::awaitable<void> PgConn::Run(std::shared_ptr<Request> req) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [self = shared_from_this(), req](auto handler) {
        // The handler must be parked before Accept, because a request can complete inside Accept,
        // for example on a closed connection, and Resume then needs it.
        req->waiter.Park(std::move(handler));
        if (self->ioc_.get_executor().running_in_this_thread()) {
          self->Accept(req);
          return;
        }
        asio::post(self->ioc_, [self, req] { self->Accept(req); });
      },
      asio::use_awaitable);
}

void PgConn::Accept(std::shared_ptr<Request> req) {
  inbox_.push_back(std::move(req));
  // While answers are due, new statements wait for them and then leave
  // together, in one packet, from the reading side.
  if (reading_ && !closed_ && !expected_.empty()) return;
  DrainInbox();
}

void PgConn::DrainInbox() {
  if (inbox_.empty()) return;
  std::vector<std::shared_ptr<Request>> batch;
  // Swapping the inbox out first keeps the loop valid when a completion callback runs another
  // statement and so adds to inbox_.
  batch.swap(inbox_);
  // Statements handed over together leave in as few packets as the socket
  // allows: the library sends at every sync, the kernel holds them back.
  const bool cork = batch.size() > 1 && !closed_ && Cork(true);
  for (const auto& req : batch) Start(req);
  if (cork) Cork(false);
  Flush();
}

bool PgConn::Cork(bool on) {
  if (!corkable_) return false;
  const int v = on ? 1 : 0;
  // TCP_CORK fails on a socket that is not TCP, such as a Unix domain one. The first failure turns
  // corking off for the rest of this connection.
  if (setsockopt(PQsocket(pg_), IPPROTO_TCP, TCP_CORK, &v, sizeof v) != 0) corkable_ = false;
  return corkable_;
}

void PgConn::Close() {
  asio::post(ioc_, [self = shared_from_this()] {
    self->Shut("connection closed");
    // Requests still in the inbox are not among those Shut collects; draining it now fails them
    // through Start.
    self->DrainInbox();
  });
}

std::shared_ptr<PgConn::Stmt> PgConn::AddStmt(std::string_view sql) {
  if (stmts_.size() >= setup_->statement_cache) Evict();
  auto stmt = std::make_shared<Stmt>();
  // The counter only grows, so a text prepared again after eviction or failure gets a fresh name,
  // say s7 after s3, and cannot clash with the old one.
  stmt->name = fmt::format("s{}", ++next_name_);
  stmt->sql = std::string(sql);
  lru_.push_front(stmt.get());
  stmt->lru = lru_.begin();
  stmts_.emplace(stmt->sql, stmt);
  return stmt;
}

void PgConn::Evict() {
  for (auto it = lru_.rbegin(); it != lru_.rend(); ++it) {
    Stmt* s = *it;
    // A statement not yet prepared, in flight or awaited is passed over. If none qualifies,
    // nothing is evicted and the cache grows past its limit.
    if (!s->ready || s->uses > 0 || !s->waiting.empty()) continue;
    SendUtility("DEALLOCATE " + s->name);
    lru_.erase(s->lru);
    stmts_.erase(s->sql);
    return;
  }
}

void PgConn::SendUtility(const std::string& sql) {
  if (PQsendQueryParams(pg_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 1 ||
      PQpipelineSync(pg_) != 1) {
    Break(OneLine(PQerrorMessage(pg_)));
    return;
  }
  expected_.push_back({Cmd::Kind::kUtility, nullptr, nullptr});
  // This sync carries neither request nor statement, so FinishGroup drops any error of the utility
  // command and no caller sees it.
  expected_.push_back({Cmd::Kind::kSync, nullptr, nullptr});
}

void PgConn::Start(const std::shared_ptr<Request>& req) {
  if (closed_) {
    Fail(req, broken_error_.empty() ? "connection closed" : broken_error_);
    return;
  }
  // Statements leave in the order they came; one that waits for its
  // parameter types holds back those behind it.
  if (backlog_.empty() && TrySend(req)) return;
  backlog_.push_back(req);
}

void PgConn::SendBacklog() {
  while (!backlog_.empty() && !closed_) {
    if (!TrySend(backlog_.front())) return;
    backlog_.pop_front();
  }
}

// Returns true when the request is dealt with, whether sent or failed, and false when it must stay
// in the backlog until its parameter types are known.
bool PgConn::TrySend(const std::shared_ptr<Request>& req) {
  std::shared_ptr<Stmt> stmt;
  if (auto it = stmts_.find(req->sql); it != stmts_.end()) {
    stmt = it->second;
    lru_.splice(lru_.begin(), lru_, stmt->lru);
    if (!stmt->types_known) {
      // The request is listed here as well as in the backlog: this list finds it if the
      // preparation fails, the backlog keeps its place in the order.
      stmt->waiting.push_back(req);
      return false;
    }
    SendExecute(req, stmt, false);
    return true;
  }
  if (auto known = types_->Find(req->sql)) {
    // Known from another connection: prepare and run in one flight.
    if (auto ok = EncodeArgs(req->args, *known, &scratch_); !ok) {
      // Encoding comes before anything is sent or cached, so an unsuitable argument fails this
      // request alone.
      Complete(req, ok.error());
      return true;
    }
    stmt = AddStmt(req->sql);
    stmt->types = std::move(*known);
    stmt->types_known = true;
    if (PQsendPrepare(pg_, stmt->name.c_str(), stmt->sql.c_str(), static_cast<int>(stmt->types.size()),
                      stmt->types.data()) != 1) {
      SendFailed(req);
      return true;
    }
    // No sync follows the prepare, so it forms one group with the execute: expected_ gains
    // kPrepare, kExecute, kSync. If the prepare fails, the server skips the execute.
    expected_.push_back({Cmd::Kind::kPrepare, nullptr, stmt});
    SendExecute(req, stmt, true);
    return true;
  }
  // First use anywhere: learn the parameter types, then run.
  stmt = AddStmt(req->sql);
  if (PQsendPrepare(pg_, stmt->name.c_str(), stmt->sql.c_str(), 0, nullptr) != 1 ||
      PQsendDescribePrepared(pg_, stmt->name.c_str()) != 1 || PQpipelineSync(pg_) != 1) {
    SendFailed(req);
    return true;
  }
  expected_.push_back({Cmd::Kind::kPrepare, nullptr, stmt});
  expected_.push_back({Cmd::Kind::kDescribe, nullptr, stmt});
  // The sync carries the statement instead of a request, which tells FinishGroup to release or
  // fail those waiting for the types.
  expected_.push_back({Cmd::Kind::kSync, nullptr, stmt});
  stmt->waiting.push_back(req);
  return false;
}

void PgConn::SendExecute(const std::shared_ptr<Request>& req, const std::shared_ptr<Stmt>& stmt, bool encoded) {
  // When encoded is true, scratch_ already holds this request's arguments from TrySend.
  if (!encoded) {
    if (auto ok = EncodeArgs(req->args, stmt->types, &scratch_); !ok) {
      Complete(req, ok.error());
      return;
    }
  }
  // The final 0 asks for results in text form, which is why Connect settles the date style.
  if (PQsendQueryPrepared(pg_, stmt->name.c_str(), scratch_.count(), scratch_.values.data(),
                          scratch_.lengths.data(), scratch_.formats.data(), 0) != 1 ||
      PQpipelineSync(pg_) != 1) {
    SendFailed(req);
    return;
  }
  ++stmt->uses;
  expected_.push_back({Cmd::Kind::kExecute, req, stmt});
  // The request completes at this sync and not at its result, so success is reported only after
  // the statement has committed.
  expected_.push_back({Cmd::Kind::kSync, req, nullptr});
}

void PgConn::Flush() {
  if (closed_) return;
  const int r = PQflush(pg_);
  // A return of 1 means that the socket took only part of the data; the rest goes out when it is
  // writable again.
  if (r < 0) Break(OneLine(PQerrorMessage(pg_)));
  else if (r == 1) ArmWrite();
}

void PgConn::ArmRead() {
  if (reading_ || closed_) return;
  reading_ = true;
  socket_.async_wait(asio::posix::descriptor_base::wait_read, [self = shared_from_this()](boost::system::error_code) {
    self->reading_ = false;
    if (!self->closed_) self->OnReadable();
    // This also runs when Shut cancels the wait, so requests left in the inbox are failed instead
    // of staying parked.
    self->DrainInbox();
  });
}

void PgConn::ArmWrite() {
  if (writing_ || closed_) return;
  writing_ = true;
  socket_.async_wait(asio::posix::descriptor_base::wait_write, [self = shared_from_this()](boost::system::error_code) {
    self->writing_ = false;
    self->Flush();
    self->DrainInbox();
  });
}

void PgConn::OnReadable() {
  if (PQconsumeInput(pg_) != 1) {
    Break(OneLine(PQerrorMessage(pg_)));
    return;
  }
  TakeResults();
  // Each wait fires once, so it has to be armed again; ArmRead does nothing if the connection was
  // closed meanwhile.
  ArmRead();
}

void PgConn::TakeResults() {
  while (!closed_ && !expected_.empty()) {
    Cmd& cmd = expected_.front();
    // PQgetResult would block while the library lacks a complete result, so the loop stops here
    // until more input arrives.
    if (PQisBusy(pg_)) break;
    PGresult* res = PQgetResult(pg_);
    if (cmd.kind == Cmd::Kind::kSync) {
      if (res == nullptr) break;
      const ExecStatusType status = PQresultStatus(res);
      if (status != PGRES_PIPELINE_SYNC) {
        // An error can arrive where the sync is due, such as one raised at commit. It is kept for
        // the group, and the loop goes on to look for the sync itself.
        if (!group_error_) group_error_ = Error{ServerError(res)};
        PQclear(res);
        if (PQstatus(pg_) == CONNECTION_BAD) break;
        continue;
      }
      PQclear(res);
      // The record is moved out and popped first, because FinishGroup may append to expected_ or
      // clear it.
      Cmd sync = std::move(cmd);
      expected_.pop_front();
      FinishGroup(sync);
      continue;
    }
    // A null result marks the end of one command's results; a sync has no such mark.
    if (res == nullptr) {
      if (cmd.kind == Cmd::Kind::kExecute && cmd.stmt) --cmd.stmt->uses;
      expected_.pop_front();
      continue;
    }
    HandleResult(cmd, res);
  }
  if (closed_) return;
  if (expected_.empty()) PQisBusy(pg_);  // lets the library take in messages that come while idle
  if (PQstatus(pg_) == CONNECTION_BAD) Break(group_error_ ? group_error_->message : OneLine(PQerrorMessage(pg_)));
}

void PgConn::HandleResult(Cmd& cmd, PGresult* raw) {
  PgResult res(raw);
  const ExecStatusType status = PQresultStatus(raw);
  // The command was skipped because an earlier one in its group failed, and group_error_ already
  // holds that reason.
  if (status == PGRES_PIPELINE_ABORTED) return;
  if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR) {
    const char* code = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
    const std::string_view state = code != nullptr ? code : "";
    // query_canceled: the server confirms the statement was stopped.
    Error error{ServerError(raw), state == "57014"};
    // Example: two executes follow a prepare that fails. The first is skipped with its group; the
    // second, in its own group, gets 26000 for an unknown statement name and reports the
    // preparation's error instead.
    if (cmd.stmt && cmd.stmt->failed && state == "26000")
      error = cmd.stmt->error;  // the preparation it relied on failed
    if ((cmd.kind == Cmd::Kind::kPrepare || cmd.kind == Cmd::Kind::kDescribe) && !cmd.stmt->failed) {
      cmd.stmt->failed = true;
      cmd.stmt->error = error;
      // The same text may have been added again under another name, so only the entry that is this
      // very statement is removed. Its next use then prepares it afresh.
      if (auto it = stmts_.find(cmd.stmt->sql); it != stmts_.end() && it->second == cmd.stmt) {
        lru_.erase(cmd.stmt->lru);
        stmts_.erase(it);
      }
    }
    if (!group_error_) group_error_ = std::move(error);
    return;
  }
  switch (cmd.kind) {
    case Cmd::Kind::kPrepare: cmd.stmt->ready = true; break;
    case Cmd::Kind::kDescribe: {
      const int n = PQnparams(raw);
      cmd.stmt->types.resize(n);
      for (int i = 0; i < n; ++i) cmd.stmt->types[i] = PQparamtype(raw, i);
      cmd.stmt->types_known = true;
      break;
    }
    case Cmd::Kind::kExecute:
      cmd.req->tag = TagOf(raw);
      if (cmd.req->mode == Request::Mode::kRows && status == PGRES_TUPLES_OK) cmd.req->result = std::move(res);
      break;
    default: break;
  }
}

void PgConn::FinishGroup(Cmd& sync) {
  std::optional<Error> error = std::move(group_error_);
  group_error_.reset();
  if (sync.req) {
    Complete(sync.req, std::move(error));
    return;
  }
  if (!sync.stmt) return;
  Stmt& stmt = *sync.stmt;
  std::vector<std::shared_ptr<Request>> waiting = std::move(stmt.waiting);
  stmt.waiting.clear();
  if (!stmt.failed && stmt.types_known) {
    types_->Add(stmt.sql, stmt.types);
  } else {
    const Error failure = stmt.failed ? stmt.error : error.value_or(Error{"statement preparation failed"});
    if (!stmt.failed) {
      if (auto it = stmts_.find(stmt.sql); it != stmts_.end() && it->second == sync.stmt) {
        lru_.erase(stmt.lru);
        stmts_.erase(it);
      }
    }
    for (const auto& req : waiting) {
      // A failed request must leave the backlog too, or it would be sent later and block those
      // behind it.
      std::erase(backlog_, req);
      Complete(req, failure);
    }
  }
  SendBacklog();
  Flush();
}

void PgConn::Complete(const std::shared_ptr<Request>& req, std::optional<Error> error) {
  // A request can be collected more than once, for instance from a statement's waiting list and
  // from the backlog; only the first completion counts.
  if (req->done) return;
  req->done = true;
  req->error = std::move(error);
  if (req->on_done) {
    // The callback is moved out before the call, so the request no longer holds it or what it
    // captured.
    auto done = std::move(req->on_done);
    req->on_done = nullptr;
    done(*this);
  }
  req->waiter.Resume();
}

void PgConn::Fail(const std::shared_ptr<Request>& req, const std::string& message) {
  Complete(req, Error{message});
}

void PgConn::SendFailed(const std::shared_ptr<Request>& req) {
  // The text is copied before Break, which frees the connection that owns it. The request is
  // failed directly because it may not be in any list that Shut walks.
  const std::string message = OneLine(PQerrorMessage(pg_));
  Fail(req, message);
  Break(message);
}

void PgConn::Break(std::string message) {
  if (closed_) return;
  broken_error_ = message;
  broken_ = true;
  Shut(message);
  // Only Break tells the owner; a deliberate Close goes straight to Shut. The weak pointer allows
  // for an owner that is already gone.
  if (auto owner = owner_.lock()) owner->ConnBroken(*this);
}

void PgConn::Shut(const std::string& message) {
  if (closed_) return;
  closed_ = true;
  broken_ = true;
  if (broken_error_.empty()) broken_error_ = message;
  // Requests are gathered first and failed last, when the connection is fully torn down, so a
  // callback that runs another statement finds it closed and gets an immediate failure.
  std::vector<std::shared_ptr<Request>> pending;
  for (const Cmd& cmd : expected_) {
    if (cmd.req) pending.push_back(cmd.req);
    if (cmd.stmt) pending.insert(pending.end(), cmd.stmt->waiting.begin(), cmd.stmt->waiting.end());
  }
  for (const auto& [sql, stmt] : stmts_) pending.insert(pending.end(), stmt->waiting.begin(), stmt->waiting.end());
  pending.insert(pending.end(), backlog_.begin(), backlog_.end());
  backlog_.clear();
  // The statement that met the failure reports the server's reason if it
  // sent one (such as the backend being terminated).
  const std::string first = group_error_ ? group_error_->message : message;
  expected_.clear();
  stmts_.clear();
  lru_.clear();
  group_error_.reset();
  if (socket_.is_open()) {
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    // The release must precede PQfinish, which closes the descriptor, so that Asio no longer
    // watches it by then.
    socket_.release();
  }
  if (pg_ != nullptr) {
    PQfinish(pg_);
    pg_ = nullptr;
  }
  bool head = true;
  for (const auto& req : pending) {
    // Only the first request collected, the oldest one due an answer if there is one, gets the
    // server's reason; the others get the general message.
    Fail(req, head ? first : message);
    head = false;
  }
}

}  // namespace internal::database
