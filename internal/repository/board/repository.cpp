#include "internal/repository/board/repository.hpp"

#include <string>
#include <utility>

#include "internal/board/write.hpp"
#include "internal/database/dedicated.hpp"

namespace internal::repository::board {

namespace {

using boost::asio::awaitable;
using database::Dedicated;
using ::internal::board::Card;

template <class T>
std::unexpected<error::Error> Failed(const Result<T>& r) {
  return std::unexpected(r.error());
}

// kBeginExport opens the snapshot that every cursor of the export reads.
constexpr std::string_view kBeginExport = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
constexpr std::string_view kDeclareProjects =
    "DECLARE export_projects NO SCROLL CURSOR FOR select id, name, description, key from projects order by id";
constexpr std::string_view kDeclareStatuses =
    "DECLARE export_statuses NO SCROLL CURSOR FOR "
    "select id, name, description, position from statuses order by id";
constexpr std::string_view kDeclareIssues =
    "DECLARE export_issues NO SCROLL CURSOR FOR "
    "select id, name, description, position, created, status_id, project_id from issues order by id";
// The fetches take kBatch rows.
constexpr std::string_view kFetchProjects = "FETCH 1000 FROM export_projects";
constexpr std::string_view kFetchStatuses = "FETCH 1000 FROM export_statuses";
constexpr std::string_view kFetchIssues = "FETCH 1000 FROM export_issues";
constexpr std::string_view kEndExport = "COMMIT";

class Read final : public ExportRead {
 public:
  explicit Read(std::unique_ptr<Dedicated> conn) : conn_(std::move(conn)) {}

  awaitable<Result<bool>> Next(Batch& batch) override;

 private:
  // Fetch reads the next batch of the current kind into list; false when
  // the kind has no row left.
  template <class T, class Scan>
  awaitable<Result<bool>> Fetch(std::string_view sql, std::vector<T>& list, Scan scan);

  std::unique_ptr<Dedicated> conn_;
  int kind_ = 0;  // 0 projects, 1 statuses, 2 issues, 3 done
};

template <class T, class Scan>
awaitable<Result<bool>> Read::Fetch(std::string_view sql, std::vector<T>& list, Scan scan) {
  auto rows = co_await conn_->Query(sql);
  if (!rows) co_return Failed(rows);
  list.reserve(rows->SizeHint());
  while (rows->Next()) {
    if (auto r = scan(*rows, list.emplace_back()); !r) co_return std::unexpected(r.error());
  }
  co_return !list.empty();
}

awaitable<Result<bool>> Read::Next(Batch& batch) {
  batch.projects.clear();
  batch.statuses.clear();
  batch.issues.clear();
  while (kind_ < 3) {
    Result<bool> got = false;
    if (kind_ == 0) {
      got = co_await Fetch(kFetchProjects, batch.projects, [](database::Rows& r, project::Project& p) {
        return r.Scan({&p.ID, &p.Name, &p.Description, &p.Key});
      });
    } else if (kind_ == 1) {
      got = co_await Fetch(kFetchStatuses, batch.statuses, [](database::Rows& r, status::Status& s) {
        return r.Scan({&s.ID, &s.Name, &s.Description, &s.Position});
      });
    } else {
      got = co_await Fetch(kFetchIssues, batch.issues, [](database::Rows& r, Card& c) {
        return r.Scan({&c.ID, &c.Name, &c.Description, &c.Position, &c.Created, &c.StatusID, &c.ProjectID});
      });
    }
    if (!got) co_return got;
    if (*got) co_return true;
    ++kind_;
  }
  if (auto ended = co_await conn_->Exec(kEndExport); !ended) co_return Failed(ended);
  co_return false;
}

// The import's transaction: a dry run only reads.
constexpr std::string_view kBegin = "BEGIN";
constexpr std::string_view kBeginReadOnly = "BEGIN READ ONLY";
constexpr std::string_view kCommit = "COMMIT";

// kLock holds the three tables against every other change (and another
// import) until the transaction ends; reads go on.
constexpr std::string_view kLock = "LOCK TABLE projects, statuses, issues IN SHARE ROW EXCLUSIVE MODE";

// kPlan tells whether the board holds any row (1) or none (0), and how many
// of the statuses in $1 (the document's, as JSON) have the name of a column
// of the board.
constexpr std::string_view kPlan = R"(select
  (exists (select 1 from projects) or exists (select 1 from statuses) or exists (select 1 from issues))::int,
  (select count(*) from json_to_recordset($1::json) as d(name text)
   where exists (select 1 from statuses s where s.name = d.name)))";

// kImportKept inserts the rows of $1 (projects), $2 (statuses) and $3
// (issues), as JSON arrays of the document's row forms, with their ids.
constexpr std::string_view kImportKept = R"(with
p as (
  insert into projects (id, name, description, key)
  select id, name, description, key
  from json_to_recordset($1::json) as d(id bigint, name text, description text, key text)
  returning 1
),
s as (
  insert into statuses (id, name, description, position)
  select id, name, description, position
  from json_to_recordset($2::json) as d(id bigint, name text, description text, position bigint)
  returning 1
),
i as (
  insert into issues (id, name, description, position, created, status_id, project_id)
  select id, name, description, position, created, status_id, project_id
  from json_to_recordset($3::json) as d(id bigint, name text, description text, position bigint,
                                         created timestamptz, status_id bigint, project_id bigint)
  returning 1
)
select (select count(*) from p), (select count(*) from s), (select count(*) from i))";

