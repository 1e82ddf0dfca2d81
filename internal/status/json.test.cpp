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
  const std::vector<Case> cases = {
      {"null", "", {}},
      {R"({"NAME":"n","description":"d"})", "", {"n", "d"}},
      {R"({"name":"n","position":1})", R"(json: unknown field "position")", {}},
      {R"({"description":[]})", "json: cannot unmarshal array into field CreateStatusDTO.description of type string",
       {}},
  };
  for (const Case& c : cases) {
    CreateStatusDTO dto;
    json::Decoder d(Bind(dto));
    if (d.Feed(c.in) == json::Progress::kNeedMore) d.Finish();
    EXPECT_EQ(d.error(), c.error) << c.in;
    if (c.error.empty()) {
      EXPECT_EQ(dto, c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace internal::status
