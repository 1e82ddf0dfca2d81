/*
 * Checks the decoded bodies of card requests against fixed bounds and returns either success or
 * one message. Each check stops at its first failure and stores nothing; CheckDue alone also
 * yields a value, the normalised due date. Names, comments and item texts go through CheckText,
 * while the list checks look only at the number of entries, so repeated ids pass here.
 */
#include "internal/card/rules.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

namespace internal::card {

namespace {

// Characters counts the code points of valid UTF-8 (what the decoder
// gives): every byte that does not continue a sequence.
std::size_t Characters(std::string_view s) {
  // "é" is the two bytes C3 A9: A9 & C0 gives 80, a continuation, so only C3 counts and the text
  // has one character.
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool Blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// CheckText checks a text member against the empty text and its length.
error::Result<void> CheckText(std::string_view member, std::string_view s, std::size_t most) {
  if (Blank(s)) return error::Fail(fmt::format("{}: empty", member));
  // The bound is inclusive: exactly `most` characters pass.
  if (Characters(s) > most) return error::Fail(fmt::format("{}: more than {} characters", member, most));
  return {};
}

std::string Palette() {
  std::string out;
  for (std::string_view c : kColors) {
    if (!out.empty()) out.append(", ");
    out.append(c);
  }
  return out;
}

}  // namespace

error::Result<void> CheckLabel(const LabelDTO& dto, bool creating) {
  if (!creating && !dto.Name && !dto.Color) return error::Fail("nothing to update");
  // On creation an absent name is read as "" and fails as empty; on an update an absent member is
  // left alone.
  if (dto.Name || creating) {
    if (auto ok = CheckText("name", dto.Name.value_or(""), kMaxLabelName); !ok) return ok;
  }
  if (dto.Color || creating) {
    const std::string color = dto.Color.value_or("");
    // The comparison is exact, so "RED" is refused though "red" is listed.
    if (std::find(kColors.begin(), kColors.end(), color) == kColors.end()) {
      return error::Fail("color: want one of " + Palette());
    }
  }
  return {};
}

error::Result<void> CheckLabels(const CardLabelsDTO& dto) {
  if (dto.LabelIDs.size() > kMaxCardLabels) return error::Fail(fmt::format("label_ids: more than {} labels", kMaxCardLabels));
  return {};
}

error::Result<void> CheckAssignees(const AssigneesDTO& dto) {
  if (dto.AccountIDs.size() > kMaxAssignees) {
    return error::Fail(fmt::format("account_ids: more than {} accounts", kMaxAssignees));
  }
  return {};
}

error::Result<Due> CheckDue(const DueDTO& dto) {
  Due due;
  if (!dto.Due) return due;
  const std::optional<clock::Time> at = clock::ParseRFC3339(*dto.Due);
  if (!at) return error::Fail("due: want a time in RFC 3339 form, such as 2026-12-31T15:00:00Z");
  due.Time = dto.Time.value_or(false);
  std::int64_t seconds = at->unix_seconds;
  // The double modulo keeps the time of day positive before 1970. For -1 the remainder is -1, then
  // 86399, and the result is -86400, midnight of 1969-12-31; a plain % would round up to the next
  // day.
  if (!due.Time) seconds -= ((seconds % 86400) + 86400) % 86400;
  due.At = clock::InUTC(seconds, 0);
  return due;
}

error::Result<void> CheckComment(const CommentDTO& dto) { return CheckText("body", dto.Body, kMaxCommentBody); }

error::Result<void> CheckItem(const ItemDTO& dto, bool creating) {
  if (!creating && !dto.Text && !dto.Done) return error::Fail("nothing to update");
  if (dto.Text || creating) return CheckText("text", dto.Text.value_or(""), kMaxItemText);
  return {};
}

error::Result<void> CheckItemPositions(const ItemPositionsDTO& dto) {
  if (dto.Positions.size() > kMaxItems) return error::Fail(fmt::format("positions: more than {} items", kMaxItems));
  return {};
}

error::Result<void> CheckLimit(const LimitDTO& dto) {
  // An absent limit passes and never reaches the range test.
  if (dto.Limit && (*dto.Limit < 1 || *dto.Limit > kMaxLimit)) {
    return error::Fail(fmt::format("limit: want a number from 1 to {}, or null", kMaxLimit));
  }
  return {};
}

}  // namespace internal::card
