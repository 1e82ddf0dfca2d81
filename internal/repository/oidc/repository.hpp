// The single sign-on store: the sign-ins under way with an OpenID provider
// (oidc_logins) and the identities accounts sign in as (oidc_identities).
// Every secret is given and kept as a digest (auth::Digest). It holds only
// the shared database client and caches nothing; failures are the client's
// error unchanged; nothing is written to any output.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "internal/account/account.hpp"
#include "internal/database/client.hpp"
#include "internal/error/error.hpp"

namespace internal::repository::oidc {

using database::Context;
using error::Result;
using Account = ::internal::account::Account;
using Role = ::internal::account::Role;

// kLoginLife is how long a sign-in under way may be finished.
inline constexpr std::chrono::minutes kLoginLife{10};

class Repository {
 public:
  virtual ~Repository() = default;

  // StartLogin records a sign-in under way (removing those older than
  // kLoginLife on the way).
  virtual boost::asio::awaitable<Result<void>> StartLogin(Context ctx, std::string browser_hash,
                                                          std::string state_hash, std::string nonce_hash) = 0;
  // TakeLogin uses up the sign-in of the state started by the browser, once
  // and within kLoginLife, and gives its nonce's digest; none for a state
  // unknown, used, expired or started by another browser (of two at once,
  // one gets it).
  virtual boost::asio::awaitable<Result<std::optional<std::string>>> TakeLogin(Context ctx, std::string browser_hash,
                                                                               std::string state_hash) = 0;
  // Identity finds the account an identity is linked to, writing its use.
  virtual boost::asio::awaitable<Result<std::optional<std::uint32_t>>> Identity(Context ctx, std::string issuer,
                                                                                std::string subject) = 0;
  // Link links an identity to an existing account (kept when linked already).
  virtual boost::asio::awaitable<Result<void>> Link(Context ctx, std::string issuer, std::string subject,
                                                    std::uint32_t account) = 0;
  // CreateLinked makes an account without a password, of the role, linked
  // to the identity; the account store's "email: an account has this
  // address already" when the address is taken.
  virtual boost::asio::awaitable<Result<Account>> CreateLinked(Context ctx, std::string name, std::string email,
                                                               Role role, std::string issuer,
                                                               std::string subject) = 0;
};

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace internal::repository::oidc
