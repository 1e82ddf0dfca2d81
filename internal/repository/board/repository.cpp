#include "internal/repository/board/repository.hpp"

#include <span>
#include <string>
#include <utility>

#include "internal/board/read.hpp"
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

// Cursor is one kind of row of the export: the statement that declares its
// cursor and the one that fetches kBatch rows of it.
struct Cursor {
  std::string_view declare, fetch;
};

// kCursors are the kinds in the document's order: the board's rows, then
// (for a read of the details) a card's details, each with the project of
// its card (or label) last.
constexpr Cursor kCursors[] = {
    {"DECLARE export_projects NO SCROLL CURSOR FOR select id, name, description, key from projects order by id",
     "FETCH 1000 FROM export_projects"},
    {"DECLARE export_statuses NO SCROLL CURSOR FOR "
     "select id, name, description, position from statuses order by id",
     "FETCH 1000 FROM export_statuses"},
    {"DECLARE export_issues NO SCROLL CURSOR FOR "
     "select id, name, description, position, created, status_id, project_id from issues order by id",
     "FETCH 1000 FROM export_issues"},
    {"DECLARE export_limits NO SCROLL CURSOR FOR "
     "select id, wip_limit from statuses where wip_limit is not null order by id",
     "FETCH 1000 FROM export_limits"},
    {"DECLARE export_dues NO SCROLL CURSOR FOR "
     "select id, due, due_time::int, project_id from issues where due is not null order by id",
     "FETCH 1000 FROM export_dues"},
    {"DECLARE export_labels NO SCROLL CURSOR FOR select id, project_id, name, color from labels order by id",
     "FETCH 1000 FROM export_labels"},
    {"DECLARE export_card_labels NO SCROLL CURSOR FOR "
     "select c.issue_id, c.label_id, i.project_id from card_labels c join issues i on i.id = c.issue_id "
     "order by c.issue_id, c.label_id",
     "FETCH 1000 FROM export_card_labels"},
    {"DECLARE export_assignees NO SCROLL CURSOR FOR "
     "select c.issue_id, c.account_id, a.email, i.project_id from card_assignees c "
     "join issues i on i.id = c.issue_id join accounts a on a.id = c.account_id order by c.issue_id, c.account_id",
     "FETCH 1000 FROM export_assignees"},
    {"DECLARE export_comments NO SCROLL CURSOR FOR "
     "select c.id, c.issue_id, coalesce(c.author_id, 0), a.email, c.body, c.created, c.edited, i.project_id "
     "from comments c join issues i on i.id = c.issue_id left join accounts a on a.id = c.author_id order by c.id",
     "FETCH 1000 FROM export_comments"},
    {"DECLARE export_checklist NO SCROLL CURSOR FOR "
     "select t.id, t.issue_id, t.position, t.text, t.done::int, i.project_id from checklist_items t "
     "join issues i on i.id = t.issue_id order by t.id",
     "FETCH 1000 FROM export_checklist"},
};
constexpr int kBoardKinds = 3;
constexpr int kAllKinds = 10;
constexpr std::string_view kEndExport = "COMMIT";

class Read final : public ExportRead {
 public:
  Read(std::unique_ptr<Dedicated> conn, int kinds) : conn_(std::move(conn)), kinds_(kinds) {}

  awaitable<Result<bool>> Next(Batch& batch) override;

 private:
  // Fetch reads the next batch of the current kind into list; false when
  // the kind has no row left.
  template <class T, class Scan>
  awaitable<Result<bool>> Fetch(std::vector<T>& list, Scan scan);
  awaitable<Result<bool>> FetchKind(Batch& batch);

  std::unique_ptr<Dedicated> conn_;
  int kinds_;     // how many of kCursors this read gives
  int kind_ = 0;  // the index in kCursors of the kind being read
};

template <class T, class Scan>
awaitable<Result<bool>> Read::Fetch(std::vector<T>& list, Scan scan) {
  auto rows = co_await conn_->Query(kCursors[kind_].fetch);
  if (!rows) co_return Failed(rows);
  list.reserve(rows->SizeHint());
  while (rows->Next()) {
    if (auto r = scan(*rows, list.emplace_back()); !r) co_return std::unexpected(r.error());
  }
  co_return !list.empty();
}

