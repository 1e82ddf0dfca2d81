/*
 * Runs the account statements against PostgreSQL and turns their rows into accounts, links and
 * sign-in data. Rules that must hold under concurrent requests sit inside the SQL, mostly as
 * chained CTEs, so a check and the writes that depend on it succeed or fail together. The C++ side
 * binds arguments, scans the columns by position and reads an empty result or a zero count as one
 * of the store's named failures. One, WithLink and Changed carry the shared paths, and each
 * statement's column list must stay in step with the scan that reads it.
 */
#include "internal/repository/account/repository.hpp"

#include <utility>

#include <fmt/format.h>

namespace internal::repository::account {

namespace {

using boost::asio::awaitable;
using database::Args;

// kColumns are the columns of an account in the order ScanAccount reads
// them, for a table or CTE named a.
#define ACCOUNT_COLUMNS \
  "a.id, a.name, a.email, a.role, a.active::int4, (a.password_hash is null)::int4, a.created"

// AccountRow holds the columns of an account as read.
struct AccountRow {
  // The select casts both flags to int4, so they arrive as 0 or 1 and Take turns them back into
  // bools. pending is 1 while password_hash is null.
  std::uint32_t id = 0, active = 0, pending = 0;
  std::string name, email, role;
  clock::Time created;
  // Moves the strings out, so call it once per scanned row.
  Account Take() {
    Account a;
    a.ID = id;
    a.Name = std::move(name);
    a.Email = std::move(email);
    // A stored role that ParseRole does not accept becomes a viewer, so unknown text never grants
    // more than that.
    a.role = ::internal::account::ParseRole(role).value_or(Role::kViewer);
    a.Active = active != 0;
    a.Pending = pending != 0;
    a.Created = created;
    return a;
  }
};

template <class R>
Result<void> ScanAccount(R& row, AccountRow& a) {
  // The targets follow ACCOUNT_COLUMNS by position. Name, email and role are all text, so swapping
  // two of them would mix up the values without a type error.
  return row.Scan({&a.id, &a.name, &a.email, &a.role, &a.active, &a.pending, &a.created});
}

// Unique maps the database's refusal of a second account with an address
// to kEmailTaken.
error::Error Unique(error::Error e) {
  // Recognises the refusal by the index name inside the error text, so renaming that index in the
  // schema would let the raw database message through. Other errors pass unchanged.
  if (e.message.find("accounts_email") != std::string::npos) e.message = std::string(kEmailTaken);
  return e;
}

// Keeps no state between calls beyond the shared client, so whatever two requests must agree on is
// settled by the database.
class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> c) : db(std::move(c)) {}

  awaitable<Result<bool>> Any(Context ctx) override;
  awaitable<Result<Account>> CreateFirst(Context ctx, std::string name, std::string email, std::string hash) override;
  awaitable<Result<std::optional<SignInRow>>> ForSignIn(Context ctx, std::string email) override;
  awaitable<Result<SignInRow>> ForPassword(Context ctx, std::uint32_t id) override;
  awaitable<Result<std::uint64_t>> RetryAfter(Context ctx, std::string email, std::string address) override;
  awaitable<Result<void>> Failed(Context ctx, std::string email, std::string address) override;
  awaitable<Result<Account>> Find(Context ctx, std::uint32_t id) override;
  awaitable<Result<std::vector<Account>>> List(Context ctx) override;
  awaitable<Result<Link>> Invite(Context ctx, std::string name, std::string email, Role role,
                                 std::string link_digest) override;
  awaitable<Result<Link>> Reset(Context ctx, std::uint32_t id, std::string link_digest) override;
  awaitable<Result<Account>> UseLink(Context ctx, std::string link_digest, std::string hash) override;
  awaitable<Result<Account>> SetRole(Context ctx, std::uint32_t id, Role role) override;
  awaitable<Result<Account>> SetActive(Context ctx, std::uint32_t id, bool active) override;
  awaitable<Result<void>> SetPassword(Context ctx, std::uint32_t id, std::string hash,
                                      std::uint64_t keep_session) override;
  awaitable<Result<Creation>> Creator(Context ctx, std::uint32_t issue) override;

