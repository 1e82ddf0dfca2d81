/*
 * Keeps sign-in sessions and API tokens under their digests and turns a digest back into the
 * account it proves. Session and FindToken both run through Lookup, which puts the row's id into
 * the principal; TouchSession, EndSession and TouchToken take such an id to update or delete that
 * row. Token records for display go through ScanToken instead. Expiry, idle time and account state
 * are judged inside the SQL, by the database's clock.
 */
#include "internal/repository/credential/repository.hpp"

#include <utility>

#include <fmt/format.h>

namespace internal::repository::credential {

namespace {

using boost::asio::awaitable;
using database::Args;
using ::internal::account::ParseRole;
using ::internal::account::Role;

// Drops the command tag and keeps only the error, so a statement that matched no row still counts
// as success: ending a session twice is no failure. Revoke needs the row count and therefore does
// not use this.
Result<void> Done(const Result<database::CommandTag>& tag) {
  if (!tag) return std::unexpected(tag.error());
  return {};
}

class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> c) : db(std::move(c)) {}

  awaitable<Result<std::uint64_t>> StartSession(Context ctx, std::uint32_t account, std::string digest,
                                                std::string email) override;
  awaitable<Result<std::optional<Found>>> Session(Context ctx, std::string digest) override;
  awaitable<Result<std::uint64_t>> TouchSession(Context ctx, std::uint64_t row) override;
  awaitable<Result<void>> EndSession(Context ctx, std::uint64_t row) override;
  awaitable<Result<void>> EndSessions(Context ctx, std::uint32_t account) override;
  awaitable<Result<Token>> CreateToken(Context ctx, std::uint32_t account, std::string digest, std::string name,
                                       std::string scope, std::uint32_t days) override;
  awaitable<Result<std::optional<Found>>> FindToken(Context ctx, std::string digest) override;
  awaitable<Result<void>> TouchToken(Context ctx, std::uint64_t row) override;
  awaitable<Result<std::vector<Token>>> Tokens(Context ctx, std::uint32_t account) override;
  awaitable<Result<void>> Revoke(Context ctx, std::uint32_t account, std::uint32_t id) override;

 private:
  // Lookup runs a lookup of row, account, role, scope, end and last use.
  awaitable<Result<std::optional<Found>>> Lookup(Context ctx, std::string_view sql, std::string digest,
                                                 Principal::Via via);
  std::shared_ptr<database::Client> db;
};

// One statement does all three jobs, so they take effect together or not at all; PostgreSQL runs
// both deletes although the insert never refers to them. The failures are matched against the
// lower-case form of $3. kIdle is formatted in as '720 hours'.
const std::string kStartSession = fmt::format(
    "with cleared as (delete from sign_in_failures where email = lower($3)),\n"
    "idle as (delete from sessions where last_used < now() - interval '{} hours')\n"
    "insert into sessions (token_hash, account_id) values ($1, $2) returning id",
    kIdle.count());

awaitable<Result<std::uint64_t>> repository::StartSession(Context ctx, std::uint32_t account, std::string digest,
                                                          std::string email) {
  Args args{digest, account, email};
  database::Row row = co_await db->QueryRow(ctx, kStartSession, std::move(args));
  std::uint64_t id = 0;
  if (auto r = row.Scan({&id}); !r) co_return std::unexpected(r.error());
  co_return id;
}

// Shared by Session and FindToken, whose statements must select the same six columns in the order
// scanned here. No match is an empty optional, not an error. The sql view has to outlive the
// query, which holds for the constants passed in.
awaitable<Result<std::optional<Found>>> repository::Lookup(Context ctx, std::string_view sql, std::string digest,
                                                           Principal::Via via) {
  Args args{digest};
  auto rows = co_await db->Query(ctx, sql, std::move(args));
  if (!rows) co_return std::unexpected(rows.error());
  // Next is false both for an empty result and for a failed read, so Err is asked first; otherwise
  // a database failure would look like an unknown digest.
  if (!rows->Next()) {
    if (auto err = rows->Err()) co_return std::unexpected(*err);
    co_return std::optional<Found>();
  }
  Found f;
  std::uint32_t account = 0;
  std::string role, scope;
  if (auto r = rows->Scan({&f.principal.credential, &account, &role, &scope, &f.ends, &f.last_used}); !r)
    co_return std::unexpected(r.error());
  f.principal.account = account;
  // A role text that ParseRole does not know becomes viewer instead of failing the lookup.
  f.principal.role = ParseRole(role).value_or(Role::kViewer);
  f.principal.via = via;
  // Only the exact text "read" sets this. kSession selects the constant 'read-write', so a session
  // is never read only.
  f.principal.read_only = scope == "read";
  co_return std::optional<Found>(std::move(f));
}

// The end and the filter use the same kIdle, so they agree: a session last used at second 1000000
// ends at 1000000 + 720 * 3600 = 3592000. A session of an inactive account gives no row.
const std::string kSession = fmt::format(
    "select s.id, a.id, a.role, 'read-write', floor(extract(epoch from s.last_used + interval '{0} hours'))::int8,\n"
    "  floor(extract(epoch from s.last_used))::int8\n"
    "from sessions s join accounts a on a.id = s.account_id\n"
    "where s.token_hash = $1 and a.active and s.last_used > now() - interval '{0} hours'",
    kIdle.count());

awaitable<Result<std::optional<Found>>> repository::Session(Context ctx, std::string digest) {
  co_return co_await Lookup(ctx, kSession, std::move(digest), Principal::Via::kSession);
}

// The returning clause sees the last_used just written, so the end counts from this use and not
// from the previous one.
const std::string kTouchSession = fmt::format(
    "update sessions set last_used = now() where id = $1\n"
    "returning floor(extract(epoch from last_used + interval '{} hours'))::int8",
    kIdle.count());

