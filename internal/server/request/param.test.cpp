/*
 * Checks how a path parameter is read as an unsigned 64-bit number, and how headers and path
 * values are looked up in a request. Requests are filled in by hand, with no router or session
 * involved, so each test holds just the params and headers it sets. Failures are compared by their
 * full message, which makes the wording and the quoting of the bad text part of the contract.
 */
#include "internal/server/request/param.hpp"

#include <gtest/gtest.h>

namespace internal::server::request {
namespace {

TEST(ParamTest, Parse) {
  struct Case {
    std::string text;
    std::uint64_t value;
    std::string error;  // "" on success
  };
  const std::vector<Case> cases = {
      {"0", 0, ""},
      {"007", 7, ""},
      {"42", 42, ""},
      {"18446744073709551615", 18446744073709551615ull, ""},
      {"00018446744073709551615", 18446744073709551615ull, ""},
      {"", 0, R"(strconv.ParseUint: parsing "": invalid syntax)"},
      {"+1", 0, R"(strconv.ParseUint: parsing "+1": invalid syntax)"},
      {"-1", 0, R"(strconv.ParseUint: parsing "-1": invalid syntax)"},
      {"1.5", 0, R"(strconv.ParseUint: parsing "1.5": invalid syntax)"},
      {"0x10", 0, R"(strconv.ParseUint: parsing "0x10": invalid syntax)"},
      {"1_000", 0, R"(strconv.ParseUint: parsing "1_000": invalid syntax)"},
      {"abc", 0, R"(strconv.ParseUint: parsing "abc": invalid syntax)"},
      {" 1", 0, R"(strconv.ParseUint: parsing " 1": invalid syntax)"},
      {"18446744073709551616", 0, R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)"},
      {"99999999999999999999999", 0,
       R"(strconv.ParseUint: parsing "99999999999999999999999": value out of range)"},
      {"99999999999999999999x", 0, R"(strconv.ParseUint: parsing "99999999999999999999x": invalid syntax)"},
      {"a\"b\\c\n\t\x01\xc3\xa9\xc2\xad\xff", 0,
       "strconv.ParseUint: parsing \"a\\\"b\\\\c\\n\\t\\x01\xc3\xa9\\u00ad\\xff\": invalid syntax"},
  };
  for (const Case& c : cases) {
    Request r;
    // Another parameter comes first, so a lookup that ignored the name would read 1 instead of the
    // case's text.
    r.params = {{"other", "1"}, {"id", c.text}};
    const error::Result<std::uint64_t> got = Param(r, "id");
    if (c.error.empty()) {
      // ASSERT stops the test here on failure, because the next line dereferences the result.
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message;
      EXPECT_EQ(*got, c.value);
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

TEST(ParamTest, MissingWildcardIsEmptyText) {
  Request r;
  r.params = {{"id", "5"}};
  // Parameter names match by exact case, so "ID" misses "id" and the text that gets parsed is
  // empty.
  const auto got = Param(r, "ID");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, R"(strconv.ParseUint: parsing "": invalid syntax)");
}

TEST(RequestTest, Lookups) {
  Request r;
  // X-A and x-a are the same header to GetHeader, so the earlier entry, "1", must win.
  r.headers = {{"content-type", "application/json"}, {"X-A", "1"}, {"x-a", "2"}};
  r.params = {{"id", "7"}, {"id", "8"}};
  EXPECT_EQ(r.GetHeader("Content-Type"), "application/json");
  EXPECT_EQ(r.GetHeader("x-A"), "1");
  EXPECT_EQ(r.GetHeader("Accept"), "");
  EXPECT_EQ(r.PathValue("id"), "7");
  EXPECT_EQ(r.PathValue("name"), "");
}

}  // namespace
}  // namespace internal::server::request