 private:
  // One runs a statement that gives one account at most: missing when it
  // gives none.
  awaitable<Result<Account>> One(Context ctx, std::string_view sql, Args args, std::string_view missing);
  // Changed runs a guarded change that answers (found, done) and reads the
  // account back when done.
  awaitable<Result<Account>> Changed(Context ctx, std::string_view sql, Args args, std::uint32_t id);
  // Like One, for statements that give the account columns followed by the link's expiry in epoch
  // seconds.
  awaitable<Result<Link>> WithLink(Context ctx, std::string_view sql, Args args, std::string_view missing);

  std::shared_ptr<database::Client> db;
};

awaitable<Result<Account>> repository::One(Context ctx, std::string_view sql, Args args, std::string_view missing) {
  auto rows = co_await db->Query(ctx, sql, std::move(args));
  // CreateFirst inserts through this path, so a duplicate address can surface here and needs its
  // own text.
  if (!rows) co_return std::unexpected(Unique(rows.error()));
  if (!rows->Next()) {
    // Next is false both at the end of the rows and on a failed read. Without this check a broken
    // connection would be reported as a missing account.
    if (auto err = rows->Err()) co_return std::unexpected(*err);
    co_return error::Fail(std::string(missing));
  }
  AccountRow a;
  if (auto r = ScanAccount(*rows, a); !r) co_return std::unexpected(r.error());
  co_return a.Take();
}

// The inner limit stops at the first account, so the count is 0 or 1 however large the table is,
// and there is always one row to scan.
constexpr std::string_view kAny = "select count(*) from (select 1 from accounts limit 1) one";

awaitable<Result<bool>> repository::Any(Context ctx) {
  database::Row row = co_await db->QueryRow(ctx, kAny, {});
  std::uint64_t n = 0;
  if (auto r = row.Scan({&n}); !r) co_return std::unexpected(r.error());
  co_return n > 0;
}

// kCreateFirst inserts only while the table is empty; two at once both see
// it empty, and the unique index on first_account lets one of them in.
constexpr std::string_view kCreateFirst =
    "insert into accounts as a (name, email, password_hash, role, first_account)\n"
    "select $1, $2, $3, 'admin', true where not exists (select 1 from accounts)\n"
    "returning " ACCOUNT_COLUMNS;

// Three outcomes meet here. An insert gives the new admin, a table that already has an account
// gives no row and so kExists through One, and losing a race gives a unique violation that is
// translated below.
awaitable<Result<Account>> repository::CreateFirst(Context ctx, std::string name, std::string email,
                                                   std::string hash) {
  Args args{name, email, hash};
  auto made = co_await One(ctx, kCreateFirst, std::move(args), kExists);
  // The loser of two simultaneous calls passed the "not exists" test and was stopped by the index
  // instead. The match on the index name gives it the same answer as a late caller.
  if (!made && made.error().message.find("accounts_first") != std::string::npos) co_return error::Fail(std::string(kExists));
  co_return made;
}

constexpr std::string_view kForSignIn =
    "select id, role, active::int4, email, coalesce(password_hash, '') from accounts where lower(email) = lower($1)";

// Serves both sign-in lookups, whose select lists must keep this order. The fields of s are set
// even when the scan fails, so callers check the result before they use s.
template <class R>
Result<void> ScanSignIn(R& row, SignInRow& s) {
  std::string role;
  std::uint32_t active = 0;
  auto r = row.Scan({&s.id, &role, &active, &s.email, &s.hash});
  s.role = ::internal::account::ParseRole(role).value_or(Role::kViewer);
  s.active = active != 0;
  return r;
}

// An unknown address is an empty optional, not an error. A deactivated account is returned too,
// with active false, so the caller has to check that flag as well as the hash.
awaitable<Result<std::optional<SignInRow>>> repository::ForSignIn(Context ctx, std::string email) {
  Args args{email};
  auto rows = co_await db->Query(ctx, kForSignIn, std::move(args));
  if (!rows) co_return std::unexpected(rows.error());
  if (!rows->Next()) {
    if (auto err = rows->Err()) co_return std::unexpected(*err);
    co_return std::optional<SignInRow>();
  }
  SignInRow s;
  if (auto r = ScanSignIn(*rows, s); !r) co_return std::unexpected(r.error());
  co_return std::optional<SignInRow>(std::move(s));
}

constexpr std::string_view kForPassword =
    "select id, role, active::int4, email, coalesce(password_hash, '') from accounts where id = $1";

