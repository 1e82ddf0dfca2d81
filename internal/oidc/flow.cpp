/*
 * Takes a browser through the OpenID sign-in in two steps joined by a stored record: Start records
 * digests of three fresh secrets and builds the provider's address; Finish takes that record back,
 * redeems the code and signs the person in through the access service. Verify and Identify return
 * their failures unlogged, and Finish passes them through Fail, which logs them. Identify does not
 * check where the claims come from, so it must run after Verify.
 */
#include "internal/oidc/flow.hpp"

#include <chrono>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "internal/auth/secret.hpp"
#include "internal/oidc/codec.hpp"
#include "internal/oidc/idtoken.hpp"

namespace internal::oidc {

namespace {

namespace net = boost::asio;
namespace json = boost::json;
using account::Role;

// A missing claim and one that is not a string both read as "", so callers need one test for
// either.
std::string Claim(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

bool Holds(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& s : list) {
    if (s == item) return true;
  }
  return false;
}

// Verifier is the PKCE verifier of a sign-in: 43 characters of base64url.
std::string Verifier(const std::string& browser, const std::string& state) {
  // Start needs this text for the challenge and Finish for the code exchange, so changing the
  // recipe breaks sign-ins under way. The 32 hash bytes encode to 43 characters.
  return Base64UrlEncode(Sha256("pkce\n" + browser + "\n" + state));
}

}  // namespace

Outcome<access::External> Identify(const json::object& claims, const config::Oidc& config) {
  access::External who;
  who.issuer = config.Issuer;
  who.subject = Claim(claims, "sub");
  if (who.subject.empty()) return std::unexpected(Failure{std::string(kInvalidToken), "the token names no subject"});
  for (const std::string_view name : {std::string_view(config.EmailClaim), std::string_view("email"),
                                      std::string_view("preferred_username")}) {
    // The first claim holding an @ wins. A candidate without one is cleared, so an empty email
    // after the last round means that none fitted: "not an address" and then "pat" end in
    // kNoEmail.
    who.email = Claim(claims, name);
    if (who.email.find('@') != std::string::npos) break;
    who.email.clear();
  }
  if (who.email.empty()) return std::unexpected(Failure{std::string(kNoEmail), "the token names no address"});
  if (const json::value* v = claims.if_contains("email_verified"); v && v->is_bool() && !v->get_bool())
    return std::unexpected(Failure{std::string(kUnverified), "email_verified is false"});
  who.name = Claim(claims, config.NameClaim);
  if (who.name.empty()) who.name = Claim(claims, "preferred_username");
  if (who.name.empty()) who.name = who.email;

  std::vector<std::string> groups;
  if (const json::value* g = claims.if_contains(config.GroupsClaim)) {
    if (g->is_string()) groups.emplace_back(g->get_string());
    if (g->is_array()) {
      for (const json::value& item : g->get_array()) {
        if (item.is_string()) groups.emplace_back(item.get_string());
      }
    }
  }
  const auto in = [&](const std::vector<std::string>& mapped) {
    for (const std::string& group : groups) {
      if (Holds(mapped, group)) return true;
    }
    return false;
  };
  // Tested from the highest role down, so a person in one group mapped to viewer and another
  // mapped to admin becomes an admin, whatever the order in the claim.
  if (in(config.AdminGroups)) {
    who.role = Role::kAdmin;
  } else if (in(config.EditorGroups)) {
    who.role = Role::kEditor;
  } else if (in(config.ViewerGroups)) {
    who.role = Role::kViewer;
  } else {
    who.role = account::ParseRole(config.DefaultRole);  // none for "none"
  }
  who.create = config.CreateAccountsValue;
  return who;
}

// logger is kept as a reference and must outlive the Flow.
Flow::Flow(std::shared_ptr<Provider> provider, std::shared_ptr<repository::oidc::Repository> store,
           std::shared_ptr<access::Service> access, logging::Logger& logger)
    : provider_(std::move(provider)), store_(std::move(store)), access_(std::move(access)), logger_(logger) {}

std::unexpected<Failure> Flow::Fail(Failure f) {
  logger_.Warn("oidc sign-in failed", {{"error", f.code}, {"reason", f.detail}});
  return std::unexpected(std::move(f));
}

net::awaitable<Outcome<Started>> Flow::Start() {
  auto d = co_await provider_->Discover(true);
  if (!d) co_return Fail(d.error());
  Started s;
  s.browser = auth::NewSecret();
  const std::string state = auth::NewSecret();
  const std::string nonce = auth::NewSecret();
  // Recorded before the address is handed out, since Finish looks the sign-in up by the digests of
  // browser and state. The store gets no plain secret.
  auto kept = co_await store_->StartLogin(database::Background(), auth::Digest(s.browser), auth::Digest(state),
                                          auth::Digest(nonce));
  if (!kept) co_return Fail(Failure{std::string(kFailed), kept.error().message});
  const config::Oidc& c = config();
  const std::string challenge = Base64UrlEncode(Sha256(Verifier(s.browser, state)));
  // An endpoint that already has a query, such as /authorize?tenant=1, is continued with & instead
  // of a second ?.
  s.location = fmt::format(
      "{}{}response_type=code&client_id={}&redirect_uri={}&scope={}&state={}&nonce={}&code_challenge={}"
      "&code_challenge_method=S256",
      d->authorization_endpoint, d->authorization_endpoint.find('?') == std::string::npos ? '?' : '&',
      FormEscape(c.ClientId), FormEscape(c.RedirectUrl), FormEscape(c.Scopes), state, nonce, challenge);
  co_return s;
}

net::awaitable<Outcome<json::object>> Flow::Verify(std::string token, std::string nonce_hash) {
  const config::Oidc& c = config();
  Expect expect{c.Issuer, c.ClientId, std::move(nonce_hash),
                std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count()};
  auto keys = co_await provider_->Keys(false);
  if (!keys) co_return std::unexpected(keys.error());
  auto claims = Validate(token, *keys, expect);
  // The provider may have changed its keys since the set was read, so this fault alone earns one
  // more try; a key still unknown after that is final.
  if (!claims && claims.error() == Fault::kUnknownKey) {
    keys = co_await provider_->Keys(true);
    if (!keys) co_return std::unexpected(keys.error());
    claims = Validate(token, *keys, expect);
  }
  if (!claims) {
    co_return std::unexpected(
        Failure{std::string(kInvalidToken), fmt::format("the ID token: {}", FaultName(claims.error()))});
  }
  co_return std::move(*claims);
}

net::awaitable<Outcome<access::SignedIn>> Flow::Finish(Callback cb) {
  if (cb.browser.empty() || cb.state.empty())
    co_return Fail(Failure{std::string(kExpired), "no sign-in cookie or state"});
  // Taken before error and code are looked at, so a callback with the provider's error uses up its
  // sign-in too, and one with an unknown state is kExpired whatever else it carries.
  auto nonce = co_await store_->TakeLogin(database::Background(), auth::Digest(cb.browser), auth::Digest(cb.state));
  if (!nonce) co_return Fail(Failure{std::string(kFailed), nonce.error().message});
  if (!*nonce) co_return Fail(Failure{std::string(kExpired), "no sign-in under way for this state and browser"});
  if (!cb.error.empty()) {
    // Cut to 64 bytes because the text comes in with the callback and goes into the log.
    co_return Fail(Failure{std::string(cb.error == "access_denied" ? kDenied : kRefused),
                           fmt::format("the provider answered the error {}", cb.error.substr(0, 64))});
  }
  if (cb.code.empty()) co_return Fail(Failure{std::string(kRefused), "the provider gave no code"});
  auto token = co_await provider_->Redeem(std::move(cb.code), Verifier(cb.browser, cb.state));
  if (!token) co_return Fail(token.error());
  auto claims = co_await Verify(std::move(*token), std::move(**nonce));
  if (!claims) co_return Fail(claims.error());
  auto who = Identify(*claims, config());
  if (!who) co_return Fail(who.error());
  auto in = co_await access_->SignInExternal(std::move(*who), std::move(cb.address));
  if (!in) {
    const std::string& m = in.error().message;
    // These refusals go to the caller with their message as the code; any other error becomes
    // kFailed, with the message as its detail.
    const bool known = m == access::kNoAccounts || m == access::kNotInvited || m == access::kNoRole ||
                       m == access::kInactive;
    // The service wrote its own record of a refusal.
    if (known) co_return std::unexpected(Failure{m, m});
    co_return Fail(Failure{std::string(kFailed), m});
  }
  co_return std::move(*in);
}

}  // namespace internal::oidc
