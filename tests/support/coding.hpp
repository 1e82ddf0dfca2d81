// Decoders for tests that check compressed bodies: each returns the decoded
// bytes, or nullopt when the input is not a complete stream of its format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tests::support {

std::optional<std::string> Gunzip(std::string_view data);
std::optional<std::string> Unbrotli(std::string_view data);

}  // namespace tests::support