awaitable<Result<SignInRow>> repository::ForPassword(Context ctx, std::uint32_t id) {
  Args args{id};
  database::Row row = co_await db->QueryRow(ctx, kForPassword, std::move(args));
  SignInRow s;
  if (auto r = ScanSignIn(row, s); !r) {
    // The client reports an empty result only through this text. If its wording changed, an
    // unknown id would come back as a raw error instead of kNotFound.
    if (r.error().message == "no rows in result set") co_return error::Fail(std::string(kNotFound));
    co_return std::unexpected(r.error());
  }
  co_return s;
}

// kRetryAfter: for each of the two keys, the failure that is the
// kMaxFailures-th most recent within the window, if any, and the seconds
// until it leaves the window.
const std::string kRetryAfter = fmt::format(
    "select coalesce(greatest(\n"
    "  (select ceil(extract(epoch from f.at + interval '{0} minutes' - now()))::int8 from sign_in_failures f\n"
    "   where f.email = lower($1) and f.at > now() - interval '{0} minutes' order by f.at desc offset {1} limit 1),\n"
    "  (select ceil(extract(epoch from f.at + interval '{0} minutes' - now()))::int8 from sign_in_failures f\n"
    "   where f.address = $2 and f.at > now() - interval '{0} minutes' order by f.at desc offset {1} limit 1)\n"
    "), 0)",
    kFailureWindow.count(), kMaxFailures - 1);

// With kMaxFailures 10 the offset is 9, which picks the tenth most recent failure of each key. If
// that one happened 10 minutes ago in a 15 minute window, the answer is 300 seconds. A key with
// fewer than ten failures gives null, which greatest ignores, and two nulls become 0. Rounding up
// means a failure still inside the window counts for at least 1 second.
awaitable<Result<std::uint64_t>> repository::RetryAfter(Context ctx, std::string email, std::string address) {
  Args args{email, address};
  database::Row row = co_await db->QueryRow(ctx, kRetryAfter, std::move(args));
  std::uint64_t seconds = 0;
  if (auto r = row.Scan({&seconds}); !r) co_return std::unexpected(r.error());
  co_return seconds;
}

// PostgreSQL runs the delete although nothing reads from aged. The address is stored in lower case
// because kRetryAfter compares f.email directly with lower($1). That query also filters by time
// itself, so old rows waiting for the next delete do not count.
const std::string kFailed = fmt::format(
    "with aged as (delete from sign_in_failures where at < now() - interval '{} minutes')\n"
    "insert into sign_in_failures (email, address) values (lower($1), $2)",
    kFailureWindow.count());

awaitable<Result<void>> repository::Failed(Context ctx, std::string email, std::string address) {
  Args args{email, address};
  auto tag = co_await db->Exec(ctx, kFailed, std::move(args));
  if (!tag) co_return std::unexpected(tag.error());
  co_return Result<void>{};
}

constexpr std::string_view kFind = "select " ACCOUNT_COLUMNS " from accounts a where a.id = $1";

awaitable<Result<Account>> repository::Find(Context ctx, std::uint32_t id) {
  Args args{id};
  co_return co_await One(ctx, kFind, std::move(args), kNotFound);
}

constexpr std::string_view kList = "select " ACCOUNT_COLUMNS " from accounts a order by a.id";

awaitable<Result<std::vector<Account>>> repository::List(Context ctx) {
  auto rows = co_await db->Query(ctx, kList, {});
  if (!rows) co_return std::unexpected(rows.error());
  std::vector<Account> list;
  // The loop also ends when a read fails, so the Err check after it keeps a partial list from
  // being returned as complete.
  while (rows->Next()) {
    AccountRow a;
    if (auto r = ScanAccount(*rows, a); !r) co_return std::unexpected(r.error());
    list.push_back(a.Take());
  }
  if (auto err = rows->Err()) co_return std::unexpected(*err);
  co_return list;
}

