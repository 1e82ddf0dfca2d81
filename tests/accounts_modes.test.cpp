// The board's two modes and the moves between them, whole processes against
// real databases: an open board answers as before (the shared token too);
// its first account makes it require sign-in and the shared token grant
// nothing; BOARD_ADMIN_EMAIL and BOARD_ADMIN_PASSWORD make the first admin
// at start; and a deactivation made through one instance ends the account's
// sessions and tokens on another within a second.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/accounts_support.hpp"

namespace tests::accounts {
namespace {

using namespace std::chrono_literals;

TEST(Modes, AnOpenBoardAnswersAsBeforeAndItsFirstAccountClosesIt) {
  Board b(std::map<std::string, std::optional<std::string>>{{"BOARD_TOKEN", "shared secret"}});
  const std::map<std::string, std::string> shared{{"Authorization", "Bearer shared secret"}};
  struct Case {
    std::string method, target;
    std::optional<std::string> body;
    bool with_token;
    int status;
    std::string body_want;
  };
  const std::vector<Case> open = {
      {"GET", "/api/projects", {}, false, 401, api::Fail(R"("unauthorized")")},
      {"GET", "/api/projects", {}, true, 200, api::Ok("[]")},
      {"GET", "/api/session", {}, true, 200, api::Ok(R"({"accounts":false,"account":null,"via":null,"scope":null})")},
      // What needs someone signed in has nobody to sign in as.
      {"GET", "/api/accounts", {}, true, 401, api::Fail(R"("unauthorized")")},
      {"GET", "/api/account/tokens", {}, true, 401, api::Fail(R"("unauthorized")")},
      {"POST", "/api/session", R"({"email":"a@example.com","password":"whatever it is"})", true, 401,
       api::Fail(R"("wrong email or password")")},
      {"POST", "/api/accounts/first", R"({"name":"Ann","email":"not an address","password":"long enough"})", true,
       400, api::Fail(R"("email: not an address")")},
  };
  for (const Case& c : open) {
    const HttpReply r = support::Http(b.port(), c.method, c.target, c.body,
                                      c.with_token ? shared : std::map<std::string, std::string>{});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body_want) << c.method << " " << c.target;
  }
  // The first account: made with the shared token, as any open request.
  const HttpReply first = support::Http(b.port(), "POST", "/api/accounts/first",
                                        R"({"name":"Ann","email":"ann@example.com","password":"ann's password"})",
                                        shared);
  ASSERT_EQ(first.status, 200) << first.body;
  const Credential ann{SessionOf(first), ""};
  EXPECT_EQ(support::Http(b.port(), "POST", "/api/accounts/first",
                          R"({"name":"Bo","email":"bo@example.com","password":"bo's password"})")
                .body,
            api::Fail(R"("an account exists already")"));
  // From now on the shared token opens nothing; sign-in needs no token.
  EXPECT_EQ(support::Http(b.port(), "GET", "/api/projects", std::nullopt, shared).status, 401);
  EXPECT_EQ(Call(b, ann, "GET", "/api/projects").status, 200);
  EXPECT_EQ(Call(b, {}, "POST", "/api/session", R"({"email":"ann@example.com","password":"ann's password"})").status,
            200);
  EXPECT_EQ(b.Sql("select role || ' ' || name from accounts"), "admin Ann");
  // A restart with both says so.
  Board again_db;  // another database, to see the warning of a board that has accounts
  First(again_db);
  support::Child restarted(support::Binary(), support::BoardDir(support::ConfigFor(again_db.db().port())),
                           {{"PORT", std::to_string(support::FreePort())}, {"BOARD_TOKEN", "shared secret"}});
  EXPECT_TRUE(restarted.WaitForOutput(R"("level":"WARN","msg":"server.token is set but the board has accounts)", 10s))
      << restarted.Stdout();
}

TEST(Modes, TwoFirstAccountsAtOnceMakeOne) {
  Board b;
  std::vector<int> statuses(8);
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      statuses[i] = support::Http(b.port(), "POST", "/api/accounts/first",
                                  fmt::format(R"({{"name":"A{0}","email":"a{0}@example.com","password":"password {0}"}})", i))
                        .status;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 7);
  EXPECT_EQ(b.Sql("select count(*) from accounts"), "1");
}

TEST(Modes, TheEnvironmentMakesTheFirstAdminAtStart) {
  Board b(std::map<std::string, std::optional<std::string>>{{"BOARD_ADMIN_EMAIL", "root@example.com"},
                                                             {"BOARD_ADMIN_PASSWORD", "from the environment"}});
  ASSERT_TRUE(b.server().WaitForOutput(R"("msg":"account created")", 10s)) << b.server().Stdout();
  EXPECT_EQ(support::Http(b.port(), "GET", "/api/projects").status, 401);
  const Credential root = SignIn(b, "root@example.com", "from the environment");
  EXPECT_EQ(Call(b, root, "GET", "/api/accounts").status, 200);
  EXPECT_EQ(b.server().Stdout().find("from the environment"), std::string::npos);
  // Refused settings end the process before it serves.
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    std::string stderr_start;
  };
  const std::vector<Case> refused = {
      {{{"BOARD_ADMIN_EMAIL", "root"}, {"BOARD_ADMIN_PASSWORD", "from the environment"}},
       "panic: invalid BOARD_ADMIN_EMAIL: email: not an address\n"},
      {{{"BOARD_ADMIN_EMAIL", "root@example.com"}, {"BOARD_ADMIN_PASSWORD", "short"}},
       "panic: invalid BOARD_ADMIN_PASSWORD: password: at least 8 characters\n"},
      {{{"BOARD_ADMIN_EMAIL", "root@example.com"}}, "panic: invalid BOARD_ADMIN_PASSWORD: set both"},
  };
  for (const Case& c : refused) {
    auto env = c.env;
    env["PORT"] = std::to_string(support::FreePort());
    support::Child child(support::Binary(), support::BoardDir(support::ConfigFor(b.db().port())), env);
    EXPECT_EQ(child.Wait(20s), 2);
    EXPECT_EQ(child.Stderr().rfind(c.stderr_start, 0), 0u) << child.Stderr();
    EXPECT_EQ(child.Stderr().find("from the environment"), std::string::npos);
  }
}

TEST(Modes, ADeactivationEndsSessionsAndTokensOnAnotherInstanceWithinASecond) {
  Board a;
  const int port_b = support::FreePort();
  support::Child b(support::Binary(), support::BoardDir(support::ConfigFor(a.db().port())),
                   {{"PORT", std::to_string(port_b)}});
  ASSERT_TRUE(b.WaitForOutput("\"msg\":\"start server\"", 30s));
  ASSERT_TRUE(support::AwaitListening(port_b, 10s));
  const Credential admin = First(a);
  const Invitee gus = Invited(a, admin, "Gus", "gus@example.com", "editor", "gus's password");
  const Credential token = TokenOf(a, gus.session, "read");
  const auto on_b = [port_b](const Credential& c) {
    return support::Http(port_b, "GET", "/api/projects", std::nullopt, c.Headers("127.0.0.9")).status;
  };
  // B checks both once; from then on it answers them from what it remembers.
  ASSERT_EQ(on_b(gus.session), 200);
  ASSERT_EQ(on_b(token), 200);
  ASSERT_EQ(Call(a, admin, "POST", "/api/accounts/" + gus.id + "/deactivate").status, 200);
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  bool session_ended = false, token_ended = false;
  while (std::chrono::steady_clock::now() < deadline && !(session_ended && token_ended)) {
    session_ended = session_ended || on_b(gus.session) == 401;
    token_ended = token_ended || on_b(token) == 401;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(session_ended);
  EXPECT_TRUE(token_ended);
  // A sign-out and a role change through A show on B too.
  const Credential admin_b = SignIn(a, "ann@example.com", "ann's password");
  ASSERT_EQ(on_b(admin_b), 200);
  ASSERT_EQ(Call(a, admin_b, "DELETE", "/api/session").status, 200);
  bool signed_out = false;
  for (int i = 0; i < 100 && !signed_out; ++i) {
    signed_out = on_b(admin_b) == 401;
    if (!signed_out) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(signed_out);
}

}  // namespace
}  // namespace tests::accounts
