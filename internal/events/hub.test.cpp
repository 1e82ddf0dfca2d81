#include "internal/events/hub.hpp"

#include <gtest/gtest.h>

namespace internal::events {
namespace {

TEST(ParseChange, ReadsTheTriggersPayloadAndRefusesTheRest) {
  struct Case {
    const char* payload;
    bool ok;
    const char* table;
    const char* op;
    std::uint64_t id;
  };
  const Case cases[] = {
      {R"({"table" : "issues", "op" : "update", "id" : 7})", true, "issues", "update", 7},
      {R"({"table":"projects","op":"insert","id":1})", true, "projects", "insert", 1},
      {R"({"table":"statuses","op":"delete","id":4294967295})", true, "statuses", "delete", 4294967295u},
      {R"({"table":"users","op":"insert","id":1})", false, "", "", 0},
      // Heard for the credential cache, never streamed.
      {R"({"table":"accounts","op":"update","id":3})", true, "accounts", "update", 3},
      {R"({"table":"sessions","op":"delete","id":12})", true, "sessions", "delete", 12},
      {R"({"table":"api_tokens","op":"update","id":5})", true, "api_tokens", "update", 5},
      {R"({"table":"issues","op":"truncate","id":1})", false, "", "", 0},
      {R"({"table":"issues","op":"update","id":"x"})", false, "", "", 0},
      {R"({"table":"issues","op":"update"})", false, "", "", 0},
      {"", false, "", "", 0},
  };
  for (const Case& c : cases) {
    Change got;
    ASSERT_EQ(ParseChange(c.payload, &got), c.ok) << c.payload;
    if (!c.ok) continue;
    EXPECT_EQ(got.table, c.table) << c.payload;
    EXPECT_EQ(got.op, c.op) << c.payload;
    EXPECT_EQ(got.id, c.id) << c.payload;
  }
}

}  // namespace
}  // namespace internal::events
