// The lists of entity tags that If-Match and If-None-Match carry: "*", or
// entity tags ("x", W/"x") separated by commas.
#pragma once

#include <string_view>

namespace internal::server::request {

// ETagItem is one element of such a list and the text after it.
struct ETagItem {
  std::string_view tag;   // "*", or an entity tag with its quotes and any "W/"
  std::string_view rest;  // the list after it
};

// NextETag reads the first element of list, skipping blanks and empty
// elements. The tag is empty when the list has ended or its next element is
// not an entity tag (nothing after it counts then).
ETagItem NextETag(std::string_view list);

}  // namespace internal::server::request
