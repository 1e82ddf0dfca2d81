// The issue routes of the running server, against a real database. The
// server runs in a zone five and a half hours east of UTC, which shows in
// the "created" times.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/api_support.hpp"

namespace tests::api {
namespace {

// One board is built at the first call and shared by the tests of this file, so rows left by one
// test are still there for the next; that is why each test begins with Seed. In a POSIX TZ string
// the offset is what is added to local time to reach UTC, so the minus sign in "IST-5:30" means
// east.
Board& board() {
  static Board b(std::map<std::string, std::optional<std::string>>{{"TZ", "IST-5:30"}});
  return b;
}

// The outer quotes belong to the value: Fail takes the message as JSON text, not as a bare string.
// The backslashes are the JSON escapes as they travel in the reply.
const std::string kParseAbc = R"("strconv.ParseUint: parsing \"abc\": invalid syntax")";
// These texts must match the rows Seed creates, field by field. They are also nested inside the
// issues that IssueJSON builds, so a change to Seed's names or descriptions has to be made here
// too.
const std::string kTodo = R"({"id":1,"name":"Todo","description":"t","position":0})";
const std::string kDoing = R"({"id":2,"name":"Doing","description":"","position":1})";
const std::string kWebsite = R"({"id":1,"name":"Website","description":"w","key":"WEB"})";

// IssueJSON is the form of an issue of project 1 with its creation time
// masked.
std::string IssueJSON(int id, const std::string& name, const std::string& description,
                      int position, int status_id) {
  // The name gets its quotes here, but description goes in as raw JSON so that a caller can pass
  // null: "null" gives "description":null, while R"("d")" gives "description":"d". Doubled braces
  // are literal braces to fmt. A status_id other than 1 is shown as Doing, so only 1 and 2 make
  // sense.
  return fmt::format(
      R"({{"id":{},"name":"{}","description":{},"position":{},"created":"*","status_id":{},)"
      R"("project_id":1,"status":{},"project":{}}})",
      id, name, description, position, status_id, status_id == 1 ? kTodo : kDoing, kWebsite);
}

// Seed makes project 1 and the statuses 1 (Todo) and 2 (Doing), then count
// issues of project 1 in status 1.
void Seed(int count = 0) {
  // The reset comes first because the expected replies below name ids from 1 up, whatever earlier
  // tests created.
  board().Reset();
  // The order of the two statuses matters: the first created gets id 1 and position 0, the second
  // id 2 and position 1, as kTodo and kDoing state.
  RunSteps(board(), {
      {"POST", "/api/projects", R"({"name":"Website","description":"w"})", 201, Ok(kWebsite)},
      {"POST", "/api/statuses", R"({"name":"Todo","description":"t"})", 200, Ok(kTodo)},
      {"POST", "/api/statuses", R"({"name":"Doing"})", 200, Ok(kDoing)},
  });
  // Issue number i gets id i and the name "Ii", which callers rely on when they address issues by
  // number. No position is sent, so they all start at position 0.
  for (int i = 1; i <= count; ++i) {
    RunSteps(board(), {{"POST", "/api/issues",
                        fmt::format(R"({{"name":"I{}","status_id":1,"project_id":1}})", i), 200, ""}});
  }
}

// The steps depend on their order, since each creation takes the next id. A missing or null
// position is stored as 0, a given one (4) is kept. The list answers only with the trailing slash
// and creation only without it. A GET of "positions" is read as an issue id, hence the
// number-parsing error.
TEST(IssueRoutes, CreateAndRead) {
  Seed();
  RunSteps(board(), {
      {"GET", "/api/issues/", {}, 200, Ok("[]")},
      {"POST", "/api/issues", R"({"name":"First","description":"d","status_id":1,"project_id":1})", 200,
       Ok(IssueJSON(1, "First", R"("d")", 0, 1))},
      {"POST", "/api/issues", R"({"name":"Second","status_id":2,"project_id":1,"position":null})", 200,
       Ok(IssueJSON(2, "Second", R"("")", 0, 2))},
      {"POST", "/api/issues", R"({"name":"Third","status_id":1,"project_id":1,"position":4})", 200,
       Ok(IssueJSON(3, "Third", R"("")", 4, 1))},
      {"GET", "/api/issues/2", {}, 200, Ok(IssueJSON(2, "Second", R"("")", 0, 2))},
      {"GET", "/api/issues/", {}, 200,
       Ok("[" + IssueJSON(1, "First", R"("d")", 0, 1) + "," + IssueJSON(2, "Second", R"("")", 0, 2) +
          "," + IssueJSON(3, "Third", R"("")", 4, 1) + "]")},
      {"GET", "/api/issues/abc", {}, 400, Fail(kParseAbc)},
      {"GET", "/api/issues/positions", {}, 400,
       Fail(R"("strconv.ParseUint: parsing \"positions\": invalid syntax")")},
      {"GET", "/api/issues/99", {}, 400, Fail(R"("no rows in result set")")},
      {"GET", "/api/issues", {}, 301, ""},
      {"POST", "/api/issues/", R"({"name":"x"})", 404, "404 page not found\n"},
  });
  // The store's order is by id, not by position.
  ASSERT_EQ(board().Sql("update issues set position = 0 where id = 3; update issues set position = 9 where id = 1"), "");
  // Issues 1, 2 and 3 now have positions 9, 0 and 0, so sorting by position would put issue 1
  // last.
  const HttpReply list = board().Call("GET", "/api/issues/");
  std::vector<std::string> ids;
  // An issue of the list follows "[" or "},", whereas the status and project nested in it follow a
  // colon. Without that leading part their ids would be collected as well.
  static const std::regex top_id(R"((?:\[|\},)\{"id":(\d+),"name")");
  // The iterator points into the reply's body, so the reply has to be a named variable that
  // outlives the loop.
  for (auto it = std::sregex_iterator(list.body.begin(), list.body.end(), top_id); it != std::sregex_iterator(); ++it) {
    ids.push_back((*it)[1]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));
}

// An expected text ending in * gives only the start of the reply. The bad numbers are refused
// while the body is decoded: -1 is negative, and 4294967296 is 2^32, one more than an unsigned
// 32-bit integer holds. Leaving out both ids is no decoding error; that body gets as far as the
// insert. The R"x( delimiter is needed because the text itself contains )" after the SQLSTATE.
TEST(IssueRoutes, CreationBodiesAndReferences) {
  Seed();
  RunSteps(board(), {
      {"POST", "/api/issues", "", 400, Fail(R"("EOF")")},
      {"POST", "/api/issues", R"({"name":"x","foo":1})", 400, Fail(R"("json: unknown field \"foo\"")")},
      {"POST", "/api/issues", R"({"name":"x","status_id":-1,"project_id":1})", 400,
       R"({"status":"Error","message":"json: cannot unmarshal number*)"},
      {"POST", "/api/issues", R"({"name":"x","status_id":1,"project_id":4294967296})", 400,
       R"({"status":"Error","message":"json: cannot unmarshal number*)"},
      {"POST", "/api/issues", R"({"name":"x","status_id":1,"project_id":1,"position":"0"})", 400,
       R"({"status":"Error","message":"json: cannot unmarshal string*)"},
      // The database refuses references to rows that do not exist.
      {"POST", "/api/issues", R"({"name":"x","status_id":99,"project_id":1})", 400,
       Fail(R"("ERROR: insert or update on table \"issues\" violates foreign key constraint )"
            R"x(\"issues_status_id_fkey\" (SQLSTATE 23503)")x")},
      {"POST", "/api/issues", R"({"name":"x","status_id":1,"project_id":99})", 400,
       Fail(R"("ERROR: insert or update on table \"issues\" violates foreign key constraint )"
            R"x(\"issues_project_id_fkey\" (SQLSTATE 23503)")x")},
      {"POST", "/api/issues", R"({"name":"x"})", 400, "{\"status\":\"Error\",\"message\":\"ERROR: insert*"},
  });
  // Seed ran without a count, so a single row here would come from a creation that was answered as
  // failed.
  EXPECT_EQ(board().Sql("select count(*) from issues"), "0");
}

TEST(IssueRoutes, CreatedIsShownInTheLocalZone) {
  Seed(1);
  // The first value is pasted into SQL, the second is compared with the reply's text exactly.
  struct Case {
    std::string stored;  // a timestamptz literal
    std::string shown;
  };
  // 07:20:30 UTC plus 5:30 is 12:50:30. The fraction is shown without trailing zeros and left out
  // when it is zero, down to one microsecond. The last case crosses midnight: 20:00 plus 5:30 is
  // 01:30 on the first day of the next year.
  const std::vector<Case> cases = {
      {"2025-03-04 07:20:30+00", "2025-03-04T12:50:30+05:30"},
      {"2025-03-04 07:20:30.34+00", "2025-03-04T12:50:30.34+05:30"},
      {"2025-03-04 07:20:30.000001+00", "2025-03-04T12:50:30.000001+05:30"},
      {"1999-12-31 20:00:00+00", "2000-01-01T01:30:00+05:30"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(board().Sql(fmt::format("update issues set created = '{}' where id = 1", c.stored)), "");
    // Only the times that MaskCreated collects are used; its masked text is dropped. The database
    // holds a single issue at this point, so each vector must end up with exactly one entry.
    std::vector<std::string> one, list;
    MaskCreated(board().Call("GET", "/api/issues/1").body, &one);
    MaskCreated(board().Call("GET", "/api/issues/").body, &list);
    EXPECT_EQ(one, std::vector<std::string>{c.shown}) << c.stored;
    EXPECT_EQ(list, std::vector<std::string>{c.shown}) << c.stored;
  }
  // A fresh issue shows the time the database gave it.
  std::vector<std::string> fresh;
  // This issue gets id 2, after the seeded one, and the query below reads that row.
  MaskCreated(board().Call("POST", "/api/issues", R"({"name":"New","status_id":1,"project_id":1})").body, &fresh);
  // The database builds the same text itself. The zeros are trimmed before the dot: ".340000"
  // becomes ".34", and ".000000" shrinks to "." and then to nothing. The dot also stops the first
  // trim from eating a zero of the seconds. An interval used as a zone counts east as positive,
  // unlike the TZ string.
  const std::string want = board().Sql(
      "select rtrim(rtrim(to_char(created at time zone interval '+05:30', "
      "'YYYY-MM-DD\"T\"HH24:MI:SS.US'), '0'), '.') || '+05:30' from issues where id = 2");
  EXPECT_EQ(fresh, std::vector<std::string>{want});
}

// Member names match without regard to case, and null means "not given", while an empty string is
// a real value that overwrites the old one.
TEST(IssueRoutes, Update) {
  Seed(2);
  RunSteps(board(), {{"POST", "/api/projects", R"({"name":"Mobile","description":"m"})", 201, ""}});
  // The key is read back from the database rather than written out, so the project has to be
  // created first.
  const std::string kMobile = fmt::format(R"({{"id":2,"name":"Mobile","description":"m","key":"{}"}})",
                                          board().Sql("select key from projects where id = 2"));
  // The coalesce keeps NULL apart from an empty description: NULL prints as "-", the empty string
  // as nothing between two bars.
  const std::string kStored = "select id, name, coalesce(description, '-'), project_id, status_id, position "
                              "from issues order by id";
  // Each member given changes; the others stay.
  RunSteps(board(), {
      {"PUT", "/api/issues/1", R"({"name":"Renamed"})", 200, Ok(IssueJSON(1, "Renamed", R"("")", 0, 1))},
      {"PUT", "/api/issues/1", R"({"DESCRIPTION":"two\nlines","name":null})", 200,
       Ok(IssueJSON(1, "Renamed", R"("two\nlines")", 0, 1))},
      {"PUT", "/api/issues/1", R"({"name":"","description":""})", 200, Ok(IssueJSON(1, "", R"("")", 0, 1))},
      {"PUT", "/api/issues/1", R"({"name":"Moved","project_id":2})", 200,
       Ok(R"({"id":1,"name":"Moved","description":"","position":0,"created":"*","status_id":1,)"
          R"("project_id":2,"status":)" + kTodo + R"(,"project":)" + kMobile + "}")},
  });
  // Issue 1 reads as name Moved, empty description, project 2, status 1, position 0; issue 2 shows
  // that the updates touched no other row.
  EXPECT_EQ(board().Sql(kStored), "1|Moved||2|1|0\n2|I2||1|1|0");
  // A stored NULL description stays NULL while another member changes.
  ASSERT_EQ(board().Sql("update issues set description = null where id = 2"), "");
  RunSteps(board(), {{"PUT", "/api/issues/2", R"({"name":"Kept"})", 200, Ok(IssueJSON(2, "Kept", "null", 0, 1))}});
  // Taken after the last successful update, so that the failures below are compared with the state
  // they start from.
  const std::string before = board().Sql(kStored);

  // Failures answer 400 and change nothing.
  const std::string kNothing = Fail(R"("nothing to update")");
  // A null body, an empty object and an object of nulls all count as no change. The status cannot
  // be set through this route; the reorder route does that. The step with project 99 also sends a
  // valid name, so the comparison at the end shows that the name is not stored when the project is
  // refused.
  RunSteps(board(), {
      {"PUT", "/api/issues/abc", R"({"name":"x"})", 400, Fail(kParseAbc)},
      {"PUT", "/api/issues/positions", R"({"name":"x"})", 400,
       Fail(R"("strconv.ParseUint: parsing \"positions\": invalid syntax")")},
      {"PUT", "/api/issues/1", "", 400, Fail(R"("EOF")")},
      {"PUT", "/api/issues/1", "null", 400, kNothing},
      {"PUT", "/api/issues/1", "{}", 400, kNothing},
      {"PUT", "/api/issues/1", R"({"name":null,"description":null,"project_id":null})", 400, kNothing},
      {"PUT", "/api/issues/1", R"({"name":"x","status_id":2})", 400, Fail(R"("json: unknown field \"status_id\"")")},
      {"PUT", "/api/issues/1", R"({"name":1})", 400,
       Fail(R"("json: cannot unmarshal number into field UpdateIssueDTO.name of type string")")},
      {"PUT", "/api/issues/1", R"({"name":"x",)", 400, Fail(R"("unexpected end of JSON input")")},
      {"PUT", "/api/issues/99", R"({"name":"x"})", 400, Fail(R"("issue not found")")},
      {"PUT", "/api/issues/1", R"({"name":"x","project_id":99})", 400,
       Fail(R"("ERROR: insert or update on table \"issues\" violates foreign key constraint )"
            R"x(\"issues_project_id_fkey\" (SQLSTATE 23503)")x")},
      {"PUT", "/api/issues", R"({"name":"x"})", 404, "404 page not found\n"},
  });
  EXPECT_EQ(board().Sql(kStored), before);
}

// The index in the list becomes the position, and every listed issue takes the given status:
// [7,3,9] with status 2 stores 7 at 0, 3 at 1 and 9 at 2.
TEST(IssueRoutes, Reorder) {
  Seed(9);
  RunSteps(board(), {
      {"POST", "/api/issues/positions", R"({"status_id":2,"positions":[7,3,9]})", 200, Ok("[7,3,9]")},
  });
  EXPECT_EQ(board().Sql("select id, position, status_id from issues where status_id = 2 order by position"),
            "7|0|2\n3|1|2\n9|2|2");
  // Nine seeded less three moved leaves six, still at their first position.
  EXPECT_EQ(board().Sql("select count(*) from issues where status_id = 1 and position = 0"), "6");

  // Nothing listed: nothing changes.
  RunSteps(board(), {
      {"POST", "/api/issues/positions", R"({"status_id":1,"positions":[]})", 200, Ok("[]")},
      {"POST", "/api/issues/positions", R"({"status_id":1,"positions":null})", 200, Ok("[]")},
      {"POST", "/api/issues/positions", R"({"status_id":1})", 200, Ok("[]")},
      {"POST", "/api/issues/positions", "null", 200, Ok("[]")},
  });
  EXPECT_EQ(board().Sql("select id, position, status_id from issues where status_id = 2 order by position"),
            "7|0|2\n3|1|2\n9|2|2");

  // An id listed twice is updated twice; the later index wins.
  RunSteps(board(), {
      {"POST", "/api/issues/positions", R"({"status_id":1,"positions":[4,5,4]})", 200, Ok("[4,5,4]")},
  });
  // Issue 4 is written with position 0 and then 2, issue 5 with 1.
  EXPECT_EQ(board().Sql("select id, position from issues where id in (4, 5) order by id"), "4|2\n5|1");

  // Bad bodies are answered in the envelope and change nothing.
  RunSteps(board(), {
      {"POST", "/api/issues/positions", R"({"status_id":2,"positions":[1],"extra":1})", 400,
       Fail(R"("json: unknown field \"extra\"")")},
      {"POST", "/api/issues/positions", "", 400, Fail(R"("EOF")")},
      {"POST", "/api/issues/positions", R"({"status_id":2,"positions":[1,-2]})", 400,
       R"({"status":"Error","message":"json: cannot unmarshal number*)"},
      {"POST", "/api/issues/positions", R"({"status_id":2,"positions":"1"})", 400,
       R"({"status":"Error","message":"json: cannot unmarshal string*)"},
      {"POST", "/api/issues/positions", OrderBody(R"({"status_id":2,"positions":)", 100'001), 400,
       Fail(R"("positions: more than 100000 issues")")},
  });
  // The body with positions [1,-2] names a valid issue first, yet issue 1 keeps its seeded status
  // and position: the whole list is decoded before the first update.
  EXPECT_EQ(board().Sql("select status_id, position from issues where id = 1"), "1|0");
}

TEST(IssueRoutes, ReorderStopsAtTheFirstFailure) {
  Seed(3);
  // Seeded issues already have status 1 and position 0, just what the reorder below gives the
  // first one. Moving them all to status 2 and position 5 first makes a changed row tell itself
  // from an untouched one.
  ASSERT_EQ(board().Sql("update issues set status_id = 2, position = 5"), "");
  const Board::Mark mark = board().Now();
  // Issue 1 at index 0 is updated, 99 matches no row and ends the run, and 2 is not reached. The
  // update already made is kept, so the reorder is not all or nothing.
  const HttpReply r = board().Call("POST", "/api/issues/positions", R"({"status_id":1,"positions":[1,99,2]})");
  EXPECT_EQ(r.status, 500);
  // A failure while storing is plain text with a newline at its end, not the JSON envelope that a
  // bad body gets from the same route.
  EXPECT_EQ(r.body, "no rows in result set\n");
  EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.Header("x-content-type-options"), "nosniff");
  EXPECT_EQ(PlainLines(board().OutSince(mark)), std::vector<std::string>{"error no rows in result set"});
  // The first is moved, the third untouched.
  EXPECT_EQ(board().Sql("select id, status_id, position from issues order by id"), "1|1|0\n2|2|5\n3|2|5");

  // A status that does not exist is refused by the database at the first step.
  const HttpReply fk = board().Call("POST", "/api/issues/positions", R"({"status_id":99,"positions":[2,3]})");
  EXPECT_EQ(fk.status, 500);
  EXPECT_EQ(fk.body,
            "ERROR: insert or update on table \"issues\" violates foreign key constraint "
            "\"issues_status_id_fkey\" (SQLSTATE 23503)\n");
  // Same rows as before the call: issue 2 was refused and issue 3 not reached.
  EXPECT_EQ(board().Sql("select id, status_id, position from issues order by id"), "1|1|0\n2|2|5\n3|2|5");
}

TEST(IssueRoutes, Delete) {
  Seed(2);
  // Marked after Seed, so that only the output of the steps below is looked at.
  const Board::Mark mark = board().Now();
  RunSteps(board(), {
      {"DELETE", "/api/issues/1", {}, 200, Ok("1")},
      {"DELETE", "/api/issues/1", {}, 400, Fail(R"("issue not found")")},
      {"DELETE", "/api/issues/abc", {}, 400, Fail(kParseAbc)},
      {"DELETE", "/api/issues/positions", {}, 400,
       Fail(R"("strconv.ParseUint: parsing \"positions\": invalid syntax")")},
      {"GET", "/api/issues/", {}, 200, Ok("[" + IssueJSON(2, "I2", R"("")", 0, 1) + "]")},
  });
  // Deleting an issue that is gone answers 400 but writes to neither stream.
  EXPECT_EQ(PlainLines(board().OutSince(mark)), std::vector<std::string>{});
  EXPECT_EQ(board().ErrSince(mark), "");
}

TEST(IssueRoutes, StoreLines) {
  Seed(1);
  // The last member of each entry lists the lines expected for that call. A failed single read
  // prints the bare error, while failed writes put "error " before it. An update or delete that
  // finds no issue prints nothing. Issue 1 survives the refused update, which the later steps on
  // it need.
  ExpectStoreLines(board(), {
      {"GET", "/api/issues/99", {}, {"no rows in result set"}},
      {"POST", "/api/issues/positions", R"({"status_id":1,"positions":[99]})", {"error no rows in result set"}},
      {"POST", "/api/issues", R"({"name":"x","status_id":1,"project_id":99})",
       {"error ERROR: insert or update on table \"issues\" violates foreign key constraint "
        "\"issues_project_id_fkey\" (SQLSTATE 23503)"}},
      {"PUT", "/api/issues/1", R"({"project_id":99})",
       {"error ERROR: insert or update on table \"issues\" violates foreign key constraint "
        "\"issues_project_id_fkey\" (SQLSTATE 23503)"}},
      {"PUT", "/api/issues/99", R"({"name":"x"})", {}},
      {"PUT", "/api/issues/1", R"({"name":"x"})", {}},
      {"DELETE", "/api/issues/99", {}, {}},
      {"GET", "/api/issues/1", {}, {}},
      {"GET", "/api/issues/", {}, {}},
  });
}

}  // namespace
}  // namespace tests::api
