/*
 * Runs the database side of migrations on one connection that the caller owns. The caller takes
 * Lock, compares ReadApplied (and ReadBoardShape for a schema without records) with its
 * migrations, calls Apply or Record for each one, then Unlock. Apply and Record share RecordStep
 * inside InTransaction, so a migration's changes and its row in schema_migrations are committed
 * together or not at all. The functions keep no state between calls; the lock lives in the
 * database session, so the whole sequence needs the same connection.
 */
#include "internal/repository/migration/store.hpp"

namespace internal::repository::migration {

namespace {

using boost::asio::awaitable;

// kLockKey is the advisory lock of migrations: "board" in ASCII.
constexpr std::int64_t kLockKey = 0x626f617264;

// Each collects the first column of every row as text.
awaitable<Result<std::vector<std::string>>> Texts(database::Dedicated& conn, std::string_view sql) {
  auto rows = co_await conn.Query(sql);
  if (!rows) co_return std::unexpected(rows.error());
  std::vector<std::string> out;
  while (rows->Next()) {
    if (auto r = rows->Scan({&out.emplace_back()}); !r) co_return std::unexpected(r.error());
  }
  co_return out;
}

constexpr std::string_view kBegin = "BEGIN";
constexpr std::string_view kCommit = "COMMIT";
constexpr std::string_view kRollback = "ROLLBACK";

// InTransaction runs step between BEGIN and COMMIT, rolling back when it or
// the commit fails (a broken connection needs no rollback: the server ends
// the transaction with the session).
template <class Step>
awaitable<Result<void>> InTransaction(database::Dedicated& conn, Step step) {
  if (auto begun = co_await conn.Exec(kBegin); !begun) co_return std::unexpected(begun.error());
  Result<void> done = co_await step();
  // A failed COMMIT is stored in done, so that it takes the same way out as a failed step and
  // reaches the rollback below.
  if (done) {
    if (auto committed = co_await conn.Exec(kCommit); !committed) done = std::unexpected(committed.error());
  }
  // The rollback's own result is dropped: the caller gets the error that caused it. Without the
  // rollback the session would stay in the failed transaction and refuse later statements, Unlock
  // included.
  if (!done && !conn.broken()) co_await conn.Exec(kRollback);
  co_return done;
}

}  // namespace

namespace {

// Advisory runs one of the statements on the lock of migrations.
awaitable<Result<void>> Advisory(database::Dedicated& conn, std::string_view sql) {
  database::Args args{kLockKey};
  auto r = co_await conn.Exec(sql, std::move(args));
  if (!r) co_return std::unexpected(r.error());
  co_return Result<void>{};
}

}  // namespace

constexpr std::string_view kLock = "select pg_advisory_lock($1)";

awaitable<Result<void>> Lock(database::Dedicated& conn) { return Advisory(conn, kLock); }

constexpr std::string_view kUnlock = "select pg_advisory_unlock($1)";

awaitable<Result<void>> Unlock(database::Dedicated& conn) { return Advisory(conn, kUnlock); }

// to_regclass gives null for a missing table instead of an error, and the cast to int makes the
// answer the text "1" or "0" that ReadApplied compares.
constexpr std::string_view kHasTable = "select (to_regclass('schema_migrations') is not null)::int";
constexpr std::string_view kApplied =
    "select number, name, checksum, applied::text from schema_migrations order by number";

awaitable<Result<std::vector<Applied>>> ReadApplied(database::Dedicated& conn) {
  auto has = co_await Texts(conn, kHasTable);
  if (!has) co_return std::unexpected(has.error());
  std::vector<Applied> out;
  // Selecting from a table that does not exist would fail, so a new database leaves here with an
  // empty list.
  if (has->empty() || has->front() != "1") co_return out;
  auto rows = co_await conn.Query(kApplied);
  if (!rows) co_return std::unexpected(rows.error());
  while (rows->Next()) {
    Applied& a = out.emplace_back();
    if (auto r = rows->Scan({&a.number, &a.name, &a.checksum, &a.applied}); !r) co_return std::unexpected(r.error());
  }
  co_return out;
}

// kBoardShape lists the columns, then the triggers, of the board's tables
// in the current schema.
constexpr std::string_view kBoardShape = R"(select item from (
  select 0 as part, c.table_name::text as t, c.ordinal_position::int as k,
         c.table_name || '.' || c.column_name || ' ' || c.data_type ||
         case when c.is_nullable = 'NO' then ' not null' else '' end as item
  from information_schema.columns c
  where c.table_schema = current_schema() and c.table_name in ('projects', 'statuses', 'issues')
  union
  select 1, r.relname::text, 0, 'trigger ' || r.relname || '.' || g.tgname
  from pg_trigger g join pg_class r on r.oid = g.tgrelid
  where not g.tgisinternal and r.relnamespace = current_schema()::regnamespace
    and r.relname in ('projects', 'statuses', 'issues')
) s order by part, case t when 'projects' then 0 when 'statuses' then 1 else 2 end, k, item)";

// Part 0 puts columns before the triggers of part 1, and k keeps columns in table order; an
// integer column id of projects that refuses null reads "projects.id integer not null". Internal
// triggers, such as those behind foreign keys, are left out. Callers may compare the list item by
// item, so a change in the query's text format or order changes the result for an unchanged
// schema.
awaitable<Result<std::vector<std::string>>> ReadBoardShape(database::Dedicated& conn) {
  return Texts(conn, kBoardShape);
}

// The table is created inside the migration's transaction, so a failed first migration leaves no
// empty table behind. The default now() is the time the transaction began, not when the script
// ended.
constexpr std::string_view kCreateTable = R"(create table if not exists schema_migrations (
  number   integer primary key,
  name     text not null,
  checksum text not null,
  applied  timestamptz not null default now()
))";
constexpr std::string_view kRecord = "insert into schema_migrations (number, name, checksum) values ($1, $2, $3)";

namespace {

// Steps of the transactions, as coroutines of their own (arguments by value).
awaitable<Result<void>> RecordStep(database::Dedicated& conn, std::uint32_t number, std::string_view name,
                                   std::string_view checksum, std::string_view text) {
  if (auto made = co_await conn.Exec(kCreateTable); !made) co_return std::unexpected(made.error());
  // Record passes no text and skips the script. A COMMIT inside a text would end the surrounding
  // transaction early, and a later failure could no longer undo what ran before it.
  if (!text.empty()) {
    if (auto ran = co_await conn.Script(text); !ran) co_return std::unexpected(ran.error());
  }
  database::Args args{number, name, checksum};
  // The row comes last, so it exists only after the script succeeded. A number already recorded
  // breaks the primary key, and the rollback then undoes the script too.
  if (auto kept = co_await conn.Exec(kRecord, std::move(args)); !kept) co_return std::unexpected(kept.error());
  co_return Result<void>{};
}

}  // namespace

awaitable<Result<void>> Apply(database::Dedicated& conn, std::uint32_t number, std::string_view name,
                              std::string_view checksum, std::string_view text) {
  // The lambda is no coroutine itself: it only hands its captures to RecordStep, which copies the
  // views. The texts behind the views must stay alive until Apply has finished.
  co_return co_await InTransaction(conn, [&] { return RecordStep(conn, number, name, checksum, text); });
}

awaitable<Result<void>> Record(database::Dedicated& conn, std::uint32_t number, std::string_view name,
                               std::string_view checksum) {
  co_return co_await InTransaction(conn, [&] { return RecordStep(conn, number, name, checksum, {}); });
}

}  // namespace internal::repository::migration
