/*
 * Finds headers and path values by scanning in order, so the first of several entries with the
 * same name wins.
 */
#include "internal/server/request/request.hpp"

#include "internal/text/ascii.hpp"

namespace internal::server::request {

std::string_view Request::GetHeader(std::string_view name) const {
  for (const Header& h : headers) {
    if (text::EqualFold(h.name, name)) return h.value;
  }
  return {};
}

// The view points into a string owned by params, so it must not be used after params changes.
std::string_view Request::PathValue(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

}  // namespace internal::server::request
