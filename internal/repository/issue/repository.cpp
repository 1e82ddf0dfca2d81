#include "internal/repository/issue/repository.hpp"

#include <charconv>
#include <utility>

#include "internal/repository/rows.hpp"
#include "internal/text/ascii.hpp"

namespace internal::repository::issue {

namespace {

using boost::asio::awaitable;

class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> c) : client(std::move(c)) {}

  awaitable<Result<std::uint64_t>> Create(Context ctx, CreateIssueDTO dto,
                                          std::optional<std::uint32_t> created_by) override;
  awaitable<Result<Edited<Issue>>> Update(Context ctx, std::uint64_t id, UpdateIssueDTO dto,
                                          Condition condition) override;
  awaitable<Result<void>> Find(Context ctx, IssueSink& sink) override;
  awaitable<Result<Versioned<Issue>>> FindOne(Context ctx, std::uint64_t id) override;
  awaitable<Result<std::uint64_t>> Remove(Context ctx, std::uint64_t id) override;
  awaitable<Result<Reordered>> UpdatePositions(Context ctx, std::uint32_t statusId,
                                               std::vector<std::uint32_t> positions,
                                               std::optional<std::vector<std::uint32_t>> expected,
                                               std::vector<std::uint32_t> hidden) override;
  awaitable<Result<std::vector<Placed>>> Projects(Context ctx, std::vector<std::uint32_t> ids) override;

 private:
  std::shared_ptr<database::Client> client;
};

// Create, Update, Find and UpdatePositions are coroutines, so that what they hand on
// (statement arguments, the row reader) and what it points into live until
// the statements have run; FindOne and Remove return the shared form's
// awaitable directly.

// ScanID reads the single id column of a row.
template <class R, class T>
Result<void> ScanID(R& row, T& id) {
  return row.Scan({&id});
}

// ScanIssue reads one row of the joined read, column by position: the
// issue's own seven (its project id before its status id), then the
// project's four and the status's four, then the extra columns into extra.
template <class R, class I, class... Extra>
Result<void> ScanIssue(R& row, I& i, Extra... extra) {
  return row.Scan({&i.ID, &i.Name, &i.Description, &i.Position, &i.Created, &i.ProjectID,
                   &i.StatusID, &i.Project.ID, &i.Project.Name, &i.Project.Description,
                   &i.Project.Key, &i.Status.ID, &i.Status.Name, &i.Status.Description,
                   &i.Status.Position, extra...});
}

constexpr std::string_view kCreate =
    "insert into issues (name, description, project_id, status_id, position, created_by)\n"
    "values ($1, $2, $3, $4, $5, $6)\n"
    "returning id";

awaitable<Result<std::uint64_t>> repository::Create(Context ctx, CreateIssueDTO dto,
                                                    std::optional<std::uint32_t> created_by) {
  const std::uint32_t position = dto.Position.value_or(0);
  database::Args args{dto.Name, dto.Description, dto.ProjectID, dto.StatusID, position, OrNull(created_by)};
  co_return co_await ReadRow<std::uint64_t>(*client, ctx, kCreate, std::move(args), "error ",
                                            ScanID<database::Row, std::uint64_t>);
}

// The joined read of Find, FindOne and Update, which differ in the rows of
// the issues named i and in their last clause: fifteen items read by
// position, the project id before the status id.
constexpr std::string_view kJoinedColumns = R"(select
  i."id",
  i."name",
  i."description",
  i."position",
  i."created",
  i."project_id",
  i."status_id",
  p."id" as project_id,
  p."name" as project_name,
  p."description" as project_description,
  p."key" as project_key,
  s."id" as status_id,
  s."name" as status_name,
  s."description" as status_description,
  s."position" as position)";

constexpr std::string_view kJoins = R"(
  join projects p on p.id = project_id
  join statuses s on s.id = status_id
)";

// kVersion is the version of the issue row i: the hash of its editable
// fields (see repository/version.hpp).
constexpr std::string_view kVersion = R"(md5(row(i."name", i."description", i."project_id")::text))";

