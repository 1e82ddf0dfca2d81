#include "internal/repository/status/repository.hpp"

#include <utility>

#include <fmt/format.h>

#include "internal/repository/rows.hpp"

namespace internal::repository::status {

namespace {

using boost::asio::awaitable;

class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> c) : client(std::move(c)) {}

  awaitable<Result<Status>> Create(Context ctx, CreateStatusDTO dto) override;
  awaitable<Result<Edited<Status>>> Update(Context ctx, std::uint64_t id, UpdateStatusDTO dto,
                                           Condition condition) override;
  awaitable<Result<std::vector<std::uint32_t>>> UpdatePositions(Context ctx,
                                                                std::vector<std::uint32_t> ids) override;
  awaitable<Result<std::vector<Status>>> Find(Context ctx) override;
  awaitable<Result<std::vector<Limited>>> FindLimits(Context ctx) override;
  awaitable<Result<Limited>> FindLimit(Context ctx, std::uint64_t id) override;
  awaitable<Result<Limited>> SetLimit(Context ctx, std::uint64_t id, std::optional<std::uint32_t> limit) override;
  awaitable<Result<Versioned<Status>>> FindOne(Context ctx, std::uint64_t id) override;
  awaitable<Result<std::uint64_t>> Remove(Context ctx, std::uint64_t id) override;

 private:
  std::shared_ptr<database::Client> client;
};

// Create, Update and UpdatePositions are coroutines, so that what their
// statement arguments point into lives until the statement has run; the
// others return the shared form's awaitable directly.

// ScanStatus reads the four columns id, name, description, position of a
// row, then the extra columns into extra.
template <class R, class... Extra>
Result<void> ScanStatus(R& row, Status& s, Extra... extra) {
  return row.Scan({&s.ID, &s.Name, &s.Description, &s.Position, extra...});
}

constexpr std::string_view kCreate =
    "insert into statuses (name, description) values ($1, $2) "
    "returning id, name, description, position";

awaitable<Result<Status>> repository::Create(Context ctx, CreateStatusDTO dto) {
  database::Args args{dto.Name, dto.Description};
  co_return co_await ReadRow<Status>(*client, ctx, kCreate, std::move(args), "error ",
                                     ScanStatus<database::Row>);
}

// kUpdate changes the status $1 when the condition $4 (see ConditionText)
// holds of its version, the hash of its name and description, in one
// statement: it locks the status, so that the version it checks is the
// latest committed one and stays so until the change is stored, and answers
// the status as it is afterwards with its version and 1 when it was changed,
// 0 when the condition did not hold (nothing is then written); no row when
// there is no such status. The change keeps each member whose parameter is
// NULL.
constexpr std::string_view kUpdate = R"(with locked as materialized (
  select s.id, s.name, s.description, s.position, md5(row(s.name, s.description)::text) as version
  from statuses s where s.id = $1 for no key update
),
updated as (
  update statuses s set name = coalesce($2, s.name), description = coalesce($3, s.description)
  from locked l
  where s.id = l.id and ($4::text is null or $4 = '*' or l.version = any(string_to_array($4, ',')))
  returning s.id, s.name, s.description, s.position, md5(row(s.name, s.description)::text), 1
)
select * from updated
union all
select l.*, 0 from locked l where not exists (select 1 from updated))";

awaitable<Result<Edited<Status>>> repository::Update(Context ctx, std::uint64_t id, UpdateStatusDTO dto,
                                                    Condition condition) {
  const std::optional<std::string> versions = ConditionText(condition);
  database::Args args{id, OrNull(dto.Name), OrNull(dto.Description), OrNull(versions)};
  co_return co_await EditRow<Status>(*client, ctx, kUpdate, std::move(args), "status not found",
                                     ScanStatus<database::Rows, std::string*, std::uint32_t*>);
}

