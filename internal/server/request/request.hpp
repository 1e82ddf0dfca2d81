// The request as the handlers see it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/account/account.hpp"
#include "internal/visibility/rules.hpp"

namespace internal::server::request {

struct Header {
  std::string_view name;
  std::string_view value;
};

// Request is one request as the session parsed it: the target is split
// once, and the router matches raw_path while the handlers read path.
struct Request {
  std::string_view method;        // "GET", "HEAD", ...
  std::string_view target;        // the request target as sent
  std::string path;               // the decoded path, without the query
  std::string_view raw_path;      // the path as sent, still escaped ("*" for that target)
  std::string_view raw_query;     // the text after '?', without it
  std::vector<Header> headers;    // as sent
  std::vector<std::pair<std::string_view, std::string>> params;  // wildcard name -> decoded text
  std::string_view body;          // the whole body, read before the handler runs
  std::string_view remote;        // the peer's address, without its port
  // Who the request acts as, once the router's gate found a valid session or
  // token (boards with accounts only).
  std::optional<account::Principal> principal;
  // What it may see and edit, project by project (everything on an open
  // board, and for an admin): set by the gate with the principal.
  visibility::Sight sight;

  // GetHeader returns the first value of a header, matched without regard to
  // case, or an empty view.
  std::string_view GetHeader(std::string_view name) const;
  // PathValue returns the text a wildcard matched, or "" when there is none.
  std::string_view PathValue(std::string_view name) const;
};

}  // namespace internal::server::request
