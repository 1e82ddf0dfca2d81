// Accounts, the roles they hold on the whole board, who is asking (the
// Principal a request acts as), and the request bodies of the account routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/clock/time.hpp"

namespace internal::account {

// Role: what an account may do. An admin everything (accounts and projects
// too); an editor make, change, move and delete cards and columns; a viewer
// read.
enum class Role { kViewer = 0, kEditor = 1, kAdmin = 2 };

std::string_view RoleName(Role r);  // "viewer", "editor", "admin"
// ParseRole reads one of those names (exactly).
std::optional<Role> ParseRole(std::string_view name);

struct Account {
  std::uint32_t ID = 0;
  std::string Name;
  std::string Email;
  Role role = Role::kViewer;
  bool Active = true;
  bool Pending = false;  // invited: no password set yet, nor signed in by single sign-on
  clock::Time Created;
};

// Person is an account as others see it: who made a card.
struct Person {
  std::uint32_t ID = 0;
  std::string Name;
};

// Principal is who a request acts as: the account, its role, and the
// credential that proved it (a session of the page, or a personal token,
// which may be limited to reading).
struct Principal {
  enum class Via { kSession, kToken };
  std::uint32_t account = 0;
  Role role = Role::kViewer;
  Via via = Via::kSession;
  bool read_only = false;  // a token of scope "read"
  std::uint64_t credential = 0;  // the row of the session or token
};

// Token is a personal API token as listed (its secret is shown once, when
// made, and never again).
struct Token {
  std::uint32_t ID = 0;
  std::string Name;
  std::string Scope;  // "read" or "read-write"
  clock::Time Created;
  std::optional<clock::Time> Expires;
  std::optional<clock::Time> LastUsed;
};

// The request bodies.
struct SignInDTO {
  std::string Email;
  std::string Password;
};
struct FirstAccountDTO {
  std::string Name;
  std::string Email;
  std::string Password;
};
struct InviteDTO {
  std::string Name;
  std::string Email;
  std::string Role;
};
struct RoleDTO {
  std::string Role;
};
struct PasswordDTO {
  std::string Current;
  std::string Password;
};
struct LinkDTO {
  std::string Token;
  std::string Password;
};
struct TokenDTO {
  std::string Name;
  std::string Scope;
  std::optional<std::uint32_t> ExpiresInDays;
};

}  // namespace internal::account
