// Signing in and out, the first account, links, password changes.
#include <fmt/format.h>

#include <utility>

#include "internal/access/service.hpp"
#include "internal/access/validate.hpp"
#include "internal/auth/secret.hpp"
#include "internal/text/ascii.hpp"

namespace internal::access {

namespace net = boost::asio;

// Shared last step of SignIn, CreateFirst and AcceptLink. The store is given only the digest of
// the fresh secret; the secret itself goes back once, in SignedIn. If StartSession fails, the
// secret is dropped unused.
net::awaitable<Outcome<SignedIn>> Service::Begin(Account account, std::string email) {
  std::string session = auth::NewSecret();
  auto row = co_await stores_.credentials->StartSession(ctx_, account.ID, auth::Digest(session), std::move(email));
  if (!row) co_return std::unexpected(Failed(row.error()));
  co_return SignedIn{std::move(account), std::move(session)};
}

// Checks run in a fixed order: the wait for this email and address, the account row, the password,
// then whether the account is active. Only when all pass is the full account loaded and a session
// begun. A refused sign-in is noted under the same email and address that RetryAfter is asked
// about.
net::awaitable<Outcome<SignedIn>> Service::SignIn(account::SignInDTO dto, std::string address) {
  const std::string email = dto.Email;
  const auto retry = co_await stores_.accounts->RetryAfter(ctx_, email, address);
  if (!retry) co_return std::unexpected(Failed(retry.error()));
  // Comes before the row is read and before any hashing, so a caller who has to wait costs one
  // store call. The wait is passed on in the refusal.
  if (*retry > 0) {
    logger_.Warn("sign-in refused", {{"email", email}, {"address", address}, {"error", kTooMany}});
    co_return std::unexpected(Refusal{429, std::string(kTooMany), *retry});
  }
  // Two levels: row is an error when the lookup failed, while *row is empty when no account has
  // this email. The second case must go on to Verify, not return here.
  auto row = co_await stores_.accounts->ForSignIn(ctx_, email);
  if (!row) co_return std::unexpected(Failed(row.error()));
  // An unknown address is checked against the dummy hash (an empty one), so
  // that it costs what a known one costs.
  std::string hash;
  if (*row && dto.Password.size() <= kMaxPassword) hash = (*row)->hash;
  // Caps what reaches the hasher: with kMaxPassword at 1024, a 5000-byte password is emptied here,
  // and the line above has already withheld the account's hash. Verify still runs.
  if (dto.Password.size() > kMaxPassword) dto.Password.clear();
  auto match = co_await hasher_->Verify(std::move(hash), std::move(dto.Password));
  if (!match) co_return std::unexpected(Failed(match.error()));
  // A wrong password, an unknown email and an inactive account share one 401, so the reply does
  // not tell them apart. !*row must stand before the active test, which reads through the row.
  if (!*match || !*row || !(*row)->active) {
    auto noted = co_await stores_.accounts->Failed(ctx_, email, address);
    // When the attempt cannot be noted, the caller gets the store's error in place of the 401.
    if (!noted) co_return std::unexpected(Failed(noted.error()));
    logger_.Warn("sign-in failed", {{"email", email}, {"address", address}});
    co_return std::unexpected(Refusal{401, std::string(kWrongCredentials)});
  }
  auto account = co_await stores_.accounts->Find(ctx_, (*row)->id);
  if (!account) co_return std::unexpected(Failed(account.error()));
  auto in = co_await Begin(std::move(*account), email);
  if (in) logger_.Info("signed in", {{"account", std::to_string(in->account.ID)}, {"email", email}, {"address", address}});
  co_return in;
}

net::awaitable<Outcome<void>> Service::SignOut(Principal who, bool everywhere) {
  error::Result<void> done;
  if (everywhere) {
    done = co_await stores_.credentials->EndSessions(ctx_, who.account);
  } else {
    done = co_await stores_.credentials->EndSession(ctx_, who.credential);
  }
  // The cache is touched only after the store call succeeded; on an error it stays as it was and
  // nothing is logged as signed out.
  if (!done) co_return std::unexpected(Failed(done.error()));
  if (everywhere) {
    cache_.DropAccount(who.account);
    logger_.Info("signed out everywhere", {{"account", std::to_string(who.account)}});
  } else {
    cache_.DropSession(who.credential);
    logger_.Info("signed out", {{"account", std::to_string(who.account)}});
  }
  co_return Outcome<void>{};
}

// Makes the first account and signs it in at once. The cheap form checks come first, then the
// mode, and only then the costly hash.
net::awaitable<Outcome<SignedIn>> Service::CreateFirst(account::FirstAccountDTO dto) {
  if (auto bad = CheckName("name", dto.Name)) co_return Invalid(*bad);
  if (auto bad = CheckEmail(dto.Email)) co_return Invalid(*bad);
  if (auto bad = CheckPassword("password", dto.Password)) co_return Invalid(*bad);
  // A board that has accounts says so before any hashing.
  const auth::Mode::State mode = co_await Learn();
  if (mode == auth::Mode::kAccounts)
    co_return std::unexpected(Refusal{409, std::string(repository::account::kExists)});
  auto hash = co_await hasher_->Hash(std::move(dto.Password));
  if (!hash) co_return std::unexpected(Failed(hash.error()));
  // CheckName judged the name without its outer blanks, so the same trimmed form is stored: "  Ann
  // " passes and is kept as "Ann".
  auto made = co_await stores_.accounts->CreateFirst(ctx_, std::string(text::TrimBlanks(dto.Name)), dto.Email,
                                                     std::move(*hash));
  if (!made) co_return std::unexpected(Failed(made.error()));
  Accounts();
  logger_.Info("account created", {{"account", std::to_string(made->ID)}, {"email", made->Email}, {"role", "admin"}});
  // Copied before the call because the order in which arguments are initialised is not fixed:
  // reading made->Email beside std::move(*made) could yield a moved-from string.
  const std::string email = made->Email;
  co_return co_await Begin(std::move(*made), email);
}

// Gives true when the account was made and false when the board already had one, which is not an
// error. All three of these outcomes call Accounts(), and no session is started.
net::awaitable<Outcome<bool>> Service::CreateAdmin(std::string email, std::string password) {
  if (auto bad = CheckEmail(email)) co_return Invalid(*bad);
  if (auto bad = CheckPassword("password", password)) co_return Invalid(*bad);
  auto any = co_await stores_.accounts->Any(ctx_);
  if (!any) co_return std::unexpected(Failed(any.error()));
  if (*any) {
    Accounts();
    co_return false;
  }
  auto hash = co_await hasher_->Hash(std::move(password));
  if (!hash) co_return std::unexpected(Failed(hash.error()));
  auto made = co_await stores_.accounts->CreateFirst(ctx_, "admin", email, std::move(*hash));
  // Another caller may create an account between Any and this insert, since the hashing in between
  // suspends. That case is recognised by the error's message and must be tested before the general
  // error below, or losing the race would be reported as a failure.
  if (!made && made.error().message == repository::account::kExists) {
    Accounts();
    co_return false;
  }
  if (!made) co_return std::unexpected(Failed(made.error()));
  Accounts();
  logger_.Info("account created", {{"account", std::to_string(made->ID)}, {"email", made->Email}, {"role", "admin"}});
  co_return true;
}

// The password is checked before UseLink, so one that breaks the rules does not use up the link.
// UseLink takes the token's digest and the new hash together, which is why hashing comes first.
net::awaitable<Outcome<SignedIn>> Service::AcceptLink(account::LinkDTO dto) {
  if (auto bad = CheckPassword("password", dto.Password)) co_return Invalid(*bad);
  auto hash = co_await hasher_->Hash(std::move(dto.Password));
  if (!hash) co_return std::unexpected(Failed(hash.error()));
  auto account = co_await stores_.accounts->UseLink(ctx_, auth::Digest(dto.Token), std::move(*hash));
  if (!account) co_return std::unexpected(Failed(account.error()));
  // Whatever the cache holds for this account predates the new password, so it is dropped before
  // the new session begins.
  cache_.DropAccount(account->ID);
  logger_.Info("password set", {{"account", std::to_string(account->ID)}, {"email", account->Email}});
  const std::string email = account->Email;
  co_return co_await Begin(std::move(*account), email);
}

net::awaitable<Outcome<void>> Service::ChangePassword(Principal who, account::PasswordDTO dto, std::string address) {
  if (auto bad = CheckPassword("password", dto.Password)) co_return Invalid(*bad);
  // The principal carries only an account number; this row supplies the email for RetryAfter and
  // the hash for Verify.
  auto row = co_await stores_.accounts->ForPassword(ctx_, who.account);
  if (!row) co_return std::unexpected(Failed(row.error()));
  // A wrong current password counts as a failed sign-in of the account.
  const auto retry = co_await stores_.accounts->RetryAfter(ctx_, row->email, address);
  if (!retry) co_return std::unexpected(Failed(retry.error()));
  if (*retry > 0) co_return std::unexpected(Refusal{429, std::string(kTooMany), *retry});
  std::string current_hash;
  if (dto.Current.size() <= kMaxPassword) current_hash = row->hash;
  auto match = co_await hasher_->Verify(std::move(current_hash), std::move(dto.Current));
  if (!match) co_return std::unexpected(Failed(match.error()));
  if (!*match) {
    auto noted = co_await stores_.accounts->Failed(ctx_, row->email, address);
    if (!noted) co_return std::unexpected(Failed(noted.error()));
    logger_.Warn("password change refused", {{"account", std::to_string(who.account)}, {"address", address}});
    co_return Invalid("current: wrong password");
  }
  // The new password is hashed only once the current one has matched, so a refused change costs
  // one hasher call, not two.
  auto hash = co_await hasher_->Hash(std::move(dto.Password));
  if (!hash) co_return std::unexpected(Failed(hash.error()));
  // credential numbers a session row or a token row, depending on via. A token's number must not
  // be passed as a session to keep, so a token caller passes 0.
  const std::uint64_t keep = who.via == Principal::Via::kSession ? who.credential : 0;
  auto done = co_await stores_.accounts->SetPassword(ctx_, who.account, std::move(*hash), keep);
  if (!done) co_return std::unexpected(Failed(done.error()));
  logger_.Info("password changed", {{"account", std::to_string(who.account)}});
  co_return Outcome<void>{};
}

// Without a principal only the accounts flag is filled, so a visitor who is not signed in still
// gets an answer. With one, the account is read afresh from the store, and a failed read fails the
// whole call.
net::awaitable<Outcome<account::Session>> Service::Describe(std::optional<Principal> who) {
  account::Session s;
  s.accounts = co_await Learn() == auth::Mode::kAccounts;
  if (who) {
    auto account = co_await stores_.accounts->Find(ctx_, who->account);
    if (!account) co_return std::unexpected(Failed(account.error()));
    s.account = std::move(*account);
    s.principal = who;
  }
  co_return s;
}

}  // namespace internal::access
