// The project routes of the running server, against a real database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api_support.hpp"

namespace tests::api {
namespace {

// One board for the tests here, made on the first call. Each test clears it with Reset() or fills
// it with SeedCard() before it starts, so ids can be written as constants.
Board& board() {
  static Board b;
  return b;
}

// JSON text including its quotes, shared by the read, update and delete tests, which must refuse a
// bad id in the same words.
const std::string kParseAbc = R"("strconv.ParseUint: parsing \"abc\": invalid syntax")";

// The steps run in order on one board: the two creations give the ids 1 and 2 that the later reads
// rely on. The ids try the limits of the parser: 0002 is read as 2, 18446744073709551616 is one
// more than 64 bits can hold and fails to parse, while 18446744073709551615 still parses and is
// refused only later.
TEST(ProjectRoutes, ListAndReadOne) {
  board().Reset();
  RunSteps(board(), {
      {"GET", "/api/projects", {}, 200, Ok("[]")},
      {"POST", "/api/projects", R"({"name":"Website","description":"Our site"})", 201,
       Ok(R"({"id":1,"name":"Website","description":"Our site","key":"WEB"})")},
      {"POST", "/api/projects", R"({"name":"Backend"})", 201,
       Ok(R"({"id":2,"name":"Backend","description":"","key":"BAC"})")},
      {"GET", "/api/projects", {}, 200,
       Ok(R"([{"id":1,"name":"Website","description":"Our site","key":"WEB"},)"
          R"({"id":2,"name":"Backend","description":"","key":"BAC"}])")},
      // The single read answers the stored key.
      {"GET", "/api/projects/1", {}, 200,
       Ok(R"({"id":1,"name":"Website","description":"Our site","key":"WEB"})")},
      {"GET", "/api/projects/0002", {}, 200,
       Ok(R"({"id":2,"name":"Backend","description":"","key":"BAC"})")},
      {"GET", "/api/projects/abc", {}, 400, Fail(kParseAbc)},
      {"GET", "/api/projects/-1", {}, 400,
       Fail(R"("strconv.ParseUint: parsing \"-1\": invalid syntax")")},
      {"GET", "/api/projects/18446744073709551616", {}, 400,
       Fail(R"("strconv.ParseUint: parsing \"18446744073709551616\": value out of range")")},
      {"GET", "/api/projects/99", {}, 400, Fail(R"("no rows in result set")")},
      // Larger than the id column: the database client refuses the argument.
      {"GET", "/api/projects/18446744073709551615", {}, 400, R"({"status":"Error","message":"*)"},
      {"GET", "/api/projects/", {}, 404, "404 page not found\n"},
  });
}

TEST(ProjectRoutes, ListShowsNullDescription) {
  board().Reset();
  // Written by SQL because a creation without a description stores none as an empty text, as the
  // tests around show, and the null has to be in the table to be read back.
  ASSERT_EQ(board().Sql("insert into projects (name, description, key) values ('Raw', null, 'RAW')"),
            "");
  RunSteps(board(), {
      {"GET", "/api/projects", {}, 200, Ok(R"([{"id":1,"name":"Raw","description":null,"key":"RAW"}])")},
      {"GET", "/api/projects/1", {}, 200, Ok(R"({"id":1,"name":"Raw","description":null,"key":"RAW"})")},
  });
}

// The key is the first three characters of the name in upper case, spaces included: "x y z" gives
// "X Y". Characters count, not bytes, so "日本語です" gives its first three signs. Each is changed one
// for one, which is why "ß" stays as it is instead of growing to "SS". Shorter names give shorter
// keys, and an empty name an empty one.
TEST(ProjectRoutes, CreationDerivesTheKey) {
  board().Reset();
  struct Case {
    std::string name, key;
  };
  const std::vector<Case> cases = {
      {"Website", "WEB"}, {"ab", "AB"},   {"élan", "ÉLA"}, {"ßeta", "ßET"},
      {"ı", "I"},         {"", ""},       {"abc", "ABC"},  {"abcd", "ABC"},
      {"x y z", "X Y"},   {"日本語です", "日本語"},
  };
  // Follows the ids the table hands out after the reset, one for each case, so a case whose
  // creation failed would upset those after it.
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    // The name is put into the JSON without escaping, so a new case must not contain quotes or
    // backslashes.
    const std::string data = fmt::format(R"({{"id":{},"name":"{}","description":"","key":"{}"}})",
                                         id, c.name, c.key);
    RunSteps(board(), {{"POST", "/api/projects", fmt::format(R"({{"name":"{}"}})", c.name), 201, Ok(data)}});
    // Read from the table as well, so that a key made up only for the answer would not pass.
    EXPECT_EQ(board().Sql(fmt::format("select key from projects where id = {}", id)), c.key);
  }
}

TEST(ProjectRoutes, CreationBodies) {
  board().Reset();
  // Refused bodies store nothing.
  RunSteps(board(), {
      {"POST", "/api/projects", "", 400, Fail(R"("EOF")")},
      {"POST", "/api/projects", " \n\t", 400, Fail(R"("EOF")")},
      {"POST", "/api/projects", R"({"name":"x","key":"K"})", 400, Fail(R"("json: unknown field \"key\"")")},
      {"POST", "/api/projects", "[1]", 400,
       Fail(R"("invalid character '[' looking for beginning of value")")},
      {"POST", "/api/projects", R"({"name":"x")", 400, Fail(R"("unexpected end of JSON input")")},
      {"POST", "/api/projects", R"({"name" "x"})", 400, Fail(R"("expected colon after object key")")},
      {"POST", "/api/projects", R"({"name":"x" "description":""})", 400,
       Fail(R"("expected comma after object element")")},
      {"POST", "/api/projects", R"({"name":1})", 400, R"({"status":"Error","message":"json: cannot unmarshal number*)"},
      {"POST", "/api/projects", R"({"description":null,"name":["x"]})", 400,
       R"({"status":"Error","message":"json: cannot unmarshal array*)"},
  });
  // The first creation below then expects id 1, so the refused bodies must not have used up an id
  // either.
  EXPECT_EQ(board().Sql("select count(*) from projects"), "0");
  // Accepted ones: null, letter case of member names, the last duplicate,
  // text after the first value.
  RunSteps(board(), {
      {"POST", "/api/projects", "null", 201, Ok(R"({"id":1,"name":"","description":"","key":""})")},
      {"POST", "/api/projects", R"({"NAME":"Case","Description":"d"})", 201,
       Ok(R"({"id":2,"name":"Case","description":"d","key":"CAS"})")},
      {"POST", "/api/projects", R"({"name":"First","name":"Later"})", 201,
       Ok(R"({"id":3,"name":"Later","description":"","key":"LAT"})")},
      {"POST", "/api/projects", R"({"name":"Tail"} and then some text)", 201,
       Ok(R"({"id":4,"name":"Tail","description":"","key":"TAI"})")},
      {"POST", "/api/projects", R"({"name":"<b>&\n"})", 201,
       Ok(R"({"id":5,"name":"\u003cb\u003e\u0026\n","description":"","key":"\u003cB\u003e"})")},
  });
  // The five accepted bodies made one project each; the one with a repeated name did not make two.
  EXPECT_EQ(board().Sql("select count(*) from projects"), "5");
}

// The order of the steps carries the test: the refused updates come after the project was renamed
// to "Again", and the read that follows shows that name and its description untouched. The body
// null then counts as an empty object and clears both, while the key keeps the "WEB" it got from
// the first name.
TEST(ProjectRoutes, Update) {
  board().Reset();
  RunSteps(board(), {
      {"POST", "/api/projects", R"({"name":"Website","description":"Our site"})", 201, ""},
      // The key stays; an omitted description is cleared.
      {"PUT", "/api/projects/1", R"({"name":"Backend"})", 200,
       Ok(R"({"id":1,"name":"Backend","description":"","key":"WEB"})")},
      {"PUT", "/api/projects/1", R"({"name":"Again","description":"d"})", 200,
       Ok(R"({"id":1,"name":"Again","description":"d","key":"WEB"})")},
      // A bad id is answered before the body is read.
      {"PUT", "/api/projects/abc", "not json at all", 400, Fail(kParseAbc)},
      {"PUT", "/api/projects/99", R"({"name":"x"})", 400, Fail(R"("no rows in result set")")},
      {"PUT", "/api/projects/1", R"({"key":"X"})", 400, Fail(R"("json: unknown field \"key\"")")},
      {"PUT", "/api/projects/1", "", 400, Fail(R"("EOF")")},
      {"GET", "/api/projects/1", {}, 200, Ok(R"({"id":1,"name":"Again","description":"d","key":"WEB"})")},
      {"PUT", "/api/projects/1", "null", 200, Ok(R"({"id":1,"name":"","description":"","key":"WEB"})")},
      {"PATCH", "/api/projects/1", R"({"name":"x"})", 404, "404 page not found\n"},
  });
}

// The second DELETE of id 1 shows that a repeat is an error, with a message of its own rather than
// the "no rows in result set" of a read. Project 2 keeps its id in the final list.
TEST(ProjectRoutes, Delete) {
  board().Reset();
  RunSteps(board(), {
      {"POST", "/api/projects", R"({"name":"One"})", 201, ""},
      {"POST", "/api/projects", R"({"name":"Two"})", 201, ""},
      {"DELETE", "/api/projects/1", {}, 200, Ok("1")},
      {"DELETE", "/api/projects/1", {}, 400, Fail(R"("project not found")")},
      {"DELETE", "/api/projects/abc", {}, 400, Fail(kParseAbc)},
      {"GET", "/api/projects", {}, 200, Ok(R"([{"id":2,"name":"Two","description":"","key":"TWO"}])")},
  });
}

TEST(ProjectRoutes, DeleteOfAProjectInUseIsRefused) {
  // Takes the place of Reset() here: it leaves one project named "Used" with one card in it, as
  // the two counts at the end rely on.
  SeedCard(board(), "Used");
  // The refusal comes from the database's foreign key and its text is passed on; 23503 is the
  // SQLSTATE of such a violation. The second part needs the delimiter x because the text itself
  // contains a closing parenthesis followed by a quote.
  RunSteps(board(), {
      {"DELETE", "/api/projects/1", {}, 400,
       Fail(R"("ERROR: update or delete on table \"projects\" violates foreign key constraint )"
            R"x(\"issues_project_id_fkey\" on table \"issues\" (SQLSTATE 23503)")x")},
  });
  // Both the project and its card must still be there, so the refused delete took neither with it.
  EXPECT_EQ(board().Sql("select name from projects"), "Used");
  EXPECT_EQ(board().Sql("select count(*) from issues"), "1");
}

// The lines the store writes before answering a failure.
TEST(ProjectRoutes, StoreLines) {
  board().Reset();
  RunSteps(board(), {{"POST", "/api/projects", R"({"name":"One"})", 201, ""}});
  // A failed read writes the bare error and a failed update writes it after the word "error",
  // while a DELETE that finds nothing writes no line. Requests refused for their id or body leave
  // no line, and neither does a list that succeeds.
  ExpectStoreLines(board(), {
      {"GET", "/api/projects/99", {}, {"no rows in result set"}},
      {"PUT", "/api/projects/99", R"({"name":"x"})", {"error no rows in result set"}},
      {"DELETE", "/api/projects/99", {}, {}},
      {"GET", "/api/projects/abc", {}, {}},
      {"POST", "/api/projects", R"({"bad":1})", {}},
      {"GET", "/api/projects", {}, {}},
  });
}

}  // namespace
}  // namespace tests::api
