// Client: the database access interface that the pool provides and every
// store holds. All operations run on the server's event loop and never block
// a loop thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/clock/time.hpp"
#include "internal/error/error.hpp"

struct pg_result;

namespace internal::database {

using error::Error;
using error::Result;

// Context bounds an operation. The process uses one background context that
// is never cancelled and has no deadline, so no statement is cut short when
// the client that caused it goes away.
struct Context {};
inline Context Background() { return {}; }

// Arg is one positional parameter value ($1, $2, ...). It is encoded for the
// parameter type that the server reports for the prepared statement; a value
// that does not fit that type fails before the statement runs. A list of
// integers goes to an integer array parameter (int2[], int4[], int8[] or
// oid[]), each item checked against the item type; the list is viewed, not
// copied, and must stay alive until the statement has run. Bytes go to a
// bytea parameter as they are (any byte, NUL included), viewed likewise.
using IntList = std::span<const std::uint32_t>;
struct Bytes {
  std::string_view data;
};
struct Arg {
  std::variant<std::nullptr_t, std::int64_t, std::uint64_t, std::string_view, IntList, Bytes> value;
  Arg(std::nullptr_t) : value(nullptr) {}
  Arg(std::int64_t v) : value(v) {}
  Arg(std::uint64_t v) : value(v) {}
  Arg(std::uint32_t v) : value(static_cast<std::uint64_t>(v)) {}
  Arg(std::int32_t v) : value(static_cast<std::int64_t>(v)) {}
  Arg(std::string_view v) : value(v) {}
  Arg(const std::string& v) : value(std::string_view(v)) {}
  Arg(const char* v) : value(std::string_view(v)) {}
  Arg(IntList v) : value(v) {}
  Arg(const std::vector<std::uint32_t>& v) : value(IntList(v)) {}
  Arg(Bytes v) : value(v) {}
};
using Args = std::vector<Arg>;

// Target is where one column of a row goes, by position. Conversions:
//   uint32_t  integer column; NULL, negative or above 4294967295 fails
//   uint64_t  integer column; NULL or negative fails
//   string    text column; NULL fails
//   optional  text column; NULL gives nullopt
//   Time      timestamp[tz]; NULL and +-infinity fail; with time zone the
//             value is expressed in the local zone, without it as UTC
//   string_view, optional<string_view>
//             as string and optional, without a copy: the view points into
//             the received result and stays valid until the next Rows::Next
//             or until the Rows (or Row) is destroyed, whichever comes first
//   optional<Time>  as Time; NULL gives nullopt
// A failed conversion reads "can't scan into dest[i]: <reason>".
using Target = std::variant<std::uint32_t*, std::uint64_t*, std::string*,
                            std::optional<std::string>*, clock::Time*, std::string_view*,
                            std::optional<std::string_view>*, std::optional<clock::Time>*>;

// CommandTag is the result of a statement that returns no rows.
struct CommandTag {
  std::string text;
  std::int64_t rows_affected = 0;
  std::int64_t RowsAffected() const { return rows_affected; }
};

// PgResult owns one result received from the server.
struct ResultFree {
  void operator()(pg_result* r) const;
};
using PgResult = std::unique_ptr<pg_result, ResultFree>;

// Row is the single-row handle of QueryRow: it holds the statement's result
// or its failure, which Scan reports.
class Row {
 public:
  explicit Row(PgResult result) : result_(std::move(result)) {}
  explicit Row(Error error) : error_(std::move(error)) {}
  // Scan fills the targets from the first row; "no rows in result set" when
  // the statement produced none; the statement's own failure otherwise.
  Result<void> Scan(std::initializer_list<Target> targets);

 private:
  PgResult result_;
  std::optional<Error> error_;
};

// Rows holds every row of Query, received as one result before Query
// returned; the connection has gone back to the pool by then.
class Rows {
 public:
  explicit Rows(PgResult result);
  Rows(Rows&&) noexcept = default;
  Rows& operator=(Rows&&) noexcept = default;

  // Next moves to the next row; false at the end or after a failed Scan.
  bool Next();
  // Scan reads the current row into the targets; a failure ends the iteration.
  Result<void> Scan(std::initializer_list<Target> targets);
  // Err is the failure that ended the iteration, if any.
  std::optional<Error> Err() const { return err_; }
  // SizeHint is the number of rows not yet read, counting the current one;
  // readers reserve room with it.
  std::size_t SizeHint() const;

 private:
  PgResult result_;
  std::vector<unsigned int> types_;  // of the columns, as the library reports them
  int row_ = -1, rows_ = 0;
  std::optional<Error> err_;
};

// Client runs statements, each committed on its own, on any free
// connection of the pool.
class Client {
 public:
  virtual ~Client() = default;
  virtual boost::asio::awaitable<Result<CommandTag>> Exec(Context ctx, std::string_view sql,
                                                          Args args) = 0;
  virtual boost::asio::awaitable<Result<Rows>> Query(Context ctx, std::string_view sql,
                                                     Args args) = 0;
  virtual boost::asio::awaitable<Row> QueryRow(Context ctx, std::string_view sql, Args args) = 0;
};

}  // namespace internal::database
