// The access service: who is asking, and everything done to accounts,
// sessions and tokens. Handlers call one of its functions and answer with
// what it gives; it calls the account and credential stores, hashes
// passwords off the loops (auth::PasswordHasher) and keeps the credential
// cache and the board's mode (auth::Mode) up to date.
//
// Contracts:
//  - Identify finds the principal of a session id or a personal token: from
//    the cache when it holds the digest, else from the store (then cached).
//    The last use is written at most once a minute per credential and
//    process, in the background.
//  - SignIn answers a wrong address and a wrong password alike, 401 "wrong
//    email or password", after the same work (the same statements, and a
//    hash check against a dummy hash when the address is unknown); after
//    kMaxFailures failures within kFailureWindow for the address or for the
//    client address it answers 429 "too many sign-in attempts" with the
//    seconds to wait, checking nothing. A sign-in makes a new session id.
//  - Every sign-in, failure, refusal, sign-out, account and role change and
//    token change writes one log record (INFO, failures WARN) with the
//    account, the address or the client address as fits, never a password,
//    session id, token or link.
//  - Heard takes the change notifications of accounts, sessions and
//    api_tokens (from any instance) and drops what the cache holds of them;
//    an inserted account makes the board one with accounts. Those of
//    projects and project_members drop the restricted projects it holds
//    (visibility/cache.hpp) and read them again in the background.
//  - SightOf is what a request may see and edit, project by project
//    (visibility/rules.hpp): from the restriction cache, else read from the
//    project store (then cached); an admin's costs nothing.
// A failure is a Refusal: the status to answer, the message, and for a 429
// the seconds to wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "internal/account/account.hpp"
#include "internal/account/json.hpp"
#include "internal/auth/cache.hpp"
#include "internal/auth/mode.hpp"
#include "internal/auth/password.hpp"
#include "internal/database/client.hpp"
#include "internal/events/hub.hpp"
#include "internal/logging/logging.hpp"
#include "internal/repository/account/repository.hpp"
#include "internal/repository/credential/repository.hpp"
#include "internal/repository/project/repository.hpp"
#include "internal/visibility/cache.hpp"
#include "internal/visibility/members.hpp"
#include "internal/visibility/rules.hpp"

namespace internal::access {

using account::Account;
using account::Principal;

struct Refusal {
  unsigned status = 400;
  std::string message;
  std::uint64_t retry_after = 0;  // seconds, for 429
  bool timed_out = false;         // the database did not answer in time
};

template <class T>
using Outcome = std::expected<T, Refusal>;

inline constexpr std::string_view kWrongCredentials = "wrong email or password";
inline constexpr std::string_view kTooMany = "too many sign-in attempts";

// Secret is what a request presents: a session id (the cookie) or a personal
// token (Authorization: Bearer ibt_...).
struct Secret {
  Principal::Via via = Principal::Via::kSession;
  std::string text;
};

// SignedIn is a new session: the account and the session id for the cookie.
struct SignedIn {
  Account account;
  std::string session;
};

struct Stores {
  std::shared_ptr<repository::account::Repository> accounts;
  std::shared_ptr<repository::credential::Repository> credentials;
  // The restricted projects and their members; none: nothing is restricted.
  std::shared_ptr<repository::project::Repository> projects;
};

class Service {
 public:
  // shared_token: whether server.token is set (a WARN says it grants
  // nothing once accounts exist).
  Service(database::Context ctx, Stores stores, logging::Logger& logger, bool shared_token,
          std::shared_ptr<auth::PasswordHasher> hasher = std::make_shared<auth::PasswordHasher>());

  const std::shared_ptr<auth::Mode>& mode() const { return mode_; }
  auth::CredentialCache& cache() { return cache_; }

  // Learn asks the database whether accounts exist while the mode is not
  // known, and gives the mode (kUnknown when the database did not answer).
  boost::asio::awaitable<auth::Mode::State> Learn();
  // Watch asks again every second on ioc until the board has accounts (a
  // fallback for a notification missed while the listener was connecting).
  void Watch(boost::asio::io_context& ioc);
  // Heard takes one change notification (see above); Listening and Lost
  // turn the caches on and off with the change listener.
  void Heard(const events::Change& change);
  void Listening();
  void Lost();

  boost::asio::awaitable<Outcome<std::optional<Principal>>> Identify(Secret secret);

