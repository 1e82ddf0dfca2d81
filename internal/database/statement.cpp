#include "internal/database/statement.hpp"

#include <vector>

#include <fmt/format.h>

#include "internal/database/values.hpp"

namespace internal::database {

namespace asio = boost::asio;
using error::Fail;
using ConnPtr = std::shared_ptr<PgConn>;

namespace {

class RowImpl final : public Row::Impl {
 public:
  explicit RowImpl(std::shared_ptr<Request> req) : req_(std::move(req)) {}
  Result<void> Scan(std::initializer_list<Target> targets) override {
    std::lock_guard lock(req_->mu);
    if (req_->error) return std::unexpected(*req_->error);
    if (!req_->result || PQntuples(req_->result.get()) == 0) return Fail("no rows in result set");
    return ScanRow(req_->result.get(), 0, targets);
  }

 private:
  std::shared_ptr<Request> req_;
};

class FailedRowImpl final : public Row::Impl {
 public:
  explicit FailedRowImpl(Error e) : error_(std::move(e)) {}
  Result<void> Scan(std::initializer_list<Target>) override { return std::unexpected(error_); }

 private:
  Error error_;
};

class RowsImpl final : public Rows::Impl {
 public:
  RowsImpl(std::shared_ptr<Request> req, ConnPtr conn) : req_(std::move(req)), conn_(std::move(conn)) {}
  ~RowsImpl() override {
    if (!finished_) Abandon();
  }

  asio::awaitable<bool> Next() override {
    if (finished_) co_return false;
    if (++row_ < rows_) co_return true;
    current_.reset();
    for (;;) {
      bool resume = false;
      {
        std::lock_guard lock(req_->mu);
        if (!req_->rows.empty()) {
          resume = req_->buffered >= kMaxBufferedRows;
          current_ = std::move(req_->rows.front());
          req_->rows.pop_front();
          rows_ = PQntuples(current_.get());
          types_.resize(static_cast<std::size_t>(PQnfields(current_.get())));
          for (std::size_t c = 0; c < types_.size(); ++c) types_[c] = PQftype(current_.get(), static_cast<int>(c));
          req_->buffered -= static_cast<std::size_t>(rows_);
          row_ = 0;
        } else if (req_->done) {
          finished_ = true;
          err_ = req_->error;
        }
      }
      if (current_) {
        if (resume) conn_->Resume();
        co_return true;
      }
      if (finished_) co_return false;
      co_await req_->signal.Wait();
    }
  }

  Result<void> Scan(std::initializer_list<Target> targets) override {
    if (finished_ || !current_) return Fail("no row to scan");
    auto ok = ScanRow(current_.get(), row_, targets, types_.data());
    if (!ok) {
      err_ = ok.error();
      Abandon();
    }
    return ok;
  }

  std::optional<Error> Err() const override { return err_; }

  std::size_t SizeHint() const override {
    std::size_t n = current_ && row_ < rows_ ? static_cast<std::size_t>(rows_ - row_) : 0;
    std::lock_guard lock(req_->mu);
    return n + req_->buffered;
  }

 private:
  // Abandon ends the iteration; the connection reads the rest and drops it.
  void Abandon() {
    finished_ = true;
    current_.reset();
    {
      std::lock_guard lock(req_->mu);
      req_->abandoned = true;
      req_->rows.clear();
      req_->buffered = 0;
    }
    conn_->Resume();
  }

  std::shared_ptr<Request> req_;
  ConnPtr conn_;
  PgResult current_;
  std::vector<Oid> types_;  // of current_'s columns
  int row_ = 0, rows_ = 0;
  bool finished_ = false;
  std::optional<Error> err_;
};

}  // namespace

std::shared_ptr<Request> MakeRequest(Request::Mode mode, std::string_view sql, Args args, DoneHook on_done,
                                     bool prepared) {
  auto req = std::make_shared<Request>();
  req->mode = mode;
  req->sql = sql;
  req->args = std::move(args);
  req->on_done = std::move(on_done);
  req->prepared = prepared;
  return req;
}

asio::awaitable<Result<CommandTag>> ExecOn(ConnPtr conn, std::shared_ptr<Request> req) {
  conn->Submit(req);
  co_await req->signal.Wait();
  std::lock_guard lock(req->mu);
  if (req->error) co_return std::unexpected(*req->error);
  co_return std::move(req->tag);
}

asio::awaitable<Row> QueryRowOn(ConnPtr conn, std::shared_ptr<Request> req) {
  conn->Submit(req);
  co_await req->signal.Wait();
  co_return Row(std::make_unique<RowImpl>(std::move(req)));
}

// QueryOn waits for the first row or the end: a statement that fails before
// its first row fails Query itself.
asio::awaitable<Result<Rows>> QueryOn(ConnPtr conn, std::shared_ptr<Request> req) {
  conn->Submit(req);
  for (;;) {
    {
      std::lock_guard lock(req->mu);
      if (!req->rows.empty()) break;
      if (req->done) {
        if (req->error) co_return std::unexpected(*req->error);
        break;
      }
    }
    co_await req->signal.Wait();
  }
  co_return Rows(std::make_unique<RowsImpl>(std::move(req), std::move(conn)));
}

Row FailedRow(Error error) { return Row(std::make_unique<FailedRowImpl>(std::move(error))); }

}  // namespace internal::database
