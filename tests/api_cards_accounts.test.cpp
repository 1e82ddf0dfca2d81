// A card's details on a board with accounts: the directory of people, whom
// a card can be assigned to, and who may change a comment.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/accounts_support.hpp"
#include "tests/support/coding.hpp"

namespace tests::accounts {
namespace {

Board& board() {
  static Board b(std::map<std::string, std::optional<std::string>>{{"TRUST_PROXY", "true"}});
  return b;
}

const std::string kPassword = "a password of the test";

struct People {
  Credential admin, eda, ed;  // an admin and two editors
  std::string eda_id, ed_id, gone_id;
};

// people makes the accounts once: Ann (admin), Eda and Ed (editors) and Gus,
// deactivated.
People& people() {
  static People p = [] {
    People p;
    Board& b = board();
    p.admin = First(b, "ann@example.com", kPassword);
    const Invitee eda = Invited(b, p.admin, "Eda", "eda@example.com", "editor", kPassword);
    const Invitee ed = Invited(b, p.admin, "Ed", "ed@example.com", "editor", kPassword);
    const Invitee gus = Invited(b, p.admin, "gus", "gus@example.com", "viewer", kPassword);
    p.eda = eda.session;
    p.ed = ed.session;
    p.eda_id = eda.id;
    p.ed_id = ed.id;
    p.gone_id = gus.id;
    return p;
  }();
  return p;
}

void Seed() {
  Board& b = board();
  people();
  ASSERT_EQ(b.db().Psql("truncate issues, statuses, projects restart identity cascade;"
                        "truncate labels, card_labels, card_assignees, comments, checklist_items restart identity;"
                        "update accounts set active = true;"
                        "insert into projects (name, key) values ('Web', 'WEB');"
                        "insert into statuses (name, position) values ('Todo', 0);"
                        "insert into issues (name, position, project_id, status_id) values ('Card', 0, 1, 1);"),
            0);
}

// Assignees is the card's "assignee_ids" as its read with details gives
// them.
std::string Assignees(const Credential& c) {
  const HttpReply r = Call(board(), c, "GET", "/api/issues/1?include=card");
  const auto from = r.body.find("\"assignee_ids\":");
  return from == std::string::npos ? r.body : r.body.substr(from + 15, r.body.find(']', from) - from - 14);
}

TEST(CardAccounts, PeopleAndAssignees) {
  Seed();
  People& p = people();
  ASSERT_EQ(Call(board(), p.admin, "POST", "/api/accounts/" + p.gone_id + "/deactivate").status, 200);
  // Every active account by name, without its address.
  const HttpReply who = Call(board(), p.eda, "GET", "/api/people");
  EXPECT_EQ(who.status, 200);
  EXPECT_EQ(who.body, api::Ok(fmt::format(R"([{{"id":1,"name":"Ann"}},{{"id":{},"name":"Ed"}},{{"id":{},"name":"Eda"}}])",
                                          p.ed_id, p.eda_id)));
  struct Case {
    std::string ids;
    int status;
    std::string want;  // the card's assignee ids afterwards, or the refusal
  };
  const std::vector<Case> cases = {
      {fmt::format("[{},1,{}]", p.eda_id, p.eda_id), 200, fmt::format("[1,{}]", p.eda_id)},
      {fmt::format("[{}]", p.gone_id), 400,
       api::Fail(fmt::format(R"("account_ids: account {} is not an active account")", p.gone_id))},
      {"[99]", 400, api::Fail(R"("account_ids: account 99 is not an active account")")},
      {"[]", 200, "[]"},
  };
  for (const Case& c : cases) {
    const HttpReply r = Call(board(), p.ed, "PUT", "/api/issues/1/assignees", R"({"account_ids":)" + c.ids + "}");
    EXPECT_EQ(r.status, c.status) << c.ids << "\n" << r.body;
    EXPECT_EQ(c.status == 200 ? Assignees(p.ed) : r.body, c.want) << c.ids;
  }
  // An account deactivated while assigned may stay, but not come back.
  ASSERT_EQ(Call(board(), p.admin, "POST", "/api/accounts/" + p.gone_id + "/activate").status, 200);
  ASSERT_EQ(Call(board(), p.ed, "PUT", "/api/issues/1/assignees", R"({"account_ids":[1,)" + p.gone_id + "]}").status,
            200);
  ASSERT_EQ(Call(board(), p.admin, "POST", "/api/accounts/" + p.gone_id + "/deactivate").status, 200);
  EXPECT_EQ(Call(board(), p.ed, "PUT", "/api/issues/1/assignees", R"({"account_ids":[)" + p.gone_id + "]}").status,
            200);
  EXPECT_EQ(Assignees(p.ed), "[" + p.gone_id + "]");
  EXPECT_EQ(Call(board(), p.ed, "PUT", "/api/issues/1/assignees", R"({"account_ids":[]})").status, 200);
  EXPECT_EQ(Call(board(), p.ed, "PUT", "/api/issues/1/assignees", R"({"account_ids":[)" + p.gone_id + "]}").status,
            400);
}

// Members sets the members of the project 1 (restricted) and waits until
// the instance's copy of the restrictions holds them: until reader reads
// the card as sees says.
void Members(const std::string& members, const Credential& reader, bool sees) {
  People& p = people();
  const HttpReply set = Call(board(), p.admin, "PUT", "/api/projects/1/members",
                             R"({"restricted":true,"members":)" + members + "}");
  ASSERT_EQ(set.status, 200) << set.body;
  for (int i = 0; i < 100; ++i) {
    if ((Call(board(), reader, "GET", "/api/issues/1?include=card").status == 200) == sees) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FAIL() << "the membership did not reach the instance";
}

TEST(CardAccounts, AnAssigneeSeesTheCard) {
  Seed();
  People& p = people();
  // Ed edits the restricted project as its member; Eda does not see it; Ann
  // is an admin.
  Members(fmt::format(R"([{{"account_id":{},"role":"editor"}}])", p.ed_id), p.eda, false);
  struct Case {
    std::string ids;
    int status;
    std::string want;  // the card's assignee ids afterwards, or the refusal
  };
  const std::vector<Case> cases = {
      {fmt::format("[{}]", p.eda_id), 400,
       api::Fail(fmt::format(R"("account_ids: account {} cannot see this project")", p.eda_id))},
      {fmt::format("[1,{},{}]", p.ed_id, p.eda_id), 400,
       api::Fail(fmt::format(R"("account_ids: account {} cannot see this project")", p.eda_id))},
      {fmt::format("[99,{}]", p.eda_id), 400, api::Fail(R"("account_ids: account 99 is not an active account")")},
      {fmt::format("[1,{}]", p.ed_id), 200, fmt::format("[1,{}]", p.ed_id)},
  };
  for (const Case& c : cases) {
    const std::string before = Snapshot(board());
    const HttpReply r = Call(board(), p.ed, "PUT", "/api/issues/1/assignees", R"({"account_ids":)" + c.ids + "}");
    EXPECT_EQ(r.status, c.status) << c.ids << "\n" << r.body;
    if (c.status != 200) EXPECT_EQ(Snapshot(board()), before) << c.ids;
    EXPECT_EQ(c.status == 200 ? Assignees(p.ed) : r.body, c.want) << c.ids;
  }
  // Eda, a member, is assigned; her membership ends: the assignment stays
  // (as a deactivated account's does) and may be sent again, but shows her
  // nothing of the card.
  Members(fmt::format(R"([{{"account_id":{},"role":"editor"}},{{"account_id":{},"role":"viewer"}}])", p.ed_id,
                      p.eda_id),
          p.eda, true);
  ASSERT_EQ(Call(board(), p.ed, "PUT", "/api/issues/1/assignees", R"({"account_ids":[)" + p.eda_id + "]}").status, 200);
  Members(fmt::format(R"([{{"account_id":{},"role":"editor"}}])", p.ed_id), p.eda, false);
  EXPECT_EQ(Call(board(), p.ed, "PUT", "/api/issues/1/assignees", R"({"account_ids":[)" + p.eda_id + "]}").status, 200);
  EXPECT_EQ(Assignees(p.ed), "[" + p.eda_id + "]");
  EXPECT_EQ(Call(board(), p.eda, "GET", "/api/issues/1?include=card").status, 404);
  EXPECT_EQ(Call(board(), p.eda, "GET", "/api/issues/?include=card").body, api::Ok("[]"));
  EXPECT_EQ(Call(board(), p.eda, "GET", "/api/issues/1/comments").status, 404);
  const auto exported = support::Unchunk(Call(board(), p.eda, "GET", "/api/export?include=details").body);
  ASSERT_TRUE(exported.has_value());
  EXPECT_EQ(exported->find("\"issue_id\":1"), std::string::npos) << *exported;
  // Once left out, she cannot be assigned again.
  ASSERT_EQ(Call(board(), p.ed, "PUT", "/api/issues/1/assignees", R"({"account_ids":[]})").status, 200);
  EXPECT_EQ(Call(board(), p.ed, "PUT", "/api/issues/1/assignees", R"({"account_ids":[)" + p.eda_id + "]}").status, 400);
  ASSERT_EQ(board().db().Psql("update projects set restricted = false; delete from project_members;"), 0);
}

TEST(CardAccounts, ACommentIsChangedByItsAuthorOrAnAdmin) {
  Seed();
  People& p = people();
  const HttpReply made = Call(board(), p.eda, "POST", "/api/issues/1/comments", R"({"body":"mine"})");
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(api::MaskCreated(made.body),
            api::Ok(fmt::format(R"({{"id":1,"issue_id":1,"author":{{"id":{},"name":"Eda"}},"body":"mine",)"
                                R"("created":"*","edited":null}})",
                                p.eda_id)));
  struct Case {
    const Credential* who;
    std::string method, body;
    int status;
  };
  const std::vector<Case> cases = {
      {&p.ed, "PUT", R"({"body":"not yours"})", 403},
      {&p.ed, "DELETE", "", 403},
      {&p.eda, "PUT", R"({"body":"mine, edited"})", 200},
      {&p.admin, "PUT", R"({"body":"moderated"})", 200},
      {&p.admin, "DELETE", "", 200},
  };
  for (const Case& c : cases) {
    const std::string before = Snapshot(board());
    const HttpReply r = Call(board(), *c.who, c.method, "/api/comments/1",
                             c.body.empty() ? std::nullopt : std::optional(c.body));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.body << "\n" << r.body;
    if (c.status == 403) {
      EXPECT_EQ(r.body, api::Fail(R"("forbidden")"));
      EXPECT_EQ(Snapshot(board()), before);
    }
  }
  EXPECT_EQ(board().Sql("select count(*) from comments"), "0");
  // A comment written on the open board (no author) is an admin's to change.
  ASSERT_EQ(board().Sql("insert into comments (issue_id, body) values (1, 'of old')"), "");
  EXPECT_EQ(Call(board(), p.eda, "PUT", "/api/comments/2", R"({"body":"x"})").status, 403);
  EXPECT_EQ(Call(board(), p.admin, "PUT", "/api/comments/2", R"({"body":"x"})").status, 200);
}

}  // namespace
}  // namespace tests::accounts