awaitable<Result<Link>> repository::WithLink(Context ctx, std::string_view sql, Args args, std::string_view missing) {
  auto rows = co_await db->Query(ctx, sql, std::move(args));
  // An invitation to an address already in use fails on the unique index, and Unique gives it the
  // kEmailTaken text.
  if (!rows) co_return std::unexpected(Unique(rows.error()));
  if (!rows->Next()) {
    if (auto err = rows->Err()) co_return std::unexpected(*err);
    co_return error::Fail(std::string(missing));
  }
  AccountRow a;
  std::uint64_t expires = 0;
  // The same order as ScanAccount with the expiry added at the end, so a column added to
  // ACCOUNT_COLUMNS has to be added here too.
  auto r = rows->Scan({&a.id, &a.name, &a.email, &a.role, &a.active, &a.pending, &a.created, &expires});
  if (!r) co_return std::unexpected(r.error());
  // The SQL rounds the expiry down to whole seconds, so the time reported is never later than the
  // one the link is checked against.
  co_return Link{a.Take(), clock::InLocal(static_cast<std::int64_t>(expires), 0)};
}

// The link row takes its account id from the insert before it, and both belong to one statement,
// so a refused address leaves neither an account nor a link. kLinkLife puts the expiry 168 hours
// ahead.
const std::string kInvite = fmt::format(
    "with a as (insert into accounts (name, email, role) values ($1, $2, $3) returning *),\n"
    "l as (insert into account_links (token_hash, account_id, kind, expires)\n"
    "      select $4, a.id, 'invite', now() + interval '{} hours' from a returning expires)\n"
    "select " ACCOUNT_COLUMNS ", floor(extract(epoch from l.expires))::int8 from a, l",
    kLinkLife.count());

awaitable<Result<Link>> repository::Invite(Context ctx, std::string name, std::string email, Role role,
                                           std::string link_digest) {
  const std::string_view r = ::internal::account::RoleName(role);
  Args args{name, email, r, link_digest};
  co_return co_await WithLink(ctx, kInvite, std::move(args), kNotFound);
}

// All parts of the statement see the table as it was at the start, so ended closes the earlier
// links and does not touch the one that l inserts. An unknown or inactive account leaves a empty;
// then no link is made and WithLink answers with its missing text.
const std::string kReset = fmt::format(
    "with a as (select * from accounts where id = $1 and active),\n"
    "ended as (update account_links set used = now() where account_id = $1 and used is null),\n"
    "l as (insert into account_links (token_hash, account_id, kind, expires)\n"
    "      select $2, a.id, case when a.password_hash is null then 'invite' else 'reset' end,\n"
    "             now() + interval '{} hours' from a returning expires)\n"
    "select " ACCOUNT_COLUMNS ", floor(extract(epoch from l.expires))::int8 from a, l",
    kLinkLife.count());

awaitable<Result<Link>> repository::Reset(Context ctx, std::uint32_t id, std::string link_digest) {
  Args args{id, link_digest};
  co_return co_await WithLink(ctx, kReset, std::move(args), kNotFound);
}

// kUseLink: a link used at once by two requests is used by one (the second
// waits for the row and then finds it used).
constexpr std::string_view kUseLink =
    "with l as (update account_links set used = now()\n"
    "           where token_hash = $1 and used is null and expires > now() returning account_id),\n"
    "a as (update accounts set password_hash = $2 from l where accounts.id = l.account_id and accounts.active\n"
    "      returning accounts.*),\n"
    "ended as (delete from sessions s using a where s.account_id = a.id)\n"
    "select " ACCOUNT_COLUMNS " from a";

// Each step feeds the next: the link row gives the account id, the updated account gives the
// sessions to delete, and the final select gives the account. A link that does not match leaves
// every later step empty, so One answers kBadLink. The row returned already has the new hash, so
// Pending is false in the result.
awaitable<Result<Account>> repository::UseLink(Context ctx, std::string link_digest, std::string hash) {
  Args args{link_digest, hash};
  co_return co_await One(ctx, kUseLink, std::move(args), kBadLink);
}

// Expects sql to give exactly one row of two counts, the accounts with this id and the rows
// changed. The account is then read by a second statement, so the result may already include a
// later change by another request.
awaitable<Result<Account>> repository::Changed(Context ctx, std::string_view sql, Args args, std::uint32_t id) {
  database::Row row = co_await db->QueryRow(ctx, sql, std::move(args));
  std::uint64_t found = 0, done = 0;
  if (auto r = row.Scan({&found, &done}); !r) co_return std::unexpected(r.error());
  // Found is tested first because an unknown id gives 0 and 0. The pair 1 and 0 means the account
  // is there but the guard refused the change.
  if (found == 0) co_return error::Fail(std::string(kNotFound));
  if (done == 0) co_return error::Fail(std::string(kLastAdmin));
  co_return co_await Find(ctx, id);
}

