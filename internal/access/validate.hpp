// The rules of the account request bodies; each gives the message of the
// first rule broken, naming the member ("email: not an address"), or
// nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace internal::access {

inline constexpr std::size_t kMaxName = 200;
inline constexpr std::size_t kMaxEmail = 254;
inline constexpr std::size_t kMinPassword = 8;
inline constexpr std::size_t kMaxPassword = 1024;
inline constexpr std::uint32_t kMaxTokenDays = 3650;

// Name: 1 to kMaxName bytes once blanks at either end are dropped, no
// control characters.
std::optional<std::string> CheckName(std::string_view member, std::string_view name);
// Email: at most kMaxEmail bytes, one '@' with text on both sides, no blank
// or control character.
std::optional<std::string> CheckEmail(std::string_view email);
// Password: kMinPassword to kMaxPassword bytes.
std::optional<std::string> CheckPassword(std::string_view member, std::string_view password);

}  // namespace internal::access