awaitable<Result<std::uint64_t>> repository::TouchSession(Context ctx, std::uint64_t row) {
  Args args{row};
  database::Row r = co_await db->QueryRow(ctx, kTouchSession, std::move(args));
  std::uint64_t ends = 0;
  if (auto s = r.Scan({&ends}); !s) co_return std::unexpected(s.error());
  co_return ends;
}

constexpr std::string_view kEndSession = "delete from sessions where id = $1";

awaitable<Result<void>> repository::EndSession(Context ctx, std::uint64_t row) {
  Args args{row};
  co_return Done(co_await db->Exec(ctx, kEndSession, std::move(args)));
}

constexpr std::string_view kEndSessions = "delete from sessions where account_id = $1";

awaitable<Result<void>> repository::EndSessions(Context ctx, std::uint32_t account) {
  Args args{account};
  co_return Done(co_await db->Exec(ctx, kEndSessions, std::move(args)));
}

// kTokenColumns read a token as ScanToken does: optional times as whole
// seconds since 1970, 0 for none.
#define TOKEN_COLUMNS                                                                                  \
  "t.id, t.name, t.scope, t.created, coalesce(floor(extract(epoch from t.expires))::int8, 0),\n" \
  "coalesce(floor(extract(epoch from t.last_used))::int8, 0)"

// A template because CreateToken hands in a single Row and Tokens a Rows cursor. The pointers
// follow the order of TOKEN_COLUMNS. A time of 0 stands for null and leaves the optional field
// unset.
template <class R>
Result<Token> ScanToken(R& row) {
  Token t;
  std::uint64_t expires = 0, last = 0;
  if (auto r = row.Scan({&t.ID, &t.Name, &t.Scope, &t.Created, &expires, &last}); !r) return std::unexpected(r.error());
  if (expires != 0) t.Expires = clock::InLocal(static_cast<std::int64_t>(expires), 0);
  if (last != 0) t.LastUsed = clock::InLocal(static_cast<std::int64_t>(last), 0);
  return t;
}

// The table is aliased to t because TOKEN_COLUMNS names its columns that way. The case has no
// else, so days = 0 stores a null expiry, while 30 stores now plus 30 days. The int4 cast is what
// make_interval takes; a count above 2147483647 fails the statement.
constexpr std::string_view kCreateToken =
    "insert into api_tokens as t (token_hash, account_id, name, scope, expires)\n"
    "values ($1, $2, $3, $4, case when $5::int8 > 0 then now() + make_interval(days => $5::int4) end)\n"
    "returning " TOKEN_COLUMNS;

awaitable<Result<Token>> repository::CreateToken(Context ctx, std::uint32_t account, std::string digest,
                                                 std::string name, std::string scope, std::uint32_t days) {
  Args args{digest, account, name, scope, days};
  database::Row row = co_await db->QueryRow(ctx, kCreateToken, std::move(args));
  co_return ScanToken(row);
}

// Selects its columns in the order of kSession, as Lookup requires. A token with a null expiry
// passes the filter and reports its end as 0.
constexpr std::string_view kFindToken =
    "select t.id, a.id, a.role, t.scope, coalesce(floor(extract(epoch from t.expires))::int8, 0),\n"
    "  coalesce(floor(extract(epoch from t.last_used))::int8, 0)\n"
    "from api_tokens t join accounts a on a.id = t.account_id\n"
    "where t.token_hash = $1 and a.active and t.revoked is null and (t.expires is null or t.expires > now())";

awaitable<Result<std::optional<Found>>> repository::FindToken(Context ctx, std::string digest) {
  co_return co_await Lookup(ctx, kFindToken, std::move(digest), Principal::Via::kToken);
}

constexpr std::string_view kTouchToken = "update api_tokens set last_used = now() where id = $1";

awaitable<Result<void>> repository::TouchToken(Context ctx, std::uint64_t row) {
  Args args{row};
  co_return Done(co_await db->Exec(ctx, kTouchToken, std::move(args)));
}

// Only revoked tokens are left out; an expired one stays in the list until it is revoked.
constexpr std::string_view kTokens =
    "select " TOKEN_COLUMNS " from api_tokens t where t.account_id = $1 and t.revoked is null order by t.id";

awaitable<Result<std::vector<Token>>> repository::Tokens(Context ctx, std::uint32_t account) {
  Args args{account};
  auto rows = co_await db->Query(ctx, kTokens, std::move(args));
  if (!rows) co_return std::unexpected(rows.error());
  std::vector<Token> list;
  while (rows->Next()) {
    auto t = ScanToken(*rows);
    if (!t) co_return std::unexpected(t.error());
    list.push_back(std::move(*t));
  }
  // The loop also stops when reading fails, so without this check a partial list would pass for
  // the whole one.
  if (auto err = rows->Err()) co_return std::unexpected(*err);
  co_return list;
}

// The account condition keeps one account from revoking another's token, and the null check
// preserves the time of the first revocation.
constexpr std::string_view kRevoke =
    "update api_tokens set revoked = now() where id = $2 and account_id = $1 and revoked is null";

awaitable<Result<void>> repository::Revoke(Context ctx, std::uint32_t account, std::uint32_t id) {
  Args args{account, id};
  auto tag = co_await db->Exec(ctx, kRevoke, std::move(args));
  if (!tag) co_return std::unexpected(tag.error());
  // An unknown id, another account's token and one already revoked all change no row and so get
  // the same answer.
  if (tag->RowsAffected() == 0) co_return error::Fail(std::string(kTokenNotFound));
  co_return Result<void>{};
}

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace internal::repository::credential