// kUpdatePositions applies a whole column order in one statement, and so in
// one transaction. It locks the listed statuses that exist in id order (two
// reorders lock what they share in the same order, so the later one waits
// for the earlier to commit, and neither can deadlock), then finds the first
// listed id without a status and the first listing of an id already listed
// (each as its 1-based index, 0 when there is none). Only when there is
// neither does it give the status at each index k the k-th smallest of the
// places the listed statuses hold (ties by id), read from the locked rows,
// which are the latest committed ones.
constexpr std::string_view kUpdatePositions = R"(with listed as (
  select t.id, t.k from unnest($1::int8[]) with ordinality as t(id, k)
),
locked as materialized (
  select s.id, s."position" from statuses s where s.id = any($1::int8[]) order by s.id for no key update
),
places as (
  select o."position", row_number() over (order by o."position", o.id) as k from locked o
),
missing as (
  select min(l.k) as k from listed l where not exists (select 1 from locked o where o.id = l.id)
),
repeated as (
  select min(r.k) as k from (
    select l.k, row_number() over (partition by l.id order by l.k) as n from listed l
  ) r where r.n > 1
),
moved as (
  update statuses s set "position" = p."position" from listed l join places p on p.k = l.k
  where s.id = l.id and (select k from missing) is null and (select k from repeated) is null
  returning s.id
)
select coalesce((select k from missing), 0), coalesce((select k from repeated), 0))";

awaitable<Result<std::vector<std::uint32_t>>> repository::UpdatePositions(Context ctx,
                                                                          std::vector<std::uint32_t> ids) {
  if (ids.empty()) co_return ids;
  database::Args args{ids};
  database::Row row = co_await client->QueryRow(ctx, kUpdatePositions, std::move(args));
  std::uint64_t missing = 0, repeated = 0;
  Result<void> read = row.Scan({&missing, &repeated});
  if (read && missing != 0 && (repeated == 0 || missing < repeated)) {
    read = error::Fail("status not found");
  } else if (read && repeated != 0) {
    read = error::Fail(fmt::format("positions: status {} listed twice", ids[repeated - 1]));
  }
  if (!read) {
    logging::PlainOut("error " + read.error().message);
    co_return std::unexpected(read.error());
  }
  co_return ids;
}

constexpr std::string_view kFind =
    "select id, name, description, position from statuses order by position asc";

awaitable<Result<std::vector<Status>>> repository::Find(Context ctx) {
  return ReadList<Status>(*client, ctx, kFind, ScanStatus<database::Rows>);
}

// ScanLimited reads a status's four columns and its limit, 0 for none.
Result<void> ScanLimited(database::Rows& row, Limited& l) {
  std::uint32_t limit = 0;
  Result<void> read = ScanStatus(row, l.status, &limit);
  if (limit != 0) l.WipLimit = limit;
  return read;
}

constexpr std::string_view kFindLimits =
    "select id, name, description, position, coalesce(wip_limit, 0) from statuses order by position asc";

awaitable<Result<std::vector<Limited>>> repository::FindLimits(Context ctx) {
  return ReadList<Limited>(*client, ctx, kFindLimits, ScanLimited);
}

constexpr std::string_view kFindLimit =
    "select id, name, description, position, coalesce(wip_limit, 0) from statuses where id = $1";

awaitable<Result<Limited>> repository::FindLimit(Context ctx, std::uint64_t id) {
  return FirstRow<Limited>(*client, ctx, kFindLimit, database::Args{id}, "no rows in result set", ScanLimited);
}

constexpr std::string_view kSetLimit =
    "update statuses set wip_limit = $2 where id = $1\n"
    "returning id, name, description, position, coalesce(wip_limit, 0)";

awaitable<Result<Limited>> repository::SetLimit(Context ctx, std::uint64_t id, std::optional<std::uint32_t> limit) {
  database::Args args{id, OrNull(limit)};
  co_return co_await ChangeRow<Limited>(*client, ctx, kSetLimit, std::move(args), "status not found", ScanLimited);
}

// kFindOne reads the status with its version (as kUpdate computes it).
constexpr std::string_view kFindOne =
    "select id, name, description, position, md5(row(name, description)::text) from statuses where id = $1";

awaitable<Result<Versioned<Status>>> repository::FindOne(Context ctx, std::uint64_t id) {
  auto scan = [](database::Row& row, Versioned<Status>& v) { return ScanStatus(row, v.record, &v.version); };
  return ReadRow<Versioned<Status>>(*client, ctx, kFindOne, database::Args{id}, "", scan);
}

constexpr std::string_view kRemove = "delete from statuses where id=$1";

awaitable<Result<std::uint64_t>> repository::Remove(Context ctx, std::uint64_t id) {
  return DeleteRow(*client, ctx, kRemove, id, "status not found");
}

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace internal::repository::status
