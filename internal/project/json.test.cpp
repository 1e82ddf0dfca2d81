/*
 * Checks the exact text written for project lists and what the body decoder accepts for the two
 * project DTOs. The expected strings are compared byte for byte, so a change of key order,
 * escaping or error wording shows up here.
 */
#include "internal/project/json.hpp"

#include <gtest/gtest.h>

namespace internal::project {
namespace {

TEST(ProjectJSONTest, Forms) {
  struct Case {
    std::string name;
    std::vector<Project> list;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"none", {}, "[]"},
      {"absent description is null",
       {{1, "Board", std::nullopt, "BRD"}},
       R"([{"id":1,"name":"Board","description":null,"key":"BRD"}])"},
      {"empty description is a string, order kept",
       {{4294967295u, "", "", ""}, {2, "a<b>&c", "line\none", "K"}},
       R"([{"id":4294967295,"name":"","description":"","key":""},)"
       R"({"id":2,"name":"a\u003cb\u003e\u0026c","description":"line\none","key":"K"}])"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(AppendJSON(out, c.list));
    EXPECT_EQ(out, c.want) << c.name;
  }
}

TEST(ProjectJSONTest, BodiesTakeNameAndDescriptionOnly) {
  struct Case {
    std::string in;
    std::string error;
    UpdateProjectDTO want;
  };
  // "Description" with a capital still fills the field, and an absent key leaves its field empty
  // instead of failing.
  const std::vector<Case> cases = {
      {R"({"name":"n","Description":"d"})", "", {"n", "d"}},
      {R"({"name":"n"})", "", {"n", ""}},
      {R"({"name":"n","key":"K"})", R"(json: unknown field "key")", {}},
      {R"({"name":1})", "json: cannot unmarshal number into field UpdateProjectDTO.name of type string", {}},
  };
  for (const Case& c : cases) {
    const error::Result<UpdateProjectDTO> got = json::DecodeBody<UpdateProjectDTO>(c.in);
    EXPECT_EQ(got ? "" : got.error().message, c.error) << c.in;
    // A rejected body has no DTO to compare, so the want of the failing rows is not looked at.
    if (got) {
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
  const error::Result<CreateProjectDTO> created =
      json::DecodeBody<CreateProjectDTO>(R"({"name":"n","position":1})");
  // ASSERT leaves the test here, because the next line reads an error that only a failed result
  // holds.
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message, R"(json: unknown field "position")");
}

}  // namespace
}  // namespace internal::project
