// Record versions over HTTP: the ETag of an answer that carries one
// versioned record, and the If-Match condition of an edit (see
// repository/version.hpp).
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <optional>
#include <string_view>

#include "internal/repository/version.hpp"
#include "internal/server/request/request.hpp"
#include "internal/server/response/response.hpp"

namespace internal::server::handlers {

// kChanged is the message of an edit refused because the record changed
// since the editor read it.
inline constexpr std::string_view kChanged = "changed by someone else";

// IfMatch reads the If-Match header into the condition of an edit: none
// without it (or when empty), any for "*", else the versions of its strong
// entity tags before any element that is not one (a weak tag never
// matches: the comparison is strong).
repository::Condition IfMatch(const request::Request& r);

// SetETag sets the ETag header of a version: the version in quotes.
void SetETag(response::ResponseWriter& w, std::string_view version);

// WriteVersioned answers 200 with the record and its ETag.
template <class T>
void WriteVersioned(response::ResponseWriter& w, const repository::Versioned<T>& v) {
  response::WriteJSON(w, std::nullopt, 200, v.record);
  if (w.status() == 200) SetETag(w, v.version);
}

// WriteEdited answers an edit with the record as it is afterwards and its
// ETag: 200 when the edit was stored, else 409 with the message kChanged.
template <class T>
void WriteEdited(response::ResponseWriter& w, const repository::Edited<T>& e) {
  const unsigned code = e.applied ? 200 : 409;
  response::WriteJSON(w, e.applied ? std::nullopt : std::optional(kChanged), code, e.current.record);
  if (w.status() == code) SetETag(w, e.current.version);
}

}  // namespace internal::server::handlers
