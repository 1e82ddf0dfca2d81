// Edits of data that changed meanwhile, against the running server and a
// real database: the ETag of the answers that carry one issue or status, a
// PUT under If-Match refused with 409 and the record as it is now when the
// record's editable fields changed since the page read it, a column reorder
// refused when the column is not as the page last saw it, and a PUT that
// races a DELETE of the same card answering what the database did.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/api_support.hpp"

namespace tests::api {
namespace {

using namespace std::chrono_literals;

Board& board() {
  static Board b;
  return b;
}

const std::string kOkHead = R"({"status":"Success","message":null,"data":)";

// DataOf is the data of a success envelope ("" for any other body).
std::string DataOf(const std::string& body) {
  if (body.rfind(kOkHead, 0) != 0 || body.size() < kOkHead.size() + 2) return "";
  return body.substr(kOkHead.size(), body.size() - kOkHead.size() - 2);
}

// Conflict is the envelope of a refused edit holding the data as it is now.
std::string Conflict(const std::string& data) {
  return R"({"status":"Error","message":"changed by someone else","data":)" + data + "}\n";
}

// Seed makes the projects 1 and 2, the statuses 1 to 3 and the issues 1 to 4
// in status 1 at the positions 0 to 3 and the issue 5 in status 2.
void Seed() {
  board().Reset();
  ASSERT_EQ(board().Sql("insert into projects (name, description, key) values ('Website', 'w', 'WEB'), "
                        "('Mobile', 'm', 'MOB');"
                        "insert into statuses (name, description, position) values ('Todo', 't', 0), "
                        "('Doing', '', 1), ('Done', '', 2);"
                        "insert into issues (name, description, position, project_id, status_id) values "
                        "('A', 'a', 0, 1, 1), ('B', '', 1, 1, 1), ('C', '', 2, 1, 1), ('D', '', 3, 1, 1), "
                        "('E', '', 0, 1, 2)"),
            "");
}

// IfMatch makes the If-Match header of a case from the version the page saw
// (seen) and the version the record has now; nullopt sends none.
using IfMatch = std::function<std::optional<std::string>(const std::string& seen, const std::string& now)>;
const IfMatch kNone = [](const std::string&, const std::string&) { return std::nullopt; };
const IfMatch kSeen = [](const std::string& seen, const std::string&) { return seen; };
const IfMatch kAny = [](const std::string&, const std::string&) { return "*"; };

// EditCase is one edit of a record under a condition: the page reads the
// record, someone else runs meanwhile, then the page sends body.
struct EditCase {
  std::string name;
  std::string meanwhile;  // SQL, or "" for nothing
  bool version_changes;   // whether meanwhile changes the record's version
  IfMatch if_match;
  std::string body;
  int want_status;  // 200 stored, 409 refused
};

// RunEdits runs the cases on the record at target, each after restore (SQL).
void RunEdits(const std::string& target, const std::string& restore, const std::vector<EditCase>& cases) {
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(board().Sql(restore), "");
    const HttpReply seen = board().Call("GET", target);
    ASSERT_EQ(seen.status, 200) << seen.body;
    const std::string seen_tag = seen.Header("etag");
    ASSERT_GE(seen_tag.size(), 3u);
    EXPECT_EQ(seen_tag.front(), '"');
    EXPECT_EQ(seen_tag.back(), '"');
    if (!c.meanwhile.empty()) {
      ASSERT_EQ(board().Sql(c.meanwhile), "");
    }
    const HttpReply now = board().Call("GET", target);
    EXPECT_EQ(now.Header("etag") != seen_tag, c.version_changes) << seen_tag << " " << now.Header("etag");

    std::map<std::string, std::string> headers;
    if (const auto value = c.if_match(seen_tag, now.Header("etag"))) headers["If-Match"] = *value;
    const HttpReply put = board().Call("PUT", target, c.body, headers);
    const HttpReply after = board().Call("GET", target);
    EXPECT_EQ(put.status, c.want_status) << put.body;
    EXPECT_EQ(put.Header("content-type"), "application/json");
    if (c.want_status == 409) {
      // Nothing is stored; the answer holds the record and its version now.
      EXPECT_EQ(put.body, Conflict(DataOf(now.body)));
      EXPECT_EQ(after.body, now.body);
    } else {
      EXPECT_EQ(put.body, after.body);
      EXPECT_NE(after.body, now.body);
    }
    EXPECT_EQ(put.Header("etag"), after.Header("etag"));
  }
}

TEST(Versions, AnIssueEditedUnderIfMatchIsRefusedWhenItChangedMeanwhile) {
  Seed();
  const std::string restore = "update issues set name = 'A', description = 'a', project_id = 1, status_id = 1, "
                              "position = 0 where id = 1";
  const std::string mine = R"({"name":"Mine"})";
  const std::vector<EditCase> cases = {
      {"no condition: stored whatever changed", "update issues set name = 'Other' where id = 1", true, kNone, mine,
       200},
      {"the version seen, nothing changed", "", false, kSeen, mine, 200},
      {"the name changed", "update issues set name = 'Other' where id = 1", true, kSeen, mine, 409},
      {"the description changed", "update issues set description = 'other' where id = 1", true, kSeen,
       R"({"description":"mine"})", 409},
      {"the description became NULL", "update issues set description = null where id = 1", true, kSeen, mine, 409},
      {"the project changed", "update issues set project_id = 2 where id = 1", true, kSeen, mine, 409},
      {"moved to another column and place: not a change of what is edited",
       "update issues set status_id = 2, position = 7 where id = 1", false, kSeen, mine, 200},
      {"* matches any version", "update issues set name = 'Other' where id = 1", true, kAny, mine, 200},
      {"a list that holds the version now",
       "update issues set name = 'Other' where id = 1", true,
       [](const std::string&, const std::string& now) { return "\"0123\", " + now; }, mine, 200},
      {"a list without it", "", false,
       [](const std::string&, const std::string&) { return std::string(R"("0123", "4567")"); }, mine, 409},
      {"a weak tag never matches", "", false,
       [](const std::string& seen, const std::string&) { return "W/" + seen; }, mine, 409},
      {"not an entity tag", "", false,
       [](const std::string& seen, const std::string&) { return seen.substr(1, seen.size() - 2); }, mine, 409},
  };
  RunEdits("/api/issues/1", restore, cases);
}

TEST(Versions, AStatusEditedUnderIfMatchIsRefusedWhenItChangedMeanwhile) {
  Seed();
  const std::string restore = "update statuses set name = 'Todo', description = 't', position = 0 where id = 1";
  const std::string mine = R"({"name":"Mine"})";
  const std::vector<EditCase> cases = {
      {"no condition: stored whatever changed", "update statuses set name = 'Other' where id = 1", true, kNone,
       mine, 200},
      {"the version seen, nothing changed", "", false, kSeen, mine, 200},
      {"the name changed", "update statuses set name = 'Other' where id = 1", true, kSeen, mine, 409},
      {"the description changed", "update statuses set description = null where id = 1", true, kSeen,
       R"({"description":"mine"})", 409},
      {"moved to another place: not a change of what is edited", "update statuses set position = 9 where id = 1",
       false, kSeen, mine, 200},
      {"* matches any version", "update statuses set name = 'Other' where id = 1", true, kAny, mine, 200},
      {"a weak tag never matches", "", false,
       [](const std::string& seen, const std::string&) { return "W/" + seen; }, mine, 409},
  };
  RunEdits("/api/statuses/1", restore, cases);
}

// What does not carry one record, or is refused before the store, answers
// as without a condition.
TEST(Versions, ConditionsOnRecordsThatCannotBeEditedAnswerAsWithout) {
  Seed();
  const std::map<std::string, std::string> any = {{"If-Match", "*"}};
  const std::map<std::string, std::string> stale = {{"If-Match", "\"0123\""}};
  struct Case {
    std::string method, target;
    std::optional<std::string> body;
    std::map<std::string, std::string> headers;
    int want_status;
    std::string want_body;
  };
  const std::vector<Case> cases = {
      {"PUT", "/api/issues/99", R"({"name":"x"})", any, 400, Fail(R"("issue not found")")},
      {"PUT", "/api/issues/99", R"({"name":"x"})", stale, 400, Fail(R"("issue not found")")},
      {"PUT", "/api/issues/1", "{}", stale, 400, Fail(R"("nothing to update")")},
      {"PUT", "/api/issues/1", R"({"name":"x","project_id":99})", any, 400,
       Fail(R"("ERROR: insert or update on table \"issues\" violates foreign key constraint )"
            R"x(\"issues_project_id_fkey\" (SQLSTATE 23503)")x")},
      {"PUT", "/api/statuses/99", R"({"name":"x"})", stale, 400, Fail(R"("status not found")")},
      {"PUT", "/api/statuses/abc", R"({"name":"x"})", stale, 400,
       Fail(R"("strconv.ParseUint: parsing \"abc\": invalid syntax")")},
      {"GET", "/api/statuses/99", {}, {}, 404, Fail(R"("no rows in result set")")},
      {"GET", "/api/issues/99", {}, {}, 400, Fail(R"("no rows in result set")")},
  };
  for (const Case& c : cases) {
    const HttpReply r = board().Call(c.method, c.target, c.body, c.headers);
    EXPECT_EQ(r.status, c.want_status) << c.method << " " << c.target << " " << r.body;
    EXPECT_EQ(r.body, c.want_body) << c.method << " " << c.target;
    EXPECT_EQ(r.Header("etag"), "") << c.method << " " << c.target;
  }
  EXPECT_EQ(board().Sql("select name from issues where id = 1"), "A");
  // A record created, a list, a project: no version.
  for (const std::string target : {"/api/issues/", "/api/statuses/", "/api/projects/1"}) {
    EXPECT_EQ(board().Call("GET", target).Header("etag"), "") << target;
  }
  EXPECT_EQ(board().Call("POST", "/api/issues", R"({"name":"F","status_id":1,"project_id":1})").Header("etag"), "");
}

// A column reorder with "expected", the column's ids in order as the page
// last saw it. Each case starts from Seed: column 1 holds 1, 2, 3, 4, column 2
// holds 5, column 3 is empty.
TEST(Versions, AColumnReorderIsRefusedWhenTheColumnIsNotAsExpected) {
  const std::string kColumns =
      "select status_id || ':' || string_agg(id::text, ',' order by position, id) from issues "
      "group by status_id order by status_id";
  const std::string kSeeded = "1:1,2,3,4\n2:5";
  struct Case {
    std::string name;
    std::string meanwhile;  // SQL, or "" for nothing
    std::string body;
    int want_status;
    std::string want_body;
    std::string columns;  // the ids of each column afterwards; "" for those of meanwhile alone
  };
  const std::vector<Case> cases = {
      {"as seen", "", R"({"status_id":1,"positions":[2,1,3,4],"expected":[1,2,3,4]})", 200, Ok("[2,1,3,4]"),
       "1:2,1,3,4\n2:5"},
      {"a card moved in meanwhile", "update issues set status_id = 1, position = 9 where id = 5",
       R"({"status_id":1,"positions":[2,1,3,4],"expected":[1,2,3,4]})", 409, Conflict("[1,2,3,4,5]"), ""},
      {"reordered meanwhile", "update issues set position = 9 where id = 1",
       R"({"status_id":1,"positions":[2,1,3,4],"expected":[1,2,3,4]})", 409, Conflict("[2,3,4,1]"), ""},
      {"a card deleted meanwhile", "delete from issues where id = 4",
       R"({"status_id":1,"positions":[2,1,3],"expected":[1,2,3,4]})", 409, Conflict("[1,2,3]"), ""},
      {"ties are in id order", "update issues set position = 0 where status_id = 1",
       R"({"status_id":1,"positions":[4,3,2,1],"expected":[1,2,3,4]})", 200, Ok("[4,3,2,1]"), "1:4,3,2,1\n2:5"},
      {"a card moved into another column, as seen", "",
       R"({"status_id":2,"positions":[1,5],"expected":[5]})", 200, Ok("[1,5]"), "1:2,3,4\n2:1,5"},
      {"into a column seen empty that is not", "",
       R"({"status_id":2,"positions":[1],"expected":[]})", 409, Conflict("[5]"), kSeeded},
      {"into an empty column seen empty", "",
       R"({"status_id":3,"positions":[1],"expected":[]})", 200, Ok("[1]"), "1:2,3,4\n2:5\n3:1"},
      {"a stale column with an unknown id: nothing moves", "",
       R"({"status_id":2,"positions":[1,99],"expected":[]})", 409, Conflict("[5]"), kSeeded},
      {"nothing listed, as seen", "", R"({"status_id":1,"positions":[],"expected":[1,2,3,4]})", 200, Ok("[]"),
       kSeeded},
      {"nothing listed, not as seen", "", R"({"status_id":1,"expected":[1,2]})", 409, Conflict("[1,2,3,4]"),
       kSeeded},
      {"expected null: no check", "update issues set position = 9 where id = 1",
       R"({"status_id":1,"positions":[2,1,3,4],"expected":null})", 200, Ok("[2,1,3,4]"), "1:2,1,3,4\n2:5"},
      {"member names without regard to case", "",
       R"({"status_id":1,"positions":[2,1,3,4],"Expected":[1,2,3,4]})", 200, Ok("[2,1,3,4]"), "1:2,1,3,4\n2:5"},
      {"not a list of ids", "", R"({"status_id":1,"positions":[1],"expected":[-1]})", 400,
       Fail(R"("json: cannot unmarshal number -1 into field PositionDTO.expected of type uint32")"), kSeeded},
      {"too many expected", "", OrderBody(R"({"status_id":1,"positions":[1],"expected":)", 100'001), 400,
       Fail(R"("positions: more than 100000 issues")"), kSeeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seed();
    if (!c.meanwhile.empty()) {
      ASSERT_EQ(board().Sql(c.meanwhile), "");
    }
    const std::string before = board().Sql(kColumns);
    RunSteps(board(), {{"POST", "/api/issues/positions", c.body, c.want_status, c.want_body}});
    EXPECT_EQ(board().Sql(kColumns), c.columns.empty() ? before : c.columns);
  }
  // As seen but with an unknown id: the moves before it stay, as without.
  Seed();
  const HttpReply r =
      board().Call("POST", "/api/issues/positions", R"({"status_id":3,"positions":[1,99],"expected":[]})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "no rows in result set\n");
  EXPECT_EQ(board().Sql(kColumns), "1:2,3,4\n2:5\n3:1");
}

// A PUT whose read-back waits on a lock while the card is deleted: its answer
// says what happened to its change.
TEST(Versions, AnEditRacingADeleteOfTheCardAnswersWhatWasStored) {
  const std::map<std::string, std::string> none, any = {{"If-Match", "*"}};
  for (const auto& headers : {none, any}) {
    Seed();
    // A lock on the projects held for a second keeps every read of a joined
    // issue waiting; the delete does not need it.
    std::thread lock([] {
      board().db().Psql("begin; lock table projects in access exclusive mode; select pg_sleep(1); commit");
    });
    const std::string granted =
        "select count(*) from pg_locks where relation = 'projects'::regclass and mode = 'AccessExclusiveLock' "
        "and granted";
    for (int i = 0; i < 500 && board().Sql(granted) != "1"; ++i) std::this_thread::sleep_for(10ms);
    HttpReply put;
    std::thread edit([&] { put = board().Call("PUT", "/api/issues/1", R"({"name":"Mine"})", headers); });
    std::this_thread::sleep_for(300ms);
    const HttpReply removed = board().Call("DELETE", "/api/issues/1");
    edit.join();
    lock.join();
    EXPECT_EQ(removed.body, Ok("1"));
    if (put.status == 200) {
      EXPECT_EQ(put.body.rfind(kOkHead + R"({"id":1,"name":"Mine",)", 0), 0u) << put.body;
    } else {
      EXPECT_EQ(put.status, 400);
      EXPECT_EQ(put.body, Fail(R"("issue not found")"));
    }
  }
}

}  // namespace
}  // namespace tests::api
