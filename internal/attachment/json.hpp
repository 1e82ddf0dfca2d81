// The JSON form of an attachment, as listed and as an upload answers:
//   {"id","issue_id","name","content_type","size","created","uploaded_by"}
// uploaded_by is null when nobody is known. False when the time lies
// outside the years 0..9999.
#pragma once

#include <string>
#include <vector>

#include "internal/attachment/attachment.hpp"

namespace internal::attachment {

bool AppendJSON(std::string& out, const Attachment& a);
bool AppendJSON(std::string& out, const std::vector<Attachment>& list);

}  // namespace internal::attachment
