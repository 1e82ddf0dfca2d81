#include "internal/json/escape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace internal::json {
namespace {

// Every character that needs an escape is found wherever it sits in a long
// plain run (plain bytes are skipped a word at a time), and only there.
TEST(EscapeTest, SpecialsAtEveryOffsetOfAPlainRun) {
  struct Case {
    std::string in;
    std::string html;  // written under Escape::kHtml
    std::string log;   // written under Escape::kLog
  };
  const std::vector<Case> cases = {
      {"\"", "\\\"", "\\\""},
      {"\\", "\\\\", "\\\\"},
      {"\n", "\\n", "\\n"},
      {"\r", "\\r", "\\r"},
      {"\t", "\\t", "\\t"},
      {std::string(1, '\0'), "\\u0000", "\\u0000"},
      {"\x1f", "\\u001f", "\\u001f"},
      {"<", "\\u003c", "<"},
      {">", "\\u003e", ">"},
      {"&", "\\u0026", "&"},
      {"\x7f", "\x7f", "\x7f"},
      {"\xc3\xa9", "\xc3\xa9", "\xc3\xa9"},
      {"\xe2\x80\xa8", "\\u2028", "\\u2028"},
      {"\xe2\x80\xa9", "\\u2029", "\\u2029"},
      {"\xff", "\\ufffd", "\\ufffd"},
      {"\xe2\x80", "\\ufffd\\ufffd", "\\ufffd\\ufffd"},
  };
  const std::string plain = "abcdefghij klmnopqrstuvwxyz 0123456789 ~!#$%'()*+,-./:;=?@[]^_`{|}";
  for (const Case& c : cases) {
    // Long texts take the growing path, short ones the one into reserved room.
    for (std::size_t at = 0; at <= 20; ++at) for (const std::size_t pad : {0, 5000}) {
      const std::string head = std::string(pad, 'p') + plain.substr(0, at), tail = plain.substr(at, 19);
      for (const auto& [rule, want] : {std::pair{Escape::kHtml, c.html}, std::pair{Escape::kLog, c.log}}) {
        std::string out = "x";
        AppendQuoted(out, head + c.in + tail, rule);
        EXPECT_EQ(out, "x\"" + head + want + tail + "\"") << "offset " << at;
      }
    }
  }
}

TEST(EscapeTest, PlainRunsOfEveryLength) {
  const std::string plain = "The quick brown fox jumps over the lazy dog, 0123456789 times!";
  for (std::size_t len = 0; len <= plain.size(); ++len) {
    std::string out;
    AppendQuoted(out, plain.substr(0, len), Escape::kHtml);
    EXPECT_EQ(out, "\"" + plain.substr(0, len) + "\"");
  }
}

}  // namespace
}  // namespace internal::json