// kSetSequences sets each table's id sequence to its largest id, unless the
// sequence is further already.
constexpr std::string_view kSetSequences = R"(select setval(q.seq, greatest(q.top, pg_sequence_last_value(q.seq)))
from (
  select pg_get_serial_sequence('projects', 'id')::regclass as seq, (select max(id) from projects) as top
  union all select pg_get_serial_sequence('statuses', 'id')::regclass, (select max(id) from statuses)
  union all select pg_get_serial_sequence('issues', 'id')::regclass, (select max(id) from issues)
) q where q.top is not null)";

// kImportNew inserts the rows of $1, $2 and $3 (as for kImportKept) beside
// the board's own: new ids from the sequences, in the order of the
// document's ids; each document status either mapped to the first column
// (by position, then id) of the same name or inserted after the existing
// columns; each issue after the issues its column holds, in the order of
// its position in the document (ties by id).
constexpr std::string_view kImportNew = R"(with
dp as (
  select * from json_to_recordset($1::json) as d(id bigint, name text, description text, key text)
),
pm as materialized (
  select id as old, nextval(pg_get_serial_sequence('projects', 'id')) as new from (select id from dp order by id) o
),
p as (
  insert into projects (id, name, description, key)
  select pm.new, dp.name, dp.description, dp.key from dp join pm on pm.old = dp.id
  returning 1
),
ds as (
  select * from json_to_recordset($2::json) as d(id bigint, name text, description text, position bigint)
),
sx as materialized (
  select ds.id as old,
         (select e.id from statuses e where e.name = ds.name order by e.position, e.id limit 1) as existing
  from ds order by ds.id
),
sm as materialized (
  select old, existing, coalesce(existing, nextval(pg_get_serial_sequence('statuses', 'id'))) as new from sx
),
s as (
  insert into statuses (id, name, description, position)
  select sm.new, ds.name, ds.description,
         (select coalesce(max(e.position) + 1, 0) from statuses e)
           + row_number() over (order by ds.position, ds.id) - 1
  from ds join sm on sm.old = ds.id
  where sm.existing is null
  returning 1
),
di as (
  select * from json_to_recordset($3::json) as d(id bigint, name text, description text, position bigint,
                                                  created timestamptz, status_id bigint, project_id bigint)
),
i as (
  insert into issues (name, description, position, created, status_id, project_id)
  select di.name, di.description,
         coalesce((select max(e.position) + 1 from issues e where e.status_id = sm.new), 0)
           + row_number() over (partition by sm.new order by di.position, di.id) - 1,
         di.created, sm.new, pm.new
  from di join sm on sm.old = di.status_id join pm on pm.old = di.project_id
  order by di.id
  returning 1
)
select (select count(*) from p), (select count(*) from s), (select count(*) from i),
       (select count(*) from sm where existing is not null))";