// Flag gives read, with out set from n, the column of 0 or 1 (a boolean
// cast to int) that read filled.
Result<void> Flag(Result<void> read, const std::uint32_t& n, bool* out) {
  *out = n != 0;
  return read;
}

awaitable<Result<bool>> Read::FetchKind(Batch& b) {
  switch (kind_) {
    case 0:
      co_return co_await Fetch(b.projects, [](database::Rows& r, project::Project& p) {
        return r.Scan({&p.ID, &p.Name, &p.Description, &p.Key});
      });
    case 1:
      co_return co_await Fetch(b.statuses, [](database::Rows& r, status::Status& s) {
        return r.Scan({&s.ID, &s.Name, &s.Description, &s.Position});
      });
    case 2:
      co_return co_await Fetch(b.issues, [](database::Rows& r, Card& c) {
        return r.Scan({&c.ID, &c.Name, &c.Description, &c.Position, &c.Created, &c.StatusID, &c.ProjectID});
      });
    case 3:
      co_return co_await Fetch(b.wip_limits, [](database::Rows& r, ::internal::board::WipLimit& w) {
        return r.Scan({&w.StatusID, &w.Limit});
      });
    case 4:
      co_return co_await Fetch(b.due_dates, [](database::Rows& r, ::internal::board::DueDate& d) {
        std::uint32_t time = 0;
        return Flag(r.Scan({&d.IssueID, &d.Due, &time, &d.ProjectID}), time, &d.Time);
      });
    case 5:
      co_return co_await Fetch(b.labels, [](database::Rows& r, ::internal::board::Label& l) {
        return r.Scan({&l.ID, &l.ProjectID, &l.Name, &l.Color});
      });
    case 6:
      co_return co_await Fetch(b.card_labels, [](database::Rows& r, ::internal::board::CardLabel& c) {
        return r.Scan({&c.IssueID, &c.LabelID, &c.ProjectID});
      });
    case 7:
      co_return co_await Fetch(b.assignees, [](database::Rows& r, ::internal::board::Assignee& a) {
        return r.Scan({&a.IssueID, &a.AccountID, &a.Email, &a.ProjectID});
      });
    case 8:
      co_return co_await Fetch(b.comments, [](database::Rows& r, ::internal::board::Comment& c) {
        std::uint32_t author = 0;
        auto read = r.Scan({&c.ID, &c.IssueID, &author, &c.AuthorEmail, &c.Body, &c.Created, &c.Edited, &c.ProjectID});
        if (author != 0) c.AuthorID = author;
        return read;
      });
    default:
      co_return co_await Fetch(b.checklist, [](database::Rows& r, ::internal::board::ChecklistItem& t) {
        std::uint32_t done = 0;
        return Flag(r.Scan({&t.ID, &t.IssueID, &t.Position, &t.Text, &done, &t.ProjectID}), done, &t.Done);
      });
  }
}

awaitable<Result<bool>> Read::Next(Batch& batch) {
  batch = Batch{};
  while (kind_ < kinds_) {
    Result<bool> got = co_await FetchKind(batch);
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

// kLock holds the board's tables and those of a card's details against
// every other change (and another import) until the transaction ends;
// reads go on.
constexpr std::string_view kLock =
    "LOCK TABLE projects, statuses, issues, labels, card_labels, card_assignees, comments, checklist_items "
    "IN SHARE ROW EXCLUSIVE MODE";

// kMaps holds, for the statements of the details, which row of the board
// each row of the document became: kind 'p' projects, 's' statuses made
// (not those that went into an existing column), 'i' issues, 'l' labels.
constexpr std::string_view kMaps =
    "create temp table import_ids (kind text not null, old bigint not null, new bigint not null, "
    "primary key (kind, old)) on commit drop";

// kMapKept maps the rows of $1 (projects), $2 (statuses) and $3 (issues)
// to themselves: an import that keeps the ids.
constexpr std::string_view kMapKept = R"(insert into import_ids (kind, old, new)
select 'p', id, id from json_to_recordset($1::json) as d(id bigint)
union all select 's', id, id from json_to_recordset($2::json) as d(id bigint)
union all select 'i', id, id from json_to_recordset($3::json) as d(id bigint))";

// kMatch counts the assignees of $1 and the authors of the comments of $2
// (as JSON arrays of the document's rows) whose address is that of no
// account, without regard to letter case, and the labels of $3 that are
// another of the same name in their project (which is always a new one).
constexpr std::string_view kMatch = R"(select
  (select count(*) from json_to_recordset($1::json) as d(email text)
   where not exists (select 1 from accounts a where lower(a.email) = lower(d.email))),
  (select count(*) from json_to_recordset($2::json) as d(author_email text)
   where d.author_email is not null
     and not exists (select 1 from accounts a where lower(a.email) = lower(d.author_email))),
  (select count(*) - count(distinct (d.project_id, lower(d.name)))
   from json_to_recordset($3::json) as d(project_id bigint, name text)))";

