// An open event stream follows what its reader may see, across instances:
// the change is made on one instance and the stream is read on another.
// A stream ends once the session or token it was opened with ends (signed
// out, signed out everywhere, a password change that ends the other
// sessions, a revoked token, a token that reaches its end, a deactivation),
// and a stream on it again is refused; other streams go on, and a stream of
// an open board is not touched. A stream whose reader's sight changes gets
// one reset and is filtered by the new sight from then on; a stream whose
// reader's sight did not change gets nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/accounts_support.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/sse.hpp"

namespace tests::accounts {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using support::SseClient;
using support::SseEvent;

// kBound is how long a test waits for a stream to end (the target, 1 s, is
// measured by the figures this test prints; see the README).
constexpr auto kBound = 5s;
const std::string kPassword = "a password of the test";

Board& board() {
  static Board b(std::map<std::string, std::optional<std::string>>{{"TRUST_PROXY", "true"}});
  return b;
}

Credential& admin() {
  static Credential c = First(board(), "admin@example.com", kPassword);
  return c;
}

// Other is a second instance on the same database, started once the board
// has accounts.
int other() {
  static const int port = [] {
    admin();
    const int p = support::FreePort();
    static support::Child b(support::Binary(), support::BoardDir(support::ConfigFor(board().db().port())),
                            {{"PORT", std::to_string(p)}, {"TRUST_PROXY", "true"}});
    EXPECT_TRUE(b.WaitForOutput("\"msg\":\"start server\"", 30s));
    EXPECT_TRUE(support::AwaitListening(p, 10s));
    return p;
  }();
  return port;
}

std::string Lines(const Credential& c) {
  std::string h = "X-Forwarded-For: 127.0.0.9\r\n";
  if (!c.cookie.empty()) h += "Cookie: board_session=" + c.cookie + "\r\n";
  if (!c.token.empty()) h += "Authorization: Bearer " + c.token + "\r\n";
  return h;
}

// Open opens a stream on the other instance and waits for its head.
std::unique_ptr<SseClient> Open(const Credential& c) {
  auto s = std::make_unique<SseClient>(other(), "/api/events", Lines(c));
  s->status();
  return s;
}

bool IsReset(const SseEvent& e) { return e.event == "reset"; }

// Marked changes column 1 on the first instance and waits until every
// stream has it: what was sent before it is in.
void Marked(const std::vector<SseClient*>& streams, int n) {
  const std::string name = fmt::format("Marker {}", n);
  std::vector<std::size_t> sizes;
  for (SseClient* s : streams) sizes.push_back(s->Events().size());
  ASSERT_EQ(Call(board(), admin(), "PUT", "/api/statuses/1", fmt::format(R"({{"name":"{}"}})", name)).status, 200);
  const std::string data = R"({"op":"update","id":1})";
  for (std::size_t i = 0; i < streams.size(); ++i) {
    SseClient* s = streams[i];
    const std::size_t before = sizes[i];
    EXPECT_TRUE(s->WaitFor(
        [&, seen = std::size_t{0}](const SseEvent& e) mutable {
          return seen++ >= before && e.event == "status" && e.data == data;
        },
        kBound))
        << [&] {
             std::string all = s->WaitClosed(0ms) ? "(closed)" : "(open)";
             for (const auto& e : s->Events()) all += " " + e.event + e.data;
             return all;
           }();
  }
}

// A person of the board: an account and a session of it.
struct Person {
  std::string id, email;
  Credential session;
  Credential elsewhere;  // another session of the account
};

Person NewPerson(const std::string& role) {
  static int n = 0;
  const std::string email = fmt::format("reader{}@example.com", ++n);
  const Invitee i = Invited(board(), admin(), fmt::format("Reader {}", n), email, role, kPassword);
  return Person{i.id, email, i.session};
}

TEST(StreamReaders, AStreamEndsWithItsCredentialOnEveryInstance) {
  admin();
  board().Reset();
  ASSERT_EQ(board().Sql("insert into statuses (name, position) values ('Todo', 0) returning id"), "1");
  auto bystander = Open(admin());
  ASSERT_EQ(bystander->status(), 200);
  struct Case {
    std::string name;
    // Stream gives the credential the stream is opened with; End ends it
    // on the first instance (p: its person, with a second session; c: that
    // credential).
    std::function<Credential(Person&)> stream;
    std::function<void(Person&, const Credential&)> end;
  };
  const std::vector<Case> cases = {
      {"signed out", [](Person& p) { return p.session; },
       [](Person&, const Credential& c) { EXPECT_EQ(Call(board(), c, "DELETE", "/api/session").status, 200); }},
      {"signed out everywhere", [](Person& p) { return p.session; },
       [](Person& p, const Credential&) {
         EXPECT_EQ(Call(board(), p.elsewhere, "DELETE", "/api/session?all=1").status, 200);
       }},
      {"another session changed the password", [](Person& p) { return p.session; },
       [](Person& p, const Credential&) {
         EXPECT_EQ(Call(board(), p.elsewhere, "PUT", "/api/account/password",
                        fmt::format(R"({{"current":"{}","password":"another password"}})", kPassword))
                       .status,
                   200);
       }},
      {"token revoked", [](Person& p) { return TokenOf(board(), p.session, "read"); },
       [](Person& p, const Credential&) {
         const std::string id = board().Sql(fmt::format("select max(id) from api_tokens where account_id = {}", p.id));
         EXPECT_EQ(Call(board(), p.session, "DELETE", "/api/account/tokens/" + id).status, 200);
       }},
      {"token expired", [](Person& p) { return TokenOf(board(), p.session, "read-write"); },
       [](Person& p, const Credential&) {
         ASSERT_EQ(board().db().Psql(fmt::format(
                       "update api_tokens set expires = now() - interval '1 second' where account_id = {}", p.id)),
                   0);
       }},
      {"account deactivated", [](Person& p) { return p.session; },
       [](Person& p, const Credential&) {
         EXPECT_EQ(Call(board(), admin(), "POST", "/api/accounts/" + p.id + "/deactivate").status, 200);
       }},
      {"account deactivated, its token", [](Person& p) { return TokenOf(board(), p.session, "read"); },
       [](Person& p, const Credential&) {
         EXPECT_EQ(Call(board(), admin(), "POST", "/api/accounts/" + p.id + "/deactivate").status, 200);
       }},
  };
  std::vector<std::string> figures;
  int marks = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Person p = NewPerson("editor");
    p.elsewhere = SignIn(board(), p.email, kPassword);
    const Credential credential = c.stream(p);
    auto s = Open(credential);
    ASSERT_EQ(s->status(), 200);
    Marked({s.get(), bystander.get()}, ++marks);
    const auto changed = Clock::now();
    c.end(p, credential);
    ASSERT_TRUE(s->WaitClosed(kBound)) << "the stream goes on after its credential ended";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - changed);
    figures.push_back(fmt::format("{}: {} ms", c.name, took.count()));
    // The page's reconnection is refused.
    SseClient again(other(), "/api/events", Lines(credential));
    EXPECT_EQ(again.status(), 401);
  }
  // The admin's stream went on through all of it.
  Marked({bystander.get()}, ++marks);
  EXPECT_FALSE(bystander->WaitClosed(0ms));
  for (const std::string& f : figures) std::printf("stream ended after %s\n", f.c_str());
}