  boost::asio::awaitable<Outcome<SignedIn>> SignIn(account::SignInDTO dto, std::string address);
  boost::asio::awaitable<Outcome<void>> SignOut(Principal who, bool everywhere);
  boost::asio::awaitable<Outcome<SignedIn>> CreateFirst(account::FirstAccountDTO dto);
  boost::asio::awaitable<Outcome<SignedIn>> AcceptLink(account::LinkDTO dto);
  boost::asio::awaitable<Outcome<void>> ChangePassword(Principal who, account::PasswordDTO dto, std::string address);
  boost::asio::awaitable<Outcome<account::Session>> Describe(std::optional<Principal> who);

  boost::asio::awaitable<Outcome<std::vector<Account>>> List();
  boost::asio::awaitable<Outcome<account::Made<Account>>> Invite(Principal who, account::InviteDTO dto);
  boost::asio::awaitable<Outcome<account::Made<Account>>> Reset(Principal who, std::uint32_t id);
  boost::asio::awaitable<Outcome<Account>> SetRole(Principal who, std::uint32_t id, account::RoleDTO dto);
  boost::asio::awaitable<Outcome<Account>> SetActive(Principal who, std::uint32_t id, bool active);

  boost::asio::awaitable<Outcome<account::Made<account::Token>>> CreateToken(Principal who, account::TokenDTO dto);
  boost::asio::awaitable<Outcome<std::vector<account::Token>>> Tokens(Principal who);
  boost::asio::awaitable<Outcome<void>> Revoke(Principal who, std::uint32_t id);

  // Creator answers "issue not found" (404) for a card the sight does not
  // see.
  boost::asio::awaitable<Outcome<std::optional<account::Person>>> Creator(std::uint32_t issue,
                                                                          visibility::Sight sight);

  // Access per project (projects.cpp).
  boost::asio::awaitable<Outcome<visibility::Sight>> SightOf(Principal who);
  // KnownSight is SightOf without waiting: none when the restrictions must
  // be read first (the steady state costs no coroutine).
  std::optional<visibility::Sight> KnownSight(const Principal& who) const;
  // Latest is the restrictions last read, for the event streams, which
  // cannot wait for a read (see visibility/cache.hpp).
  std::shared_ptr<const visibility::Restrictions> Latest() const { return restrictions_.Latest(); }
  boost::asio::awaitable<Outcome<visibility::Members>> Members(std::uint64_t project);
  // SetMembers checks the accounts named (each must exist), stores the set
  // and answers it as Members does; it writes the record "project access
  // changed".
  boost::asio::awaitable<Outcome<visibility::Members>> SetMembers(Principal who, std::uint64_t project,
                                                                  visibility::MembersDTO dto);
  // People is every active account by name, for choosing whom to assign.
  boost::asio::awaitable<Outcome<std::vector<account::Person>>> People();

  // ExpectAccounts makes the board one with accounts before any exists (the
  // first admin is on its way).
  void ExpectAccounts() { Accounts(); }
  // CreateAdmin makes the first admin from the environment's address and
  // password when no account exists yet: true when it did.
  boost::asio::awaitable<Outcome<bool>> CreateAdmin(std::string email, std::string password);

 private:
  boost::asio::awaitable<Outcome<SignedIn>> Begin(Account account, std::string email);
  void Accounts();  // the board has accounts from now on
  void Touch(const std::string& digest, const auth::Credential& c);
  // Restrictions are those of the cache, else read from the store.
  boost::asio::awaitable<Outcome<std::shared_ptr<const visibility::Restrictions>>> Restrictions();
  // Reread drops the restrictions and, once Watch gave a loop, reads them
  // again there in the background: one read at a time, and one more when a
  // drop came during it.
  void Reread();
  boost::asio::awaitable<void> Rereading();

  database::Context ctx_;
  Stores stores_;
  logging::Logger& logger_;
  bool shared_token_;
  std::shared_ptr<auth::PasswordHasher> hasher_;
  std::shared_ptr<auth::Mode> mode_ = std::make_shared<auth::Mode>();
  auth::CredentialCache cache_;
  visibility::RestrictionCache restrictions_;
  boost::asio::io_context* rereads_ = nullptr;  // the loop of the background reads
  std::atomic<bool> rereading_{false}, reread_again_{false};
};

// Failed turns a store's failure into the refusal of its kind.
Refusal Failed(const error::Error& e);

// Invalid is the 400 refusal of a request body that breaks a rule.
inline std::unexpected<Refusal> Invalid(std::string message) {
  return std::unexpected(Refusal{400, std::move(message)});
}

}  // namespace internal::access
