// JSON forms of labels, comments and checklist items, written into replies,
// and the request bodies of a card's details, read from them.
//   label      {"id","project_id","name","color"}, then "cards" (the count
//              of cards that carry it) when it was read with it
//   comment    {"id","issue_id","author":{"id","name"}|null,"body",
//              "created","edited"|null}, times in RFC 3339
//   item       {"id","issue_id","position","text","done"}
#pragma once

#include <string>
#include <vector>

#include "internal/card/card.hpp"
#include "internal/json/decoder.hpp"

namespace internal::card {

// AppendJSON appends the record, or the list of them as an array ([] when
// none). False when a time lies outside the years 0..9999.
bool AppendJSON(std::string& out, const Label& l);
bool AppendJSON(std::string& out, const std::vector<Label>& list);
bool AppendJSON(std::string& out, const Comment& c);
bool AppendJSON(std::string& out, const std::vector<Comment>& list);
bool AppendJSON(std::string& out, const ChecklistItem& i);
bool AppendJSON(std::string& out, const std::vector<ChecklistItem>& list);

// Bind lists the body keys of dto for the request decoder: "name", "color";
// "label_ids"; "account_ids"; "due", "time"; "body"; "text", "done";
// "positions"; "limit". A null member counts as absent (an empty list for
// the lists). dto must outlive the decoder.
json::Binding Bind(LabelDTO& dto);
json::Binding Bind(CardLabelsDTO& dto);
json::Binding Bind(AssigneesDTO& dto);
json::Binding Bind(DueDTO& dto);
json::Binding Bind(CommentDTO& dto);
json::Binding Bind(ItemDTO& dto);
json::Binding Bind(ItemPositionsDTO& dto);
json::Binding Bind(LimitDTO& dto);

}  // namespace internal::card
