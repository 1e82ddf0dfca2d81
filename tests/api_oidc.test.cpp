// Single sign-on's routes on whole processes against real databases, with a
// provider nobody answers for (the whole flow against a real provider is
// web/e2e/oidc.test.js): without auth.oidc the board has none of it; a
// sign-in under way is used once, only by the browser that started it, and
// within 10 minutes; every failure sends the browser to the sign-in page
// with its code and starts no session.
#include <gtest/gtest.h>

#include <string>

#include "tests/accounts_support.hpp"

namespace tests::accounts {
namespace {

const char* const kSingleSignOn =
    "auth:\n  oidc:\n    issuer: https://127.0.0.1:1\n    client_id: board\n    client_secret: the secret\n"
    "    base_url: http://localhost\n    provider_name: Corp ID\n";

std::string Location(const HttpReply& r) { return r.status == 302 ? r.Header("location") : std::to_string(r.status); }

TEST(SingleSignOn, WithoutTheSettingTheBoardHasNone) {
  Board b;
  EXPECT_EQ(b.Call("GET", "/api/auth/providers").body, api::Ok(R"({"oidc":null})"));
  // The routes are not there: they answer what any unknown path answers.
  const HttpReply unknown = b.Call("GET", "/api/nothing");
  for (const char* path : {"/api/oidc/start", "/api/oidc/callback?state=a&code=b"}) {
    const HttpReply r = b.Call("GET", path);
    EXPECT_EQ(r.status, unknown.status) << path;
    EXPECT_EQ(r.body, unknown.body) << path;
  }
}

TEST(SingleSignOn, ASignInUnderWayIsUsedOnceByItsBrowserWithinTenMinutes) {
  Board b(std::map<std::string, std::optional<std::string>>{{"TRUST_PROXY", "true"}}, {kSingleSignOn});
  EXPECT_EQ(b.Call("GET", "/api/auth/providers").body,
            api::Ok(R"({"oidc":{"name":"Corp ID","auto_redirect":false,"start":"/api/oidc/start"}})"));
  // The provider cannot be reached: nothing is started.
  EXPECT_EQ(Location(b.Call("GET", "/api/oidc/start")), "/#/sign-in?error=unreachable");
  EXPECT_EQ(b.Sql("select count(*) from oidc_logins"), "0");
  First(b);
  // Sign-ins under way as the store keeps them: the digests of the
  // browser's secret and of the state; one of them 11 minutes old.
  ASSERT_EQ(b.db().Psql("insert into oidc_logins (browser_hash, state_hash, nonce_hash, created) values"
                        " (encode(sha256('browser'), 'hex'), encode(sha256('state'), 'hex'), 'n', now()),"
                        " (encode(sha256('browser'), 'hex'), encode(sha256('old'), 'hex'), 'n',"
                        "  now() - interval '11 minutes')"),
            0);
  const std::string sessions = b.Sql("select count(*) from sessions");
  const auto callback = [&](const std::string& cookie, const std::string& query) {
    std::map<std::string, std::string> headers;
    if (!cookie.empty()) headers["Cookie"] = "board_oidc=" + cookie;
    const HttpReply r = b.Call("GET", "/api/oidc/callback?" + query, std::nullopt, headers);
    EXPECT_EQ(r.Header("set-cookie"), "") << query;
    EXPECT_EQ(r.Header("cache-control"), "no-store") << query;
    return Location(r);
  };
  const struct {
    const char* name;
    std::string cookie, query, want;
  } cases[] = {
      {"no cookie", "", "state=state&code=c", "/#/sign-in?error=expired"},
      {"another browser's cookie", "other", "state=state&code=c", "/#/sign-in?error=expired"},
      {"an unknown state", "browser", "state=unknown&code=c", "/#/sign-in?error=expired"},
      {"older than 10 minutes", "browser", "state=old&code=c", "/#/sign-in?error=expired"},
      // Its browser and state: used up, then the code goes to the provider,
      // which cannot be reached.
      {"the sign-in's browser and state", "browser", "state=state&code=c", "/#/sign-in?error=unreachable"},
      {"the same again", "browser", "state=state&code=c", "/#/sign-in?error=expired"},
  };
  for (const auto& c : cases) EXPECT_EQ(callback(c.cookie, c.query), c.want) << c.name;
  EXPECT_EQ(b.Sql("select count(*) from sessions"), sessions);
  EXPECT_EQ(b.Sql("select count(*) from oidc_logins where used is not null"), "1");
  // The log names the failures, never the secrets of the requests.
  const std::string out = b.OutSince({0, 0});
  EXPECT_NE(out.find(R"("msg":"oidc sign-in failed","error":"expired")"), std::string::npos);
  EXPECT_EQ(out.find("the secret"), std::string::npos);
}

}  // namespace
}  // namespace tests::accounts
