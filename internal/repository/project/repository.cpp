/*
 * Runs the SQL for projects and their member lists through one shared database client. Most
 * operations hand a statement, its arguments and a scan function to the shared forms of rows.hpp,
 * which also write the failure lines; FindMembers and SetMembers use the client themselves because
 * their results fit none of those forms. Values are matched by position, so a statement's column
 * and parameter order must change together with its scanner and argument list.
 */
#include "internal/repository/project/repository.hpp"

#include <utility>

#include "internal/repository/rows.hpp"

namespace internal::repository::project {

namespace {

using boost::asio::awaitable;

class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> c) : client(std::move(c)) {}

  awaitable<Result<Project>> Create(Context ctx, CreateProjectDTO dto) override;
  awaitable<Result<std::vector<Project>>> Find(Context ctx) override;
  awaitable<Result<Project>> FindOne(Context ctx, std::uint64_t id) override;
  awaitable<Result<std::uint64_t>> Remove(Context ctx, std::uint64_t id) override;
  awaitable<Result<Project>> Update(Context ctx, std::uint64_t id, UpdateProjectDTO dto) override;
  awaitable<Result<std::vector<Grant>>> Grants(Context ctx) override;
  awaitable<Result<Members>> FindMembers(Context ctx, std::uint64_t id) override;
  awaitable<Result<void>> SetMembers(Context ctx, std::uint64_t id, MembersDTO dto) override;

 private:
  // Operations pass the client on by plain reference, so this store, or another owner of the
  // client, must outlive every operation in flight.
  std::shared_ptr<database::Client> client;
};

// The operations whose statement arguments point into their parameters are
// coroutines, so that those parameters live until the statement has run; the
// others return the shared form's awaitable directly.

// ScanProject reads the four columns id, name, description, key of a row.
template <class R>
Result<void> ScanProject(R& row, Project& p) {
  // The targets are filled by position, so each statement used with this scanner must give the
  // four columns in exactly this order.
  return row.Scan({&p.ID, &p.Name, &p.Description, &p.Key});
}

constexpr std::string_view kCreate =
    "insert into projects (name, description, key) values ($1, $2, $3) "
    "returning id, name, description, key";

awaitable<Result<Project>> repository::Create(Context ctx, CreateProjectDTO dto) {
  // The key is a named local so that it stays in the coroutine frame while the statement runs.
  const std::string key = trimString(dto.Name);
  database::Args args{dto.Name, dto.Description, key};
  co_return co_await ReadRow<Project>(*client, ctx, kCreate, std::move(args), "error ",
                                      ScanProject<database::Row>);
}

constexpr std::string_view kFind = "select id, name, description, key from projects order by id asc";

awaitable<Result<std::vector<Project>>> repository::Find(Context ctx) {
  return ReadList<Project>(*client, ctx, kFind, ScanProject<database::Rows>);
}

// The key is selected too, so a single read answers the stored key.
constexpr std::string_view kFindOne = "select id, name, description, key from projects where id = $1";

awaitable<Result<Project>> repository::FindOne(Context ctx, std::uint64_t id) {
  // ReadRow takes its arguments by value, so the temporary moves into that coroutine's frame and
  // outlives this call.
  return ReadRow<Project>(*client, ctx, kFindOne, database::Args{id}, "", ScanProject<database::Row>);
}

constexpr std::string_view kRemove = "delete from projects where id=$1";

awaitable<Result<std::uint64_t>> repository::Remove(Context ctx, std::uint64_t id) {
  return DeleteRow(*client, ctx, kRemove, id, "project not found");
}

// key is absent from the set list: renaming "Website" to "Shop" leaves WEB in place.
constexpr std::string_view kUpdate =
    "update projects set name = $1, description = $2 where id = $3 "
    "returning id, name, description, key";

awaitable<Result<Project>> repository::Update(Context ctx, std::uint64_t id, UpdateProjectDTO dto) {
  // Here id goes last, as $3, unlike in the other statements that take one.
  database::Args args{dto.Name, dto.Description, id};
  co_return co_await ReadRow<Project>(*client, ctx, kUpdate, std::move(args), "error ",
                                      ScanProject<database::Row>);
}

// The left join keeps a restricted project without members as a single row, such as (7, 0, ''),
// with coalesce replacing the nulls. Open projects give no row at all.
constexpr std::string_view kGrants =
    "select p.id, coalesce(m.account_id, 0), coalesce(m.role, '') from projects p\n"
    "left join project_members m on m.project_id = p.id\n"
    "where p.restricted order by p.id, m.account_id";

