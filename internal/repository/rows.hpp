// The statement forms the three stores share, each with the failure lines of
// the store contracts: a list read row by row, a single-row read, the change
// of one row (also under a condition), and the delete of one row by id. Every form passes ctx unchanged to db and returns
// db's error unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/database/client.hpp"
#include "internal/error/error.hpp"
#include "internal/logging/logging.hpp"
#include "internal/repository/version.hpp"

namespace internal::repository {

using database::Context;
using error::Result;

// ReadRowsWith runs sql with args and calls each(rows, first) on every
// row, in order, to scan it; first is true on the first row, when
// rows.SizeHint() counts every row received so far. It stops at the first
// failure. Failure lines on the standard log: "rows <err>" when the query
// fails, "scan <err>" when each fails, "rows err <err>" when the iteration
// ends with an error. ReadRows is the same for sql without parameters.
template <class Each>
boost::asio::awaitable<Result<void>> ReadRowsWith(database::Client& db, Context ctx, std::string_view sql,
                                                  database::Args args, Each each) {
  auto rows = co_await db.Query(ctx, sql, std::move(args));
  if (!rows) {
    logging::StdLog({"rows", rows.error().message});
    co_return std::unexpected(rows.error());
  }
  bool first = true;
  while (rows->Next()) {
    if (Result<void> r = each(*rows, first); !r) {
      logging::StdLog({"scan", r.error().message});
      co_return std::unexpected(r.error());
    }
    first = false;
  }
  if (auto err = rows->Err()) {
    logging::StdLog({"rows err", err->message});
    co_return std::unexpected(*err);
  }
  co_return Result<void>{};
}

template <class Each>
boost::asio::awaitable<Result<void>> ReadRows(database::Client& db, Context ctx, std::string_view sql,
                                              Each each) {
  co_return co_await ReadRowsWith(db, ctx, sql, {}, std::move(each));
}

// ReadListWith is ReadRowsWith collecting the rows into a list, each
// scanned with scan(rows, item) straight into its place; [] when there is
// none. ReadList is the same for sql without parameters.
template <class T, class Scan>
boost::asio::awaitable<Result<std::vector<T>>> ReadListWith(database::Client& db, Context ctx,
                                                            std::string_view sql, database::Args args, Scan scan) {
  std::vector<T> list;
  auto each = [&list, &scan](database::Rows& rows, bool first) {
    if (first) list.reserve(rows.SizeHint());
    return scan(rows, list.emplace_back());
  };
  auto read = co_await ReadRowsWith(db, ctx, sql, std::move(args), each);
  if (!read) co_return std::unexpected(read.error());
  co_return list;
}

template <class T, class Scan>
boost::asio::awaitable<Result<std::vector<T>>> ReadList(database::Client& db, Context ctx,
                                                        std::string_view sql, Scan scan) {
  co_return co_await ReadListWith<T>(db, ctx, sql, {}, std::move(scan));
}

// ReadRow runs sql with args and scans the first row with scan(row, value).
// Failure line: "<prefix><err>" on standard output; "no rows in result set"
// when the statement gives no row.
template <class T, class Scan>
boost::asio::awaitable<Result<T>> ReadRow(database::Client& db, Context ctx, std::string_view sql,
                                          database::Args args, std::string_view prefix, Scan scan) {
  database::Row row = co_await db.QueryRow(ctx, sql, std::move(args));
  T value{};
  if (Result<void> r = scan(row, value); !r) {
    logging::PlainOut(std::string(prefix) + r.error().message);
    co_return std::unexpected(r.error());
  }
  co_return value;
}

// OrNull is the parameter of an optional member: its value, or NULL when it
// is absent.
template <class T>
database::Arg OrNull(const std::optional<T>& v) {
  return v ? database::Arg(*v) : database::Arg(nullptr);
}

// FirstRow runs sql with args and scans the first row it returns with
// scan(rows, value); notFound when the statement returns no row, the
// client's error otherwise. It writes nothing.
template <class T, class Scan>
boost::asio::awaitable<Result<T>> FirstRow(database::Client& db, Context ctx, std::string_view sql,
                                           database::Args args, std::string_view notFound, Scan scan) {
  auto rows = co_await db.Query(ctx, sql, std::move(args));
  if (!rows) co_return std::unexpected(rows.error());
  if (!rows->Next()) {
    if (auto err = rows->Err()) co_return std::unexpected(*err);
    co_return error::Fail(std::string(notFound));
  }
  T value{};
  if (Result<void> r = scan(*rows, value); !r) co_return std::unexpected(r.error());
  co_return value;
}

// ChangeRow is FirstRow for a changing sql: notFound, writing nothing, when
// the statement returns no row; for any other failure "error <err>" on
// standard output.
template <class T, class Scan>
boost::asio::awaitable<Result<T>> ChangeRow(database::Client& db, Context ctx, std::string_view sql,
                                            database::Args args, std::string_view notFound, Scan scan) {
  Result<T> row = co_await FirstRow<T>(db, ctx, sql, std::move(args), notFound, std::move(scan));
  if (!row && !(row.error().message == notFound && !row.error().timed_out)) {
    logging::PlainOut("error " + row.error().message);
  }
  co_return row;
}

// EditRow is ChangeRow for an edit under a condition (see version.hpp),
// whose statement returns the record's columns, then its version and 1 when
// the edit was stored (0 when the condition did not hold): scan(rows,
// record, &version, &applied) reads them.
template <class T, class Scan>
boost::asio::awaitable<Result<Edited<T>>> EditRow(database::Client& db, Context ctx, std::string_view sql,
                                                  database::Args args, std::string_view notFound, Scan scan) {
  auto each = [scan](database::Rows& rows, Edited<T>& e) {
    std::uint32_t applied = 0;
    Result<void> read = scan(rows, e.current.record, &e.current.version, &applied);
    e.applied = applied != 0;
    return read;
  };
  co_return co_await ChangeRow<Edited<T>>(db, ctx, sql, std::move(args), notFound, each);
}

// DeleteRow runs the delete sql with id as $1 and returns the count of
// deleted rows. notFound, writing nothing, when no row was deleted; when the
// statement fails, "exec error <err>" on the standard log.
boost::asio::awaitable<Result<std::uint64_t>> DeleteRow(database::Client& db, Context ctx,
                                                        std::string_view sql, std::uint64_t id,
                                                        std::string_view notFound);

}  // namespace internal::repository
