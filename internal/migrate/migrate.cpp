/*
 * Brings a database up to the migrations the caller knows or, in check mode, refuses if some are
 * pending. Migrate opens a connection and Run works on it: it takes the lock, reads the recorded
 * migrations and settles where to go on, through Pending if there are records and from the shape
 * of the tables if there are none. An empty database starts at the first migration; one shaped
 * exactly like kBoardShape gets the first recorded without running it. Failed steps come back as a
 * Failure, kUnreachable for a lost connection and kRefused otherwise.
 */
#include "internal/migrate/migrate.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>

#include "internal/database/dedicated.hpp"
#include "internal/repository/migration/store.hpp"

namespace internal::migrate {

namespace {

using boost::asio::awaitable;
namespace store = repository::migration;

// kBoardShape is what migration 1 makes, as store::ReadBoardShape describes
// it: a database that holds exactly this and no schema_migrations was made
// before migrations.
constexpr std::array<std::string_view, 19> kBoardShape = {
    "projects.id bigint not null",
    "projects.name text not null",
    "projects.description text",
    "projects.key text not null",
    "statuses.id bigint not null",
    "statuses.name text not null",
    "statuses.description text",
    "statuses.position bigint not null",
    "issues.id bigint not null",
    "issues.name text not null",
    "issues.description text",
    "issues.position bigint not null",
    "issues.created timestamp with time zone not null",
    "issues.project_id bigint not null",
    "issues.status_id bigint not null",
    "trigger projects.projects_notify",
    "trigger statuses.statuses_default_position",
    "trigger statuses.statuses_notify",
    "trigger issues.issues_notify",
};

std::unexpected<Failure> Refuse(std::string message) {
  return std::unexpected(Failure{Failure::Kind::kRefused, std::move(message)});
}

// Lost classifies a failed step: the database's refusal, or a connection
// that went away (which a later run may get past).
std::unexpected<Failure> Lost(const database::Dedicated& conn, const error::Error& e, std::string_view what) {
  // Checked first, since a lost connection can fail any step and then says nothing about the
  // migration itself.
  if (conn.broken()) return std::unexpected(Failure{Failure::Kind::kUnreachable, e.message});
  return Refuse(fmt::format("{}: {}", what, e.message));
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Pending finds where the known migrations go on from the applied ones.
Outcome<std::size_t> Pending(const std::vector<store::Applied>& applied, std::span<const Migration> known) {
  // Needs at least one record; Run calls Pending only when there is one.
  const store::Applied& last = applied.back();
  // With numbers ascending from 1, this check also keeps known[i] below within range.
  if (last.number > known.size()) {
    return Refuse(fmt::format(
        "the database records migration {:04}-{}.sql (applied {}), which this binary does not know: the database "
        "was migrated by a newer binary; run that version or a later one",
        last.number, last.name, last.applied));
  }
  for (std::size_t i = 0; i < applied.size(); ++i) {
    const store::Applied& a = applied[i];
    // Records must run 1, 2, 3 without a gap. With 1 and 3 recorded, i = 1 meets number 3 instead
    // of 2, and known[1] is reported as the one left out.
    if (a.number != i + 1) {
      return Refuse(fmt::format("migration {} is not recorded as applied, but migration {:04}-{}.sql is",
                                known[i].file, a.number, a.name));
    }
    const Migration& m = known[i];
    if (a.name != m.name || a.checksum != m.checksum) {
      return Refuse(fmt::format(
          "migration {} differs from the one the database recorded (as {:04}-{}.sql, checksum {}, applied {}): "
          "this binary's has checksum {}; an applied migration is never edited",
          m.file, a.number, a.name, a.checksum, a.applied, m.checksum));
    }
  }
  // The count doubles as the index of the first pending migration: after two applied ones,
  // known[2] is number 3.
  return applied.size();
}

// Unrecognised describes a board schema that is neither empty nor migration
// 1: what is missing (a whole table by its name) and what is not expected.
std::string Unrecognised(const std::vector<std::string>& found) {
  const auto has = [&found](std::string_view item) {
    return std::find(found.begin(), found.end(), item) != found.end();
  };
  std::vector<std::string> missing, unexpected;
  for (std::string_view table : {"projects", "statuses", "issues"}) {
    const auto of_table = [table](std::string_view item) {
      if (item.starts_with("trigger ")) item.remove_prefix(8);
      // The dot must follow the table's name directly, or a column of a table such as
      // "projects_old" would count as one of "projects". The size test keeps the index within the
      // view.
      return item.starts_with(table) && item.size() > table.size() && item[table.size()] == '.';
    };
    if (std::none_of(found.begin(), found.end(), of_table)) {
      // A table with no column or trigger at all is named once, instead of listing each of its
      // items.
      missing.push_back(fmt::format("table {}", table));
      continue;
    }
    for (std::string_view want : kBoardShape) {
      if (of_table(want) && !has(want)) missing.emplace_back(want);
    }
  }
  for (const std::string& item : found) {
    if (std::find(kBoardShape.begin(), kBoardShape.end(), item) == kBoardShape.end()) unexpected.push_back(item);
  }
  std::string what;
  if (!missing.empty()) what = "missing " + Join(missing);
  if (!unexpected.empty()) what += (what.empty() ? "" : "; ") + ("not expected " + Join(unexpected));
  return fmt::format(
      "the database holds a half-made or foreign board schema and no schema_migrations ({}): it is neither empty "
      "nor the schema of migration 1; restore it from a backup or start from an empty database",
      what);
}

awaitable<Outcome<Report>> Run(database::Dedicated& conn, Mode mode, std::span<const Migration> known) {
  // Locking comes before the reads, so that runs taking the same lock can't both decide on the
  // same pending migrations.
  if (auto locked = co_await store::Lock(conn); !locked) co_return Lost(conn, locked.error(), "migration lock");
  auto applied = co_await store::ReadApplied(conn);
  if (!applied) co_return Lost(conn, applied.error(), "reading schema_migrations");
  std::size_t done = 0;
  bool adopt = false;
  if (!applied->empty()) {
    auto from = Pending(*applied, known);
    if (!from) co_return std::unexpected(from.error());
    done = *from;
  } else {
    auto found = co_await store::ReadBoardShape(conn);
    if (!found) co_return Lost(conn, found.error(), "reading the board's tables");
    if (!found->empty()) {
      // Compares length and order too, so kBoardShape must list its items in the order
      // ReadBoardShape returns them.
      if (!std::equal(found->begin(), found->end(), kBoardShape.begin(), kBoardShape.end()))
        co_return Refuse(Unrecognised(*found));
      adopt = true;
      done = 1;
    }
  }
  std::vector<std::string> pending;
  // Adoption reads known[0], so known must not be empty here. As done is 1, the loop below starts
  // at the second migration and the first isn't listed twice.
  if (adopt) pending.push_back(fmt::format("{} (to be recorded for the tables that exist)", known[0].file));
  for (std::size_t i = done; i < known.size(); ++i) pending.emplace_back(known[i].file);
  // Check mode ends here in either case, before anything is recorded or applied.
  if (mode == Mode::kCheck) {
    if (!pending.empty()) {
      co_return Refuse(fmt::format("migrations pending: {}; database.migrate is check: apply them with auto (by a "
                                   "role that may change the schema) before starting",
                                   Join(pending)));
    }
    co_return Report{};
  }
  Report report;
  if (adopt) {
    const Migration& m = known[0];
    // Unlike Apply, Record is not given the migration's text, because the tables already exist. It
    // comes before the later migrations to keep the records free of gaps.
    if (auto kept = co_await store::Record(conn, m.number, m.name, m.checksum); !kept)
      co_return Lost(conn, kept.error(), fmt::format("recording migration {}", m.file));
    report.adopted = m.file;
  }
  for (std::size_t i = done; i < known.size(); ++i) {
    const Migration& m = known[i];
    // The first failure ends the run, and the names gathered in report so far are not returned.
    if (auto ran = co_await store::Apply(conn, m.number, m.name, m.checksum, m.text); !ran)
      co_return Lost(conn, ran.error(), fmt::format("migration {} failed", m.file));
    report.applied.emplace_back(m.file);
  }
  if (auto unlocked = co_await store::Unlock(conn); !unlocked) co_return Lost(conn, unlocked.error(), "migration lock");
  co_return report;
}

}  // namespace

awaitable<Outcome<Report>> Migrate(database::ConnParams params, Mode mode, std::span<const Migration> known) {
  auto conn = co_await database::Dedicated::Open(std::move(params));
  if (!conn) co_return std::unexpected(Failure{Failure::Kind::kUnreachable, conn.error().message});
  // Run holds only a reference to the connection, so it is awaited here while conn is still alive.
  // The storage behind known belongs to the caller and must last until the result arrives.
  co_return co_await Run(**conn, mode, known);
}

}  // namespace internal::migrate
