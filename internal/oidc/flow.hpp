// The sign-in with an OpenID provider, the authorization code flow with
// PKCE (S256), state and nonce:
//  - Start makes the browser's secret (for the cookie), a state and a
//    nonce, records the sign-in under way with their digests, and gives the
//    provider's authorization address. The PKCE verifier is derived from
//    the browser's secret and the state, so that nothing stored lets anyone
//    finish the sign-in.
//  - Finish uses up the sign-in of the callback's state, only for the
//    browser that started it and within 10 minutes (a state replayed,
//    expired or of another browser is kExpired), exchanges the code with
//    the verifier and the client secret, validates the ID token (reading the
//    key set again for an unknown kid), reads the person from its claims
//    (Identify) and signs in through the access service.
// Every failure is a Failure whose code the page turns into a message
// (provider.hpp's, the ones below, and the access service's refusals), and
// writes the WARN record "oidc sign-in failed" with the code and what
// happened, never a secret, code or token.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "internal/access/service.hpp"
#include "internal/logging/logging.hpp"
#include "internal/oidc/provider.hpp"
#include "internal/repository/oidc/repository.hpp"

namespace internal::oidc {

inline constexpr std::string_view kExpired = "expired";          // no sign-in under way for this state and browser
inline constexpr std::string_view kDenied = "denied";            // the provider said no (the person, or its rules)
inline constexpr std::string_view kInvalidToken = "invalid_token";
inline constexpr std::string_view kNoEmail = "no_email";         // the token names no address
inline constexpr std::string_view kUnverified = "unverified";    // email_verified is false
inline constexpr std::string_view kFailed = "failed";            // the board could not finish (its database)

// Identify reads the person out of validated claims: the subject; the
// address from the configured claim, else email, else preferred_username;
// the name from the configured claim, else preferred_username, else the
// address; the role of the highest group of the configured groups claim
// (a list of texts, or one text) in admin_groups, editor_groups,
// viewer_groups, else default_role ("none": no role).
Outcome<access::External> Identify(const boost::json::object& claims, const config::Oidc& config);

struct Started {
  std::string location;
  std::string browser;  // the cookie's secret
};

struct Callback {
  std::string browser;  // the cookie's secret, "" when none came
  std::string state;
  std::string code;
  std::string error;  // the provider's error parameter
  std::string address;
};

class Flow {
 public:
  Flow(std::shared_ptr<Provider> provider, std::shared_ptr<repository::oidc::Repository> store,
       std::shared_ptr<access::Service> access, logging::Logger& logger);

  const config::Oidc& config() const { return provider_->config(); }

  boost::asio::awaitable<Outcome<Started>> Start();
  boost::asio::awaitable<Outcome<access::SignedIn>> Finish(Callback callback);

 private:
  std::unexpected<Failure> Fail(Failure f);
  boost::asio::awaitable<Outcome<boost::json::object>> Verify(std::string token, std::string nonce_hash);

  std::shared_ptr<Provider> provider_;
  std::shared_ptr<repository::oidc::Repository> store_;
  std::shared_ptr<access::Service> access_;
  logging::Logger& logger_;
};

}  // namespace internal::oidc
