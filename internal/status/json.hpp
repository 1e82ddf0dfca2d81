// JSON forms of statuses: written into replies, read from request bodies.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "internal/json/decoder.hpp"
#include "internal/status/status.hpp"

namespace internal::status {

// AppendJSON appends {"id":..,"name":..,"description":..,"position":..} with
// a null description when it is absent. Always true.
bool AppendJSON(std::string& out, const Status& s);

// JSONBound is the most bytes WriteJSON writes for s; WriteJSON writes the
// form of AppendJSON at p, which must have that much room, and returns its
// end.
std::size_t JSONBound(const Status& s);
char* WriteJSON(char* p, const Status& s);

// AppendJSON appends the statuses as an array in their order ([] when none).
// Always true.
bool AppendJSON(std::string& out, const std::vector<Status>& list);

// Bind lists the body keys of dto for the request decoder: "name" and
// "description" for a creation or a change (there a null member counts as
// absent); "positions" for a new order. dto must outlive the decoder.
json::Binding Bind(CreateStatusDTO& dto);
json::Binding Bind(UpdateStatusDTO& dto);
json::Binding Bind(StatusPositionsDTO& dto);

}  // namespace internal::status