// The statements of the details, each of the rows $1 of its kind (as a
// JSON array of the document's rows), their references mapped by
// import_ids; $2, where there is one, is 1 to keep the document's ids and
// 0 to give new ones in the order of the document's.
// kLimits sets the limits of the columns made by the import (a column that
// existed keeps its own, as it keeps its name).
constexpr std::string_view kLimits = R"(update statuses s set wip_limit = d."limit"
from json_to_recordset($1::json) as d(status_id bigint, "limit" bigint)
join import_ids m on m.kind = 's' and m.old = d.status_id
where s.id = m.new)";

constexpr std::string_view kDues = R"(update issues i set due = d.due, due_time = d.time
from json_to_recordset($1::json) as d(issue_id bigint, due timestamptz, time boolean)
join import_ids m on m.kind = 'i' and m.old = d.issue_id
where i.id = m.new)";

// kLabels makes the labels, one of each name (without regard to letter
// case, as the board compares them) in a project: the document's labels of
// one name in a project are the first of them, and where the project holds
// a label of that name already they are that one.
constexpr std::string_view kLabels = R"(with
d as materialized (
  select d.id as old, m.new as project, d.name, d.color, lower(d.name) as folded
  from json_to_recordset($1::json) as d(id bigint, project_id bigint, name text, color text)
  join import_ids m on m.kind = 'p' and m.old = d.project_id
),
firsts as materialized (
  select f.*, (select e.id from labels e where e.project_id = f.project and lower(e.name) = f.folded) as existing
  from (select distinct on (project, folded) * from d order by project, folded, old) f
),
fresh as materialized (
  select o.old, o.project, o.name, o.color,
         case when $2::int = 1 then o.old else nextval(pg_get_serial_sequence('labels', 'id')) end as id
  from (select * from firsts where existing is null order by old) o
),
made as (
  insert into labels (id, project_id, name, color) select id, project, name, color from fresh
  returning 1
),
mapped as (
  insert into import_ids (kind, old, new)
  select 'l', d.old, coalesce(f.existing, n.id)
  from d join firsts f on f.project = d.project and f.folded = d.folded left join fresh n on n.old = f.old
  returning 1
)
select count(*) from d)";

constexpr std::string_view kCardLabels = R"(insert into card_labels (issue_id, label_id)
select i.new, l.new from json_to_recordset($1::json) as d(issue_id bigint, label_id bigint)
join import_ids i on i.kind = 'i' and i.old = d.issue_id
join import_ids l on l.kind = 'l' and l.old = d.label_id
on conflict do nothing)";

// kAssignees assigns the account of each row's address (a row whose
// address no account has is left out).
constexpr std::string_view kAssignees = R"(insert into card_assignees (issue_id, account_id)
select i.new, a.id from json_to_recordset($1::json) as d(issue_id bigint, email text)
join import_ids i on i.kind = 'i' and i.old = d.issue_id
join accounts a on lower(a.email) = lower(d.email)
on conflict do nothing)";

