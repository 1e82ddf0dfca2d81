// Client: the database access interface that the pool provides and every
// store holds. All operations run on the server's event loop and never block
// a loop thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/clock/time.hpp"
#include "internal/error/error.hpp"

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
// that does not fit that type fails before the statement runs.
struct Arg {
  std::variant<std::nullptr_t, std::int64_t, std::uint64_t, std::string_view> value;
  Arg(std::nullptr_t) : value(nullptr) {}
  Arg(std::int64_t v) : value(v) {}
  Arg(std::uint64_t v) : value(v) {}
  Arg(std::uint32_t v) : value(static_cast<std::uint64_t>(v)) {}
  Arg(std::int32_t v) : value(static_cast<std::int64_t>(v)) {}
  Arg(std::string_view v) : value(v) {}
  Arg(const std::string& v) : value(std::string_view(v)) {}
  Arg(const char* v) : value(std::string_view(v)) {}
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
// A failed conversion reads "can't scan into dest[i]: <reason>".
using Target = std::variant<std::uint32_t*, std::uint64_t*, std::string*,
                            std::optional<std::string>*, clock::Time*, std::string_view*,
                            std::optional<std::string_view>*>;

// CommandTag is the result of a statement that returns no rows.
struct CommandTag {
  std::string text;
  std::int64_t rows_affected = 0;
  std::int64_t RowsAffected() const { return rows_affected; }
};

// Row is the single-row handle of QueryRow: it holds the first row of the
// statement or the statement's failure, which Scan reports.
class Row {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual Result<void> Scan(std::initializer_list<Target> targets) = 0;
  };
  explicit Row(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
  // Scan fills the targets from the first row; "no rows in result set" when
  // the statement produced none; the statement's own failure otherwise.
  Result<void> Scan(std::initializer_list<Target> targets) { return impl_->Scan(targets); }

 private:
  std::unique_ptr<Impl> impl_;
};

// Rows streams the rows of Query. The connection is held until Next returns
// false (end, or a failure kept for Err) or the Rows is destroyed.
class Rows {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual boost::asio::awaitable<bool> Next() = 0;
    virtual Result<void> Scan(std::initializer_list<Target> targets) = 0;
    virtual std::optional<Error> Err() const = 0;
    virtual std::size_t SizeHint() const { return 0; }
  };
  explicit Rows(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
  Rows(Rows&&) noexcept = default;
  Rows& operator=(Rows&&) noexcept = default;

  // Next moves to the next row; false at the end or after a failure.
  boost::asio::awaitable<bool> Next() { return impl_->Next(); }
  // Scan reads the current row into the targets; a failure ends the iteration.
  Result<void> Scan(std::initializer_list<Target> targets) { return impl_->Scan(targets); }
  // Err is the failure that ended the iteration, if any.
  std::optional<Error> Err() const { return impl_->Err(); }
  // SizeHint is the number of rows already received and not yet read, a
  // lower bound of what Next still gives; readers reserve room with it.
  std::size_t SizeHint() const { return impl_->SizeHint(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// Querier runs statements: the pool (each statement on any free connection)
// and a held connection (each statement on that one) both offer it. Every
// statement commits on its own unless it runs inside a transaction.
class Querier {
 public:
  virtual ~Querier() = default;
  virtual boost::asio::awaitable<Result<CommandTag>> Exec(Context ctx, std::string_view sql,
                                                          Args args) = 0;
  virtual boost::asio::awaitable<Result<Rows>> Query(Context ctx, std::string_view sql,
                                                     Args args) = 0;
  virtual boost::asio::awaitable<Row> QueryRow(Context ctx, std::string_view sql, Args args) = 0;
};

// Tx is a transaction on one connection; destroying it without Commit rolls back.
class Tx : public Querier {
 public:
  virtual boost::asio::awaitable<Result<void>> Commit(Context ctx) = 0;
  virtual boost::asio::awaitable<Result<void>> Rollback(Context ctx) = 0;
};

// Conn is one connection taken from the pool until it is destroyed.
class Conn : public Querier {};

class Client : public Querier {
 public:
  virtual boost::asio::awaitable<Result<std::unique_ptr<Tx>>> Begin(Context ctx) = 0;
  virtual boost::asio::awaitable<Result<void>> Ping(Context ctx) = 0;
  // Acquire holds one connection for a series of statements run one after
  // another, each committed on its own.
  virtual boost::asio::awaitable<Result<std::unique_ptr<Conn>>> Acquire(Context ctx) = 0;
};

}  // namespace internal::database
