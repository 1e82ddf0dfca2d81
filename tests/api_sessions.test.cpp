// Signing in and out on a board with accounts: the cookie and its flags, a
// new session id at each sign-in, the same answer for a wrong address and a
// wrong password, the limit on failed sign-ins, sessions that end (idle for
// 30 days, signed out everywhere, a password change, a deactivation), the
// links of invitations and resets, personal tokens, who made a card, and
// log records that hold no secret.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/accounts_support.hpp"

namespace tests::accounts {
namespace {

// Signs accounts in and out over HTTP and checks the answers, then the database or the log where
// an answer cannot show enough. The tests share one board and one admin, Ann, whom admin() creates
// on first use. Failed sign-ins are counted per client address and per account, so the tests keep
// to addresses of their own and do not use up each other's attempts. Time is not waited for: the
// tests move the stored timestamps instead. A test that ends Ann's sessions must put a working
// credential back for those after it.
Board& board() {
  static Board b(std::map<std::string, std::optional<std::string>>{{"TRUST_PROXY", "true"}});
  return b;
}

// The JSON bodies below spell this password out, so a change here has to be made there too.
const std::string kPassword = "ann's password";

// Returns a reference so that the test that signs Ann out everywhere can store a new session in
// it. Tests that post Ann's address themselves call this first, because the account has to exist.
Credential& admin() {
  static Credential c = First(board(), "ann@example.com", kPassword);
  return c;
}

// Asks for the project list, which any role may read but which needs a credential. It therefore
// works for a session and for a personal token alike, and a false result means the credential no
// longer counts.
bool SignedIn(const Credential& c, const std::string& address = "127.0.0.9") {
  return Call(board(), c, "GET", "/api/projects", std::nullopt, address).status == 200;
}

TEST(Sessions, TheCookieAndItsFlags) {
  admin();
  struct Case {
    std::map<std::string, std::string> headers;
    bool secure;
  };
  // The last case shows that the proxy's header is compared without regard to letter case.
  const std::vector<Case> cases = {
      {{}, false},
      {{{"X-Forwarded-Proto", "http"}}, false},
      {{{"X-Forwarded-Proto", "https"}}, true},
      {{{"X-Forwarded-Proto", "HTTPS"}}, true},
  };
  for (const Case& c : cases) {
    const HttpReply r = Call(board(), {}, "POST", "/api/session",
                             R"({"email":"ann@example.com","password":"ann's password"})", "127.0.1.1", c.headers);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string cookie = r.Header("set-cookie");
    const std::string id = SessionOf(r);
    // Base64 carries 6 bits in a character, so 256 bits need 43 characters: 42 hold 252 bits and
    // one more holds the remaining 4. No padding is added.
    EXPECT_EQ(id.size(), 43u) << "256 random bits in URL-safe base64";
    // 2592000 seconds are 30 days of 86400 seconds, the same span after which an unused session
    // ends on the server.
    EXPECT_EQ(cookie, "board_session=" + id + "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax" +
                          (c.secure ? "; Secure" : ""));
    // The answer carries a session id, so no cache may keep it.
    EXPECT_EQ(r.Header("cache-control"), "no-store");
  }
}

TEST(Sessions, HttpsCountsOnlyBehindATrustedProxy) {
  // A board of its own, because the shared one trusts its proxy and because the failures below
  // would count against the other tests.
  Board open_to_all;  // TRUST_PROXY is not set
  const Credential first = First(open_to_all);
  const HttpReply r = Call(open_to_all, {}, "POST", "/api/session",
                           R"({"email":"ann@example.com","password":"ann's password"})", "127.0.0.9",
                           {{"X-Forwarded-Proto", "https"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("set-cookie").find("Secure"), std::string::npos) << r.Header("set-cookie");
  // Nor does its forwarded address count: every failure is the peer's.
  for (int i = 0; i < 10; ++i) {
    Call(open_to_all, {}, "POST", "/api/session", R"({"email":"x@example.com","password":"wrong password"})",
         "127.0.2." + std::to_string(i));
  }
  // Neither this account nor this claimed address has failed before, so the 429 can only come from
  // the peer address that all the requests share.
  EXPECT_EQ(Call(open_to_all, {}, "POST", "/api/session", R"({"email":"y@example.com","password":"wrong one"})",
                 "127.0.3.1")
                .status,
            429);
}

TEST(Sessions, TheSignInRoutesKeepTheCrossOriginAndHostRules) {
  admin();
  // The right credentials, so that at /api/session nothing but the header can be the reason for
  // the refusal.
  const std::string good = R"({"email":"ann@example.com","password":"ann's password"})";
  struct Case {
    std::string target;
    std::map<std::string, std::string> headers;
    int status;
    std::string body;
  };
  // Either header is enough for a refusal, and same-site is refused just as cross-site is.
  const std::vector<Case> cases = {
      {"/api/session", {{"Origin", "http://evil.example"}}, 403, api::Fail(R"("cross-origin request refused")")},
      {"/api/session", {{"Sec-Fetch-Site", "cross-site"}}, 403, api::Fail(R"("cross-origin request refused")")},
      {"/api/accounts/first", {{"Origin", "http://evil.example"}}, 403, api::Fail(R"("cross-origin request refused")")},
      {"/api/account/link", {{"Sec-Fetch-Site", "same-site"}}, 403, api::Fail(R"("cross-origin request refused")")},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, so that a change is reported under the route that made it.
    const std::string before = Snapshot(board());
    const HttpReply r = Call(board(), {}, "POST", c.target, good, "127.0.3.9", c.headers);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.Header("set-cookie"), "") << c.target;
    EXPECT_EQ(Snapshot(board()), before) << c.target;
  }
}

TEST(Sessions, EachSignInGivesANewSessionId) {
  admin();
  const Credential a = SignIn(board(), "ann@example.com", kPassword, "127.0.4.1");
  // A sign-in that carries a session already gets another.
  const HttpReply again = Call(board(), a, "POST", "/api/session",
                               R"({"email":"ann@example.com","password":"ann's password"})", "127.0.4.1");
  ASSERT_EQ(again.status, 200);
  const std::string b = SessionOf(again);
  EXPECT_FALSE(a.cookie.empty());
  EXPECT_NE(a.cookie, b);
  // The second sign-in adds a session and leaves the one it was sent with alive.
  EXPECT_TRUE(SignedIn(a));
  EXPECT_TRUE(SignedIn(Credential{b, ""}));
  // Only digests are stored.
  EXPECT_EQ(board().Sql(fmt::format("select count(*) from sessions where token_hash in ('{}', '{}')", a.cookie, b)),
            "0");
  // Equal minimum and maximum show that every stored value has 64 characters, whereas a raw id has
  // 43.
  EXPECT_EQ(board().Sql("select min(length(token_hash)) || ' ' || max(length(token_hash)) from sessions"), "64 64");
}

TEST(Sessions, AWrongAddressAndAWrongPasswordGetTheSameAnswer) {
  admin();
  // The password is Ann's real one, so only the address is wrong here. In the next request it is
  // the other way round. If the two answers differed, a caller could find out which addresses have
  // an account.
  const HttpReply unknown = Call(board(), {}, "POST", "/api/session",
                                 R"({"email":"nobody@example.com","password":"ann's password"})", "127.0.5.1");
  const HttpReply wrong = Call(board(), {}, "POST", "/api/session",
                               R"({"email":"ann@example.com","password":"not her password"})", "127.0.5.2");
  const HttpReply letter_case = Call(board(), {}, "POST", "/api/session",
                                     R"({"email":"ANN@example.COM","password":"ann's password"})", "127.0.5.3");
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(unknown.body, api::Fail(R"("wrong email or password")"));
  EXPECT_EQ(wrong.status, unknown.status);
  EXPECT_EQ(wrong.body, unknown.body);
  EXPECT_EQ(wrong.Header("set-cookie"), "");
  EXPECT_EQ(letter_case.status, 200) << "an address is one account whatever its letter case";
}

TEST(Sessions, TenFailuresInFifteenMinutesAreTheLimit) {
  admin();
  struct Case {
    std::string name;
    std::string email;     // "{i}" becomes the attempt's number
    std::string address;   // likewise
  };
  const std::vector<Case> cases = {
      {"one client address", "someone{i}@example.com", "127.0.6.1"},
      {"one account from many addresses", "limited@example.com", "127.0.7.{i}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the attempt's number in place of the 3 characters of the placeholder and returns a text
    // without one unchanged. Attempt 4 of the second case comes from 127.0.7.4.
    const auto fill = [](std::string s, int i) {
      const auto at = s.find("{i}");
      if (at != std::string::npos) s.replace(at, 3, std::to_string(i));
      return s;
    };
    for (int i = 0; i < 10; ++i) {
      const HttpReply r = Call(board(), {}, "POST", "/api/session",
                               fmt::format(R"({{"email":"{}","password":"wrong password"}})", fill(c.email, i)),
                               fill(c.address, i));
      EXPECT_EQ(r.status, 401) << i;
    }
    const HttpReply limited =
        Call(board(), {}, "POST", "/api/session",
             fmt::format(R"({{"email":"{}","password":"wrong password"}})", fill(c.email, 10)), fill(c.address, 10));
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body, api::Fail(R"("too many sign-in attempts")"));
    // A missing header gives 0 here and fails the next check. The window is 15 minutes or 900
    // seconds, counted from failures made moments ago, so the wait may be up to 900 and the lower
    // bound leaves a minute for the attempts themselves.
    const int retry = std::atoi(limited.Header("retry-after").c_str());
    EXPECT_GT(retry, 840);
    EXPECT_LE(retry, 900);
  }
  // While an address is limited, even the right password is refused there
  // (and elsewhere it is not).
  EXPECT_EQ(Call(board(), {}, "POST", "/api/session", R"({"email":"ann@example.com","password":"ann's password"})",
                 "127.0.6.1")
                .status,
            429);
  EXPECT_EQ(Call(board(), {}, "POST", "/api/session", R"({"email":"ann@example.com","password":"ann's password"})",
                 "127.0.6.2")
                .status,
            200);
  // Failures age out of the window.
  ASSERT_EQ(board().db().Psql("update sign_in_failures set at = at - interval '15 minutes' where address = '127.0.6.1'"),
            0);
  EXPECT_EQ(Call(board(), {}, "POST", "/api/session", R"({"email":"ann@example.com","password":"ann's password"})",
                 "127.0.6.1")
                .status,
            200);
}

TEST(Sessions, SignOutEndsTheSessionAndEverywhereEndsThemAll) {
  admin();
  // Three sessions of one account: the first is signed out alone, the second signs out everywhere,
  // and the third shows that this reaches sessions that took no part.
  const Credential a = SignIn(board(), "ann@example.com", kPassword, "127.0.8.1");
  const Credential b = SignIn(board(), "ann@example.com", kPassword, "127.0.8.1");
  const Credential c = SignIn(board(), "ann@example.com", kPassword, "127.0.8.1");
  const HttpReply out = Call(board(), a, "DELETE", "/api/session");
  EXPECT_EQ(out.status, 200);
  // An empty value with Max-Age=0 makes the browser drop the cookie. The path has to be the one
  // the cookie was set with, or the browser would keep the old one.
  EXPECT_EQ(out.Header("set-cookie"), "board_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
  EXPECT_FALSE(SignedIn(a));
  EXPECT_TRUE(SignedIn(b));
  EXPECT_EQ(Call(board(), b, "DELETE", "/api/session?all=1").status, 200);
  EXPECT_FALSE(SignedIn(b));
  EXPECT_FALSE(SignedIn(c));
  // The shared admin session is Ann's as well, so it ended with the others.
  EXPECT_FALSE(SignedIn(admin()));
  // Without this new session the later tests would send their admin requests with a dead one.
  admin() = SignIn(board(), "ann@example.com", kPassword, "127.0.8.1");
  EXPECT_TRUE(SignedIn(admin()));
}

TEST(Sessions, ASessionEndsAfterThirtyDaysWithoutUse) {
  admin();
  const Credential a = SignIn(board(), "ann@example.com", kPassword, "127.0.9.1");
  ASSERT_TRUE(SignedIn(a));
  // The session just made has the highest id, because nobody signs in between. The two updates put
  // its last use an hour before the limit and a minute past it, so the first must still work and
  // the second must not.
  ASSERT_EQ(board().db().Psql("update sessions set last_used = now() - interval '29 days 23 hours' where id = "
                              "(select max(id) from sessions)"),
            0);
  EXPECT_TRUE(SignedIn(a));
  ASSERT_EQ(board().db().Psql("update sessions set last_used = now() - interval '30 days 1 minute' where id = "
                              "(select max(id) from sessions)"),
            0);
  EXPECT_FALSE(SignedIn(a));
}

TEST(Sessions, APasswordChangeEndsTheOtherSessions) {
  admin();
  Board& b = board();
  // An account of its own, so that the password change leaves Ann's password and sessions alone.
  const Invitee bo = Invited(b, admin(), "Bo", "bo@example.com", "editor", "bo's first password");
  const Credential other = SignIn(b, "bo@example.com", "bo's first password", "127.0.10.1");
  ASSERT_TRUE(SignedIn(other));
  // A wrong current password and, next, a new one that is too short are refused. The other session
  // must outlive both, since only a successful change ends it.
  EXPECT_EQ(Call(b, bo.session, "PUT", "/api/account/password",
                 R"({"current":"not it","password":"bo's second password"})", "127.0.10.2")
                .body,
            api::Fail(R"("current: wrong password")"));
  EXPECT_EQ(Call(b, bo.session, "PUT", "/api/account/password", R"({"current":"bo's first password","password":"x"})")
                .body,
            api::Fail(R"("password: at least 8 characters")"));
  EXPECT_TRUE(SignedIn(other));
  EXPECT_EQ(Call(b, bo.session, "PUT", "/api/account/password",
                 R"({"current":"bo's first password","password":"bo's second password"})")
                .status,
            200);
  // The session that made the change stays signed in, while the other session of the account ends.
  EXPECT_TRUE(SignedIn(bo.session));
  EXPECT_FALSE(SignedIn(other));
  // An empty cookie from SignIn means that the sign-in was refused.
  EXPECT_TRUE(SignIn(b, "bo@example.com", "bo's first password", "127.0.10.3").cookie.empty());
  EXPECT_FALSE(SignIn(b, "bo@example.com", "bo's second password", "127.0.10.3").cookie.empty());
}

TEST(Sessions, InvitationsAndResetsAreLinksUsedOnce) {
  admin();
  Board& b = board();
  const HttpReply invite =
      Call(b, admin(), "POST", "/api/accounts", R"({"name":"Cy","email":"cy@example.com","role":"viewer"})");
  ASSERT_EQ(invite.status, 200) << invite.body;
  EXPECT_NE(invite.body.find(R"("pending":true)"), std::string::npos) << invite.body;
  // The answer holds the secret of the link. The test posts it to /api/account/link, as the
  // invited person would.
  const std::string link = Member(invite.body, "token");
  const std::string id = Number(invite.body, "id");
  EXPECT_EQ(link.size(), 43u);
  // No password yet: no sign-in.
  EXPECT_TRUE(SignIn(b, "cy@example.com", "", "127.0.11.1").cookie.empty());
  const std::string accept = fmt::format(R"({{"token":"{}","password":"cy's password"}})", link);
  const HttpReply accepted = Call(b, {}, "POST", "/api/account/link", accept);
  EXPECT_EQ(accepted.status, 200);
  EXPECT_FALSE(SessionOf(accepted).empty());
  // The same body a second time: the first use spent the link, though its password was accepted
  // then.
  EXPECT_EQ(Call(b, {}, "POST", "/api/account/link", accept).body,
            api::Fail(R"("this link is not valid: it was used, replaced or has expired")"));
  // A reset: a new link; the old password works until it is used, then
  // every session of the account ends.
  const Credential before = SignIn(b, "cy@example.com", "cy's password", "127.0.11.2");
  const HttpReply reset = Call(b, admin(), "POST", "/api/accounts/" + id + "/reset");
  ASSERT_EQ(reset.status, 200);
  const std::string second = Member(reset.body, "token");
  // Asking for a reset does not sign anyone out; that happens when a link is used.
  EXPECT_TRUE(SignedIn(before));
  // An expired link is refused.
  ASSERT_EQ(b.db().Psql("update account_links set expires = now() - interval '1 second' where used is null"), 0);
  EXPECT_EQ(Call(b, {}, "POST", "/api/account/link",
                 fmt::format(R"({{"token":"{}","password":"cy's new password"}})", second))
                .status,
            400);
  const HttpReply fresh = Call(b, admin(), "POST", "/api/accounts/" + id + "/reset");
  EXPECT_EQ(Call(b, {}, "POST", "/api/account/link",
                 fmt::format(R"({{"token":"{}","password":"cy's new password"}})", Member(fresh.body, "token")))
                .status,
            200);
  // This session outlived the reset request and the expired link, and ended with the password set
  // through the fresh link.
  EXPECT_FALSE(SignedIn(before));
  EXPECT_FALSE(SignIn(b, "cy@example.com", "cy's new password", "127.0.11.3").cookie.empty());
  // The address differs from the existing one in letter case alone and still counts as taken.
  EXPECT_EQ(Call(b, admin(), "POST", "/api/accounts", R"({"name":"Cy","email":"CY@example.com","role":"viewer"})").body,
            api::Fail(R"("email: an account has this address already")"));
}

TEST(Sessions, TheLastActiveAdminStays) {
  admin();
  Board& b = board();
  const std::string me = b.Sql("select id from accounts where email = 'ann@example.com'");
  const std::string others = b.Sql("select count(*) from accounts where role = 'admin' and active and id <> " + me);
  // The checks run only while Ann is the sole active admin. With a second one the board would
  // accept the change, and Ann would lose the role that the other tests need.
  if (others == "0") {
    EXPECT_EQ(Call(b, admin(), "PUT", "/api/accounts/" + me + "/role", R"({"role":"viewer"})").body,
              api::Fail(R"("the board keeps at least one active admin")"));
    EXPECT_EQ(Call(b, admin(), "POST", "/api/accounts/" + me + "/deactivate").status, 409);
  }
  // An unknown account is answered 404, and a role outside the three is refused before anything
  // changes, even though Ann is the target.
  EXPECT_EQ(Call(b, admin(), "PUT", "/api/accounts/99999/role", R"({"role":"viewer"})").status, 404);
  EXPECT_EQ(Call(b, admin(), "PUT", "/api/accounts/" + me + "/role", R"({"role":"owner"})").body,
            api::Fail(R"("role: want admin, editor or viewer")"));
}

TEST(Sessions, DeactivationEndsSessionsAndTokens) {
  admin();
  Board& b = board();
  const Invitee dee = Invited(b, admin(), "Dee", "dee@example.com", "editor", "dee's password");
  // Made through Dee's own session, so the token belongs to the account that is deactivated below.
  const Credential token = TokenOf(b, dee.session, "read-write");
  ASSERT_TRUE(SignedIn(dee.session));
  ASSERT_TRUE(SignedIn(token));
  EXPECT_EQ(Call(b, admin(), "POST", "/api/accounts/" + dee.id + "/deactivate").status, 200);
  EXPECT_FALSE(SignedIn(dee.session));
  EXPECT_FALSE(SignedIn(token));
  // The password is right, so the refusal is due to the inactive account. The same sign-in works
  // again after the activation.
  EXPECT_TRUE(SignIn(b, "dee@example.com", "dee's password", "127.0.12.1").cookie.empty());
  EXPECT_EQ(Call(b, admin(), "POST", "/api/accounts/" + dee.id + "/activate").status, 200);
  EXPECT_FALSE(SignedIn(token)) << "a token revoked by a deactivation stays revoked";
  EXPECT_FALSE(SignIn(b, "dee@example.com", "dee's password", "127.0.12.1").cookie.empty());
}

TEST(Sessions, PersonalTokens) {
  admin();
  Board& b = board();
  const Invitee ed = Invited(b, admin(), "Ed", "ed@example.com", "editor", "ed's password");
  const HttpReply made = Call(b, ed.session, "POST", "/api/account/tokens",
                              R"({"name":"ci","scope":"read-write","expires_in_days":30})");
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string token = Member(made.body, "token");
  // A search that may match at position 0 only, which makes it a test for the prefix.
  EXPECT_EQ(token.rfind("ibt_", 0), 0u);
  const std::string id = Number(made.body, "id");
  // The cookie comes first and stays empty, so the requests carry the token alone.
  const Credential t{"", token};
  // The token acts as Ed within Ed's role: cards yes, projects no.
  EXPECT_EQ(Call(b, t, "POST", "/api/statuses", R"({"name":"From CI"})").status, 200);
  // The scope read-write does not widen the role: an editor may not create projects, so neither
  // may the token.
  EXPECT_EQ(Call(b, t, "POST", "/api/projects", R"({"name":"From CI"})").status, 403);
  // Bare, as the page's token dialog sends it.
  EXPECT_EQ(support::Http(b.port(), "GET", "/api/projects", std::nullopt, {{"Authorization", token}}).status, 200);
  // Listed with its last use, never with its secret.
  const HttpReply list = Call(b, ed.session, "GET", "/api/account/tokens");
  EXPECT_EQ(list.body.find(token), std::string::npos);
  EXPECT_NE(list.body.find(R"("name":"ci","scope":"read-write")"), std::string::npos) << list.body;
  // The requests above used the token, so its last use is set by now. It is the only token Ed has
  // at this point, so a null would have to be its own.
  EXPECT_EQ(list.body.find(R"("last_used":null)"), std::string::npos) << list.body;
  // Others' tokens are none of one's business.
  EXPECT_EQ(Call(b, admin(), "DELETE", "/api/account/tokens/" + id).status, 404);
  EXPECT_EQ(Call(b, ed.session, "DELETE", "/api/account/tokens/" + id).status, 200);
  EXPECT_FALSE(SignedIn(t));
  // An expired one counts for nothing; so does the shared token's place.
  const Credential old = TokenOf(b, ed.session, "read");
  ASSERT_TRUE(SignedIn(old));
  // Reaches every unrevoked token on the shared board, not just this one. A later test that needs
  // a token has to make its own.
  ASSERT_EQ(b.db().Psql("update api_tokens set expires = now() - interval '1 second' where revoked is null"), 0);
  EXPECT_FALSE(SignedIn(old));
  EXPECT_EQ(Call(b, ed.session, "POST", "/api/account/tokens", R"({"name":"x","scope":"admin"})").body,
            api::Fail(R"("scope: want read or read-write")"));
}

TEST(Sessions, ACardRecordsWhoMadeIt) {
  admin();
  Board& b = board();
  const Invitee fay = Invited(b, admin(), "Fay", "fay@example.com", "editor", "fay's password");
  // Sent by the admin, because an editor like Fay may not create projects. She makes the status
  // and the card herself, so that the card is recorded as hers.
  ASSERT_EQ(Call(b, admin(), "POST", "/api/projects", R"({"name":"Web"})").status, 201);
  const std::string project = b.Sql("select max(id) from projects");
  ASSERT_EQ(Call(b, fay.session, "POST", "/api/statuses", R"({"name":"Todo"})").status, 200);
  const std::string status = b.Sql("select max(id) from statuses");
  const HttpReply card = Call(b, fay.session, "POST", "/api/issues",
                              fmt::format(R"({{"name":"Hers","status_id":{},"project_id":{}}})", status, project));
  ASSERT_EQ(card.status, 200) << card.body;
  EXPECT_EQ(card.body.find("created_by"), std::string::npos) << "the card's own form is as it was";
  const std::string id = Number(card.body, "id");
  EXPECT_EQ(Call(b, admin(), "GET", "/api/issues/" + id + "/creator").body,
            api::Ok(fmt::format(R"({{"id":{},"name":"Fay"}})", fay.id)));
  // Written straight into the table without a creator, as a card from before accounts would be.
  // The route then answers null, not an error.
  ASSERT_EQ(b.db().Psql(fmt::format("insert into issues (name, project_id, status_id) values ('Old', {}, {})", project,
                                    status)),
            0);
  EXPECT_EQ(Call(b, admin(), "GET", "/api/issues/" + b.Sql("select max(id) from issues") + "/creator").body,
            api::Ok("null"));
  // This id is larger than a signed 32-bit integer can hold, 2147483647, and still gets the plain
  // answer for a card that does not exist.
  EXPECT_EQ(Call(b, admin(), "GET", "/api/issues/4000000000/creator").body, api::Fail(R"("issue not found")"));
}

TEST(Sessions, TheLogNamesWhoAndNeverASecret) {
  Board& b = board();
  // Taken before the first sign-in of this test, so that the records looked for below cannot come
  // from an earlier one.
  const Board::Mark mark = b.Now();
  const Credential s = SignIn(b, "ann@example.com", kPassword, "127.0.13.1");
  Call(b, {}, "POST", "/api/session", R"({"email":"ann@example.com","password":"the wrong one"})", "127.0.13.1");
  const Credential t = TokenOf(b, s, "read");
  // Signs out last, because the token above is made through this session.
  Call(b, s, "DELETE", "/api/session");
  const std::string out = b.OutSince(mark);
  EXPECT_NE(out.find(R"("level":"INFO","msg":"signed in","account":")"), std::string::npos) << out;
  // The failed attempt is logged with its address and client, but the password tried must not
  // appear, which the loop below checks.
  EXPECT_NE(out.find(R"("level":"WARN","msg":"sign-in failed","email":"ann@example.com","address":"127.0.13.1")"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("msg":"token created")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("msg":"signed out")"), std::string::npos) << out;
  // Searching for an empty text finds it at position 0, so a sign-in or a token that failed and
  // left its secret empty would fail here instead of passing unnoticed.
  for (const std::string& secret : {kPassword, std::string("the wrong one"), s.cookie, t.token}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(b.server().Stderr().find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace tests::accounts