TEST(StreamReaders, AStreamEndsWhenItsTokenReachesItsEnd) {
  admin();
  Person p = NewPerson("viewer");
  const Credential token = TokenOf(board(), p.session, "read");
  auto s = Open(token);
  ASSERT_EQ(s->status(), 200);
  // Ends are kept to the second: this one ends on a whole second, 2 to 3 s
  // away.
  ASSERT_EQ(board().db().Psql(fmt::format(
                "update api_tokens set expires = date_trunc('second', now()) + interval '3 seconds' where "
                "account_id = {}",
                p.id)),
            0);
  const std::string left = board().Sql(fmt::format(
      "select (extract(epoch from expires - now()) * 1000)::bigint from api_tokens where account_id = {}", p.id));
  const auto ends = Clock::now() + std::chrono::milliseconds(std::stoll(left));
  EXPECT_FALSE(s->WaitClosed(1500ms)) << "ended before its time";
  ASSERT_TRUE(s->WaitClosed(kBound));
  const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ends);
  std::printf("stream ended %lld ms after its token's end\n", static_cast<long long>(late.count()));
  SseClient again(other(), "/api/events", Lines(token));
  EXPECT_EQ(again.status(), 401);
}

TEST(StreamReaders, AStreamOfAnOpenBoardGoesOn) {
  Board open;
  SseClient s(open.port());
  ASSERT_EQ(s.status(), 200);
  ASSERT_EQ(open.Sql("insert into projects (name, key) values ('p', 'P')"), "");
  EXPECT_TRUE(s.WaitFor([](const SseEvent& e) { return e.event == "project"; }, kBound));
  EXPECT_FALSE(s.WaitClosed(1500ms));
  EXPECT_EQ(open.Call("GET", "/api/projects").status, 200);
}

