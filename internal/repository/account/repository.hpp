// The account store: every statement on accounts, on the one-time links of
// invitations and resets, and on the failed sign-ins that the rate limit
// counts. It holds only the shared database client and caches nothing.
// Addresses are matched without regard to letter case (lower(email)).
// Failures are the client's error unchanged, or one of the texts named
// here; nothing is written to any output (the service logs what matters).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/account/account.hpp"
#include "internal/database/client.hpp"
#include "internal/error/error.hpp"

namespace internal::repository::account {

using database::Context;
using error::Result;
using Account = ::internal::account::Account;
using Role = ::internal::account::Role;
using Person = ::internal::account::Person;

// kExists, kNotFound, kLastAdmin, kEmailTaken and kBadLink are the store's
// own failures.
inline constexpr std::string_view kExists = "an account exists already";
inline constexpr std::string_view kNotFound = "account not found";
inline constexpr std::string_view kLastAdmin = "the board keeps at least one active admin";
inline constexpr std::string_view kEmailTaken = "email: an account has this address already";
inline constexpr std::string_view kBadLink = "this link is not valid: it was used, replaced or has expired";

// kLinkLife is how long an invitation or reset link may be used.
inline constexpr std::chrono::hours kLinkLife{24 * 7};

// SignInRow is what checking a sign-in needs: hash is empty while no
// password is set.
struct SignInRow {
  std::uint32_t id = 0;
  Role role = Role::kViewer;
  bool active = false;
  std::string email;
  std::string hash;
};

// Link is a link just made: the account it sets the password of and when it
// expires.
struct Link {
  Account account;
  clock::Time expires;
};

class Repository {
 public:
  virtual ~Repository() = default;

  // Any reports whether at least one account exists.
  virtual boost::asio::awaitable<Result<bool>> Any(Context ctx) = 0;

  // CreateFirst makes the first account, an admin, with the password hash;
  // kExists, making nothing, once any account exists (two at once: one wins).
  virtual boost::asio::awaitable<Result<Account>> CreateFirst(Context ctx, std::string name, std::string email,
                                                              std::string hash) = 0;

  // ForSignIn finds the account of an address, or none.
  virtual boost::asio::awaitable<Result<std::optional<SignInRow>>> ForSignIn(Context ctx, std::string email) = 0;
  // ForPassword finds the account of an id (kNotFound).
  virtual boost::asio::awaitable<Result<SignInRow>> ForPassword(Context ctx, std::uint32_t id) = 0;

  // RetryAfter is 0 while the address and the client address have had fewer
  // than kMaxFailures failed sign-ins in the last kFailureWindow, else the
  // seconds until one of those ages out of it (the larger of the two).
  virtual boost::asio::awaitable<Result<std::uint64_t>> RetryAfter(Context ctx, std::string email,
                                                                   std::string address) = 0;
  // Failed records a failed sign-in, and drops those older than the window.
  virtual boost::asio::awaitable<Result<void>> Failed(Context ctx, std::string email, std::string address) = 0;

  // Find gives one account (kNotFound); List every account by id.
  virtual boost::asio::awaitable<Result<Account>> Find(Context ctx, std::uint32_t id) = 0;
  virtual boost::asio::awaitable<Result<std::vector<Account>>> List(Context ctx) = 0;

  // Invite makes an account without a password and its invitation link
  // (stored as link_digest), valid for kLinkLife; kEmailTaken.
  virtual boost::asio::awaitable<Result<Link>> Invite(Context ctx, std::string name, std::string email, Role role,
                                                      std::string link_digest) = 0;
  // Reset makes a new link for an active account (an invitation while it has
  // no password yet), ending its earlier unused links; kNotFound.
  virtual boost::asio::awaitable<Result<Link>> Reset(Context ctx, std::uint32_t id, std::string link_digest) = 0;
  // UseLink sets the password of the link's account, uses the link up and
  // ends every session of the account; kBadLink for a link that is unknown,
  // used, replaced or expired, or whose account is deactivated.
  virtual boost::asio::awaitable<Result<Account>> UseLink(Context ctx, std::string link_digest,
                                                          std::string hash) = 0;

  // SetRole changes an account's role; SetActive deactivates one (ending its
  // sessions and revoking its tokens in the same statement) or makes it
  // active again. kNotFound; kLastAdmin when no other active admin would be
  // left.
  virtual boost::asio::awaitable<Result<Account>> SetRole(Context ctx, std::uint32_t id, Role role) = 0;
  virtual boost::asio::awaitable<Result<Account>> SetActive(Context ctx, std::uint32_t id, bool active) = 0;

  // SetPassword stores a new hash and ends every session of the account but
  // the one of keep_session (0: every one).
  virtual boost::asio::awaitable<Result<void>> SetPassword(Context ctx, std::uint32_t id, std::string hash,
                                                           std::uint64_t keep_session) = 0;

  // Creator is the account that made an issue (none for an issue made
  // before accounts or on an open board) and the issue's project; "issue
  // not found".
  struct Creation {
    std::uint32_t project = 0;
    std::optional<Person> by;
  };
  virtual boost::asio::awaitable<Result<Creation>> Creator(Context ctx, std::uint32_t issue) = 0;
};

// The rate limit: failures within the window before sign-ins are refused.
inline constexpr int kMaxFailures = 10;
inline constexpr std::chrono::minutes kFailureWindow{15};

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace internal::repository::account
