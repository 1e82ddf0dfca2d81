// JSON forms of issues: written into replies, read from request bodies.
#pragma once

#include <string>
#include <vector>

#include "internal/issue/issue.hpp"
#include "internal/json/decoder.hpp"

namespace internal::issue {

// AppendJSON appends {"id","name","description","position","created",
// "status_id","project_id","status","project"} in that order, the nested
// status and project in their own forms. False when Created lies outside the
// years 0..9999 (out then holds a partial value).
bool AppendJSON(std::string& out, const Issue& i);

// AppendJSON appends the issues as an array in their order ([] when none).
// False as soon as one issue cannot be written.
bool AppendJSON(std::string& out, const std::vector<Issue>& list);

// Bind lists the body keys of dto for the request decoder: "name",
// "description", "status_id", "project_id", "position" for a creation;
// "status_id", "positions" for a new order. dto must outlive the decoder.
json::Binding Bind(CreateIssueDTO& dto);
json::Binding Bind(PositionDTO& dto);

}  // namespace internal::issue
