// The status routes of the running server, against a real database.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "tests/api_support.hpp"

namespace tests::api {
namespace {

// Sends requests to the status routes of one running server and checks the replies against exact
// JSON, then reads the database to see what was really stored. The tests share a single board,
// built on the first call and kept for the whole run, so they begin by resetting or seeding it.
// The expected ids count from 1 after a reset, and steps run in the order listed, with later ones
// relying on rows made by earlier ones. Direct SQL sets up states the routes do not offer and
// confirms that refused requests left the rows as they were.
Board& board() {
  static Board b;
  return b;
}

// The quotes and backslashes belong to the value: it is the message as it appears inside the JSON
// reply. GET, PUT and DELETE with the id "abc" all share it.
const std::string kParseAbc = R"("strconv.ParseUint: parsing \"abc\": invalid syntax")";

TEST(StatusRoutes, ListCreateAndReadOne) {
  board().Reset();
  // Ids count from 1 but positions from 0, so the first status is id 1 at position 0. A body of
  // null creates a status with empty fields. The two huge ids sit on either side of the 64-bit
  // limit: 18446744073709551616 is 2^64 and fails to parse (400), while 18446744073709551615 still
  // parses and fails only at the lookup (404).
  RunSteps(board(), {
      {"GET", "/api/statuses/", {}, 200, Ok("[]")},
      // A created status answers 200; the database gives id and position.
      {"POST", "/api/statuses", R"({"name":"Todo","description":"to do"})", 200,
       Ok(R"({"id":1,"name":"Todo","description":"to do","position":0})")},
      {"POST", "/api/statuses", R"({"name":"Done"})", 200,
       Ok(R"({"id":2,"name":"Done","description":"","position":1})")},
      {"POST", "/api/statuses", "null", 200, Ok(R"({"id":3,"name":"","description":"","position":2})")},
      {"GET", "/api/statuses/1", {}, 200, Ok(R"({"id":1,"name":"Todo","description":"to do","position":0})")},
      {"GET", "/api/statuses/abc", {}, 400, Fail(kParseAbc)},
      {"GET", "/api/statuses/18446744073709551616", {}, 400,
       Fail(R"("strconv.ParseUint: parsing \"18446744073709551616\": value out of range")")},
      // Any failed lookup of one status is a 404.
      {"GET", "/api/statuses/99", {}, 404, Fail(R"("no rows in result set")")},
      {"GET", "/api/statuses/18446744073709551615", {}, 404, R"({"status":"Error","message":"*)"},
      // The list is in position order, whatever the ids.
      {"GET", "/api/statuses/", {}, 200,
       Ok(R"([{"id":1,"name":"Todo","description":"to do","position":0},)"
          R"({"id":2,"name":"Done","description":"","position":1},)"
          R"({"id":3,"name":"","description":"","position":2}])")},
  });
  // Moving status 1 to position 10 makes id order and position order differ: the list must now
  // read 2, 3, 1. It also leaves a gap, so the next status must get 11, the highest position plus
  // one, and not 3, the number of statuses.
  ASSERT_EQ(board().Sql("update statuses set position = 10 where id = 1"), "");
  // Creating without a description answers with an empty string, so a null is put in by SQL. The
  // list must show it as null and not turn it into an empty string.
  ASSERT_EQ(board().Sql("update statuses set description = null where id = 3"), "");
  RunSteps(board(), {
      {"GET", "/api/statuses/", {}, 200,
       Ok(R"([{"id":2,"name":"Done","description":"","position":1},)"
          R"({"id":3,"name":"","description":null,"position":2},)"
          R"({"id":1,"name":"Todo","description":"to do","position":10}])")},
      // A new status goes after the last position.
      {"POST", "/api/statuses", R"({"name":"Late"})", 200,
       Ok(R"({"id":4,"name":"Late","description":"","position":11})")},
      // The list through the subtree pattern, and the redirect to it.
      {"GET", "/api/statuses/5/extra", {}, 200, "{\"status\":\"Success\",\"message\":null,\"data\":[{\"id\":2,*"},
      {"GET", "/api/statuses", {}, 301, ""},
      {"PATCH", "/api/statuses/1", R"({"name":"x"})", 404, "404 page not found\n"},
  });
  // The redirect to the path with the slash has to carry the query string along.
  EXPECT_EQ(board().Call("GET", "/api/statuses?x=1").Header("location"), "/api/statuses/?x=1");
}

TEST(StatusRoutes, CreationBodies) {
  board().Reset();
  // A body that cannot be decoded is a 406 and stores nothing.
  RunSteps(board(), {
      {"POST", "/api/statuses", "", 406, Fail(R"("EOF")")},
      {"POST", "/api/statuses", R"({"name":"x","position":5})", 406,
       Fail(R"("json: unknown field \"position\"")")},
      {"POST", "/api/statuses", "x", 406, Fail(R"("invalid character 'x' looking for beginning of value")")},
      {"POST", "/api/statuses", R"({"name":"x",)", 406, Fail(R"("unexpected end of JSON input")")},
      {"POST", "/api/statuses", R"({"name":true})", 406,
       R"({"status":"Error","message":"json: cannot unmarshal bool*)"},
  });
  // Counted in the database, since an error reply alone would not prove that no row was written.
  EXPECT_EQ(board().Sql("select count(*) from statuses"), "0");
  // Member names match in any letter case, and text after the first complete JSON value is
  // ignored. Getting id 1 here also shows that the refused bodies never reached an insert, because
  // a database sequence does not take back a number it has given out.
  RunSteps(board(), {
      {"POST", "/api/statuses", R"({"Name":"Mixed","DESCRIPTION":"case"} trailing)", 200,
       Ok(R"({"id":1,"name":"Mixed","description":"case","position":0})")},
  });
}

TEST(StatusRoutes, Update) {
  board().Reset();
  // A member that is missing or null leaves the stored value alone, while an empty string is a
  // real value and replaces it. The second PUT shows both at once: the description "t" becomes
  // empty and the null name stays "To do".
  RunSteps(board(), {
      {"POST", "/api/statuses", R"({"name":"Todo","description":"t"})", 200, ""},
      {"POST", "/api/statuses", R"({"name":"Done"})", 200, ""},
      // Each member given changes; the others stay.
      {"PUT", "/api/statuses/1", R"({"name":"To do"})", 200,
       Ok(R"({"id":1,"name":"To do","description":"t","position":0})")},
      {"PUT", "/api/statuses/1", R"({"Description":"","name":null})", 200,
       Ok(R"({"id":1,"name":"To do","description":"","position":0})")},
      {"PUT", "/api/statuses/2", R"({"name":"Shipped","description":"out"})", 200,
       Ok(R"({"id":2,"name":"Shipped","description":"out","position":1})")},
      {"GET", "/api/statuses/2", {}, 200, Ok(R"({"id":2,"name":"Shipped","description":"out","position":1})")},
  });
  // The coalesce tells a null description, printed as "-", from an empty one, printed as nothing.
  const std::string kStored = "select id, name, coalesce(description, '-'), position from statuses order by id";
  const std::string before = board().Sql(kStored);
  // Columns are parted by bars and rows by newlines. The two bars in a row after "To do" are the
  // description that was emptied above.
  EXPECT_EQ(before, "1|To do||0\n2|Shipped|out|1");

  // Failures answer 400 and change nothing.
  const std::string kNothing = Fail(R"("nothing to update")");
  // An unknown status is a 400 here, where reading one gives a 404. The body with both a name and
  // a position has a usable name, so it shows that one unknown member refuses the whole update.
  RunSteps(board(), {
      {"PUT", "/api/statuses/abc", R"({"name":"x"})", 400, Fail(kParseAbc)},
      {"PUT", "/api/statuses/1", "", 400, Fail(R"("EOF")")},
      {"PUT", "/api/statuses/1", "null", 400, kNothing},
      {"PUT", "/api/statuses/1", "{}", 400, kNothing},
      {"PUT", "/api/statuses/1", R"({"name":"x","position":3})", 400, Fail(R"("json: unknown field \"position\"")")},
      {"PUT", "/api/statuses/1", R"({"name":[]})", 400,
       Fail(R"("json: cannot unmarshal array into field UpdateStatusDTO.name of type string")")},
      {"PUT", "/api/statuses/99", R"({"name":"x"})", 400, Fail(R"("status not found")")},
      {"PUT", "/api/statuses", R"({"name":"x"})", 404, "404 page not found\n"},
  });
  EXPECT_EQ(board().Sql(kStored), before);
}

TEST(StatusRoutes, Reorder) {
  board().Reset();
  // Creation hands out ids 1 to 4 at positions 0 to 3, the starting point of the first case.
  for (const char* name : {"A", "B", "C", "D"}) {
    RunSteps(board(), {{"POST", "/api/statuses", fmt::format(R"({{"name":"{}"}})", name), 200, ""}});
  }
  const std::string kStored = "select id, position from statuses order by id";
  struct Case {
    std::string body;
    int want_status;
    std::string want_body;
    std::string stored;  // the positions of the statuses 1 to 4 afterwards
  };
  // Each case starts from the positions the one before it left, so the order of the cases matters.
  // In the first, the list 3,1,4,2 puts 3 at 0, 1 at 1, 4 at 2 and 2 at 3. The case listing
  // 1,2,3,4 restores the plain order before the failures begin. When a list has two faults, the
  // one met first is reported: 4,4,99 names the duplicate, 99,4,4 the unknown status.
  const std::vector<Case> cases = {
      {R"({"positions":[3,1,4,2]})", 200, Ok("[3,1,4,2]"), "1|1\n2|3\n3|0\n4|2"},
      // Statuses left out keep their positions; the listed ones take their
      // order among the places they held (2 held 3, 4 held 2).
      {R"({"Positions":[2,4]})", 200, Ok("[2,4]"), "1|1\n2|2\n3|0\n4|3"},
      {R"({"positions":[]})", 200, Ok("[]"), "1|1\n2|2\n3|0\n4|3"},
      {R"({"positions":null})", 200, Ok("[]"), "1|1\n2|2\n3|0\n4|3"},
      {"null", 200, Ok("[]"), "1|1\n2|2\n3|0\n4|3"},
      {R"({"positions":[1,2,3,4]})", 200, Ok("[1,2,3,4]"), "1|0\n2|1\n3|2\n4|3"},
      // Failures change nothing, whatever comes before them in the list.
      {R"({"positions":[4,3,99,2]})", 400, Fail(R"("status not found")"), "1|0\n2|1\n3|2\n4|3"},
      {R"({"positions":[0]})", 400, Fail(R"("status not found")"), "1|0\n2|1\n3|2\n4|3"},
      {R"({"positions":[4,2,3,2,1]})", 400, Fail(R"("positions: status 2 listed twice")"), "1|0\n2|1\n3|2\n4|3"},
      {R"({"positions":[4,4,99]})", 400, Fail(R"("positions: status 4 listed twice")"), "1|0\n2|1\n3|2\n4|3"},
      {R"({"positions":[99,4,4]})", 400, Fail(R"("status not found")"), "1|0\n2|1\n3|2\n4|3"},
      {R"({"status_id":1,"positions":[4,3]})", 400, Fail(R"("json: unknown field \"status_id\"")"),
       "1|0\n2|1\n3|2\n4|3"},
      {R"({"positions":[4,-3]})", 400,
       Fail(R"("json: cannot unmarshal number -3 into field StatusPositionsDTO.positions of type uint32")"),
       "1|0\n2|1\n3|2\n4|3"},
      {"", 400, Fail(R"("EOF")"), "1|0\n2|1\n3|2\n4|3"},
      {OrderBody(R"({"positions":)", 100'001), 400, Fail(R"("positions: more than 100000 statuses")"),
       "1|0\n2|1\n3|2\n4|3"},
  };
  for (const Case& c : cases) {
    RunSteps(board(), {{"POST", "/api/statuses/positions", c.body, c.want_status, c.want_body}});
    // Checked after failures too, to catch a reorder applied halfway. The body is cut to 60
    // characters because one case lists 100001 entries.
    EXPECT_EQ(board().Sql(kStored), c.stored) << c.body.substr(0, 60);
  }
  // The list in its new order, and the other routes beside the new one.
  RunSteps(board(), {
      {"GET", "/api/statuses/", {}, 200, R"({"status":"Success","message":null,"data":[{"id":1,"name":"A",*)"},
      {"GET", "/api/statuses/positions", {}, 400,
       Fail(R"("strconv.ParseUint: parsing \"positions\": invalid syntax")")},
      {"POST", "/api/statuses/positions/", R"({"positions":[]})", 404, "404 page not found\n"},
  });
}

// A reorder of some of the columns: the listed ones take the listed order
// among the places they held, the others keep theirs. Each case starts from
// the statuses 1 to 5 at the given places.
TEST(StatusRoutes, ReorderOfSomeColumnsKeepsTheOthersPlaces) {
  // Gives the whole board as one line, such as "1:0 2:3 3:2", sorted by id so that the text does
  // not depend on row order.
  const std::string kStored = "select string_agg(id || ':' || position, ' ' order by id) from statuses";
  struct Case {
    std::string name;
    std::vector<int> places;  // of the statuses 1 to 5 before
    std::string body;
    std::string stored;  // id:position of every status afterwards
  };
  // The places held by the listed statuses are sorted and handed out in list order. For 5,1,3 on
  // places 0 to 4, the held places are 4, 0 and 2; sorted they are 0, 2 and 4, so 5 gets 0, 1 gets
  // 2 and 3 gets 4. Gaps survive, because no new place is made up.
  const std::vector<Case> cases = {
      {"two swapped", {0, 1, 2, 3, 4}, R"({"positions":[4,2]})", "1:0 2:3 3:2 4:1 5:4"},
      {"one listed keeps its place", {0, 1, 2, 3, 4}, R"({"positions":[3]})", "1:0 2:1 3:2 4:3 5:4"},
      {"three rotated", {0, 1, 2, 3, 4}, R"({"positions":[5,1,3]})", "1:2 2:1 3:4 4:3 5:0"},
      {"places with gaps", {0, 10, 20, 30, 40}, R"({"positions":[3,1]})", "1:20 2:10 3:0 4:30 5:40"},
      {"places out of id order", {40, 30, 20, 10, 0}, R"({"positions":[1,5]})", "1:0 2:30 3:20 4:10 5:40"},
      {"all of them", {0, 1, 2, 3, 4}, R"({"positions":[5,4,3,2,1]})", "1:4 2:3 3:2 4:1 5:0"},
      {"all of them, from places with gaps", {3, 7, 9, 12, 20}, R"({"positions":[2,1,5,4,3]})",
       "1:7 2:3 3:20 4:12 5:9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A reset for each case makes the inserted statuses 1 to 5 again, which the bodies name by id.
    board().Reset();
    for (int place : c.places) {
      // Inserted by SQL because creating through the route picks the position itself and refuses
      // one in the body.
      ASSERT_EQ(board().Sql(fmt::format("insert into statuses (name, position) values ('S', {})", place)), "");
    }
    // Cuts the array out of the body with both brackets, so "[4,2]" from the first case, since a
    // successful reorder answers with the list it was sent.
    const std::string ids = c.body.substr(c.body.find('['), c.body.find(']') - c.body.find('[') + 1);
    RunSteps(board(), {{"POST", "/api/statuses/positions", c.body, 200, Ok(ids)}});
    EXPECT_EQ(board().Sql(kStored), c.stored);
  }
}

// Two column orders at once, again and again: both succeed (no deadlock) and
// the board ends in exactly one of them, never a mix.
TEST(StatusRoutes, ConcurrentReordersApplyOneAfterTheOther) {
  constexpr int kStatuses = 20, kTrials = 20;
  board().Reset();
  for (int i = 1; i <= kStatuses; ++i) {
    RunSteps(board(), {{"POST", "/api/statuses", fmt::format(R"({{"name":"S{}"}})", i), 200, ""}});
  }
  std::vector<int> ids(kStatuses);
  std::iota(ids.begin(), ids.end(), 1);
  // A fixed seed repeats the same orders on a rerun; how the two requests interleave still varies.
  std::mt19937 random(11);
  for (int trial = 0; trial < kTrials; ++trial) {
    // Both lists hold all the ids, so whichever reorder is applied last decides every position and
    // the final order must equal one whole list.
    std::vector<int> a = ids, b = ids;
    std::shuffle(a.begin(), a.end(), random);
    std::shuffle(b.begin(), b.end(), random);
    const std::string body_a = fmt::format(R"({{"positions":[{}]}})", fmt::join(a, ","));
    const std::string body_b = fmt::format(R"({{"positions":[{}]}})", fmt::join(b, ","));
    // The async launch policy forces a second thread; a deferred call would only run at get(),
    // after the other request had finished. The lambda borrows body_a, which outlives the call
    // because get() is reached within the same trial.
    auto first = std::async(std::launch::async, [&] { return board().Call("POST", "/api/statuses/positions", body_a); });
    const HttpReply second = board().Call("POST", "/api/statuses/positions", body_b);
    // Waiting for the first reply here also makes sure both requests are done before the order is
    // read below.
    EXPECT_EQ(first.get().body, Ok(fmt::format("[{}]", fmt::join(a, ",")))) << trial;
    EXPECT_EQ(second.body, Ok(fmt::format("[{}]", fmt::join(b, ",")))) << trial;
    const std::string order = board().Sql("select string_agg(id::text, ',' order by position) from statuses");
    // Either request may be applied last, so both orders are accepted. A mix of the two would
    // match neither.
    EXPECT_TRUE(order == fmt::format("{}", fmt::join(a, ",")) || order == fmt::format("{}", fmt::join(b, ",")))
        << trial << ": " << order;
  }
}

TEST(StatusRoutes, Delete) {
  board().Reset();
  // The data of a successful delete is 1 although the id was 2, so it is not the id. Deleting the
  // same status again is a 400, and the remaining status keeps its position.
  RunSteps(board(), {
      {"POST", "/api/statuses", R"({"name":"Todo"})", 200, ""},
      {"POST", "/api/statuses", R"({"name":"Done"})", 200, ""},
      {"DELETE", "/api/statuses/2", {}, 200, Ok("1")},
      {"DELETE", "/api/statuses/2", {}, 400, Fail(R"("status not found")")},
      {"DELETE", "/api/statuses/abc", {}, 400, Fail(kParseAbc)},
      {"DELETE", "/api/statuses", {}, 404, "404 page not found\n"},
      {"GET", "/api/statuses/", {}, 200, Ok(R"([{"id":1,"name":"Todo","description":"","position":0}])")},
  });
}

TEST(StatusRoutes, DeleteOfAStatusInUseIsRefused) {
  SeedCard(board(), "Board");
  // The refusal comes from the foreign key of issues, and the database's own message is passed on
  // in the reply. The second raw string needs the x delimiter because its text contains a closing
  // parenthesis followed by a quote, which would end a plain one.
  RunSteps(board(), {
      {"DELETE", "/api/statuses/1", {}, 400,
       Fail(R"("ERROR: update or delete on table \"statuses\" violates foreign key constraint )"
            R"x(\"issues_status_id_fkey\" on table \"issues\" (SQLSTATE 23503)")x")},
  });
  // Neither side may be touched: the status stays, and the card is not deleted along with it.
  EXPECT_EQ(board().Sql("select name from statuses"), "Todo");
  EXPECT_EQ(board().Sql("select count(*) from issues"), "1");
}

TEST(StatusRoutes, StoreLines) {
  board().Reset();
  // Status 1 has to exist for the requests below that are meant to succeed, while 99 stays
  // unknown.
  RunSteps(board(), {{"POST", "/api/statuses", R"({"name":"Todo"})", 200, ""}});
  // The last member of each entry holds the lines expected for that request. An unknown status
  // leaves a line when read or reordered, but none when deleted or updated.
  ExpectStoreLines(board(), {
      {"GET", "/api/statuses/99", {}, {"no rows in result set"}},
      {"DELETE", "/api/statuses/99", {}, {}},
      {"PUT", "/api/statuses/99", R"({"name":"x"})", {}},
      {"PUT", "/api/statuses/1", R"({"name":"x"})", {}},
      {"POST", "/api/statuses/positions", R"({"positions":[99]})", {"error status not found"}},
      {"POST", "/api/statuses/positions", R"({"positions":[1,1]})", {"error positions: status 1 listed twice"}},
      {"POST", "/api/statuses/positions", R"({"positions":[1]})", {}},
      {"GET", "/api/statuses/1", {}, {}},
      {"GET", "/api/statuses/", {}, {}},
  });
}

}  // namespace
}  // namespace tests::api
