// The rules of the bodies of a card's details, checked before anything is
// stored. Each failure is a message in the form "<member>: <what is wrong>":
//   name: empty | name: more than 50 characters
//   color: want one of red, orange, yellow, green, teal, blue, purple, pink, brown, grey
//   label_ids: more than 100 labels | account_ids: more than 100 accounts
//   due: want a time in RFC 3339 form, such as 2026-12-31T15:00:00Z
//   body: empty | body: more than 10000 characters
//   text: empty | text: more than 500 characters
//   positions: more than 200 items
//   limit: want a number from 1 to 10000, or null
// and "nothing to update" for a change without any member. A text counts
// as empty when it holds nothing but white space; it is stored as written.
#pragma once

#include "internal/card/card.hpp"
#include "internal/error/error.hpp"

namespace internal::card {

// CheckLabel checks a label's members; creating needs both.
error::Result<void> CheckLabel(const LabelDTO& dto, bool creating);
error::Result<void> CheckLabels(const CardLabelsDTO& dto);
error::Result<void> CheckAssignees(const AssigneesDTO& dto);
// CheckDue reads the due date. Without a time of day only the date counts:
// the instant is midnight UTC of the date the given instant has in UTC.
// Seconds' fractions are dropped.
error::Result<Due> CheckDue(const DueDTO& dto);
error::Result<void> CheckComment(const CommentDTO& dto);
// CheckItem checks a checklist item's members; creating needs the text.
error::Result<void> CheckItem(const ItemDTO& dto, bool creating);
error::Result<void> CheckItemPositions(const ItemPositionsDTO& dto);
error::Result<void> CheckLimit(const LimitDTO& dto);

}  // namespace internal::card
