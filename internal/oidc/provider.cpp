/*
 * Runs the provider's side of a sign-in over the outbound client: find the endpoints, fetch the
 * keys, trade the code for an ID token. Keys and Redeem both begin with Discover, which answers
 * from the kept document where it can, so either may be called first. Each read goes the same way:
 * fetch, check the status, parse, and only then store under the mutex, so a failed read leaves the
 * earlier copy in place. The ID token is handed back as received, without validation.
 */
#include "internal/oidc/provider.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "internal/oidc/codec.hpp"

namespace internal::oidc {

namespace {

namespace net = boost::asio;
namespace json = boost::json;

constexpr std::chrono::minutes kKeysAgain{1};

std::string Member(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

std::unexpected<Failure> Unreachable(std::string detail) {
  return std::unexpected(Failure{std::string(kUnreachable), std::move(detail)});
}

}  // namespace

error::Result<Discovery> ParseDiscovery(std::string_view text, std::string_view issuer) {
  boost::system::error_code ec;
  json::value doc = json::parse(text, ec);
  if (ec || !doc.is_object()) return error::Fail("the discovery document is not a JSON object");
  const json::object& o = doc.get_object();
  Discovery d{Member(o, "issuer"), Member(o, "authorization_endpoint"), Member(o, "token_endpoint"),
              Member(o, "jwks_uri")};
  // Compared as exact text: an issuer that differs only by a trailing slash is refused.
  if (d.issuer != issuer) return error::Fail(fmt::format("the discovery document names the issuer \"{}\"", d.issuer));
  // A missing endpoint was read as an empty string, which Split refuses, so this loop also catches
  // absent members.
  for (const std::string* url : {&d.authorization_endpoint, &d.token_endpoint, &d.jwks_uri}) {
    if (auto u = outbound::Split(*url); !u) return error::Fail("the discovery document: " + u.error().message);
  }
  return d;
}

Provider::Provider(config::Oidc config, std::shared_ptr<outbound::Client> http)
    : config_(std::move(config)), http_(std::move(http)) {}

net::awaitable<Outcome<Discovery>> Provider::Discover(bool again) {
  if (!again) {
    // The lock ends with this block, before any co_await: held across a suspension it could block
    // other coroutines and their loops. Two callers may therefore both fetch, and the later one's
    // document is kept.
    std::lock_guard lock(mu_);
    if (discovery_) co_return *discovery_;
  }
  // Slashes are stripped for building the URL only; the document is still checked against the
  // issuer as configured.
  std::string base = config_.Issuer;
  while (base.ends_with('/')) base.pop_back();
  outbound::Request req;
  req.url = base + "/.well-known/openid-configuration";
  req.headers = {{"Accept", "application/json"}};
  auto reply = co_await http_->Fetch(std::move(req));
  if (!reply) co_return Unreachable(reply.error().message);
  if (reply->status != 200) co_return Unreachable(fmt::format("the discovery document answered {}", reply->status));
  auto d = ParseDiscovery(reply->body, config_.Issuer);
  if (!d) co_return Unreachable(d.error().message);
  std::lock_guard lock(mu_);
  discovery_ = *d;
  co_return *d;
}

net::awaitable<Outcome<KeySet>> Provider::Keys(bool again) {
  // Taken before the fetch, so the age of the set counts from the start of the read.
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    // With again set, a set read 20 seconds ago is returned as it is, while one read 90 seconds
    // ago is fetched anew. This keeps a run of tokens with unknown kids from causing a fetch each.
    if (keys_ && (!again || now - keys_read_ < kKeysAgain)) co_return *keys_;
  }
  auto d = co_await Discover();
  if (!d) co_return std::unexpected(d.error());
  outbound::Request req;
  req.url = d->jwks_uri;
  req.headers = {{"Accept", "application/json"}};
  auto reply = co_await http_->Fetch(std::move(req));
  if (!reply) co_return Unreachable(reply.error().message);
  if (reply->status != 200) co_return Unreachable(fmt::format("the key set answered {}", reply->status));
  auto keys = ParseKeySet(reply->body);
  if (!keys) co_return Unreachable(keys.error().message);
  std::lock_guard lock(mu_);
  keys_ = *keys;
  keys_read_ = now;
  co_return *keys;
}

net::awaitable<Outcome<std::string>> Provider::Redeem(std::string code, std::string verifier) {
  auto d = co_await Discover();
  if (!d) co_return std::unexpected(d.error());
  outbound::Request req;
  req.method = "POST";
  req.url = d->token_endpoint;
  // RFC 6749 2.3.1: the id and secret are form-encoded before Basic.
  const std::string basic = FormEscape(config_.ClientId) + ":" + FormEscape(config_.ClientSecret);
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                 {"Accept", "application/json"},
                 {"Authorization", "Basic " + Base64Encode(basic)}};
  // Each value is escaped because a & or + in it would otherwise change the form. The redirect_uri
  // has to be the one the authorization request used, or the provider refuses the code.
  req.body = fmt::format("grant_type=authorization_code&code={}&redirect_uri={}&code_verifier={}", FormEscape(code),
                         FormEscape(config_.RedirectUrl), FormEscape(verifier));
  auto reply = co_await http_->Fetch(std::move(req));
  if (!reply) co_return Unreachable(reply.error().message);
  boost::system::error_code ec;
  json::value doc = json::parse(reply->body, ec);
  // A body that is not JSON is no failure yet: the status is judged first, so an HTML error page
  // is still reported with its status, and a 200 without an object ends as a missing id_token.
  const json::object* o = ec ? nullptr : doc.if_object();
  if (reply->status != 200) {
    const std::string error = o ? Member(*o, "error") : "";
    co_return std::unexpected(Failure{std::string(kRefused),
                                      fmt::format("the token endpoint answered {} {}", reply->status, error)});
  }
  const std::string token = o ? Member(*o, "id_token") : "";
  if (token.empty()) co_return std::unexpected(Failure{std::string(kRefused), "the token endpoint gave no id_token"});
  co_return token;
}

}  // namespace internal::oidc
