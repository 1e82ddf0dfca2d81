#include "internal/repository/card/repository.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "internal/repository/rows.hpp"

namespace internal::repository::card {

namespace {

using boost::asio::awaitable;

class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> c) : client(std::move(c)) {}

  awaitable<Result<Place>> Locate(Context ctx, Kind kind, std::uint32_t id) override;
  awaitable<Result<void>> SetLabels(Context ctx, std::uint32_t issue, std::vector<std::uint32_t> ids) override;
  awaitable<Result<void>> SetAssignees(Context ctx, std::uint32_t issue, std::vector<std::uint32_t> ids) override;
  awaitable<Result<void>> SetDue(Context ctx, std::uint32_t issue, ::internal::card::Due due) override;

 private:
  // Set runs a statement of the form of kSetLabels and gives its refusal.
  awaitable<Result<void>> Set(Context ctx, std::string_view sql, std::uint32_t issue, std::vector<std::uint32_t> ids,
                              std::string_view refused);

  std::shared_ptr<database::Client> client;
};

// The statements of Locate, each giving the card, the project and the
// author of its kind's row $1.
constexpr std::string_view kLocateProject = "select 0, id, 0 from projects where id = $1";
constexpr std::string_view kLocateCard = "select id, project_id, 0 from issues where id = $1";
constexpr std::string_view kLocateLabel = "select 0, project_id, 0 from labels where id = $1";
constexpr std::string_view kLocateComment =
    "select c.issue_id, i.project_id, coalesce(c.author_id, 0) from comments c join issues i on i.id = c.issue_id\n"
    "where c.id = $1";
constexpr std::string_view kLocateItem =
    "select t.issue_id, i.project_id, 0 from checklist_items t join issues i on i.id = t.issue_id where t.id = $1";

awaitable<Result<Place>> repository::Locate(Context ctx, Kind kind, std::uint32_t id) {
  const std::string_view sql = kind == Kind::kProject ? kLocateProject
                               : kind == Kind::kCard  ? kLocateCard
                               : kind == Kind::kLabel ? kLocateLabel
                               : kind == Kind::kComment ? kLocateComment
                                                        : kLocateItem;
  database::Args args{id};
  database::Row row = co_await client->QueryRow(ctx, sql, std::move(args));
  Place p;
  if (auto r = row.Scan({&p.issue, &p.project, &p.author}); !r) {
    if (r.error().message == "no rows in result set") co_return error::Fail(std::string(Missing(kind)));
    co_return std::unexpected(r.error());
  }
  co_return p;
}

// kSetLabels locks the card $1 and, when every listed label $2 is one of
// the card's project, deletes the card's labels not listed and adds the
// listed ones it lacks. It answers whether the card exists and the smallest
// listed id that is not such a label (0 for none).
constexpr std::string_view kSetLabels = R"(with card as materialized (
  select id, project_id from issues where id = $1 for no key update
),
wanted as (select distinct t.id from unnest($2::int8[]) as t(id)),
refused as (
  select min(w.id) as id from wanted w
  where not exists (select 1 from labels l join card c on l.project_id = c.project_id where l.id = w.id)
),
removed as (
  delete from card_labels x using card c
  where x.issue_id = c.id and x.label_id <> all($2::int8[]) and (select id from refused) is null
  returning 1
),
added as (
  insert into card_labels (issue_id, label_id) select c.id, w.id from card c, wanted w
  where (select id from refused) is null
  on conflict do nothing
  returning 1
)
select (select count(*) from card), coalesce((select id from refused), 0))";