// kComments writes each comment with the account of its author's address
// as its author (none when no account has it).
constexpr std::string_view kComments = R"(insert into comments (id, issue_id, author_id, body, created, edited)
select case when $2::int = 1 then o.id else nextval(pg_get_serial_sequence('comments', 'id')) end, o.issue,
       (select a.id from accounts a where lower(a.email) = lower(o.author_email)), o.body, o.created, o.edited
from (
  select d.*, i.new as issue
  from json_to_recordset($1::json) as d(id bigint, issue_id bigint, author_email text, body text,
                                         created timestamptz, edited timestamptz)
  join import_ids i on i.kind = 'i' and i.old = d.issue_id
  order by d.id
) o)";

constexpr std::string_view kChecklist = R"(insert into checklist_items (id, issue_id, position, text, done)
select case when $2::int = 1 then o.id else nextval(pg_get_serial_sequence('checklist_items', 'id')) end, o.issue,
       o.position, o.text, o.done
from (
  select d.*, i.new as issue
  from json_to_recordset($1::json) as d(id bigint, issue_id bigint, position bigint, text text, done boolean)
  join import_ids i on i.kind = 'i' and i.old = d.issue_id
  order by d.id
) o)";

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
  union all select pg_get_serial_sequence('labels', 'id')::regclass, (select max(id) from labels)
  union all select pg_get_serial_sequence('comments', 'id')::regclass, (select max(id) from comments)
  union all select pg_get_serial_sequence('checklist_items', 'id')::regclass, (select max(id) from checklist_items)
) q where q.top is not null)";

// kImportNew inserts the rows of $1, $2 and $3 (as for kImportKept) beside
// the board's own: new ids from the sequences, in the order of the
// document's ids; each document status either mapped to the first column
// (by position, then id) of the same name or inserted after the existing
// columns; each issue after the issues its column holds, in the order of
// its position in the document (ties by id). What each row became goes
// into import_ids.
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
im as materialized (
  select id as old, nextval(pg_get_serial_sequence('issues', 'id')) as new from (select id from di order by id) o
),
i as (
  insert into issues (id, name, description, position, created, status_id, project_id)
  select im.new, di.name, di.description,
         coalesce((select max(e.position) + 1 from issues e where e.status_id = sm.new), 0)
           + row_number() over (partition by sm.new order by di.position, di.id) - 1,
         di.created, sm.new, pm.new
  from di join im on im.old = di.id join sm on sm.old = di.status_id join pm on pm.old = di.project_id
  order by di.id
  returning 1
),
mapped as (
  insert into import_ids (kind, old, new)
  select 'p', old, new from pm
  union all select 's', old, new from sm where existing is null
  union all select 'i', old, new from im
  returning 1
)
select (select count(*) from p), (select count(*) from s), (select count(*) from i),
       (select count(*) from sm where existing is not null))";

class repository final : public Repository {
 public:
  explicit repository(database::ConnParams params) : params_(std::move(params)) {}

  awaitable<Result<std::unique_ptr<ExportRead>>> Export(Context ctx, bool details) override;
  awaitable<Result<ImportReport>> Import(Context ctx, Document doc, bool dry_run) override;

 private:
  awaitable<Result<void>> Store(Dedicated& conn, const Document& doc, ImportReport& report);
  awaitable<Result<void>> StoreDetails(Dedicated& conn, const Document& doc, bool keep);

  database::ConnParams params_;
};

