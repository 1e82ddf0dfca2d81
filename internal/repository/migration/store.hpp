// The migration store: every statement on the table schema_migrations, the
// lock that lets one process at a time migrate, and the look at the board's
// own tables that tells a database made before migrations. All of it runs on
// one dedicated connection (database::Dedicated), one statement after
// another; each failure is the connection's error unchanged.
//
// The table: number (the migration's number, primary key), name (the part of
// its file name after the number), checksum (SHA-256 of its text, lower-case
// hex) and applied (when it was applied or recorded).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/database/dedicated.hpp"
#include "internal/error/error.hpp"

namespace internal::repository::migration {

using error::Result;

// Applied is one row of schema_migrations.
struct Applied {
  std::uint32_t number = 0;
  std::string name;
  std::string checksum;
  std::string applied;  // the time, as the database writes it
};

// Lock takes the session-level advisory lock of migrations, waiting while
// another session holds it; it is held until Unlock or the connection ends.
boost::asio::awaitable<Result<void>> Lock(database::Dedicated& conn);
boost::asio::awaitable<Result<void>> Unlock(database::Dedicated& conn);

// ReadApplied returns the rows of schema_migrations by number; [] when the
// table does not exist.
boost::asio::awaitable<Result<std::vector<Applied>>> ReadApplied(database::Dedicated& conn);

// ReadBoardShape describes the tables projects, statuses and issues of the
// current schema as found, in a fixed order: one item per column,
// "TABLE.COLUMN TYPE" with " not null" for a column that takes no NULL (in
// table order, then column order), then one item per trigger on them,
// "trigger TABLE.NAME" (by table, then name). [] when none of the tables
// exists.
boost::asio::awaitable<Result<std::vector<std::string>>> ReadBoardShape(database::Dedicated& conn);

// Apply runs one migration in a transaction of its own: creates
// schema_migrations when it does not exist, runs the text as a script,
// records the row, commits. When anything fails the transaction is rolled
// back (or the server ends it with the lost connection): nothing of it stays.
boost::asio::awaitable<Result<void>> Apply(database::Dedicated& conn, std::uint32_t number, std::string_view name,
                                           std::string_view checksum, std::string_view text);

// Record is Apply without running the text: for the schema that already
// holds what the migration makes.
boost::asio::awaitable<Result<void>> Record(database::Dedicated& conn, std::uint32_t number, std::string_view name,
                                            std::string_view checksum);

}  // namespace internal::repository::migration
