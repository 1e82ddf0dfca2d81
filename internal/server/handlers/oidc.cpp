/*
 * Carries a browser through single sign-on by redirects. The start handler asks the flow for a
 * provider address and a browser secret, keeping the secret in a short-lived cookie; the callback
 * hands that cookie and the provider's query values back to the flow, which decides the outcome.
 * Success sets the session cookie, and a failure at either step goes to the sign-in page with a
 * code.
 */
#include "internal/server/handlers/oidc.hpp"

#include <fmt/format.h>

#include "internal/json/write.hpp"
#include "internal/server/handlers/account.hpp"
#include "internal/server/request/client.hpp"
#include "internal/server/request/param.hpp"
#include "internal/server/response/response.hpp"
#include "internal/server/url.hpp"

namespace internal::server::handlers {

namespace {

using boost::asio::awaitable;

// Providers is the answer of GET /api/auth/providers.
struct Providers {
  // Borrowed from the flow's configuration, not owned; null is written as {"oidc":null}.
  const config::Oidc* oidc = nullptr;
};

bool AppendJSON(std::string& out, const Providers& p) {
  out.append("{\"oidc\":");
  if (!p.oidc) {
    out.append("null}");
    return true;
  }
  out.append("{\"name\":");
  json::AppendText(out, p.oidc->ProviderName);
  out.append(",\"auto_redirect\":");
  out.append(p.oidc->AutoRedirectValue ? "true" : "false");
  out.append(",\"start\":\"/api/oidc/start\"}}");
  return true;
}

void Redirect(response::ResponseWriter& w, std::string_view location) {
  w.SetHeader("Cache-Control", "no-store");
  w.SetHeader("Location", location);
  w.WriteHeader(302);
}

// The code is appended without escaping, so flow codes must stay plain URL text.
void Failed(response::ResponseWriter& w, const oidc::Failure& f) {
  Redirect(w, "/#/sign-in?error=" + f.code);
}

// A value that does not percent-decode becomes an empty string, so the callback still reaches the
// flow instead of failing here.
std::string Query(const request::Request& r, std::string_view name) {
  return PercentDecode(request::QueryValue(r.raw_query, name)).value_or("");
}

}  // namespace

awaitable<void> AuthProviders::operator()(request::Request&, response::ResponseWriter& w) const {
  w.SetHeader("Cache-Control", "no-store");
  response::WriteJSON(w, std::nullopt, 200, Providers{flow ? &flow->config() : nullptr});
  co_return;
}

awaitable<void> OidcStart::operator()(request::Request& r, response::ResponseWriter& w) const {
  auto started = co_await flow->Start();
  if (!started) co_return Failed(w, started.error());
  // Lax lets the cookie come back on the provider's top-level redirect, which Strict would
  // withhold. The path must keep covering the callback route, and the sign-in has 600 seconds, ten
  // minutes, before the browser drops the cookie.
  w.SetHeader("Set-Cookie", fmt::format("{}={}; Path=/api/oidc; Max-Age=600; HttpOnly; SameSite=Lax{}", kLoginCookie,
                                        started->browser, request::ViaHttps(r, trust_proxy) ? "; Secure" : ""));
  Redirect(w, started->location);
}

awaitable<void> OidcCallback::operator()(request::Request& r, response::ResponseWriter& w) const {
  oidc::Callback cb;
  cb.browser = std::string(request::CookieValue(r, kLoginCookie));
  cb.state = Query(r, "state");
  cb.code = Query(r, "code");
  cb.error = Query(r, "error");
  cb.address = request::ClientAddress(r, trust_proxy);
  // State, code and error go in unjudged, so a refusal by the provider also ends as a failure of
  // the flow.
  auto in = co_await flow->Finish(std::move(cb));
  if (!in) co_return Failed(w, in.error());
  w.SetHeader("Set-Cookie", SessionCookie(r, trust_proxy, in->session));
  Redirect(w, "/");
}

}  // namespace internal::server::handlers
