/*
 * Runs tables of inputs through both literal appenders and compares the exact bytes.
 */
#include "internal/json/quote.hpp"

#include <gtest/gtest.h>

namespace internal::json {
namespace {

TEST(QuoteTest, Literal) {
  struct Case {
    std::string in, want;
  };
  // The control bytes are built with an explicit length because the leading zero byte would
  // otherwise end the string. In \xff\xc3( the byte \xc3 lacks its continuation byte, so it is
  // escaped alone and ( stays.
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"abc 123", R"("abc 123")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},  // printable
      {"\xc2\xa0\xc2\xad\xe2\x80\xa8\xef\xbb\xbf", R"("\u00a0\u00ad\u2028\ufeff")"},        // not printable
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xff\xc3(\xed\xa0\x80", R"("\xff\xc3(\xed\xa0\x80")"},  // invalid UTF-8 byte by byte
      {"'", R"("'")"},
  };
  for (const Case& c : cases) {
    // Starting from x shows that text already in out is kept.
    std::string out = "x";
    AppendQuotedLiteral(out, c.in);
    EXPECT_EQ(out, "x" + c.want) << c.want;
  }
}

TEST(QuoteTest, Character) {
  struct Case {
    std::string in, want;
  };
  // Compared with a literal the two quotation marks swap roles: ' gains a backslash, " does not.
  const std::vector<Case> cases = {
      {"x", "'x'"},   {"'", R"('\'')"},       {"\"", R"('"')"},  {"\\", R"('\\')"},
      {"\n", R"('\n')"}, {"\x01", R"('\x01')"}, {"\xc3\xa9", "'\xc3\xa9'"},
      {"\xef\xbb\xbf", R"('\ufeff')"},        {"\xff", R"('\xff')"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendQuotedCharacter(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace internal::json
