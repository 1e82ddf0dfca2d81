// Bringing a database's schema up to the migrations this binary knows.
//
// Migrate, on one dedicated connection and holding the advisory lock of
// migrations for the whole run (so that processes starting together on one
// database take turns: each migration is applied once, the others wait and
// then find nothing pending):
//  1. reads schema_migrations. Refused when it records a number this binary
//     does not know (the database is newer than the binary), when a
//     recorded name or checksum differs from the file's (an applied
//     migration was edited), or when a known number is missing below a
//     recorded one;
//  2. without a row there, looks at the board's tables: none of them means
//     an empty database (everything pending); exactly the tables, columns
//     and triggers that migration 1 makes means a database made before
//     migrations, taken as migration 1 applied (recorded, not run again);
//     anything else is refused as a half-made or foreign schema, naming what
//     is missing and what is not expected;
//  3. kCheck: refused while anything is pending, naming it; kAuto: applies
//     what is pending in order, each in a transaction of its own with its
//     row (see repository::migration::Apply); a migration that fails is
//     rolled back and refused, naming its file and the database's error.
// Refusals change nothing (each migration commits on its own: those before
// the failing one stay applied). A failure to connect, or a connection lost
// on the way, is kUnreachable: the same run can be tried again later.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/database/connstring.hpp"
#include "internal/migrate/migrations.hpp"

namespace internal::migrate {

enum class Mode { kAuto, kCheck };

struct Failure {
  enum class Kind { kUnreachable, kRefused } kind;
  std::string message;
};

// Report says what a run did: the migration recorded for a database made
// before migrations (empty when none), and the files applied, in order.
struct Report {
  std::string adopted;
  std::vector<std::string> applied;
};

template <class T>
using Outcome = std::expected<T, Failure>;

// Migrate runs the steps above for known (Embedded() in the process) on the
// database of params. Run it on an io_context's executor.
boost::asio::awaitable<Outcome<Report>> Migrate(database::ConnParams params, Mode mode,
                                                std::span<const Migration> known);

}  // namespace internal::migrate
