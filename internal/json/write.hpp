// Pieces of the compact JSON written into response bodies: numbers, texts,
// optional texts and the two payloads that are not records (a count and a
// list of ids). Everything appends to a caller's buffer in one pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace internal::json {

// AppendUint appends v in decimal.
void AppendUint(std::string& out, std::uint64_t v);

// AppendText appends s as a JSON string with the response escapes
// (Escape::kHtml).
void AppendText(std::string& out, std::string_view s);

// AppendOptionalText appends the text as AppendText does, or null when it is
// absent.
void AppendOptionalText(std::string& out, const std::optional<std::string>& s);

// AppendJSON appends a count as a decimal number. Always true.
bool AppendJSON(std::string& out, std::uint64_t v);

// AppendJSON appends a list of ids as an array of decimal numbers; an empty
// list is []. Always true.
bool AppendJSON(std::string& out, const std::vector<std::uint32_t>& ids);

}  // namespace internal::json