// kUpdate changes the issue $1 when the condition $5 (see ConditionText)
// holds of its version, in one statement: it locks the issue, so that the
// version it checks is the latest committed one and stays so until the
// change is stored, and answers the issue as it is afterwards, joined as
// FindOne reads it, with its version and 1 when it was changed, 0 when the
// condition did not hold (nothing is then written); no row when there is no
// such issue. The change keeps each member whose parameter is NULL.
const std::string kUpdate = std::string(R"(with locked as materialized (
  select i."id", i."name", i."description", i."position", i."created", i."project_id", i."status_id",
    )") + std::string(kVersion) + R"( as version
  from issues i where i."id" = $1 for no key update
),
updated as (
  update issues i set name = coalesce($2, i.name), description = coalesce($3, i.description),
    project_id = coalesce($4, i.project_id)
  from locked l
  where i.id = l.id and ($5::text is null or $5 = '*' or l.version = any(string_to_array($5, ',')))
  returning i."id", i."name", i."description", i."position", i."created", i."project_id", i."status_id",
    )" + std::string(kVersion) + R"( as version, 1 as applied
),
i as (
  select * from updated
  union all
  select l.*, 0 from locked l where not exists (select 1 from updated)
)
)" + std::string(kJoinedColumns) + R"(,
  i.version,
  i.applied
from i)" + std::string(kJoins);

awaitable<Result<Edited<Issue>>> repository::Update(Context ctx, std::uint64_t id, UpdateIssueDTO dto,
                                                   Condition condition) {
  const std::optional<std::string> versions = ConditionText(condition);
  database::Args args{id, OrNull(dto.Name), OrNull(dto.Description), OrNull(dto.ProjectID), OrNull(versions)};
  co_return co_await EditRow<Issue>(*client, ctx, kUpdate, std::move(args), "issue not found",
                                    ScanIssue<database::Rows, Issue, std::string*, std::uint32_t*>);
}

const std::string kFind = std::string(kJoinedColumns) + "\nfrom issues i" + std::string(kJoins) + "order by i.id asc";

awaitable<Result<void>> repository::Find(Context ctx, IssueSink& sink) {
  IssueView i;
  auto each = [&sink, &i](database::Rows& rows, bool first) -> Result<void> {
    if (first) sink.Expect(rows.SizeHint());
    if (auto r = ScanIssue(rows, i); !r) return r;
    sink.Take(i);
    return {};
  };
  co_return co_await ReadRows(*client, ctx, kFind, each);
}

// kFindOne reads the issue with its version.
const std::string kFindOne = std::string(kJoinedColumns) + ",\n  " + std::string(kVersion) + "\nfrom issues i" +
                             std::string(kJoins) + R"(where i."id" = $1)";

awaitable<Result<Versioned<Issue>>> repository::FindOne(Context ctx, std::uint64_t id) {
  auto scan = [](database::Row& row, Versioned<Issue>& v) { return ScanIssue(row, v.record, &v.version); };
  return ReadRow<Versioned<Issue>>(*client, ctx, kFindOne, database::Args{id}, "", scan);
}

constexpr std::string_view kRemove = "delete from issues where id=$1";

awaitable<Result<std::uint64_t>> repository::Remove(Context ctx, std::uint64_t id) {
  return DeleteRow(*client, ctx, kRemove, id, "issue not found");
}

// The parts of the two reorder statements below that they share: the listed
// ids with their 1-based index; the cut and the place of each id listed
// before it (of the locked issues); the update of the changed issues and the
// answer's first two columns.
constexpr std::string_view kReorderListed = R"(with listed as (
  select t.id, t.k from unnest($2::int8[]) with ordinality as t(id, k)
),
)";
constexpr std::string_view kReorderPlaced = R"(cut as (
  select min(l.k) as k from listed l where not exists (select 1 from locked o where o.id = l.id)
),
placed as (
  select distinct on (l.id) l.id, l.k - 1 as "position" from listed l
  where l.k < coalesce((select k from cut), 9223372036854775807)
  order by l.id, l.k desc
),
)";
constexpr std::string_view kReorderMoved = R"(moved as (
  update issues i set "position" = c."position", "status_id" = $1 from changed c where i.id = c.id returning i.id
)
select coalesce((select k from cut), 0), (select count(*) from moved))";