// The active admins are locked first, so that two changes that would each
// leave one admin run one after the other and the second sees the first.
constexpr std::string_view kSetRole =
    "with admins as (select id from accounts where role = 'admin' and active for update),\n"
    "changed as (update accounts set role = $2 where id = $1\n"
    "            and ($2 = 'admin' or not active or exists (select 1 from admins where id <> $1)) returning id)\n"
    "select (select count(*) from accounts where id = $1), (select count(*) from changed)";

// The guard lets a change through if the new role is admin, the account is inactive, or another
// active admin exists. Making the sole active admin a viewer therefore gives found 1 and done 0,
// which Changed reports as kLastAdmin.
awaitable<Result<Account>> repository::SetRole(Context ctx, std::uint32_t id, Role role) {
  const std::string_view r = ::internal::account::RoleName(role);
  Args args{id, r};
  co_return co_await Changed(ctx, kSetRole, std::move(args), id);
}

// Sessions and tokens are ended only when $2 is 0 and changed has a row, so a refused deactivation
// leaves them as they were. Tokens already revoked keep their first time. Activating an account
// again does not bring back its sessions or tokens.
constexpr std::string_view kSetActive =
    "with admins as (select id from accounts where role = 'admin' and active for update),\n"
    "changed as (update accounts set active = ($2::int8 <> 0) where id = $1\n"
    "            and ($2::int8 <> 0 or role <> 'admin' or not active or exists (select 1 from admins where id <> $1))\n"
    "            returning id),\n"
    "ended as (delete from sessions where account_id = $1 and $2::int8 = 0 and exists (select 1 from changed)),\n"
    "revoked as (update api_tokens set revoked = now()\n"
    "            where account_id = $1 and revoked is null and $2::int8 = 0 and exists (select 1 from changed))\n"
    "select (select count(*) from accounts where id = $1), (select count(*) from changed)";

awaitable<Result<Account>> repository::SetActive(Context ctx, std::uint32_t id, bool active) {
  // The statement compares $2 as an int8 with 0, so the flag is sent as a number.
  const std::uint64_t on = active ? 1 : 0;
  Args args{id, on};
  co_return co_await Changed(ctx, kSetActive, std::move(args), id);
}

// The session named by $3 survives, so a user who changes a password can stay signed in where they
// did it. API tokens are not touched by this statement, unlike in kSetActive.
constexpr std::string_view kSetPassword =
    "with a as (update accounts set password_hash = $2 where id = $1 returning id),\n"
    "ended as (delete from sessions where account_id = $1 and id <> $3)\n"
    "select count(*) from a";

awaitable<Result<void>> repository::SetPassword(Context ctx, std::uint32_t id, std::string hash,
                                                std::uint64_t keep_session) {
  Args args{id, hash, keep_session};
  database::Row row = co_await db->QueryRow(ctx, kSetPassword, std::move(args));
  std::uint64_t n = 0;
  if (auto r = row.Scan({&n}); !r) co_return std::unexpected(r.error());
  // The count comes from the rows the update returned, so 0 means no account has this id.
  if (n == 0) co_return error::Fail(std::string(kNotFound));
  co_return Result<void>{};
}

// The left join keeps the issue's row when created_by is null or matches no account. The coalesced
// 0 and empty name then stand for "nobody", while an unknown issue gives no row at all.
constexpr std::string_view kCreator =
    "select coalesce(a.id, 0), coalesce(a.name, ''), i.project_id from issues i\n"
    "left join accounts a on a.id = i.created_by\n"
    "where i.id = $1";

awaitable<Result<Repository::Creation>> repository::Creator(Context ctx, std::uint32_t issue) {
  Args args{issue};
  database::Row row = co_await db->QueryRow(ctx, kCreator, std::move(args));
  Person p;
  Creation c;
  if (auto r = row.Scan({&p.ID, &p.Name, &c.project}); !r) {
    if (r.error().message == "no rows in result set") co_return error::Fail("issue not found");
    co_return std::unexpected(r.error());
  }
  // Id 0 is the marker from the coalesce, so by stays empty and callers still get the project.
  if (p.ID != 0) c.by = std::move(p);
  co_return c;
}

}  // namespace

// The concrete class is private to this namespace, so callers depend only on the Repository
// interface.
std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace internal::repository::account
