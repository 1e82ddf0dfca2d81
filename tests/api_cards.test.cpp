// A card's details on an open board, against a real database: the labels of
// projects, a card's labels and due date, comments, checklists, the limits
// of columns, the card list with ?include=card, what goes with a deleted
// card or label, and the events each change publishes.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/api_support.hpp"
#include "tests/support/sse.hpp"

namespace tests::api {
namespace {

using namespace std::chrono_literals;

// One board serves the whole file: it is built at the first call and lives until the program ends.
// Rows left by one test would therefore be seen by the next, which is why each test begins with
// Seed().
Board& board() {
  static Board b;
  return b;
}

// The message is kept as JSON text, with its outer quotes and its inner ones still escaped,
// because it is handed to Fail() as it stands. Project, issue and status ids that are not numbers
// are all checked against it.
const std::string kParseAbc = R"("strconv.ParseUint: parsing \"abc\": invalid syntax")";

// std::string(n, c) repeats a single byte, while "é" takes two in UTF-8, so whole strings are
// joined here. Repeat("é", 50) is 50 characters in 100 bytes, which tells a limit on characters
// from one on bytes. An n of 0 or less gives "".
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += s;
  return out;
}

// NextEvent waits until an event after the first `after` ones matches.
bool NextEvent(support::SseClient& stream, std::size_t after, const std::string& event, const std::string& data) {
  // Events arrive on their own time after the request has been answered, so the stream is polled
  // every 10 ms for up to 5 seconds. The steady clock keeps a change of the system time from
  // shortening or stretching the wait.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto events = stream.Events();
    // `after` is a count of events taken earlier, and so also the index of the first newer one.
    // Each round starts again from there on a fresh list; with 0 an event that came at any time
    // since the stream opened will do.
    for (std::size_t k = after; k < events.size(); ++k) {
      if (events[k].event == event && events[k].data == data) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Running out of time is reported as false and not as a failure here, so that the caller can
  // name the request that was not published.
  return false;
}

// Seed empties the board and makes the projects 1 and 2, the statuses 1 and
// 2, and cards 1 and 2 of project 1 in status 1 and card 3 of project 2.
void Seed() {
  // The detail tables are truncated with their id sequences restarted, since the tests write ids
  // such as label 1 or comment 3 literally. A new table of details whose ids a test names belongs
  // in this list too.
  board().Reset();
  ASSERT_EQ(board().Sql("truncate labels, card_labels, card_assignees, comments, checklist_items restart identity"),
            "");
  // The order gives the ids: projects and statuses come first because the cards refer to them by
  // number. All three cards start in status 1, card 3 among them although its project is 2, so
  // status 2 stays empty.
  RunSteps(board(), {
      {"POST", "/api/projects", R"({"name":"Web"})", 201, ""},
      {"POST", "/api/projects", R"({"name":"App"})", 201, ""},
      {"POST", "/api/statuses", R"({"name":"Todo"})", 200, ""},
      {"POST", "/api/statuses", R"({"name":"Doing"})", 200, ""},
      {"POST", "/api/issues", R"({"name":"One","status_id":1,"project_id":1})", 200, ""},
      {"POST", "/api/issues", R"({"name":"Two","status_id":1,"project_id":1})", 200, ""},
      {"POST", "/api/issues", R"({"name":"Three","status_id":1,"project_id":2})", 200, ""},
  });
}

// Details are the members ?include=card adds to a card, with the card's
// form before them ("*" for the rest of the answer).
std::string Details(const std::string& assignees, const std::string& labels, const std::string& due, bool time,
                    int comments, int done, int total) {
  // Doubled braces are fmt's way to write one, so the text ends with the brace that closes the
  // card. `due` is put in as raw JSON: pass null, or a time with its quotes. Details("", "1,2",
  // "null", false, 0, 2, 3) gives "label_ids":[1,2], "due":null and
  // "checklist":{"done":2,"total":3}. The count of attachments is fixed at 0, so this fits only
  // cards without files.
  return fmt::format(
      R"(,"assignee_ids":[{}],"label_ids":[{}],"due":{},"due_time":{},"comments":{},"checklist":{{"done":{},"total":{}}},"attachments":0}})",
      assignees, labels, due, time, comments, done, total);
}

// CardDetails is the tail of GET /api/issues/{id}?include=card from
// "assignee_ids" on.
std::string CardDetails(int id) {
  // The read goes through the API and not the tables, so every use of CardDetails also checks that
  // the card can still be read with its details.
  const HttpReply r = board().Call("GET", fmt::format("/api/issues/{}?include=card", id));
  EXPECT_EQ(r.status, 200) << r.body;
  // The search takes the comma before the name along, as Details() starts with it. At the other
  // end two characters are dropped: they follow the card's closing brace and belong to the answer
  // around it. If the members are missing, the whole body is returned, so that the failed
  // comparison prints what came instead.
  const auto at = r.body.find(",\"assignee_ids\"");
  return at == std::string::npos ? r.body : r.body.substr(at, r.body.size() - at - 2);
}

// The steps build on one another, so adding or moving one shifts the ids after it. "Bug" is 1 and
// "ask me" 2; the refused "BUG" uses up 3, and so "bug" of project 2 is 4.
TEST(CardRoutes, Labels) {
  Seed();
  // Used for the answer to the creation and again within the list, where it stands second: "ask
  // me" comes before "Bug", which is neither the order of ids nor that of bytes, in which a
  // capital B sorts before a small a.
  const std::string kBug = R"({"id":1,"project_id":1,"name":"Bug","color":"red"})";
  // Some steps sit right on an edge. 50 times "é" is accepted although it is 100 bytes, and 51 is
  // refused. 4294967296 is 2^32, one more than 32 bits hold, and is answered as a label that is
  // not found, not as a malformed id. A null member in a PUT counts as not given: the label
  // renamed to "Defect" with "color":null stays orange.
  RunSteps(board(), {
      {"GET", "/api/projects/1/labels", {}, 200, Ok("[]")},
      {"POST", "/api/projects/1/labels", R"({"name":"Bug","color":"red"})", 200, Ok(kBug)},
      {"POST", "/api/projects/1/labels", R"({"name":"ask me","color":"grey"})", 200,
       Ok(R"({"id":2,"project_id":1,"name":"ask me","color":"grey"})")},
      // A name is one label of its project whatever its case; another
      // project may have it.
      {"POST", "/api/projects/1/labels", R"({"name":"BUG","color":"blue"})", 409,
       Fail(R"("name: the project has a label of this name already")")},
      {"POST", "/api/projects/2/labels", R"({"name":"bug","color":"blue"})", 200,
       Ok(R"({"id":4,"project_id":2,"name":"bug","color":"blue"})")},
      {"GET", "/api/projects/1/labels", {}, 200,
       Ok(R"([{"id":2,"project_id":1,"name":"ask me","color":"grey"},)" + kBug + "]")},
      {"GET", "/api/labels/1", {}, 200, Ok(R"({"id":1,"project_id":1,"name":"Bug","color":"red","cards":0})")},
      // Each refusal changes nothing.
      {"POST", "/api/projects/1/labels", R"({"name":"  ","color":"red"})", 400, Fail(R"("name: empty")")},
      {"POST", "/api/projects/1/labels", R"({"color":"red"})", 400, Fail(R"("name: empty")")},
      {"POST", "/api/projects/1/labels", fmt::format(R"({{"name":"{}","color":"red"}})", std::string(51, 'x')), 400,
       Fail(R"("name: more than 50 characters")")},
      // Characters, not bytes, count.
      {"POST", "/api/projects/1/labels", fmt::format(R"({{"name":"{}","color":"red"}})", Repeat("é", 51)), 400,
       Fail(R"("name: more than 50 characters")")},
      {"POST", "/api/projects/2/labels", fmt::format(R"({{"name":"{}","color":"red"}})", Repeat("é", 50)), 200, "*"},
      {"POST", "/api/projects/1/labels", R"({"name":"x","color":"Red"})", 400,
       Fail(R"("color: want one of red, orange, yellow, green, teal, blue, purple, pink, brown, grey")")},
      {"POST", "/api/projects/1/labels", R"({"name":"x","colour":"red"})", 400,
       Fail(R"("json: unknown field \"colour\"")")},
      {"POST", "/api/projects/1/labels", "", 400, Fail(R"("EOF")")},
      {"POST", "/api/projects/9/labels", R"({"name":"x","color":"red"})", 404, Fail(R"("project not found")")},
      {"GET", "/api/projects/9/labels", {}, 404, Fail(R"("project not found")")},
      {"GET", "/api/projects/abc/labels", {}, 400, Fail(kParseAbc)},
      {"GET", "/api/labels/9", {}, 404, Fail(R"("label not found")")},
      {"GET", "/api/labels/4294967296", {}, 404, Fail(R"("label not found")")},
      // Changes.
      {"PUT", "/api/labels/1", R"({"color":"orange"})", 200,
       Ok(R"({"id":1,"project_id":1,"name":"Bug","color":"orange"})")},
      {"PUT", "/api/labels/1", R"({"name":"Defect","color":null})", 200,
       Ok(R"({"id":1,"project_id":1,"name":"Defect","color":"orange"})")},
      {"PUT", "/api/labels/1", R"({"name":"ASK ME"})", 409,
       Fail(R"("name: the project has a label of this name already")")},
      {"PUT", "/api/labels/1", "{}", 400, Fail(R"("nothing to update")")},
      {"PUT", "/api/labels/1", R"({"color":"black"})", 400, R"({"status":"Error","message":"color: want one of*)"},
      {"PUT", "/api/labels/9", R"({"name":"x"})", 404, Fail(R"("label not found")")},
      {"DELETE", "/api/labels/2", {}, 200, Ok("1")},
      {"DELETE", "/api/labels/2", {}, 404, Fail(R"("label not found")")},
  });
  // Label 2 was deleted and id 3 never stored, which leaves 1 and 4. The bound on the id keeps out
  // the label with the name of 50 "é", made after label 4, whose long name would only clutter the
  // expected text.
  EXPECT_EQ(board().Sql("select id, project_id, name, color from labels where id < 5 order by id"),
            "1|1|Defect|orange\n4|2|bug|blue");
  // A project holds at most 100 labels (a refused one took an id).
  ASSERT_EQ(board().Sql("insert into labels (project_id, name, color) "
                        "select 2, 'l' || g, 'teal' from generate_series(1, 98) g"),
            "");
  // Project 2 holds "bug", the label of 50 "é" and the 98 just inserted, exactly 100, so this
  // request would make the 101st. Another label made for project 2 in the steps above means
  // lowering the 98.
  RunSteps(board(), {{"POST", "/api/projects/2/labels", R"({"name":"one more","color":"red"})", 400,
                      Fail(R"("labels: a project holds at most 100 labels")")}});
  // The refusal must also leave no row behind, which the answer alone would not show.
  EXPECT_EQ(board().Sql("select count(*) from labels where project_id = 2"), "100");
}

// Labels 1 and 2 belong to project 1 and label 3 to project 2. Card 1 goes through the whole test,
// while card 2 carries label 1 for a time, to show that a change of the label reaches more than
// one card.
TEST(CardRoutes, ACardsLabelsAreOfItsProject) {
  Seed();
  RunSteps(board(), {
      {"POST", "/api/projects/1/labels", R"({"name":"Bug","color":"red"})", 200, ""},
      {"POST", "/api/projects/1/labels", R"({"name":"UI","color":"blue"})", 200, ""},
      {"POST", "/api/projects/2/labels", R"({"name":"Other","color":"green"})", 200, ""},
      {"PUT", "/api/issues/1/labels", R"({"label_ids":[2,1,2]})", 200, "*"},
  });
  // The list sent was [2,1,2]: the repeated id counts once, and the ids are read back in ascending
  // order, not in the order sent.
  EXPECT_EQ(CardDetails(1), Details("", "1,2", "null", false, 0, 0, 0));
  // A list is taken whole or not at all. [1,3] names one label that would fit and one of project
  // 2, and is refused because of label 3. The last step counts 2 cards for label 1, as card 1
  // still has it and card 2 has just been given it.
  RunSteps(board(), {
      {"PUT", "/api/issues/1/labels", R"({"label_ids":[1,3]})", 400,
       Fail(R"("label_ids: label 3 is not a label of the card's project")")},
      {"PUT", "/api/issues/1/labels", R"({"label_ids":[99]})", 400,
       Fail(R"("label_ids: label 99 is not a label of the card's project")")},
      {"PUT", "/api/issues/9/labels", R"({"label_ids":[]})", 404, Fail(R"("issue not found")")},
      {"PUT", "/api/issues/abc/labels", R"({"label_ids":[]})", 400, Fail(kParseAbc)},
      {"PUT", "/api/issues/1/labels", R"({"label_ids":"1"})", 400,
       Fail(R"("json: cannot unmarshal string into field CardLabelsDTO.label_ids of type []uint32")")},
      {"PUT", "/api/issues/1/labels", OrderBody(R"({"label_ids":)", 101), 400,
       Fail(R"("label_ids: more than 100 labels")")},
      {"PUT", "/api/issues/2/labels", R"({"label_ids":[1]})", 200, "*"},
      {"GET", "/api/labels/1", {}, 200, Ok(R"({"id":1,"project_id":1,"name":"Bug","color":"red","cards":2})")},
  });
  // None of the refused lists above may have altered the card, not even the one whose first label
  // was valid.
  EXPECT_EQ(CardDetails(1), Details("", "1,2", "null", false, 0, 0, 0));
  // A deleted label leaves every card that carried it.
  RunSteps(board(), {{"DELETE", "/api/labels/1", {}, 200, Ok("1")}});
  // Only the deleted label goes: card 1 keeps label 2, and card 2, which had label 1 alone, is
  // left with none.
  EXPECT_EQ(CardDetails(1), Details("", "2", "null", false, 0, 0, 0));
  EXPECT_EQ(CardDetails(2), Details("", "", "null", false, 0, 0, 0));
  // A card that moves to another project leaves the labels of the first.
  RunSteps(board(), {{"PUT", "/api/issues/1", R"({"project_id":2})", 200, "*"}});
  // Label 2 is of project 1, so it cannot stay on a card that is now in project 2. With the move,
  // label 3, refused for this card earlier, becomes one it may carry.
  EXPECT_EQ(CardDetails(1), Details("", "", "null", false, 0, 0, 0));
  // A null list clears the labels just as an empty one would. Label 3 is set first so that there
  // is something to clear.
  RunSteps(board(), {{"PUT", "/api/issues/1/labels", R"({"label_ids":[3]})", 200, "*"},
                     {"PUT", "/api/issues/1/labels", R"({"label_ids":null})", 200, "*"}});
  EXPECT_EQ(board().Sql("select count(*) from card_labels"), "0");
}

// The cases run one after the other on card 1 without a new Seed(), so each starts from the due
// date the one before it left.
TEST(CardRoutes, DueDates) {
  Seed();
  struct Case {
    std::string body;
    int status;
    // Raw JSON as Details() takes it, so a time includes its quotes and no date is the bare word
    // null.
    std::string due;  // the card's "due" afterwards
    bool time;
  };
  // Worked through: 15:00:00.75 at +05:30 is 09:30:00.75 in UTC, kept as 09:30:00. 23:30 on 31
  // December at -02:00 is 01:30 on 1 January in UTC, so without a time the date kept is
  // 2027-01-01. Clearing the date also clears "time", though the request says true. The two
  // refused rows expect null because the row before them cleared the date; they must stay behind
  // it.
  const std::vector<Case> cases = {
      {R"({"due":"2026-12-31T15:00:00Z","time":true})", 200, R"("2026-12-31T15:00:00Z")", true},
      // Kept in UTC, without the fraction of a second.
      {R"({"due":"2026-12-31T15:00:00.75+05:30","time":true})", 200, R"("2026-12-31T09:30:00Z")", true},
      // Without a time only the date counts: midnight UTC of the UTC date.
      {R"({"due":"2026-12-31T23:30:00-02:00"})", 200, R"("2027-01-01T00:00:00Z")", false},
      {R"({"due":"2026-06-01T00:00:00Z","time":false})", 200, R"("2026-06-01T00:00:00Z")", false},
      {R"({"due":null,"time":true})", 200, "null", false},
      {R"({"due":"2026-02-30T00:00:00Z"})", 400, "null", false},
      {R"({"due":"tomorrow"})", 400, "null", false},
  };
  for (const Case& c : cases) {
    const HttpReply r = board().Call("PUT", "/api/issues/1/due", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << "\n" << r.body;
    if (c.status == 400) {
      // A date that does not exist, 30 February, gets the same message as text that is no date at
      // all.
      EXPECT_EQ(r.body, Fail(R"("due: want a time in RFC 3339 form, such as 2026-12-31T15:00:00Z")")) << c.body;
    } else {
      // The answer is the card as its read with its details gives it.
      EXPECT_EQ(r.body, board().Call("GET", "/api/issues/1?include=card").body) << c.body;
      // The tag is compared with that of the plain read, without ?include=card, although the body
      // is the one with details: the tag handed out after this change has to match the one a plain
      // read gives.
      EXPECT_EQ(r.Header("etag"), board().Call("GET", "/api/issues/1").Header("etag")) << c.body;
    }
    // Checked for refused requests as well, where it shows that the card's date did not change.
    EXPECT_EQ(CardDetails(1), Details("", "", c.due, c.time, 0, 0, 0)) << c.body;
  }
  RunSteps(board(), {
      {"PUT", "/api/issues/9/due", R"({"due":null})", 404, Fail(R"("issue not found")")},
      {"PUT", "/api/issues/1/due", R"({"time":"yes"})", 400,
       Fail(R"("json: cannot unmarshal string into field DueDTO.time of type bool")")},
  });
}

// With no account to name, the empty list is the only one that can be accepted. An id that does
// not exist gets the same message as an account that is not active.
TEST(CardRoutes, AssigneesOfAnOpenBoard) {
  Seed();
  // An open board has no accounts to assign.
  RunSteps(board(), {
      {"PUT", "/api/issues/1/assignees", R"({"account_ids":[5]})", 400,
       Fail(R"("account_ids: account 5 is not an active account")")},
      {"PUT", "/api/issues/1/assignees", R"({"account_ids":[]})", 200, "*"},
      {"PUT", "/api/issues/9/assignees", R"({"account_ids":[]})", 404, Fail(R"("issue not found")")},
      {"GET", "/api/people", {}, 200, Ok("[]")},
  });
}

// Comments 1 and 2 are on card 1, and comment 3, on card 2, is deleted again. Card 2 therefore has
// none when its limit is tried at the end.
TEST(CardRoutes, Comments) {
  Seed();
  RunSteps(board(), {
      {"GET", "/api/issues/1/comments", {}, 200, Ok("[]")},
      {"POST", "/api/issues/1/comments", R"({"body":"  first\nline <b>&</b>  "})", 200,
       Ok(R"({"id":1,"issue_id":1,"author":null,"body":"  first\nline \u003cb\u003e\u0026\u003c/b\u003e  ","created":"*","edited":null})")},
      {"POST", "/api/issues/1/comments", R"({"body":"second"})", 200, "*"},
      {"POST", "/api/issues/2/comments", R"({"body":"elsewhere"})", 200, "*"},
      {"PUT", "/api/comments/2", R"({"body":"second, edited"})", 200,
       R"({"status":"Success","message":null,"data":{"id":2,"issue_id":1,"author":null,"body":"second, edited","created":"*","edited":"2*)"},
      {"POST", "/api/issues/1/comments", R"({"body":" \n "})", 400, Fail(R"("body: empty")")},
      {"POST", "/api/issues/1/comments", "{}", 400, Fail(R"("body: empty")")},
      {"POST", "/api/issues/1/comments", fmt::format(R"({{"body":"{}"}})", std::string(10001, 'x')), 400,
       Fail(R"("body: more than 10000 characters")")},
      {"POST", "/api/issues/9/comments", R"({"body":"x"})", 404, Fail(R"("issue not found")")},
      {"GET", "/api/issues/9/comments", {}, 404, Fail(R"("issue not found")")},
      {"PUT", "/api/comments/9", R"({"body":"x"})", 404, Fail(R"("comment not found")")},
      {"PUT", "/api/comments/1", R"({"body":""})", 400, Fail(R"("body: empty")")},
      {"DELETE", "/api/comments/3", {}, 200, Ok("1")},
      {"DELETE", "/api/comments/3", {}, 404, Fail(R"("comment not found")")},
  });
  // Oldest first; the body exactly as written.
  const HttpReply list = board().Call("GET", "/api/issues/1/comments");
  // MaskCreated() is for "created", so the time of the edit is masked here. The pattern matches
  // only a quoted value: the null of comment 1 is left alone, and the test still tells an edited
  // comment from one never edited.
  EXPECT_EQ(MaskCreated(std::regex_replace(list.body, std::regex(R"("edited":"[^"]*")"), R"("edited":"*")")),
            Ok(R"([{"id":1,"issue_id":1,"author":null,"body":"  first\nline \u003cb\u003e\u0026\u003c/b\u003e  ","created":"*","edited":null},)"
               R"({"id":2,"issue_id":1,"author":null,"body":"second, edited","created":"*","edited":"*"}])"));
  EXPECT_EQ(board().Sql("select body from comments where id = 1"), "  first\nline <b>&</b>  ");
  EXPECT_EQ(CardDetails(1), Details("", "", "null", false, 2, 0, 0));
  EXPECT_EQ(CardDetails(2), Details("", "", "null", false, 0, 0, 0));
  // A card holds at most 1000 comments.
  ASSERT_EQ(board().Sql("insert into comments (issue_id, body) select 2, 'c' from generate_series(1, 1000)"), "");
  // The 1000 rows were written straight to the table to spare as many requests. Card 2 had no
  // comment left, so this one would be number 1001.
  RunSteps(board(), {{"POST", "/api/issues/2/comments", R"({"body":"one more"})", 400,
                      Fail(R"("comments: a card holds at most 1000 comments")")}});
}

// Items 1 to 3 are on card 1 and item 4 is on card 2, where it serves as an item of the wrong card
// until it is deleted.
TEST(CardRoutes, Checklists) {
  Seed();
  // New items go to the end, at positions 0, 1 and 2. The order [3,1] then puts item 3 at 0 and
  // item 1 at 1, and item 2, not listed, follows at 2. [2,2,9] is refused for the repeated 2, not
  // for the unknown 9. "done":null leaves the mark as it is, so item 1 stays done while its text
  // changes.
  RunSteps(board(), {
      {"GET", "/api/issues/1/checklist", {}, 200, Ok("[]")},
      {"POST", "/api/issues/1/checklist", R"({"text":"write"})", 200,
       Ok(R"({"id":1,"issue_id":1,"position":0,"text":"write","done":false})")},
      {"POST", "/api/issues/1/checklist", R"({"text":"test","done":true})", 200,
       Ok(R"({"id":2,"issue_id":1,"position":1,"text":"test","done":true})")},
      {"POST", "/api/issues/1/checklist", R"({"text":"ship"})", 200,
       Ok(R"({"id":3,"issue_id":1,"position":2,"text":"ship","done":false})")},
      {"POST", "/api/issues/2/checklist", R"({"text":"other"})", 200, "*"},
      {"PUT", "/api/checklist/1", R"({"done":true})", 200,
       Ok(R"({"id":1,"issue_id":1,"position":0,"text":"write","done":true})")},
      {"PUT", "/api/checklist/1", R"({"text":"write it","done":null})", 200,
       Ok(R"({"id":1,"issue_id":1,"position":0,"text":"write it","done":true})")},
      {"PUT", "/api/checklist/1", "{}", 400, Fail(R"("nothing to update")")},
      {"PUT", "/api/checklist/1", R"({"text":""})", 400, Fail(R"("text: empty")")},
      {"PUT", "/api/checklist/1", fmt::format(R"({{"text":"{}"}})", std::string(501, 'x')), 400,
       Fail(R"("text: more than 500 characters")")},
      {"PUT", "/api/checklist/1", R"({"done":1})", 400,
       Fail(R"("json: cannot unmarshal number into field ItemDTO.done of type bool")")},
      {"PUT", "/api/checklist/9", R"({"done":true})", 404, Fail(R"("checklist item not found")")},
      {"POST", "/api/issues/1/checklist", "{}", 400, Fail(R"("text: empty")")},
      {"POST", "/api/issues/9/checklist", R"({"text":"x"})", 404, Fail(R"("issue not found")")},
      // The listed items first, in the order listed; the others after them.
      {"POST", "/api/issues/1/checklist/positions", R"({"positions":[3,1]})", 200,
       Ok(R"([{"id":3,"issue_id":1,"position":0,"text":"ship","done":false},)"
          R"({"id":1,"issue_id":1,"position":1,"text":"write it","done":true},)"
          R"({"id":2,"issue_id":1,"position":2,"text":"test","done":true}])")},
      {"POST", "/api/issues/1/checklist/positions", R"({"positions":[2,4]})", 400,
       Fail(R"("positions: item 4 is not an item of the card's checklist")")},
      {"POST", "/api/issues/1/checklist/positions", R"({"positions":[2,2,9]})", 400,
       Fail(R"("positions: item 2 listed twice")")},
      {"POST", "/api/issues/1/checklist/positions", OrderBody(R"({"positions":)", 201), 400,
       Fail(R"("positions: more than 200 items")")},
      {"POST", "/api/issues/9/checklist/positions", R"({"positions":[]})", 404, Fail(R"("issue not found")")},
      {"DELETE", "/api/checklist/4", {}, 200, Ok("1")},
      {"DELETE", "/api/checklist/4", {}, 404, Fail(R"("checklist item not found")")},
  });
  // Still the order set by [3,1]: the refused lists after it moved nothing. Item 4 is deleted, so
  // the whole table is card 1's and the query needs no condition.
  EXPECT_EQ(board().Sql("select id, position from checklist_items order by position, id"), "3|0\n1|1\n2|2");
  // Items 1 and 2 are done and item 3 is not, hence 2 of 3.
  EXPECT_EQ(CardDetails(1), Details("", "", "null", false, 0, 2, 3));
  EXPECT_EQ(CardDetails(2), Details("", "", "null", false, 0, 0, 0));
  ASSERT_EQ(board().Sql("insert into checklist_items (issue_id, position, text) "
                        "select 2, g, 'i' from generate_series(1, 200) g"),
            "");
  // Card 2 lost its only item above, so the 200 rows just inserted fill it exactly and this would
  // be the 201st.
  RunSteps(board(), {{"POST", "/api/issues/2/checklist", R"({"text":"one more"})", 400,
                      Fail(R"("checklist: a card holds at most 200 items")")}});
}

// WithoutDetails takes the members of ?include=card out of a list.
std::string WithoutDetails(const std::string& body) {
  // The members must come in just this order, with nothing between them, or the pattern matches
  // nothing and the comparison with the plain list fails. It ends at the number of attachments and
  // leaves the card's closing brace in place. A member added to ?include=card has to be added here
  // and in Details().
  static const std::regex details(
      R"re(,"assignee_ids":\[[0-9,]*\],"label_ids":\[[0-9,]*\],"due":(null|"[^"]*"),"due_time":(true|false),"comments":[0-9]+,"checklist":\{"done":[0-9]+,"total":[0-9]+\},"attachments":[0-9]+)re");
  return std::regex_replace(body, details, "");
}

// Only card 2 is given details. Cards 1 and 3 on either side of it would show it if its counts,
// label or date were put on a neighbour.
TEST(CardRoutes, TheListWithDetailsIsThePlainListAndTheirMembers) {
  Seed();
  RunSteps(board(), {
      {"POST", "/api/projects/1/labels", R"({"name":"Bug","color":"red"})", 200, ""},
      {"PUT", "/api/issues/2/labels", R"({"label_ids":[1]})", 200, ""},
      {"PUT", "/api/issues/2/due", R"({"due":"2026-12-31T15:00:00Z","time":true})", 200, ""},
      {"POST", "/api/issues/2/comments", R"({"body":"a"})", 200, ""},
      {"POST", "/api/issues/2/checklist", R"({"text":"a","done":true})", 200, ""},
      {"POST", "/api/issues/2/checklist", R"({"text":"b"})", 200, ""},
  });
  const HttpReply plain = board().Call("GET", "/api/issues/");
  const HttpReply with = board().Call("GET", "/api/issues/?include=card");
  ASSERT_EQ(with.status, 200);
  EXPECT_EQ(WithoutDetails(with.body), plain.body);
  // Without this check the one above would also pass if the parameter were ignored and both reads
  // gave the plain list.
  EXPECT_NE(with.body, plain.body);
  // [^}]* runs up to the first closing brace, which is the one of "checklist"; the pattern then
  // goes on to the end of the card. Each match is thus one card's details in the form Details()
  // writes, in the order of the list.
  static const std::regex each(R"re(,"assignee_ids":[^}]*\},"attachments":[0-9]+\})re");
  std::vector<std::string> got;
  for (auto it = std::sregex_iterator(with.body.begin(), with.body.end(), each); it != std::sregex_iterator(); ++it) {
    got.push_back(it->str());
  }
  EXPECT_EQ(got, (std::vector<std::string>{Details("", "", "null", false, 0, 0, 0),
                                           Details("", "1", R"("2026-12-31T15:00:00Z")", true, 1, 1, 2),
                                           Details("", "", "null", false, 0, 0, 0)}));
  // Other includes, and none, leave both reads as they were.
  EXPECT_EQ(board().Call("GET", "/api/issues/?include=other").body, plain.body);
  // The value of the parameter is matched whatever its case, while an unknown value is ignored and
  // not refused.
  EXPECT_EQ(board().Call("GET", "/api/issues/?include=CARD").body, with.body);
  EXPECT_EQ(board().Call("GET", "/api/issues/2?include=attachments").body, board().Call("GET", "/api/issues/2").body);
  // The two reads answer differently for a card that does not exist: 404 with the details, 400
  // with the database's own message without them. Both answers are fixed here, so changing either
  // one fails the test.
  RunSteps(board(), {
      {"GET", "/api/issues/9?include=card", {}, 404, Fail(R"("issue not found")")},
      {"GET", "/api/issues/9", {}, 400, Fail(R"("no rows in result set")")},
  });
}

// Card 2 shares the label and has an item of its own, so that a deletion that takes too much would
// be seen as well as one that takes too little.
TEST(CardRoutes, ADeletedCardTakesItsDetails) {
  Seed();
  RunSteps(board(), {
      {"POST", "/api/projects/1/labels", R"({"name":"Bug","color":"red"})", 200, ""},
      {"PUT", "/api/issues/1/labels", R"({"label_ids":[1]})", 200, ""},
      {"PUT", "/api/issues/2/labels", R"({"label_ids":[1]})", 200, ""},
      {"POST", "/api/issues/1/comments", R"({"body":"a"})", 200, ""},
      {"POST", "/api/issues/1/checklist", R"({"text":"a"})", 200, ""},
      {"POST", "/api/issues/2/checklist", R"({"text":"b"})", 200, ""},
      {"DELETE", "/api/issues/1", {}, 200, Ok("1")},
  });
  // The first three counts are for the deleted card and must be 0. The last two are of whole
  // tables and must be 1 each, the label link and the checklist item of card 2.
  const std::string kLeft = "select (select count(*) from card_labels where issue_id = 1), "
                            "(select count(*) from comments where issue_id = 1), "
                            "(select count(*) from checklist_items where issue_id = 1), "
                            "(select count(*) from card_labels), (select count(*) from checklist_items)";
  EXPECT_EQ(board().Sql(kLeft), "0|0|0|1|1");
  // Nor can a detail name a card that does not exist.
  EXPECT_NE(board().db().Psql("insert into comments (issue_id, body) values (1, 'x')"), 0);
  // Truncating the board's tables empties them too.
  ASSERT_EQ(board().Sql("truncate issues, statuses, projects"), "");
  // The label, card 2's link to it and card 2's item were all still there before the truncate, so
  // each of the three zeros is a real change.
  EXPECT_EQ(board().Sql("select (select count(*) from labels), (select count(*) from card_labels), "
                        "(select count(*) from checklist_items)"),
            "0|0|0");
}

// The limit of 1 is set on a column that already holds the three cards of Seed(), and it is
// accepted: a limit neither needs room nor moves cards. The refused values 0 and 10001 lie just
// outside the range from 1 to 10000, and null takes the limit away again.
TEST(CardRoutes, ColumnLimits) {
  Seed();
  RunSteps(board(), {
      {"PUT", "/api/statuses/1/limit", R"({"limit":1})", 200,
       Ok(R"({"id":1,"name":"Todo","description":"","position":0,"wip_limit":1})")},
      {"GET", "/api/statuses/?include=limits", {}, 200,
       Ok(R"([{"id":1,"name":"Todo","description":"","position":0,"wip_limit":1},)"
          R"({"id":2,"name":"Doing","description":"","position":1,"wip_limit":null}])")},
      // The plain list and the status's own form stay as they were.
      {"GET", "/api/statuses/", {}, 200,
       Ok(R"([{"id":1,"name":"Todo","description":"","position":0},{"id":2,"name":"Doing","description":"","position":1}])")},
      {"GET", "/api/statuses/1", {}, 200, Ok(R"({"id":1,"name":"Todo","description":"","position":0})")},
      // One status with its limit, as the page reads a column that changed.
      {"GET", "/api/statuses/1?include=limits", {}, 200,
       Ok(R"({"id":1,"name":"Todo","description":"","position":0,"wip_limit":1})")},
      {"GET", "/api/statuses/2?include=limits", {}, 200,
       Ok(R"({"id":2,"name":"Doing","description":"","position":1,"wip_limit":null})")},
      {"GET", "/api/statuses/9?include=limits", {}, 404, Fail(R"("no rows in result set")")},
      // A full column still takes cards.
      {"POST", "/api/issues/positions", R"({"status_id":1,"positions":[1,2,3]})", 200, Ok("[1,2,3]")},
      {"PUT", "/api/statuses/1/limit", R"({"limit":0})", 400, Fail(R"("limit: want a number from 1 to 10000, or null")")},
      {"PUT", "/api/statuses/1/limit", R"({"limit":10001})", 400,
       Fail(R"("limit: want a number from 1 to 10000, or null")")},
      {"PUT", "/api/statuses/1/limit", R"({"limit":"5"})", 400,
       Fail(R"("json: cannot unmarshal string into field LimitDTO.limit of type uint32")")},
      {"PUT", "/api/statuses/9/limit", R"({"limit":5})", 404, Fail(R"("status not found")")},
      {"PUT", "/api/statuses/abc/limit", R"({"limit":5})", 400, Fail(kParseAbc)},
      {"PUT", "/api/statuses/1/limit", R"({"limit":null})", 200,
       Ok(R"({"id":1,"name":"Todo","description":"","position":0,"wip_limit":null})")},
  });
}

// Events: each kind of change publishes an update of its card, a label's
// own change a label event.
TEST(CardRoutes, EveryChangeIsPublished) {
  // Label 1 has to exist before the cases run, as the first of them puts it on card 2. It is made
  // before the stream is opened, since its creation is not what is being watched.
  Seed();
  RunSteps(board(), {{"POST", "/api/projects/1/labels", R"({"name":"Bug","color":"red"})", 200, ""}});
  support::SseClient stream(board().port());
  ASSERT_EQ(stream.status(), 200);
  // An empty body means that the request is sent without one. `event` and `data` name one event
  // that must come; others may come with it.
  struct Case {
    std::string method, target, body;
    std::string event, data;
  };
  // The rows depend on their order, for later ones use the ids made by earlier ones: comment 1,
  // items 1 and 2, label 2. Label 1 is deleted while card 2 still carries it, which is why that
  // row expects an update of card 2.
  const std::vector<Case> cases = {
      {"PUT", "/api/issues/2/labels", R"({"label_ids":[1]})", "issue", R"({"op":"update","id":2})"},
      {"PUT", "/api/issues/2/due", R"({"due":null})", "issue", R"({"op":"update","id":2})"},
      {"POST", "/api/issues/1/comments", R"({"body":"a"})", "issue", R"({"op":"update","id":1})"},
      {"PUT", "/api/comments/1", R"({"body":"b"})", "issue", R"({"op":"update","id":1})"},
      {"DELETE", "/api/comments/1", "", "issue", R"({"op":"update","id":1})"},
      {"POST", "/api/issues/2/checklist", R"({"text":"a"})", "issue", R"({"op":"update","id":2})"},
      {"POST", "/api/issues/2/checklist", R"({"text":"b"})", "issue", R"({"op":"update","id":2})"},
      {"PUT", "/api/checklist/1", R"({"done":true})", "issue", R"({"op":"update","id":2})"},
      {"POST", "/api/issues/2/checklist/positions", R"({"positions":[2,1]})", "issue", R"({"op":"update","id":2})"},
      {"DELETE", "/api/checklist/1", "", "issue", R"({"op":"update","id":2})"},
      {"POST", "/api/projects/1/labels", R"({"name":"UI","color":"blue"})", "label", R"({"op":"insert","id":2})"},
      {"PUT", "/api/labels/2", R"({"color":"teal"})", "label", R"({"op":"update","id":2})"},
      {"DELETE", "/api/labels/1", "", "issue", R"({"op":"update","id":2})"},
      {"PUT", "/api/statuses/2/limit", R"({"limit":3})", "status", R"({"op":"update","id":2})"},
  };
  for (const Case& c : cases) {
    // Many rows expect the very same event, {"op":"update","id":2}. Counting before the request
    // makes NextEvent() skip the ones already received, so that an earlier row's event does not
    // stand in for this one's.
    const std::size_t before = stream.Events().size();
    const HttpReply r = board().Call(c.method, c.target, c.body.empty() ? std::nullopt : std::optional(c.body));
    ASSERT_EQ(r.status, 200) << c.method << " " << c.target << ": " << r.body;
    EXPECT_TRUE(NextEvent(stream, before, c.event, c.data)) << c.method << " " << c.target;
  }
  // A deleted label is an event of its own too; a deleted card only its
  // delete, not updates for the details that go with it.
  EXPECT_TRUE(NextEvent(stream, 0, "label", R"({"op":"delete","id":1})"));
  // Card 3 needs a detail of its own, or deleting it could not show whether the details that go
  // with it publish anything.
  RunSteps(board(), {{"POST", "/api/issues/3/comments", R"({"body":"a"})", 200, ""}});
  // The comment's own update has to be in before the events are counted below. Arriving later, it
  // would be listed after the count and look like an update caused by the deletion.
  ASSERT_TRUE(NextEvent(stream, 0, "issue", R"({"op":"update","id":3})"));
  const std::size_t before = stream.Events().size();
  RunSteps(board(), {{"DELETE", "/api/issues/3", {}, 200, ""}});
  ASSERT_TRUE(NextEvent(stream, before, "issue", R"({"op":"delete","id":3})"));
  // That no further event comes can only be seen by waiting. The delete has arrived by now, and
  // this pause gives a stray update time to follow it before the events are read again.
  std::this_thread::sleep_for(200ms);
  const auto events = stream.Events();
  std::vector<std::string> after;
  for (std::size_t k = before; k < events.size(); ++k) after.push_back(events[k].event + " " + events[k].data);
  // The whole list is compared, not searched: any second event after the count fails the test, and
  // its kind and data are printed.
  EXPECT_EQ(after, (std::vector<std::string>{R"(issue {"op":"delete","id":3})"}));
}

}  // namespace
}  // namespace tests::api