awaitable<Result<std::unique_ptr<ExportRead>>> repository::Export(Context, bool details) {
  auto conn = co_await Dedicated::Open(params_);
  if (!conn) co_return Failed(conn);
  if (auto begun = co_await (*conn)->Exec(kBeginExport); !begun) co_return Failed(begun);
  const int kinds = details ? kAllKinds : kBoardKinds;
  for (int k = 0; k < kinds; ++k) {
    if (auto done = co_await (*conn)->Exec(kCursors[k].declare); !done) co_return Failed(done);
  }
  co_return std::make_unique<Read>(std::move(*conn), kinds);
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

// Json gives rows as a JSON array of the document's forms; false when a
// time lies outside the years the form can write.
template <class T>
bool Json(std::string& out, const std::vector<T>& rows) {
  return ::internal::board::AppendRows(out, std::span<const T>(rows));
}

awaitable<Result<void>> repository::Store(Dedicated& conn, const Document& doc, ImportReport& report) {
  std::string projects, statuses, issues;
  Json(projects, doc.projects);
  Json(statuses, doc.statuses);
  if (!Json(issues, doc.issues)) co_return error::Fail("issues: a creation time out of range");
  if (!report.dry_run) {
    if (auto locked = co_await conn.Exec(kLock); !locked) co_return Failed(locked);
  }
  database::Args plan_args{statuses};
  auto plan = co_await Counts(conn, kPlan, std::move(plan_args), 2);
  if (!plan) co_return Failed(plan);
  const bool empty = (*plan)[0] == 0;
  report.ids = empty ? "kept" : "new";
  report.statuses_matched = empty ? 0 : (*plan)[1];
  if (report.details) {
    std::string assignees, comments, labels;
    Json(assignees, doc.assignees);
    Json(labels, doc.labels);
    if (!Json(comments, doc.comments)) co_return error::Fail("comments: a time out of range");
    database::Args match_args{assignees, comments, labels};
    auto matched = co_await Counts(conn, kMatch, std::move(match_args), 3);
    if (!matched) co_return Failed(matched);
    report.details->assignees_dropped = (*matched)[0];
    report.details->authors_cleared = (*matched)[1];
    report.details->labels_merged = (*matched)[2];
  }
  if (report.dry_run) co_return Result<void>{};
  if (auto made = co_await conn.Exec(kMaps); !made) co_return Failed(made);
  database::Args rows{projects, statuses, issues};
  if (empty) {
    auto stored = co_await Counts(conn, kImportKept, std::move(rows), 3);
    if (!stored) co_return Failed(stored);
    database::Args maps{projects, statuses, issues};
    if (auto mapped = co_await conn.Exec(kMapKept, std::move(maps)); !mapped) co_return Failed(mapped);
  } else {
    auto stored = co_await Counts(conn, kImportNew, std::move(rows), 4);
    if (!stored) co_return Failed(stored);
    report.statuses_matched = (*stored)[3];
  }
  if (auto details = co_await StoreDetails(conn, doc, empty); !details) co_return details;
  if (empty) {
    if (auto set = co_await conn.Exec(kSetSequences); !set) co_return Failed(set);
  }
  co_return Result<void>{};
}

awaitable<Result<void>> repository::StoreDetails(Dedicated& conn, const Document& doc, bool keep) {
  if (doc.version != ::internal::board::kDetailsVersion) co_return Result<void>{};
  std::string limits, dues, labels, card_labels, assignees, comments, checklist;
  Json(limits, doc.wip_limits);
  Json(labels, doc.labels);
  Json(card_labels, doc.card_labels);
  Json(assignees, doc.assignees);
  Json(checklist, doc.checklist);
  if (!Json(dues, doc.due_dates) || !Json(comments, doc.comments)) co_return error::Fail("a time out of range");
  const std::uint32_t kept = keep ? 1 : 0;
  // Labels before the cards' labels, which name them.
  const std::pair<std::string_view, const std::string*> steps[] = {
      {kLimits, &limits},         {kDues, &dues},           {kLabels, &labels},      {kCardLabels, &card_labels},
      {kAssignees, &assignees},   {kComments, &comments},   {kChecklist, &checklist}};
  for (const auto& [sql, json] : steps) {
    const bool ids = sql == kLabels || sql == kComments || sql == kChecklist;
    database::Args args = ids ? database::Args{*json, kept} : database::Args{*json};
    auto done = co_await conn.Query(sql, std::move(args));
    if (!done) co_return Failed(done);
  }
  co_return Result<void>{};
}

awaitable<Result<ImportReport>> repository::Import(Context, Document doc, bool dry_run) {
  ImportReport report;
  report.dry_run = dry_run;
  report.projects = doc.projects.size();
  report.statuses = doc.statuses.size();
  report.issues = doc.issues.size();
  report.details = ::internal::board::DetailsOf(doc);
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
