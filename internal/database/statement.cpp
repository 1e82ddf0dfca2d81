/*
 * Hands the outcome of one statement to its caller. MakeRequest fills a Request; each of the three
 * coroutines awaits PgConn::Run on it and then looks at the request's error before it moves the
 * tag or the result out. Rows walks a result with a cursor, so Next has to succeed before Scan.
 */
#include "internal/database/statement.hpp"

#include <algorithm>
#include <vector>

#include "internal/database/values.hpp"

namespace internal::database {

namespace asio = boost::asio;
using error::Fail;
using ConnPtr = std::shared_ptr<PgConn>;

void ResultFree::operator()(pg_result* r) const { PQclear(r); }

Result<void> Row::Scan(std::initializer_list<Target> targets) {
  if (error_) return std::unexpected(*error_);
  // Row 0 alone is read; further rows are ignored.
  if (!result_ || PQntuples(result_.get()) == 0) return Fail("no rows in result set");
  return ScanRow(result_.get(), 0, targets);
}

Rows::Rows(PgResult result) : result_(std::move(result)) {
  if (!result_) return;
  rows_ = PQntuples(result_.get());
  types_.resize(static_cast<std::size_t>(PQnfields(result_.get())));
  for (std::size_t c = 0; c < types_.size(); ++c) types_[c] = PQftype(result_.get(), static_cast<int>(c));
}

bool Rows::Next() {
  if (row_ < rows_) ++row_;
  return row_ < rows_;
}

Result<void> Rows::Scan(std::initializer_list<Target> targets) {
  if (row_ < 0 || row_ >= rows_) return Fail("no row to scan");
  auto ok = ScanRow(result_.get(), row_, targets, types_.data());
  if (!ok) {
    // A failed conversion ends the walk: with row_ at rows_, Next gives false and another Scan
    // fails with "no row to scan".
    err_ = ok.error();
    row_ = rows_;
  }
  return ok;
}

// The current row counts as still to come: of three rows, the hint is 3 before the first Next and
// on row 0, and 2 on row 1.
std::size_t Rows::SizeHint() const { return row_ < rows_ ? static_cast<std::size_t>(rows_ - std::max(row_, 0)) : 0; }

std::shared_ptr<Request> MakeRequest(Request::Mode mode, std::string_view sql, Args args, DoneHook on_done) {
  auto req = std::make_shared<Request>();
  req->mode = mode;
  req->sql = sql;
  req->args = std::move(args);
  req->on_done = std::move(on_done);
  return req;
}

asio::awaitable<Result<CommandTag>> ExecOn(ConnPtr conn, std::shared_ptr<Request> req) {
  co_await conn->Run(req);
  if (req->error) co_return std::unexpected(*req->error);
  co_return std::move(req->tag);
}

asio::awaitable<Row> QueryRowOn(ConnPtr conn, std::shared_ptr<Request> req) {
  co_await conn->Run(req);
  if (req->error) co_return Row(std::move(*req->error));
  co_return Row(std::move(req->result));
}

asio::awaitable<Result<Rows>> QueryOn(ConnPtr conn, std::shared_ptr<Request> req) {
  co_await conn->Run(req);
  if (req->error) co_return std::unexpected(*req->error);
  co_return Rows(std::move(req->result));
}

}  // namespace internal::database
