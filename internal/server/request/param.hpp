// Numeric path parameters.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/error/error.hpp"
#include "internal/server/request/request.hpp"

namespace internal::server::request {

// Param parses the text that the wildcard name matched (empty when the route
// has no such wildcard) as an unsigned decimal number: one or more digits
// 0-9 and nothing else, leading zeros allowed, at most 18446744073709551615.
// On failure the error reads
//   strconv.ParseUint: parsing "<text>": invalid syntax
// or, for a number that is too large, ...: value out of range; the text is
// quoted with backslash escapes.
error::Result<std::uint64_t> Param(const Request& r, std::string_view name);

// QueryValue is the value of the first item "name=value" of a query string
// (the text after '?'), undecoded; "" when there is none.
std::string_view QueryValue(std::string_view query, std::string_view name);

// Includes reports whether the query's "include" lists what (its value a
// comma-separated list, each item compared without regard to ASCII case):
// ?include=card asks for a card's details beside its fields. Other items
// are ignored.
bool Includes(const Request& r, std::string_view what);

// ParseUint64 is Param's parse of a given text.
error::Result<std::uint64_t> ParseUint64(std::string_view text);

}  // namespace internal::server::request
