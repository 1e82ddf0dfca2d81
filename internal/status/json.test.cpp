/*
 * Checks the JSON of statuses in both directions: lists written as exact text, and request bodies
 * decoded into the three DTOs. The decoding tests go through json::DecodeBody, so they cover the
 * key bindings together with the decoder's rules and its exact error messages.
 */
#include "internal/status/json.hpp"

#include <gtest/gtest.h>

namespace internal::status {
namespace {

TEST(StatusJSONTest, Forms) {
  struct Case {
    std::string name;
    std::vector<Status> list;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"none", {}, "[]"},
      {"absent description is null",
       {{3, "Done", std::nullopt, 2}},
       R"([{"id":3,"name":"Done","description":null,"position":2}])"},
      {"empty description is a string, order kept",
       {{9, "To do", "", 0}, {1, "\"x\"", "\xe2\x80\xa8", 4294967295u}},
       R"([{"id":9,"name":"To do","description":"","position":0},)"
       R"({"id":1,"name":"\"x\"","description":"\u2028","position":4294967295}])"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(AppendJSON(out, c.list));
    EXPECT_EQ(out, c.want) << c.name;
  }
}

TEST(StatusJSONTest, BodyTakesNameAndDescriptionOnly) {
  struct Case {
    std::string in;
    std::string error;
    CreateStatusDTO want;
  };
  // A body of null leaves the DTO at its defaults without an error, and keys match in any letter
  // case. A key that isn't bound fails the whole body, even beside a valid "name".
  const std::vector<Case> cases = {
      {"null", "", {}},
      {R"({"NAME":"n","description":"d"})", "", {"n", "d"}},
      {R"({"name":"n","position":1})", R"(json: unknown field "position")", {}},
      {R"({"description":[]})", "json: cannot unmarshal array into field CreateStatusDTO.description of type string",
       {}},
  };
  for (const Case& c : cases) {
    const error::Result<CreateStatusDTO> got = json::DecodeBody<CreateStatusDTO>(c.in);
    // An empty error column stands for success, so this line also fails when a body is accepted
    // that should be refused, or the reverse.
    EXPECT_EQ(got ? "" : got.error().message, c.error) << c.in;
    if (got) {
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

// A change holds only the members the body gives; null counts as absent.
TEST(StatusJSONTest, ChangeAndOrderBodies) {
  struct Case {
    std::string in;
    std::string error;
    UpdateStatusDTO want;
    // Defaults to false, so only the rows whose change holds no member have to set it.
    bool empty = false;
  };
  // A null member counts as absent, but "" is a value: {"description":""} holds an empty text, so
  // that change is not Empty and differs from {}.
  const std::vector<Case> changes = {
      {"{}", "", {}, true},
      {R"({"name":null})", "", {}, true},
      {R"({"Name":"n"})", "", {"n", std::nullopt}},
      {R"({"description":""})", "", {std::nullopt, ""}},
      {R"({"name":false})", "json: cannot unmarshal bool into field UpdateStatusDTO.name of type string", {}},
      {R"({"position":1})", R"(json: unknown field "position")", {}},
  };
  for (const Case& c : changes) {
    const error::Result<UpdateStatusDTO> got = json::DecodeBody<UpdateStatusDTO>(c.in);
    EXPECT_EQ(got ? "" : got.error().message, c.error) << c.in;
    // The error rows carry an unused {} in want, since there is no decoded value to compare.
    if (got) {
      EXPECT_EQ(*got, c.want) << c.in;
      EXPECT_EQ(got->Empty(), c.empty) << c.in;
    }
  }

  struct OrderCase {
    std::string in;
    std::string error;
    StatusPositionsDTO want;
  };
  // The ids keep the order of the body, here 3, 1, 2, because that order is the request. A null
  // list decodes as an empty one, and a wrong element is reported with the element's type, uint32,
  // under the field's name.
  const std::vector<OrderCase> orders = {
      {R"({"positions":[3,1,2]})", "", {{3, 1, 2}}},
      {R"({"POSITIONS":null})", "", {}},
      {R"({"positions":[1,"2"]})",
       "json: cannot unmarshal string into field StatusPositionsDTO.positions of type uint32", {}},
      {R"({"status_id":1,"positions":[]})", R"(json: unknown field "status_id")", {}},
  };
  for (const OrderCase& c : orders) {
    const error::Result<StatusPositionsDTO> got = json::DecodeBody<StatusPositionsDTO>(c.in);
    EXPECT_EQ(got ? "" : got.error().message, c.error) << c.in;
    if (got) {
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace internal::status
