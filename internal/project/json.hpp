// JSON forms of projects: written into replies, read from request bodies.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "internal/json/decoder.hpp"
#include "internal/json/write.hpp"
#include "internal/project/project.hpp"

namespace internal::project {

// AppendJSON appends {"id":..,"name":..,"description":..,"key":..} with a
// null description when it is absent. Always true.
bool AppendJSON(std::string& out, const Project& p);

// JSONBound is the most bytes WriteJSON writes for p; WriteJSON writes the
// form of AppendJSON at out, which must have that much room, and returns its
// end. P is a Project or a view of one with the same members, texts as
// std::string_view (the project of issue::IssueView), written alike.
template <class P>
std::size_t JSONBound(const P& p) {
  return 40 + json::kUintBound + json::TextBound(p.Name) + json::OptionalTextBound(p.Description) +
         json::TextBound(p.Key);
}

template <class P>
char* WriteJSON(char* out, const P& p) {
  out = json::WriteLiteral(out, "{\"id\":");
  out = json::WriteUint(out, p.ID);
  out = json::WriteLiteral(out, ",\"name\":");
  out = json::WriteText(out, p.Name);
  out = json::WriteLiteral(out, ",\"description\":");
  out = json::WriteOptionalText(out, p.Description);
  out = json::WriteLiteral(out, ",\"key\":");
  out = json::WriteText(out, p.Key);
  *out++ = '}';
  return out;
}

// AppendJSON appends the projects as an array in their order ([] when none).
// Always true.
bool AppendJSON(std::string& out, const std::vector<Project>& list);

// Bind lists the body keys "name" and "description" of dto for the request
// decoder; dto must outlive the decoder.
json::Binding Bind(CreateProjectDTO& dto);
json::Binding Bind(UpdateProjectDTO& dto);

}  // namespace internal::project
