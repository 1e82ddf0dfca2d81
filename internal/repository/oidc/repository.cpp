/*
 * Keeps sign-ins and linked identities, with each operation done as one SQL statement, so no
 * explicit transaction is needed. A sign-in passes through StartLogin and then TakeLogin, which
 * share the kLoginLife limit. Identity then looks up the account; where there is none, Link ties
 * the identity to an existing account or CreateLinked makes a new one. TakeLogin and Identity go
 * through First, where a missing row is an empty optional and not an error.
 */
#include "internal/repository/oidc/repository.hpp"

#include <utility>

#include <fmt/format.h>

#include "internal/repository/account/repository.hpp"

namespace internal::repository::oidc {

namespace {

using boost::asio::awaitable;
using database::Args;

class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> c) : db(std::move(c)) {}

  awaitable<Result<void>> StartLogin(Context ctx, std::string browser_hash, std::string state_hash,
                                     std::string nonce_hash) override;
  awaitable<Result<std::optional<std::string>>> TakeLogin(Context ctx, std::string browser_hash,
                                                          std::string state_hash) override;
  awaitable<Result<std::optional<std::uint32_t>>> Identity(Context ctx, std::string issuer,
                                                           std::string subject) override;
  awaitable<Result<void>> Link(Context ctx, std::string issuer, std::string subject, std::uint32_t account) override;
  awaitable<Result<Account>> CreateLinked(Context ctx, std::string name, std::string email, Role role,
                                          std::string issuer, std::string subject) override;

 private:
  // First runs a statement and gives the one column of its first row, or
  // none without a row.
  template <class T>
  awaitable<Result<std::optional<T>>> First(Context ctx, std::string_view sql, Args args) {
    auto rows = co_await db->Query(ctx, sql, std::move(args));
    if (!rows) co_return std::unexpected(rows.error());
    // Next gives false both at the end and on a failure, so Err must be asked before the answer is
    // "none"; otherwise a lost connection would look like an unknown identity or a used sign-in.
    if (!rows->Next()) {
      if (auto err = rows->Err()) co_return std::unexpected(*err);
      co_return std::optional<T>();
    }
    T value{};
    if (auto r = rows->Scan({&value}); !r) co_return std::unexpected(r.error());
    co_return std::optional<T>(std::move(value));
  }

  std::shared_ptr<database::Client> db;
};

// The life is written into the text once, when the program starts: 10 gives interval '10 minutes'.
// PostgreSQL runs the delete in aged even though the insert never refers to it.
const std::string kStartLogin = fmt::format(
    "with aged as (delete from oidc_logins where created < now() - interval '{} minutes')\n"
    "insert into oidc_logins (browser_hash, state_hash, nonce_hash) values ($1, $2, $3)",
    kLoginLife.count());

awaitable<Result<void>> repository::StartLogin(Context ctx, std::string browser_hash, std::string state_hash,
                                               std::string nonce_hash) {
  Args args{browser_hash, state_hash, nonce_hash};
  auto tag = co_await db->Exec(ctx, kStartLogin, std::move(args));
  if (!tag) co_return std::unexpected(tag.error());
  co_return Result<void>{};
}

// kTakeLogin: of two at once, the second waits for the row and finds it used.
const std::string kTakeLogin = fmt::format(
    "update oidc_logins set used = now()\n"
    "where state_hash = $2 and browser_hash = $1 and used is null and created > now() - interval '{} minutes'\n"
    "returning nonce_hash",
    kLoginLife.count());

// The update's where clause makes all the checks, so checking and using up cannot be split by
// another request. Age is tested here as well because old rows go only at the next StartLogin: a
// sign-in 11 minutes old may still be stored but gives none.
awaitable<Result<std::optional<std::string>>> repository::TakeLogin(Context ctx, std::string browser_hash,
                                                                    std::string state_hash) {
  Args args{browser_hash, state_hash};
  co_return co_await First<std::string>(ctx, kTakeLogin, std::move(args));
}

// The update finds the account and stamps last_used in one step; an unknown identity changes no
// row and returns none.
constexpr std::string_view kIdentity =
    "update oidc_identities set last_used = now() where issuer = $1 and subject = $2 returning account_id";

awaitable<Result<std::optional<std::uint32_t>>> repository::Identity(Context ctx, std::string issuer,
                                                                     std::string subject) {
  Args args{issuer, subject};
  co_return co_await First<std::uint32_t>(ctx, kIdentity, std::move(args));
}

// An identity that is already linked keeps its account, even when $3 names another, and Link still
// succeeds. Identity tells which account holds it.
constexpr std::string_view kLink =
    "insert into oidc_identities (issuer, subject, account_id) values ($1, $2, $3)\n"
    "on conflict (issuer, subject) do nothing";

awaitable<Result<void>> repository::Link(Context ctx, std::string issuer, std::string subject,
                                         std::uint32_t account) {
  Args args{issuer, subject, account};
  auto tag = co_await db->Exec(ctx, kLink, std::move(args));
  if (!tag) co_return std::unexpected(tag.error());
  co_return Result<void>{};
}

// Both inserts belong to one statement, so a refused identity leaves no account behind. The final
// select reads from a, because a select on accounts would not yet see the row inserted by the same
// statement.
constexpr std::string_view kCreateLinked =
    "with a as (insert into accounts (name, email, role) values ($1, $2, $3) returning *),\n"
    "i as (insert into oidc_identities (issuer, subject, account_id) select $4, $5, a.id from a)\n"
    "select a.id, a.name, a.email, a.role, a.created from a";

awaitable<Result<Account>> repository::CreateLinked(Context ctx, std::string name, std::string email, Role role,
                                                    std::string issuer, std::string subject) {
  const std::string_view r = ::internal::account::RoleName(role);
  Args args{name, email, r, issuer, subject};
  database::Row row = co_await db->QueryRow(ctx, kCreateLinked, std::move(args));
  Account a;
  std::string role_name;
  // QueryRow returns a plain row, so a failure of the statement itself shows up here, at Scan.
  if (auto scanned = row.Scan({&a.ID, &a.Name, &a.Email, &role_name, &a.Created}); !scanned) {
    // The constraint's name in the error text marks a taken address. The answer is the account
    // store's own text, so both ways of making an account report it alike.
    if (scanned.error().message.find("accounts_email") != std::string::npos)
      co_return error::Fail(std::string(account::kEmailTaken));
    co_return std::unexpected(scanned.error());
  }
  // A role name that ParseRole does not know becomes kViewer instead of failing the call, as the
  // account is stored by then.
  a.role = ::internal::account::ParseRole(role_name).value_or(Role::kViewer);
  co_return a;
}

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace internal::repository::oidc
