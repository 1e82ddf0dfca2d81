// Signing in as a person an OpenID provider vouched for.
#include <utility>

#include "internal/access/service.hpp"
#include "internal/access/validate.hpp"

namespace internal::access {

namespace net = boost::asio;

// Turns a provider's identity into a session in three steps: it finds the account linked to issuer
// and subject, else links the account ForSignIn gives for the address, else creates a linked one
// if who.create allows it. Each path only yields an id; the account is then read and checked in
// one place before Begin opens the session. Refusals are logged through refuse, while store
// failures go back through Failed without a log record here.
net::awaitable<Outcome<SignedIn>> Service::SignInExternal(External who, std::string address) {
  const auto refuse = [&](unsigned status, std::string_view code) {
    logger_.Warn("sign-in refused", {{"email", who.email}, {"address", address}, {"via", "oidc"}, {"error", code}});
    return std::unexpected(Refusal{status, std::string(code)});
  };
  if (co_await Learn() != auth::Mode::kAccounts) co_return refuse(409, kNoAccounts);
  auto& ids = stores_.identities;
  auto linked = co_await ids->Identity(ctx_, who.issuer, who.subject);
  if (!linked) co_return std::unexpected(Failed(linked.error()));
  std::optional<std::uint32_t> id = *linked;
  if (!id) {
    auto row = co_await stores_.accounts->ForSignIn(ctx_, who.email);
    if (!row) co_return std::unexpected(Failed(row.error()));
    if (*row) {
      id = (*row)->id;
      auto done = co_await ids->Link(ctx_, who.issuer, who.subject, *id);
      if (!done) co_return std::unexpected(Failed(done.error()));
    }
  }
  if (!id) {
    if (!who.create) co_return refuse(403, kNotInvited);
    if (!who.role) co_return refuse(403, kNoRole);
    if (CheckEmail(who.email)) co_return refuse(403, kNotInvited);
    // A display name that is empty or that CheckName objects to gives way to the address, so a bad
    // name alone does not stop the creation.
    std::string name = who.name.empty() || CheckName("name", who.name) ? who.email : who.name;
    auto made = co_await ids->CreateLinked(ctx_, std::move(name), who.email, *who.role, who.issuer, who.subject);
    if (!made) co_return std::unexpected(Failed(made.error()));
    logger_.Info("account created", {{"account", std::to_string(made->ID)},
                                     {"email", made->Email},
                                     {"role", account::RoleName(made->role)},
                                     {"via", "oidc"}});
    id = made->ID;
  }
  // The paths meet here with id set, so the Active check covers linked, newly linked and newly
  // created accounts alike.
  auto account = co_await stores_.accounts->Find(ctx_, *id);
  if (!account) co_return std::unexpected(Failed(account.error()));
  if (!account->Active) co_return refuse(403, kInactive);
  // Copied out first, because the account is moved into Begin and the address is still needed for
  // the log record.
  const std::string email = account->Email;
  auto in = co_await Begin(std::move(*account), email);
  if (in) {
    logger_.Info("signed in",
                 {{"account", std::to_string(in->account.ID)}, {"email", email}, {"address", address}, {"via", "oidc"}});
  }
  co_return in;
}

}  // namespace internal::access