class repository final : public Repository {
 public:
  explicit repository(database::ConnParams params) : params_(std::move(params)) {}

  awaitable<Result<std::unique_ptr<ExportRead>>> Export(Context ctx) override;
  awaitable<Result<ImportReport>> Import(Context ctx, Document doc, bool dry_run) override;

 private:
  awaitable<Result<void>> Store(Dedicated& conn, const Document& doc, ImportReport& report);

  database::ConnParams params_;
};

awaitable<Result<std::unique_ptr<ExportRead>>> repository::Export(Context) {
  auto conn = co_await Dedicated::Open(params_);
  if (!conn) co_return Failed(conn);
  for (std::string_view sql : {kBeginExport, kDeclareProjects, kDeclareStatuses, kDeclareIssues}) {
    if (auto done = co_await (*conn)->Exec(sql); !done) co_return Failed(done);
  }
  co_return std::make_unique<Read>(std::move(*conn));
}

// Counts reads the one row of n counts that a statement gives.
awaitable<Result<std::vector<std::uint64_t>>> Counts(Dedicated& conn, std::string_view sql, database::Args args,
                                                     std::size_t n) {
  auto rows = co_await conn.Query(sql, std::move(args));
  if (!rows) co_return Failed(rows);
  std::vector<std::uint64_t> v(n);
  if (!rows->Next()) co_return error::Fail("no rows in result set");
  Result<void> read;
  if (n == 2) read = rows->Scan({&v[0], &v[1]});
  if (n == 3) read = rows->Scan({&v[0], &v[1], &v[2]});
  if (n == 4) read = rows->Scan({&v[0], &v[1], &v[2], &v[3]});
  if (!read) co_return std::unexpected(read.error());
  co_return v;
}

awaitable<Result<void>> repository::Store(Dedicated& conn, const Document& doc, ImportReport& report) {
  std::string projects, statuses, issues;
  ::internal::board::AppendRows(projects, doc.projects);
  ::internal::board::AppendRows(statuses, doc.statuses);
  if (!::internal::board::AppendRows(issues, doc.issues)) co_return error::Fail("issues: a creation time out of range");
  if (!report.dry_run) {
    if (auto locked = co_await conn.Exec(kLock); !locked) co_return Failed(locked);
  }
  database::Args plan_args{statuses};
  auto plan = co_await Counts(conn, kPlan, std::move(plan_args), 2);
  if (!plan) co_return Failed(plan);
  const bool empty = (*plan)[0] == 0;
  report.ids = empty ? "kept" : "new";
  report.statuses_matched = empty ? 0 : (*plan)[1];
  if (report.dry_run) co_return Result<void>{};
  database::Args rows{projects, statuses, issues};
  if (empty) {
    auto stored = co_await Counts(conn, kImportKept, std::move(rows), 3);
    if (!stored) co_return Failed(stored);
    if (auto set = co_await conn.Exec(kSetSequences); !set) co_return Failed(set);
  } else {
    auto stored = co_await Counts(conn, kImportNew, std::move(rows), 4);
    if (!stored) co_return Failed(stored);
    report.statuses_matched = (*stored)[3];
  }
  co_return Result<void>{};
}

awaitable<Result<ImportReport>> repository::Import(Context, Document doc, bool dry_run) {
  ImportReport report;
  report.dry_run = dry_run;
  report.projects = doc.projects.size();
  report.statuses = doc.statuses.size();
  report.issues = doc.issues.size();
  auto conn = co_await Dedicated::Open(params_);
  if (!conn) co_return Failed(conn);
  Dedicated& c = **conn;
  if (auto begun = co_await c.Exec(dry_run ? kBeginReadOnly : kBegin); !begun) co_return Failed(begun);
  Result<void> stored = co_await Store(c, doc, report);
  if (stored && !dry_run) {
    if (auto committed = co_await c.Exec(kCommit); !committed) stored = Failed(committed);
  }
  // A failure, or a dry run, ends the transaction with the connection.
  if (!stored) co_return std::unexpected(stored.error());
  co_return report;
}

}  // namespace

std::shared_ptr<Repository> NewRepository(database::ConnParams params) {
  return std::make_shared<repository>(std::move(params));
}

}  // namespace internal::repository::board
