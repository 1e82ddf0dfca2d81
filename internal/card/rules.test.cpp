/*
 * Runs the card rules over two tables, one of texts and counts, one of due dates. Both turn a
 * result into a string, so accepted and refused inputs can be compared with one expected text per
 * row. The rows sit on both sides of each bound, so a limit changed in the rules must be changed
 * in these tables too.
 */
#include "internal/card/rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace internal::card {
namespace {

// The count n is in copies, not bytes: 50 copies of "é" take 100 bytes but are 50 characters,
// which shows that the name limit counts characters.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out.append(s);
  return out;
}

// Every check already runs while the table is built; the loop below only compares the kept
// results.
TEST(Rules, Texts) {
  struct Case {
    error::Result<void> got;
    std::string want;  // "" for accepted
  };
  const std::vector<Case> cases = {
      {CheckLabel({"Bug", "red"}, true), ""},
      {CheckLabel({Repeat("é", 50), "grey"}, true), ""},
      {CheckLabel({Repeat("é", 51), "grey"}, true), "name: more than 50 characters"},
      {CheckLabel({" \t", "red"}, true), "name: empty"},
      {CheckLabel({std::nullopt, "red"}, true), "name: empty"},
      {CheckLabel({"Bug", std::nullopt}, true),
       "color: want one of red, orange, yellow, green, teal, blue, purple, pink, brown, grey"},
      {CheckLabel({std::nullopt, "RED"}, false),
       "color: want one of red, orange, yellow, green, teal, blue, purple, pink, brown, grey"},
      {CheckLabel({std::nullopt, "teal"}, false), ""},
      {CheckLabel({}, false), "nothing to update"},
      {CheckComment({"  as typed\n "}), ""},
      {CheckComment({"\n\r\t "}), "body: empty"},
      {CheckComment({Repeat("x", 10'000)}), ""},
      {CheckComment({Repeat("x", 10'001)}), "body: more than 10000 characters"},
      {CheckItem({std::nullopt, true}, false), ""},
      {CheckItem({std::nullopt, true}, true), "text: empty"},
      {CheckItem({}, false), "nothing to update"},
      {CheckItem({Repeat("ü", 501), std::nullopt}, false), "text: more than 500 characters"},
      {CheckLabels({std::vector<std::uint32_t>(101, 1)}), "label_ids: more than 100 labels"},
      {CheckAssignees({std::vector<std::uint32_t>(100, 1)}), ""},
      {CheckAssignees({std::vector<std::uint32_t>(101, 1)}), "account_ids: more than 100 accounts"},
      {CheckItemPositions({std::vector<std::uint32_t>(201, 1)}), "positions: more than 200 items"},
      {CheckLimit({std::nullopt}), ""},
      {CheckLimit({1}), ""},
      {CheckLimit({10'000}), ""},
      {CheckLimit({0}), "limit: want a number from 1 to 10000, or null"},
      {CheckLimit({10'001}), "limit: want a number from 1 to 10000, or null"},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    // Success is mapped to "", so an accepted row and an error with an empty message would look
    // alike; the messages expected here are all non-empty.
    EXPECT_EQ(cases[k].got ? "" : cases[k].got.error().message, cases[k].want) << "case " << k;
  }
}

// A due date keeps its instant to the second, or, without a time of day,
// midnight UTC of its date in UTC.
TEST(Rules, DueDates) {
  struct Case {
    DueDTO dto;
    std::string want;  // the stored instant in RFC 3339, "none", or the error
  };
  // The third row shows that the date is taken in UTC: 23:30 at -02:00 is 01:30 UTC on the next
  // day, so midnight of 2027-01-01 is stored. The fourth lies before 1970 and must still round
  // down.
  const std::vector<Case> cases = {
      {{"2026-12-31T15:00:00Z", true}, "2026-12-31T15:00:00Z"},
      {{"2026-12-31T15:00:00.999+01:00", true}, "2026-12-31T14:00:00Z"},
      {{"2026-12-31T23:30:00-02:00", std::nullopt}, "2027-01-01T00:00:00Z"},
      {{"1969-07-20T20:17:40Z", false}, "1969-07-20T00:00:00Z"},
      {{std::nullopt, true}, "none"},
      {{"2026-12-31", true}, "due: want a time in RFC 3339 form, such as 2026-12-31T15:00:00Z"},
  };
  for (const Case& c : cases) {
    const auto due = CheckDue(c.dto);
    std::string got;
    if (!due) {
      got = due.error().message;
    } else if (!due->At) {
      got = "none";
      // Without a due date the flag stays false, even where the body sent true.
      EXPECT_FALSE(due->Time);
    } else {
      clock::AppendRFC3339(got, *due->At);
      EXPECT_EQ(due->Time, c.dto.Time.value_or(false));
    }
    // Names the row by its input when the comparison fails.
    EXPECT_EQ(got, c.want) << c.dto.Due.value_or("null");
  }
}

}  // namespace
}  // namespace internal::card
