// The admins' work on accounts, the personal tokens, and who made a card.
#include <utility>

#include "internal/access/service.hpp"
#include "internal/access/validate.hpp"
#include "internal/auth/secret.hpp"
#include "internal/text/ascii.hpp"

namespace internal::access {

namespace net = boost::asio;

// Passes the store's list on; Failed turns a store error into the refusal the caller gets, as in
// the other methods here.
net::awaitable<Outcome<std::vector<Account>>> Service::List() {
  auto list = co_await stores_.accounts->List(ctx_);
  if (!list) co_return std::unexpected(Failed(list.error()));
  co_return std::move(*list);
}

// Checks name, address and role before it makes a secret, so input that fails them never reaches
// the store. The store gets only the digest, while the secret itself goes back to the caller in
// Made and no copy is kept here.
net::awaitable<Outcome<account::Made<Account>>> Service::Invite(Principal who, account::InviteDTO dto) {
  if (auto bad = CheckName("name", dto.Name)) co_return Invalid(*bad);
  if (auto bad = CheckEmail(dto.Email)) co_return Invalid(*bad);
  const auto role = account::ParseRole(dto.Role);
  if (!role) co_return Invalid("role: want admin, editor or viewer");
  std::string secret = auth::NewSecret();
  auto link = co_await stores_.accounts->Invite(ctx_, std::string(text::TrimBlanks(dto.Name)), dto.Email, *role,
                                                auth::Digest(secret));
  if (!link) co_return std::unexpected(Failed(link.error()));
  // Written before the return below, which moves link->account away; the record leaves the secret
  // out.
  logger_.Info("account invited", {{"account", std::to_string(link->account.ID)},
                                   {"email", link->account.Email},
                                   {"role", account::RoleName(*role)},
                                   {"by", std::to_string(who.account)}});
  co_return account::Made<Account>{std::move(link->account), std::move(secret), link->expires};
}

// Works like Invite, but for an account given by id: a new secret, its digest to the store, the
// secret and the expiry to the caller.
net::awaitable<Outcome<account::Made<Account>>> Service::Reset(Principal who, std::uint32_t id) {
  std::string secret = auth::NewSecret();
  auto link = co_await stores_.accounts->Reset(ctx_, id, auth::Digest(secret));
  if (!link) co_return std::unexpected(Failed(link.error()));
  logger_.Info("password reset link made", {{"account", std::to_string(id)}, {"by", std::to_string(who.account)}});
  co_return account::Made<Account>{std::move(link->account), std::move(secret), link->expires};
}

net::awaitable<Outcome<Account>> Service::SetRole(Principal who, std::uint32_t id, account::RoleDTO dto) {
  const auto role = account::ParseRole(dto.Role);
  if (!role) co_return Invalid("role: want admin, editor or viewer");
  auto account = co_await stores_.accounts->SetRole(ctx_, id, *role);
  if (!account) co_return std::unexpected(Failed(account.error()));
  // Dropped only after the store has taken the new role: dropped earlier, a request in between
  // could cache the account's old state again.
  cache_.DropAccount(id);
  logger_.Info("role changed", {{"account", std::to_string(id)}, {"role", account::RoleName(*role)}, {"by", std::to_string(who.account)}});
  co_return std::move(*account);
}

// Serves both directions: active picks the stored state and the wording of the record.
net::awaitable<Outcome<Account>> Service::SetActive(Principal who, std::uint32_t id, bool active) {
  auto account = co_await stores_.accounts->SetActive(ctx_, id, active);
  if (!account) co_return std::unexpected(Failed(account.error()));
  cache_.DropAccount(id);
  logger_.Info(active ? "account activated" : "account deactivated", {{"account", std::to_string(id)}, {"by", std::to_string(who.account)}});
  co_return std::move(*account);
}

net::awaitable<Outcome<account::Made<account::Token>>> Service::CreateToken(Principal who, account::TokenDTO dto) {
  if (auto bad = CheckName("name", dto.Name)) co_return Invalid(*bad);
  if (dto.Scope != "read" && dto.Scope != "read-write") co_return Invalid("scope: want read or read-write");
  // An absent expires_in_days and a plain 0 reach the store as the same 0; a count above
  // kMaxTokenDays is refused before a secret is made.
  const std::uint32_t days = dto.ExpiresInDays.value_or(0);
  if (days > kMaxTokenDays) co_return Invalid("expires_in_days: at most 3650");
  std::string secret = auth::NewSecret(auth::kTokenPrefix);
  // The owner is the caller's account, not a value from the request.
  auto token = co_await stores_.credentials->CreateToken(ctx_, who.account, auth::Digest(secret),
                                                         std::string(text::TrimBlanks(dto.Name)), dto.Scope, days);
  if (!token) co_return std::unexpected(Failed(token.error()));
  logger_.Info("token created", {{"account", std::to_string(who.account)}, {"token", std::to_string(token->ID)}, {"scope", token->Scope}});
  // Made's last field carries the link's expiry in Invite and Reset; here it stays empty.
  co_return account::Made<account::Token>{std::move(*token), std::move(secret), std::nullopt};
}

net::awaitable<Outcome<std::vector<account::Token>>> Service::Tokens(Principal who) {
  auto list = co_await stores_.credentials->Tokens(ctx_, who.account);
  if (!list) co_return std::unexpected(Failed(list.error()));
  co_return std::move(*list);
}

// Both the caller's account and the token's id go to the store, and the cache entry is dropped
// only when the store reports success.
net::awaitable<Outcome<void>> Service::Revoke(Principal who, std::uint32_t id) {
  auto done = co_await stores_.credentials->Revoke(ctx_, who.account, id);
  if (!done) co_return std::unexpected(Failed(done.error()));
  cache_.DropToken(id);
  logger_.Info("token revoked", {{"account", std::to_string(who.account)}, {"token", std::to_string(id)}});
  co_return Outcome<void>{};
}

net::awaitable<Outcome<std::optional<account::Person>>> Service::Creator(std::uint32_t issue,
                                                                        visibility::Sight sight) {
  auto made = co_await stores_.accounts->Creator(ctx_, issue);
  if (!made) co_return std::unexpected(Failed(made.error()));
  // The project is known only once the row is read, so the check comes after the query. An issue
  // out of sight gets a 404 "issue not found", not a refusal that would confirm it exists.
  if (!sight.Sees(made->project)) co_return std::unexpected(Refusal{404, "issue not found"});
  co_return std::move(made->by);
}

}  // namespace internal::access
