/*
 * Reads and changes comments through one shared database client. The statements that give comments
 * back select the same seven columns, with the author joined from accounts, so ScanComment can
 * read them all by position. Add may need a second statement, because its first gives the same
 * empty answer for a full card and for a missing one.
 */
#include "internal/repository/comment/repository.hpp"

#include <utility>

#include "internal/repository/rows.hpp"

namespace internal::repository::comment {

namespace {

using boost::asio::awaitable;

// The methods are coroutines that use the client member while they run, so the repository has to
// stay alive until each awaitable it gave out has finished.
class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> c) : client(std::move(c)) {}

  awaitable<Result<std::vector<Comment>>> List(Context ctx, std::uint32_t issue) override;
  awaitable<Result<Comment>> Add(Context ctx, std::uint32_t issue, std::optional<std::uint32_t> author,
                                 std::string body) override;
  awaitable<Result<Comment>> Edit(Context ctx, std::uint32_t id, std::string body) override;
  awaitable<Result<std::uint64_t>> Remove(Context ctx, std::uint32_t id) override;

 private:
  std::shared_ptr<database::Client> client;
};

// BOARD_COMMENT_COLUMNS are the columns of a comment c with its author a, as ScanComment
// reads them.
#define BOARD_COMMENT_COLUMNS \
  "c.id, c.issue_id, coalesce(c.author_id, 0), coalesce(a.name, ''), c.body, c.created, c.edited"

// Fills c by position, so the pointers must keep the order of BOARD_COMMENT_COLUMNS. A comment
// without an author arrives as id 0 and name '', and c.Author is then left unset instead of
// holding an empty person.
Result<void> ScanComment(database::Rows& row, Comment& c) {
  account::Person author;
  Result<void> read = row.Scan({&c.ID, &c.IssueID, &author.ID, &author.Name, &c.Body, &c.Created, &c.Edited});
  if (author.ID != 0) c.Author = std::move(author);
  return read;
}

// The left join keeps comments whose author_id is null; an inner join would drop them from the
// list.
constexpr std::string_view kList = "select " BOARD_COMMENT_COLUMNS
                                   "\nfrom comments c left join accounts a on a.id = c.author_id\n"
                                   "where c.issue_id = $1 order by c.id";

awaitable<Result<std::vector<Comment>>> repository::List(Context ctx, std::uint32_t issue) {
  database::Args args{issue};
  co_return co_await ReadListWith<Comment>(*client, ctx, kList, std::move(args), ScanComment);
}

// kAdd locks the card $1 and stores the comment while the card holds fewer
// than $4.
constexpr std::string_view kAdd = R"(with card as materialized (
  select id from issues where id = $1 for no key update
),
c as (
  insert into comments (issue_id, author_id, body)
  select id, $2, $3 from card where (select count(*) from comments where issue_id = $1) < $4
  returning *
)
select )" BOARD_COMMENT_COLUMNS R"( from c left join accounts a on a.id = c.author_id)";

// A count gives one row even when nothing matches, so a missing card reads as 0 and not as an
// absent row.
constexpr std::string_view kCardExists = "select count(*) from issues where id = $1";

awaitable<Result<Comment>> repository::Add(Context ctx, std::uint32_t issue, std::optional<std::uint32_t> author,
                                           std::string body) {
  database::Args args{issue, OrNull(author), body, static_cast<std::uint32_t>(::internal::card::kMaxComments)};
  auto added = co_await FirstRow<Comment>(*client, ctx, kAdd, std::move(args), kTooMany, ScanComment);
  // A stored comment and any other failure go back as they are. The cases are told apart by
  // message text, so kTooMany must stay the very text handed to FirstRow above.
  if (added || added.error().message != kTooMany) co_return added;
  database::Args card{issue};
  database::Row row = co_await client->QueryRow(ctx, kCardExists, std::move(card));
  std::uint32_t cards = 0;
  if (auto r = row.Scan({&cards}); !r) co_return std::unexpected(r.error());
  if (cards == 0) co_return error::Fail("issue not found");
  co_return added;
}

// The outer select reads the row as the update returns it, so the answer holds the new body and
// edit time. An unknown id updates nothing and leaves the select without a row.
constexpr std::string_view kEdit = R"(with c as (
  update comments set body = $2, edited = now() where id = $1 returning *
)
select )" BOARD_COMMENT_COLUMNS R"( from c left join accounts a on a.id = c.author_id)";

awaitable<Result<Comment>> repository::Edit(Context ctx, std::uint32_t id, std::string body) {
  database::Args args{id, body};
  co_return co_await FirstRow<Comment>(*client, ctx, kEdit, std::move(args), "comment not found", ScanComment);
}

constexpr std::string_view kRemove = "delete from comments where id = $1";

awaitable<Result<std::uint64_t>> repository::Remove(Context ctx, std::uint32_t id) {
  co_return co_await DeleteRow(*client, ctx, kRemove, id, "comment not found");
}

#undef BOARD_COMMENT_COLUMNS

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace internal::repository::comment
