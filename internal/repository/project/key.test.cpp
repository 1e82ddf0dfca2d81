#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/repository/project/repository.hpp"

namespace internal::repository::project {
namespace {

TEST(TrimString, KeysOfNames) {
  struct Case {
    std::string name;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"Website", "WEB"},
      {"ab", "AB"},
      {"abc", "ABC"},        // three code points are kept whole
      {"abcd", "ABC"},       // four are cut
      {"", ""},
      {"élan", "ÉLA"},       // two-byte code points count once
      {"ßeta", "ßET"},       // no one-to-one upper case: unchanged
      {"ı", "I"},            // dotless i
      {"ǆemal", "ǄEM"},      // the simple upper case of a digraph, not its title case
      {"ﬀab", "ﬀAB"},        // a ligature keeps its single code point
      {"1a-b", "1A-"},
      {"日本語です", "日本語"},
      {"😀abc", "😀AB"},
      {"\xff" "ab", "\xEF\xBF\xBD" "AB"},          // an invalid byte counts as U+FFFD
      {"\xc3" "abc", "\xEF\xBF\xBD" "AB"},         // a truncated sequence too
      {"\xe2\x82" "x", "\xEF\xBF\xBD\xEF\xBF\xBD" "X"},  // one U+FFFD per stray byte
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three stray bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimString(c.name), c.key) << "name " << c.name;
  }
}

}  // namespace
}  // namespace internal::repository::project
