/*
 * Writes attachments as JSON straight onto the end of a caller's string, the list form calling the
 * single form for each element.
 */
#include "internal/attachment/json.hpp"

#include "internal/json/write.hpp"

namespace internal::attachment {

bool AppendJSON(std::string& out, const Attachment& a) {
  out.append("{\"id\":");
  json::AppendUint(out, a.ID);
  out.append(",\"issue_id\":");
  json::AppendUint(out, a.IssueID);
  out.append(",\"name\":");
  json::AppendText(out, a.Name);
  out.append(",\"content_type\":");
  json::AppendText(out, a.ContentType);
  out.append(",\"size\":");
  json::AppendUint(out, a.Size);
  out.append(",\"created\":\"");
  // On false, out already holds the start of the object, so the caller must discard what was
  // appended.
  if (!clock::AppendRFC3339(out, a.Created)) return false;
  out.append("\",\"uploaded_by\":");
  if (a.UploadedBy) {
    json::AppendUint(out, *a.UploadedBy);
  } else {
    out.append("null");
  }
  out.push_back('}');
  return true;
}

bool AppendJSON(std::string& out, const std::vector<Attachment>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    // One attachment with an unwritable time fails the whole list, leaving the array unclosed.
    if (!AppendJSON(out, list[i])) return false;
  }
  out.push_back(']');
  return true;
}

}  // namespace internal::attachment
