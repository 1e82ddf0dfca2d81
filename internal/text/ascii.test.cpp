/*
 * Runs the text helpers over small tables of inputs and expected results. The rows sit at the
 * edges of each rule: bytes next to the letter and digit ranges, bytes above 0x7f, empty lists and
 * trailing commas. A failing row is named in the output by its input.
 */
#include "internal/text/ascii.hpp"

#include <gtest/gtest.h>

namespace internal::text {
namespace {

TEST(Text, EqualFold) {
  struct Case {
    std::string_view a, b;
    bool want;
  };
  // '[' and '{' lie 32 apart, as do '@' and '`', just like a capital and its small letter; folding
  // by one bit would wrongly match them. The last pair is a UTF-8 letter in both cases, which must
  // stay different.
  const std::vector<Case> cases = {
      {"", "", true},         {"Host", "host", true},   {"HOST", "hOsT", true},
      {"Host", "Hos", false}, {"a-b", "A-B", true},     {"[", "{", false},
      {"@", "`", false},      {"\xc3\x89", "\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " ~ " + std::string(c.b));
    EXPECT_EQ(EqualFold(c.a, c.b), c.want);
  }
}

TEST(Text, HexValue) {
  const std::vector<std::pair<char, int>> cases = {
      {'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1}, {' ', -1},
  };
  for (const auto& [c, want] : cases) EXPECT_EQ(HexValue(c), want) << c;
}

TEST(Text, LowerFirst) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"No such file", "no such file"},
      {"already", "already"},
      {"1A", "1A"},
      {"\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(LowerFirst(in), want) << in;
}

TEST(Text, SplitList) {
  struct Case {
    std::string_view list;
    std::vector<std::string_view> want;
  };
  // n commas make n + 1 items: ",," is three empty ones.
  const std::vector<Case> cases = {
      {"", {""}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,", {"a", ""}},
      {",,", {"", "", ""}},
      {" a , b", {" a ", " b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(SplitList(c.list), c.want);
    // Owned strings are viewed again only to compare them with the same expected list.
    const auto owned = SplitList<std::string>(c.list);
    EXPECT_EQ(std::vector<std::string_view>(owned.begin(), owned.end()), c.want);
  }
}

TEST(Text, HasItem) {
  struct Case {
    std::string_view list, item;
    bool want;
  };
  // "closed" must fail because whole elements are compared, not prefixes.
  const std::vector<Case> cases = {
      {"", "close", false},
      {"close", "close", true},
      {"Close", "close", true},
      {"keep-alive, close", "close", true},
      {"keep-alive,\tCLOSE\t", "close", true},
      {"closed", "close", false},
      {"keep-alive", "close", false},
      {"close,", "close", true},
      {",", "close", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(HasItem(c.list, c.item), c.want);
  }
}

}  // namespace
}  // namespace internal::text