// kSetAssignees is kSetLabels for the card's accounts: a listed id that
// the card is not assigned to already must be an active account that sees
// the card's project (an admin, or any account while the project is not
// restricted, or one of its members). It answers whether the card exists,
// the smallest listed id that is not an active account and the smallest
// that is one who does not see the project (0 for none).
constexpr std::string_view kSetAssignees = R"(with card as materialized (
  select i.id, p.id as project, p.restricted from issues i join projects p on p.id = i.project_id
  where i.id = $1 for no key update of i
),
wanted as (select distinct t.id from unnest($2::int8[]) as t(id)),
fresh as (
  select w.id from wanted w
  where not exists (select 1 from card_assignees x where x.issue_id = $1 and x.account_id = w.id)
),
inactive as (
  select min(f.id) as id from fresh f where not exists (select 1 from accounts a where a.id = f.id and a.active)
),
blind as (
  select min(f.id) as id from fresh f join accounts a on a.id = f.id and a.active cross join card c
  where c.restricted and a.role <> 'admin'
    and not exists (select 1 from project_members m where m.project_id = c.project and m.account_id = f.id)
),
refused as (select (select id from inactive) as inactive, (select id from blind) as blind),
removed as (
  delete from card_assignees x using card c
  where x.issue_id = c.id and x.account_id <> all($2::int8[])
    and (select inactive from refused) is null and (select blind from refused) is null
  returning 1
),
added as (
  insert into card_assignees (issue_id, account_id) select c.id, w.id from card c, wanted w
  where (select inactive from refused) is null and (select blind from refused) is null
  on conflict do nothing
  returning 1
)
select (select count(*) from card), coalesce((select inactive from refused), 0),
       coalesce((select blind from refused), 0))";

awaitable<Result<void>> repository::Set(Context ctx, std::string_view sql, std::uint32_t issue,
                                        std::vector<std::uint32_t> ids, std::string_view refused) {
  database::Args args{issue, ids};
  database::Row row = co_await client->QueryRow(ctx, sql, std::move(args));
  std::uint32_t found = 0, bad = 0;
  if (auto r = row.Scan({&found, &bad}); !r) co_return std::unexpected(r.error());
  if (found == 0) co_return error::Fail(std::string(kIssueNotFound));
  if (bad != 0) co_return error::Fail(fmt::format(fmt::runtime(refused), bad));
  co_return Result<void>{};
}

awaitable<Result<void>> repository::SetLabels(Context ctx, std::uint32_t issue, std::vector<std::uint32_t> ids) {
  co_return co_await Set(ctx, kSetLabels, issue, std::move(ids), "label_ids: label {} is not a label of the card's project");
}

awaitable<Result<void>> repository::SetAssignees(Context ctx, std::uint32_t issue, std::vector<std::uint32_t> ids) {
  database::Args args{issue, ids};
  database::Row row = co_await client->QueryRow(ctx, kSetAssignees, std::move(args));
  std::uint32_t found = 0, inactive = 0, blind = 0;
  if (auto r = row.Scan({&found, &inactive, &blind}); !r) co_return std::unexpected(r.error());
  if (found == 0) co_return error::Fail(std::string(kIssueNotFound));
  if (inactive != 0) co_return error::Fail(fmt::format("account_ids: account {} is not an active account", inactive));
  if (blind != 0) co_return error::Fail(fmt::format("account_ids: account {} cannot see this project", blind));
  co_return Result<void>{};
}

// kSetDue stores the due date $2 (NULL for none) and whether its time
// counts ($3 not 0).
constexpr std::string_view kSetDue = "update issues set due = $2::timestamptz, due_time = $3::int <> 0 where id = $1";

awaitable<Result<void>> repository::SetDue(Context ctx, std::uint32_t issue, ::internal::card::Due due) {
  std::optional<std::string> at;
  if (due.At) {
    at.emplace();
    clock::AppendRFC3339(*at, *due.At);
  }
  database::Args args{issue, OrNull(at), static_cast<std::uint32_t>(due.Time ? 1 : 0)};
  auto tag = co_await client->Exec(ctx, kSetDue, std::move(args));
  if (!tag) co_return std::unexpected(tag.error());
  if (tag->RowsAffected() == 0) co_return error::Fail(std::string(kIssueNotFound));
  co_return Result<void>{};
}

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace internal::repository::card