// kUpdatePositions applies a whole reorder in one statement, and so in one
// transaction. It locks the listed issues that exist in id order (two
// reorders lock what they share in the same order, so the later one waits
// for the earlier to commit, and neither can deadlock), finds the first
// listed id without an issue (cut, 1-based; 0 when there is none), and
// gives every id listed before the cut the index of its last listing there
// and the status. Only issues whose position or status changes are written;
// that is judged on the locked rows, which are the latest committed ones,
// so a reorder that waited sees what the one before it wrote. It returns the
// cut and the count of issues written. A status that does not exist fails
// the whole statement (the foreign key is checked at its end) once an issue
// moves to it.
const std::string kUpdatePositions = std::string(kReorderListed) + R"(locked as materialized (
  select i.id, i."position", i."status_id" from issues i
  where i.id = any($2::int8[]) order by i.id for no key update
),
)" + std::string(kReorderPlaced) + R"(changed as (
  select p.id, p."position" from placed p join locked o on o.id = p.id
  where o."position" <> p."position" or o."status_id" <> $1
),
)" + std::string(kReorderMoved);

// kUpdatePositionsExpected is kUpdatePositions that also locks the issues of
// the column $1 (in the same id order) and reads its ids by position and
// then id from the locked rows, those of the projects $4 left out; when they
// are not $3 (stale) it writes nothing. It returns the cut, the count of issues written, 1 when stale
// (else 0) and the column's ids as read, separated by commas.
const std::string kUpdatePositionsExpected = std::string(kReorderListed) + R"(locked as materialized (
  select i.id, i."position", i."status_id", i."project_id" from issues i
  where i.id = any($2::int8[]) or i."status_id" = $1 order by i.id for no key update
),
present as (
  select coalesce(array_agg(o.id order by o."position", o.id), '{}') as ids from locked o
  where o."status_id" = $1 and o."project_id" <> all ($4::int8[])
),
stale as (
  select (select ids from present) <> $3::int8[] as yes
),
)" + std::string(kReorderPlaced) + R"(changed as (
  select p.id, p."position" from placed p join locked o on o.id = p.id
  where (o."position" <> p."position" or o."status_id" <> $1) and not (select yes from stale)
),
)" + std::string(kReorderMoved) + R"(, (select yes from stale)::int,
  array_to_string((select ids from present), ','))";

// ParseIds reads ids separated by commas ("" for none); false for anything
// else.
bool ParseIds(std::string_view text, std::vector<std::uint32_t>& ids) {
  if (text.empty()) return true;
  return !text::AnyItem(text, [&ids](std::string_view item) {
    std::uint32_t id = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), id);
    if (item.empty() || ec != std::errc() || end != item.data() + item.size()) return true;
    ids.push_back(id);
    return false;
  });
}

awaitable<Result<Reordered>> repository::UpdatePositions(Context ctx, std::uint32_t statusId,
                                                         std::vector<std::uint32_t> positions,
                                                         std::optional<std::vector<std::uint32_t>> expected,
                                                         std::vector<std::uint32_t> hidden) {
  if (positions.empty() && !expected) co_return Reordered{true, std::move(positions)};
  database::Args args{statusId, positions};
  if (expected) {
    args.emplace_back(*expected);
    args.emplace_back(hidden);
  }
  database::Row row =
      co_await client->QueryRow(ctx, expected ? kUpdatePositionsExpected : kUpdatePositions, std::move(args));
  std::uint64_t cut = 0, moved = 0;
  std::uint32_t stale = 0;
  std::string column;
  Result<void> read = expected ? row.Scan({&cut, &moved, &stale, &column}) : row.Scan({&cut, &moved});
  Reordered done{stale == 0, {}};
  if (read && stale != 0 && !ParseIds(column, done.ids)) read = error::Fail("unreadable column: " + column);
  if (read && stale == 0 && cut != 0) read = error::Fail("no rows in result set");
  if (!read) {
    logging::PlainOut("error " + read.error().message);
    co_return std::unexpected(read.error());
  }
  if (done.applied) done.ids = std::move(positions);
  co_return done;
}

constexpr std::string_view kProjects = "select id, project_id from issues where id = any($1::int8[]) order by id";

awaitable<Result<std::vector<Placed>>> repository::Projects(Context ctx, std::vector<std::uint32_t> ids) {
  database::Args args{ids};
  auto rows = co_await client->Query(ctx, kProjects, std::move(args));
  if (!rows) co_return std::unexpected(rows.error());
  std::vector<Placed> list;
  list.reserve(rows->SizeHint());
  while (rows->Next()) {
    if (auto r = rows->Scan({&list.emplace_back().id, &list.back().project}); !r) co_return std::unexpected(r.error());
  }
  if (auto err = rows->Err()) co_return std::unexpected(*err);
  co_return list;
}

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace internal::repository::issue
