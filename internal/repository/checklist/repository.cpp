/*
 * Keeps the ordered checklist of a card in the table checklist_items, each change being one SQL
 * statement sent through the shared client. The statements that give items return the same five
 * columns in the same order, which ScanItem turns into an Item, so a change to one column list has
 * to be made in all of them and in ScanItem. Positions only have to sort: removing an item leaves
 * a gap, and Reorder numbers the whole list from 0 again.
 */
#include "internal/repository/checklist/repository.hpp"

#include <utility>

#include <fmt/format.h>

#include "internal/repository/rows.hpp"

namespace internal::repository::checklist {

namespace {

using boost::asio::awaitable;

constexpr std::string_view kItemNotFound = "checklist item not found";

// The methods are coroutines that use client through this, so the repository must outlive every
// awaitable it has handed out.
class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> c) : client(std::move(c)) {}

  awaitable<Result<std::vector<Item>>> List(Context ctx, std::uint32_t issue) override;
  awaitable<Result<Item>> Add(Context ctx, std::uint32_t issue, std::string text, bool done) override;
  awaitable<Result<Item>> Update(Context ctx, std::uint32_t id, ::internal::card::ItemDTO dto) override;
  awaitable<Result<std::uint64_t>> Remove(Context ctx, std::uint32_t id) override;
  awaitable<Result<std::vector<Item>>> Reorder(Context ctx, std::uint32_t issue,
                                               std::vector<std::uint32_t> ids) override;

 private:
  std::shared_ptr<database::Client> client;
};

// ScanItem reads id, issue_id, position, text and done (as 0 or 1).
Result<void> ScanItem(database::Rows& row, Item& i) {
  // done goes through an integer because the statements cast the column with done::int; a
  // statement without the cast would not fit this scan.
  std::uint32_t done = 0;
  Result<void> read = row.Scan({&i.ID, &i.IssueID, &i.Position, &i.Text, &done});
  i.Done = done != 0;
  return read;
}

constexpr std::string_view kList =
    "select id, issue_id, position, text, done::int from checklist_items where issue_id = $1 order by position, id";

awaitable<Result<std::vector<Item>>> repository::List(Context ctx, std::uint32_t issue) {
  database::Args args{issue};
  co_return co_await ReadListWith<Item>(*client, ctx, kList, std::move(args), ScanItem);
}

// kAdd locks the card $1 and stores the item $2 (done when $4 is not 0)
// after the others while the card holds fewer than $3.
constexpr std::string_view kAdd = R"(with card as materialized (
  select id from issues where id = $1 for no key update
)
insert into checklist_items (issue_id, position, text, done)
select id, coalesce((select max(position) + 1 from checklist_items where issue_id = $1), 0), $2, $4::int <> 0 from card
where (select count(*) from checklist_items where issue_id = $1) < $3
returning id, issue_id, position, text, done::int)";

awaitable<Result<Item>> repository::Add(Context ctx, std::uint32_t issue, std::string text, bool done) {
  // The order of the arguments is that of $1 to $4: the limit comes before done. The first item of
  // a card gets position 0, and after positions 0, 1 and 4 the next is 5. A card that does not
  // exist inserts no row, just as a full one does.
  database::Args args{issue, text, static_cast<std::uint32_t>(::internal::card::kMaxItems),
                      static_cast<std::uint32_t>(done ? 1 : 0)};
  co_return co_await FirstRow<Item>(*client, ctx, kAdd, std::move(args), kTooMany, ScanItem);
}

// kUpdate keeps each member whose parameter is NULL; $3 is done as 0 or 1.
constexpr std::string_view kUpdate =
    "update checklist_items set text = coalesce($2, text), done = coalesce($3::int <> 0, done) where id = $1\n"
    "returning id, issue_id, position, text, done::int";

awaitable<Result<Item>> repository::Update(Context ctx, std::uint32_t id, ::internal::card::ItemDTO dto) {
  std::optional<std::uint32_t> done;
  // An absent Done stays NULL and keeps the column, while false becomes 0 and clears it; testing
  // only the value would mix up the two.
  if (dto.Done) done = *dto.Done ? 1 : 0;
  database::Args args{id, OrNull(dto.Text), OrNull(done)};
  co_return co_await FirstRow<Item>(*client, ctx, kUpdate, std::move(args), kItemNotFound, ScanItem);
}

constexpr std::string_view kRemove = "delete from checklist_items where id = $1";

awaitable<Result<std::uint64_t>> repository::Remove(Context ctx, std::uint32_t id) {
  co_return co_await DeleteRow(*client, ctx, kRemove, id, kItemNotFound);
}

// kReorder locks the card's items $1 in id order, finds the first listed
// id $2 that is none of them and the first repeat of an id (each as its
// 1-based index, 0 for none), and only when there is neither writes the new
// position of each item whose position changes. It answers both indexes.
constexpr std::string_view kReorder = R"(with items as materialized (
  select id, position from checklist_items where issue_id = $1 order by id for no key update
),
listed as (select t.id, t.k from unnest($2::int8[]) with ordinality as t(id, k)),
stranger as (select min(l.k) as k from listed l where not exists (select 1 from items i where i.id = l.id)),
repeated as (
  select min(r.k) as k from (
    select l.k, row_number() over (partition by l.id order by l.k) as n from listed l
  ) r where r.n > 1
),
ordered as (
  select i.id, row_number() over (order by l.k nulls last, i.position, i.id) - 1 as position
  from items i left join listed l on l.id = i.id
  where (select k from repeated) is null
),
moved as (
  update checklist_items c set position = o.position from ordered o
  where c.id = o.id and c.position <> o.position and (select k from stranger) is null
  returning c.id
)
select coalesce((select k from stranger), 0), coalesce((select k from repeated), 0), (select count(*) from moved))";

awaitable<Result<std::vector<Item>>> repository::Reorder(Context ctx, std::uint32_t issue,
                                                         std::vector<std::uint32_t> ids) {
  // ids is copied into args, not moved, since the messages below still index it. With items 5, 7
  // and 9 at 0, 1 and 2, the list 9, 5 gives 9 position 0, 5 position 1 and the unlisted 7
  // position 2. An empty list keeps the order and closes gaps.
  database::Args args{issue, ids};
  database::Row row = co_await client->QueryRow(ctx, kReorder, std::move(args));
  std::uint64_t stranger = 0, repeated = 0, moved = 0;
  if (auto r = row.Scan({&stranger, &repeated, &moved}); !r) co_return std::unexpected(r.error());
  // The two indexes are never equal when set, as a repeated stranger is already found at its first
  // place. For 8, 5, 5 with 8 unknown they are 1 and 3, so 8 is reported; for 5, 5, 8 they are 3
  // and 2, so the repeat is.
  if (stranger != 0 && (repeated == 0 || stranger < repeated)) {
    co_return error::Fail(fmt::format("positions: item {} is not an item of the card's checklist", ids[stranger - 1]));
  }
  if (repeated != 0) co_return error::Fail(fmt::format("positions: item {} listed twice", ids[repeated - 1]));
  // A second statement is needed because a PostgreSQL statement does not see the rows its own WITH
  // updates changed.
  co_return co_await List(ctx, issue);
}

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace internal::repository::checklist
