// The credential store: every statement on sessions and api_tokens. A
// secret is looked up by its digest (auth::Digest), the only form stored;
// a session or token counts only while its account is active. It holds only
// the shared database client and caches nothing (the credential cache is the
// server's). Failures are the client's error unchanged or a text named here;
// nothing is written to any output.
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

namespace internal::repository::credential {

using database::Context;
using error::Result;
using Principal = ::internal::account::Principal;
using Token = ::internal::account::Token;

// kIdle is how long a session lasts without use.
inline constexpr std::chrono::hours kIdle{24 * 30};

inline constexpr std::string_view kTokenNotFound = "token not found";

// Found is a valid session or token: who it proves, the end it has as read
// and its last use (seconds since 1970: a session's last use plus kIdle, a
// token's expiry; 0 for a token without expiry, or never used).
struct Found {
  Principal principal;
  std::uint64_t ends = 0;
  std::uint64_t last_used = 0;
};

class Repository {
 public:
  virtual ~Repository() = default;

  // StartSession stores a new session of the account under digest and
  // forgets the failed sign-ins of email; sessions unused for kIdle are
  // removed on the way. Gives the session's row.
  virtual boost::asio::awaitable<Result<std::uint64_t>> StartSession(Context ctx, std::uint32_t account,
                                                                     std::string digest, std::string email) = 0;
  // Session finds a session of an active account used within kIdle.
  virtual boost::asio::awaitable<Result<std::optional<Found>>> Session(Context ctx, std::string digest) = 0;
  // TouchSession writes that the session is used now; gives its new end.
  virtual boost::asio::awaitable<Result<std::uint64_t>> TouchSession(Context ctx, std::uint64_t row) = 0;
  // EndSession removes one session; EndSessions every session of an account.
  virtual boost::asio::awaitable<Result<void>> EndSession(Context ctx, std::uint64_t row) = 0;
  virtual boost::asio::awaitable<Result<void>> EndSessions(Context ctx, std::uint32_t account) = 0;

  // CreateToken stores a token of the account under digest, scope "read" or
  // "read-write", valid for days (0: until revoked).
  virtual boost::asio::awaitable<Result<Token>> CreateToken(Context ctx, std::uint32_t account, std::string digest,
                                                            std::string name, std::string scope,
                                                            std::uint32_t days) = 0;
  // Token finds a token that is not revoked nor expired, of an active account.
  virtual boost::asio::awaitable<Result<std::optional<Found>>> FindToken(Context ctx, std::string digest) = 0;
  virtual boost::asio::awaitable<Result<void>> TouchToken(Context ctx, std::uint64_t row) = 0;
  // Tokens lists the account's tokens that are not revoked, by id.
  virtual boost::asio::awaitable<Result<std::vector<Token>>> Tokens(Context ctx, std::uint32_t account) = 0;
  // Revoke revokes one of the account's tokens; kTokenNotFound.
  virtual boost::asio::awaitable<Result<void>> Revoke(Context ctx, std::uint32_t account, std::uint32_t id) = 0;
};

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace internal::repository::credential
