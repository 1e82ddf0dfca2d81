// JSON forms of projects: written into replies, read from request bodies.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "internal/json/decoder.hpp"
#include "internal/project/project.hpp"

namespace internal::project {

// AppendJSON appends {"id":..,"name":..,"description":..,"key":..} with a
// null description when it is absent. Always true.
bool AppendJSON(std::string& out, const Project& p);

// JSONBound is the most bytes WriteJSON writes for p; WriteJSON writes the
// form of AppendJSON at out, which must have that much room, and returns its
// end.
std::size_t JSONBound(const Project& p);
char* WriteJSON(char* out, const Project& p);

// AppendJSON appends the projects as an array in their order ([] when none).
// Always true.
bool AppendJSON(std::string& out, const std::vector<Project>& list);

// Bind lists the body keys "name" and "description" of dto for the request
// decoder; dto must outlive the decoder.
json::Binding Bind(CreateProjectDTO& dto);
json::Binding Bind(UpdateProjectDTO& dto);

}  // namespace internal::project