awaitable<Result<std::vector<Grant>>> repository::Grants(Context ctx) {
  return ReadList<Grant>(*client, ctx, kGrants, [](database::Rows& rows, Grant& g) {
    return rows.Scan({&g.project, &g.account, &g.role});
  });
}

// kFindMembers gives one row per member (or one with account 0 when there
// is none): the project's flag, then the member.
constexpr std::string_view kFindMembers =
    "select p.restricted::int, coalesce(m.account_id, 0), coalesce(a.name, ''), coalesce(a.email, ''),\n"
    "  coalesce(m.role, '')\n"
    "from projects p\n"
    "left join project_members m on m.project_id = p.id\n"
    "left join accounts a on a.id = m.account_id\n"
    "where p.id = $1\n"
    "order by a.name, a.id";

awaitable<Result<Members>> repository::FindMembers(Context ctx, std::uint64_t id) {
  database::Args args{id};
  // Querying directly means that, unlike with ReadList, no failure line is written here.
  auto rows = co_await client->Query(ctx, kFindMembers, std::move(args));
  if (!rows) co_return std::unexpected(rows.error());
  Members m;
  // Tells a missing project (no rows) from one without members, which still gives one row.
  bool any = false;
  while (rows->Next()) {
    any = true;
    std::uint32_t restricted = 0;
    visibility::Member e;
    if (auto r = rows->Scan({&restricted, &e.AccountID, &e.Name, &e.Email, &e.Role}); !r) {
      co_return std::unexpected(r.error());
    }
    // The flag is the same on each row of the project, so setting it repeatedly does no harm.
    m.Restricted = restricted != 0;
    // Account 0 marks the row of a project without members; skipping it leaves the list empty.
    if (e.AccountID != 0) m.List.push_back(std::move(e));
  }
  // This check comes before the one on any, or an iteration that failed before its first row would
  // be reported as a missing project.
  if (auto err = rows->Err()) co_return std::unexpected(*err);
  if (!any) co_return error::Fail("no rows in result set");
  co_return m;
}

// kSetMembers locks the project $1, sets its flag to $2 (1 restricted, 0
// open) when it differs, removes the members not among the editors $3 and
// viewers $4 and adds or changes the others; it returns 1 when the project
// exists, else 0 (and writes nothing).
constexpr std::string_view kSetMembers = R"(with p as (
  select id from projects where id = $1 for update
),
flag as (
  update projects set restricted = ($2::int <> 0)
  where id = (select id from p) and restricted <> ($2::int <> 0)
),
listed as (
  select e as account_id, 'editor'::text as role from unnest($3::int8[]) e
  union all
  select v, 'viewer'::text from unnest($4::int8[]) v
),
gone as (
  delete from project_members m
  where m.project_id = (select id from p) and m.account_id <> all (select account_id from listed)
),
put as (
  insert into project_members (project_id, account_id, role)
  select p.id, l.account_id, l.role from p, listed l
  on conflict (project_id, account_id) do update set role = excluded.role
  where project_members.role <> excluded.role
)
select count(*) from p)";

// PostgreSQL runs the writing parts of the with clause to completion although the final select
// reads only p. An empty member list removes every member, since "<> all" over no rows is true. A
// new account must not be listed twice, because the upsert would then meet the row it has just
// inserted and the statement would fail.
awaitable<Result<void>> repository::SetMembers(Context ctx, std::uint64_t id, MembersDTO dto) {
  std::vector<std::uint32_t> editors, viewers;
  // Only the exact text "editor" selects the first list; every other role is stored as viewer.
  // Editor 5 and viewer 8 become [5] and [8].
  for (const auto& e : dto.List) (e.Role == "editor" ? editors : viewers).push_back(e.AccountID);
  const std::uint32_t restricted = dto.Restricted ? 1 : 0;
  database::Args args{id, restricted, editors, viewers};
  database::Row row = co_await client->QueryRow(ctx, kSetMembers, std::move(args));
  std::uint64_t found = 0;
  Result<void> read = row.Scan({&found});
  // count(*) gives a row even for a missing project, so that case arrives as a successful read of
  // 0 and is turned into an error here, sharing the failure path below.
  if (read && found == 0) read = error::Fail("no rows in result set");
  if (!read) {
    logging::PlainOut("error " + read.error().message);
    co_return std::unexpected(read.error());
  }
  co_return Result<void>{};
}

}  // namespace

// The class is local to this source file, so other code obtains a store only through this function
// and sees just the interface.
std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace internal::repository::project
