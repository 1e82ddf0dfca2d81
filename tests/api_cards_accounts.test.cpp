// A card's details on a board with accounts: the directory of people, whom
// a card can be assigned to, and who may change a comment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/accounts_support.hpp"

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
