/*
 * Writes labels, comments and checklist items as JSON objects with a fixed order of keys, and ties
 * the keys of request bodies to the members of their DTOs. A list is written by calling the
 * single-record overload for each item, so both share one form. The board's document writes its
 * labels and checklist items through these functions too, so a key changed here changes that
 * document, whose reader accepts exactly the members it knows.
 */
#include "internal/card/json.hpp"

#include "internal/account/json.hpp"
#include "internal/json/write.hpp"

namespace internal::card {

namespace {

// The call inside resolves to the overload for T, not the one for lists, and its result is handed
// to AppendArray.
template <class T>
bool AppendList(std::string& out, const std::vector<T>& list) {
  return json::AppendArray(out, list, [](std::string& o, const T& item) { return AppendJSON(o, item); });
}

}  // namespace

bool AppendJSON(std::string& out, const Label& l) {
  out.append("{\"id\":");
  json::AppendUint(out, l.ID);
  out.append(",\"project_id\":");
  json::AppendUint(out, l.ProjectID);
  out.append(",\"name\":");
  json::AppendText(out, l.Name);
  out.append(",\"color\":");
  json::AppendText(out, l.Color);
  // Left out when not set, not written as null; the board's document relies on this for its label
  // rows.
  if (l.Cards) {
    out.append(",\"cards\":");
    json::AppendUint(out, *l.Cards);
  }
  out.push_back('}');
  return true;
}

bool AppendJSON(std::string& out, const Comment& c) {
  out.append("{\"id\":");
  json::AppendUint(out, c.ID);
  out.append(",\"issue_id\":");
  json::AppendUint(out, c.IssueID);
  out.append(",\"author\":");
  if (c.Author) {
    account::AppendJSON(out, *c.Author);
  } else {
    out.append("null");
  }
  out.append(",\"body\":");
  json::AppendText(out, c.Body);
  out.append(",\"created\":");
  // A time that cannot be written ends the call with the object still open, so the caller must not
  // use the text after false.
  if (!json::AppendTime(out, c.Created)) return false;
  out.append(",\"edited\":");
  if (!json::AppendOptionalTime(out, c.Edited)) return false;
  out.push_back('}');
  return true;
}

bool AppendJSON(std::string& out, const ChecklistItem& i) {
  out.append("{\"id\":");
  json::AppendUint(out, i.ID);
  out.append(",\"issue_id\":");
  json::AppendUint(out, i.IssueID);
  out.append(",\"position\":");
  json::AppendUint(out, i.Position);
  out.append(",\"text\":");
  json::AppendText(out, i.Text);
  out.append(",\"done\":");
  json::AppendBool(out, i.Done);
  out.push_back('}');
  return true;
}

// Of the three kinds only a comment has times, so only there can an item return false.
bool AppendJSON(std::string& out, const std::vector<Label>& list) { return AppendList(out, list); }
bool AppendJSON(std::string& out, const std::vector<Comment>& list) { return AppendList(out, list); }
bool AppendJSON(std::string& out, const std::vector<ChecklistItem>& list) { return AppendList(out, list); }

// Each pair holds a pointer into dto, through which the decoder stores the value. Optional members
// can tell an absent key from a given one, which a change of only some members needs.
json::Binding Bind(LabelDTO& dto) { return {"LabelDTO", {{"name", &dto.Name}, {"color", &dto.Color}}}; }
json::Binding Bind(CardLabelsDTO& dto) { return {"CardLabelsDTO", {{"label_ids", &dto.LabelIDs}}}; }
json::Binding Bind(AssigneesDTO& dto) { return {"AssigneesDTO", {{"account_ids", &dto.AccountIDs}}}; }
json::Binding Bind(DueDTO& dto) { return {"DueDTO", {{"due", &dto.Due}, {"time", &dto.Time}}}; }
// Body is a plain string, so an absent body cannot be told from an empty one afterwards.
json::Binding Bind(CommentDTO& dto) { return {"CommentDTO", {{"body", &dto.Body}}}; }
json::Binding Bind(ItemDTO& dto) { return {"ItemDTO", {{"text", &dto.Text}, {"done", &dto.Done}}}; }
json::Binding Bind(ItemPositionsDTO& dto) { return {"ItemPositionsDTO", {{"positions", &dto.Positions}}}; }
json::Binding Bind(LimitDTO& dto) { return {"LimitDTO", {{"limit", &dto.Limit}}}; }

}  // namespace internal::card