// Restore puts back a board of project 1 "Web" (open) and project 2
// "Secret" (restricted to member, a viewer there), each with a card, and
// waits until the other instance answers by it.
void Restore(const Person& member, const Person& outsider) {
  ASSERT_EQ(board().db().Psql(fmt::format(
                "truncate issues, statuses, projects restart identity cascade;"
                "insert into projects (name, key, restricted) values ('Web', 'WEB', false), ('Secret', 'SEC', true);"
                "insert into statuses (name, position) values ('Todo', 0);"
                "insert into issues (name, position, project_id, status_id) values ('Open card', 0, 1, 1),"
                "  ('Secret card', 1, 2, 1);"
                "insert into project_members (project_id, account_id, role) values (2, {}, 'viewer');",
                member.id)),
            0);
  const auto status_on_other = [](const Person& p) {
    return support::Http(other(), "GET", "/api/issues/2", std::nullopt, p.session.Headers("127.0.0.9")).status;
  };
  const auto deadline = Clock::now() + kBound;
  while (Clock::now() < deadline) {
    if (status_on_other(member) == 200 && status_on_other(outsider) == 400) return;
    std::this_thread::sleep_for(10ms);
  }
  FAIL() << "the other instance did not hear the restored board";
}

std::vector<std::string> After(SseClient& s, std::size_t from) {
  std::vector<std::string> out;
  const auto events = s.Events();
  for (std::size_t i = from; i < events.size(); ++i) out.push_back(events[i].event + " " + events[i].data);
  return out;
}

std::size_t Resets(SseClient& s) {
  std::size_t n = 0;
  for (const auto& e : s.Events()) n += IsReset(e);
  return n;
}

TEST(StreamReaders, AStreamWhoseSightChangedIsResetAndFilteredByTheNewSight) {
  admin();
  static Person member = NewPerson("editor"), outsider = NewPerson("editor");
  const auto members_put = [](const std::string& body) {
    EXPECT_EQ(Call(board(), admin(), "PUT", "/api/projects/2/members", body).status, 200) << body;
  };
  const std::string as_viewer = fmt::format(R"({{"account_id":{},"role":"viewer"}})", member.id);
  const std::string outsider_in = fmt::format(R"({{"account_id":{},"role":"viewer"}})", outsider.id);
  struct Case {
    std::string name;
    std::function<void()> change;
    bool member_reset, outsider_reset;
  };
  const std::vector<Case> cases = {
      {"the member removed", [&] { members_put(R"({"restricted":true,"members":[]})"); }, true, false},
      {"the outsider added",
       [&] { members_put(R"({"restricted":true,"members":[)" + as_viewer + "," + outsider_in + "]}"); }, false, true},
      {"the member's role there changed",
       [&] { members_put(fmt::format(R"({{"restricted":true,"members":[{{"account_id":{},"role":"editor"}}]}})",
                                     member.id)); },
       false, false},
      {"the project opened", [&] { members_put(R"({"restricted":false,"members":[]})"); }, false, true},
      {"the project renamed",
       [] { EXPECT_EQ(Call(board(), admin(), "PUT", "/api/projects/2", R"({"name":"Renamed"})").status, 200); },
       false, false},
      {"the outsider made an admin",
       [] { EXPECT_EQ(Call(board(), admin(), "PUT", "/api/accounts/" + outsider.id + "/role",
                           R"({"role":"admin"})").status, 200); },
       false, true},
  };
  int marks = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Call(board(), admin(), "PUT", "/api/accounts/" + outsider.id + "/role", R"({"role":"editor"})").status,
              200);
    Restore(member, outsider);
    auto m = Open(member.session);
    auto o = Open(outsider.session);
    ASSERT_EQ(m->status(), 200);
    ASSERT_EQ(o->status(), 200);
    Marked({m.get(), o.get()}, ++marks);
    c.change();
    for (auto [s, want] : {std::pair{m.get(), c.member_reset}, std::pair{o.get(), c.outsider_reset}}) {
      if (want) {
        EXPECT_TRUE(s->WaitFor(IsReset, kBound)) << "no reset";
      }
    }
    Marked({m.get(), o.get()}, ++marks);
    // What follows is judged by the sight the stream has now.
    const std::size_t m_from = m->Events().size(), o_from = o->Events().size();
    ASSERT_EQ(Call(board(), admin(), "PUT", "/api/issues/2", R"({"name":"Secret card, again"})").status, 200);
    Marked({m.get(), o.get()}, ++marks);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Resets(*m), c.member_reset ? 1u : 0u);
    EXPECT_EQ(Resets(*o), c.outsider_reset ? 1u : 0u);
    const std::string card = R"(issue {"op":"update","id":2})", marker = R"(status {"op":"update","id":1})";
    const bool member_sees = !(c.name == "the member removed");
    const bool outsider_sees = c.outsider_reset;
    const std::vector<std::string> seen = {card, marker}, not_seen = {marker};
    EXPECT_EQ(After(*m, m_from), member_sees ? seen : not_seen);
    EXPECT_EQ(After(*o, o_from), outsider_sees ? seen : not_seen);
    EXPECT_FALSE(m->WaitClosed(0ms));
    EXPECT_FALSE(o->WaitClosed(0ms));
  }
  ASSERT_EQ(Call(board(), admin(), "PUT", "/api/accounts/" + outsider.id + "/role", R"({"role":"editor"})").status,
            200);
}

}  // namespace
}  // namespace tests::accounts
