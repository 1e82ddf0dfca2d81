/*
 * Compares the JSON written for numbers, number lists and optional texts with literal expected
 * output, case by case. The text cases go through AppendBounded, which takes a size bound and a
 * writer working on a raw pointer, so both must be given the same value.
 */
#include "internal/json/write.hpp"

#include <gtest/gtest.h>

namespace internal::json {
namespace {

TEST(WriteTest, NumbersAndLists) {
  struct Case {
    std::string got, want;
  };
  auto count = [](std::uint64_t v) {
    std::string out;
    EXPECT_TRUE(AppendJSON(out, v));
    return out;
  };
  auto ids = [](std::vector<std::uint32_t> v) {
    std::string out;
    EXPECT_TRUE(AppendJSON(out, v));
    return out;
  };
  const std::vector<Case> cases = {
      {count(0), "0"},
      {count(18446744073709551615ull), "18446744073709551615"},
      {ids({}), "[]"},
      {ids({7}), "[7]"},
      {ids({3, 0, 4294967295u}), "[3,0,4294967295]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(WriteTest, Texts) {
  struct Case {
    std::optional<std::string> in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "null"},
      {"", R"("")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"a\nb\u2028\u2029\xff", R"("a\nb\u2028\u2029\ufffd")"},
  };
  for (const Case& c : cases) {
    // Keeps an empty text apart from an absent one: the first is written as two quotes, the second
    // as null.
    const std::optional<std::string_view> in = c.in ? std::optional<std::string_view>(*c.in) : std::nullopt;
    std::string out;
    AppendBounded(out, OptionalTextBound(in), [&](char* p) { return std::pair{WriteOptionalText(p, in), true}; });
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace internal::json
