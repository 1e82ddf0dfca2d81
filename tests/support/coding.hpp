// Decoders for tests that check compressed or chunked bodies: each returns the decoded
// bytes, or nullopt when the input is not a complete stream of its format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tests::support {

std::optional<std::string> Gunzip(std::string_view data);
std::optional<std::string> Unbrotli(std::string_view data);
// Unchunk decodes a body in chunked transfer coding that ends with its last
// chunk (no trailer fields).
std::optional<std::string> Unchunk(std::string_view data);

}  // namespace tests::support
