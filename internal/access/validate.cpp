/*
 * Tests account names, emails and passwords without changing them or touching shared state, so a
 * caller that wants a trimmed name must trim it itself.
 */
#include "internal/access/validate.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "internal/text/ascii.hpp"

namespace internal::access {

namespace {

// The cast matters where char is signed: the bytes of "é" would be negative there, fall below 0x20
// and count as control characters.
bool Control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

}  // namespace

std::optional<std::string> CheckName(std::string_view member, std::string_view name) {
  const std::string_view n = text::TrimBlanks(name);
  if (n.empty()) return fmt::format("{}: required", member);
  // The limit applies to the trimmed name: 200 bytes with a blank on each side still pass.
  if (n.size() > kMaxName) return fmt::format("{}: at most {} bytes", member, kMaxName);
  if (std::any_of(n.begin(), n.end(), Control)) return fmt::format("{}: no control characters", member);
  return std::nullopt;
}

std::optional<std::string> CheckEmail(std::string_view email) {
  const auto at = email.find('@');
  // npos is tested before at + 1 is used, since npos + 1 wraps to 0. For "a@b", at is 1 and the
  // size 3, so all tests pass; "a@" fails because at + 1 equals the size.
  const bool bad = email.size() > kMaxEmail || at == std::string_view::npos || at == 0 || at + 1 == email.size() ||
                   email.find('@', at + 1) != std::string_view::npos ||
                   std::any_of(email.begin(), email.end(), [](char c) { return c == ' ' || Control(c); });
  if (bad) return std::string("email: not an address");
  return std::nullopt;
}

std::optional<std::string> CheckPassword(std::string_view member, std::string_view password) {
  if (password.size() < kMinPassword) return fmt::format("{}: at least {} characters", member, kMinPassword);
  if (password.size() > kMaxPassword) return fmt::format("{}: at most {} bytes", member, kMaxPassword);
  return std::nullopt;
}

}  // namespace internal::access
