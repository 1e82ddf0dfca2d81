// Handlers of single sign-on with an OpenID provider (internal/oidc/flow.hpp).
//  - GET /api/auth/providers: 200 {"oidc": null} on a board without single
//    sign-on, else {"oidc": {"name", "auto_redirect", "start"}}: the
//    button's provider name, whether the page goes there at once, and the
//    address that starts it.
//  - GET /api/oidc/start: 302 to the provider's authorization address, with
//    the cookie board_oidc=SECRET; Path=/api/oidc; Max-Age=600; HttpOnly;
//    SameSite=Lax[; Secure] that binds the sign-in to this browser.
//  - GET /api/oidc/callback?state=..&code=.. (or &error=..): on success the
//    session cookie exactly as POST /api/session sets it, and 302 to "/".
// Every failure answers 302 to "/#/sign-in?error=CODE" (a fragment, which
// no server logs), CODE one of the flow's or the access service's codes.
// Every answer has Cache-Control: no-store.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "internal/oidc/flow.hpp"
#include "internal/server/request/request.hpp"
#include "internal/server/response/writer.hpp"

namespace internal::server::handlers {

inline constexpr std::string_view kLoginCookie = "board_oidc";

struct AuthProviders {
  std::shared_ptr<oidc::Flow> flow;  // null without single sign-on
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

struct OidcStart {
  std::shared_ptr<oidc::Flow> flow;
  bool trust_proxy = false;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

struct OidcCallback {
  std::shared_ptr<oidc::Flow> flow;
  bool trust_proxy = false;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

}  // namespace internal::server::handlers
