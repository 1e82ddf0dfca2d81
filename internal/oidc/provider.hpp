// The OpenID provider as the board talks to it: its discovery document
// (ISSUER/.well-known/openid-configuration), its key set and its token
// endpoint, through the outbound HTTPS client on the caller's loop.
//  - Discover reads the document once and keeps it; a failed read is tried
//    again by the next call. Discover(true) reads it again (each sign-in
//    starts so, so that a provider that is down is told on the board's
//    sign-in page rather than by the browser's error page). The document's issuer must be the configured
//    one exactly, and its endpoints https (http for a loopback host).
//  - Keys gives the key set, read once and kept; Keys(true), for a token of
//    an unknown kid, reads it again, but not more than once a minute (the
//    set kept is given otherwise).
//  - Redeem exchanges an authorization code and its PKCE verifier at the
//    token endpoint, with the client secret (HTTP Basic), for the ID token.
// Failures are Failure values with the code the page shows: kUnreachable
// when the provider cannot be reached or answers nothing usable, kRefused
// when its token endpoint refuses the code.
// Shared by every loop: what is kept is under a mutex, copied out.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "internal/config/config.hpp"
#include "internal/oidc/jwk.hpp"
#include "internal/outbound/client.hpp"

namespace internal::oidc {

inline constexpr std::string_view kUnreachable = "unreachable";
inline constexpr std::string_view kRefused = "provider_refused";

// Failure: the code for the page, and what happened, for the log.
struct Failure {
  std::string code;
  std::string detail;
};
template <class T>
using Outcome = std::expected<T, Failure>;

struct Discovery {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string jwks_uri;
};

// ParseDiscovery reads the document, checking it as Discover does.
error::Result<Discovery> ParseDiscovery(std::string_view json, std::string_view issuer);

class Provider {
 public:
  Provider(config::Oidc config, std::shared_ptr<outbound::Client> http);

  const config::Oidc& config() const { return config_; }

  boost::asio::awaitable<Outcome<Discovery>> Discover(bool again = false);
  boost::asio::awaitable<Outcome<KeySet>> Keys(bool again);
  boost::asio::awaitable<Outcome<std::string>> Redeem(std::string code, std::string verifier);

 private:
  config::Oidc config_;
  std::shared_ptr<outbound::Client> http_;
  std::mutex mu_;
  std::optional<Discovery> discovery_;
  std::optional<KeySet> keys_;
  std::chrono::steady_clock::time_point keys_read_{};
};

}  // namespace internal::oidc
