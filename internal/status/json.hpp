// JSON forms of statuses: written into replies, read from request bodies.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "internal/json/decoder.hpp"
#include "internal/json/write.hpp"
#include "internal/status/status.hpp"

namespace internal::status {

// AppendJSON appends {"id":..,"name":..,"description":..,"position":..} with
// a null description when it is absent. Always true.
bool AppendJSON(std::string& out, const Status& s);

// JSONBound is the most bytes WriteJSON writes for s; WriteJSON writes the
// form of AppendJSON at p, which must have that much room, and returns its
// end. S is a Status or a view of one with the same members, texts as
// std::string_view (the status of issue::IssueView), written alike.
template <class S>
std::size_t JSONBound(const S& s) {
  return 48 + 2 * json::kUintBound + json::TextBound(s.Name) + json::OptionalTextBound(s.Description);
}

template <class S>
char* WriteJSON(char* p, const S& s) {
  p = json::WriteLiteral(p, "{\"id\":");
  p = json::WriteUint(p, s.ID);
  p = json::WriteLiteral(p, ",\"name\":");
  p = json::WriteText(p, s.Name);
  p = json::WriteLiteral(p, ",\"description\":");
  p = json::WriteOptionalText(p, s.Description);
  p = json::WriteLiteral(p, ",\"position\":");
  p = json::WriteUint(p, s.Position);
  *p++ = '}';
  return p;
}

// AppendJSON appends the statuses as an array in their order ([] when none).
// Always true.
bool AppendJSON(std::string& out, const std::vector<Status>& list);

// AppendJSON appends the status's form with "wip_limit" (a number, or null)
// after "position", or a list of them as an array. Always true.
bool AppendJSON(std::string& out, const Limited& s);
bool AppendJSON(std::string& out, const std::vector<Limited>& list);

// Bind lists the body keys of dto for the request decoder: "name" and
// "description" for a creation or a change (there a null member counts as
// absent); "positions" for a new order. dto must outlive the decoder.
json::Binding Bind(CreateStatusDTO& dto);
json::Binding Bind(UpdateStatusDTO& dto);
json::Binding Bind(StatusPositionsDTO& dto);

}  // namespace internal::status
