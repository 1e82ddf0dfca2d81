/*
 * Writes accounts, people, tokens and sessions as JSON, and ties the keys of request bodies to the
 * DTO members they fill. AppendMembers lists a record's members without braces, so that
 * AppendObject can wrap them as they are and the forms for Made can add the secret behind them.
 * Text goes straight onto the caller's string. When a time cannot be written the call gives false
 * and leaves the partial text there, so the caller must discard it.
 */
#include "internal/account/json.hpp"

#include "internal/json/write.hpp"

namespace internal::account {

namespace {

using json::AppendBool;
using json::AppendOptionalTime;
using json::AppendTime;

// AppendMembers appends the members of a without the braces.
bool AppendMembers(std::string& out, const Account& a) {
  out.append("\"id\":");
  json::AppendUint(out, a.ID);
  out.append(",\"name\":");
  json::AppendText(out, a.Name);
  out.append(",\"email\":");
  json::AppendText(out, a.Email);
  out.append(",\"role\":");
  json::AppendText(out, RoleName(a.role));
  out.append(",\"active\":");
  AppendBool(out, a.Active);
  out.append(",\"pending\":");
  AppendBool(out, a.Pending);
  out.append(",\"created\":");
  // The time is the only member here whose append can fail, so its result stands for the whole.
  return AppendTime(out, a.Created);
}

bool AppendMembers(std::string& out, const Token& t) {
  out.append("\"id\":");
  json::AppendUint(out, t.ID);
  out.append(",\"name\":");
  json::AppendText(out, t.Name);
  out.append(",\"scope\":");
  json::AppendText(out, t.Scope);
  out.append(",\"created\":");
  if (!AppendTime(out, t.Created)) return false;
  out.append(",\"expires\":");
  if (!AppendOptionalTime(out, t.Expires)) return false;
  out.append(",\"last_used\":");
  return AppendOptionalTime(out, t.LastUsed);
}

// T picks the AppendMembers overload, so a new record type needs only its own overload to work
// with AppendObject and AppendList.
template <class T>
bool AppendObject(std::string& out, const T& v) {
  out.push_back('{');
  if (!AppendMembers(out, v)) return false;
  out.push_back('}');
  return true;
}

template <class T>
bool AppendList(std::string& out, const std::vector<T>& list) {
  return json::AppendArray(out, list, [](std::string& o, const T& item) { return AppendObject(o, item); });
}

// Adds its own "expires" after the members, so it suits only records that have no such key. A
// token has one, and would end up with the key twice.
template <class T>
bool AppendMade(std::string& out, const Made<T>& m) {
  out.push_back('{');
  if (!AppendMembers(out, m.record)) return false;
  out.append(",\"token\":");
  json::AppendText(out, m.secret);
  out.append(",\"expires\":");
  if (!AppendOptionalTime(out, m.expires)) return false;
  out.push_back('}');
  return true;
}

}  // namespace

// A value outside the three enumerators also falls through to "viewer", the role with the fewest
// rights.
std::string_view RoleName(Role r) {
  switch (r) {
    case Role::kAdmin: return "admin";
    case Role::kEditor: return "editor";
    case Role::kViewer: break;
  }
  return "viewer";
}

// Letter case and blanks count: "Admin" or "admin " gives nullopt, not a default role.
std::optional<Role> ParseRole(std::string_view name) {
  if (name == "admin") return Role::kAdmin;
  if (name == "editor") return Role::kEditor;
  if (name == "viewer") return Role::kViewer;
  return std::nullopt;
}

bool AppendJSON(std::string& out, const Account& a) { return AppendObject(out, a); }
bool AppendJSON(std::string& out, const std::vector<Account>& list) { return AppendList(out, list); }
bool AppendJSON(std::string& out, const Token& t) { return AppendObject(out, t); }

bool AppendJSON(std::string& out, const Person& p) {
  out.append("{\"id\":");
  json::AppendUint(out, p.ID);
  out.append(",\"name\":");
  json::AppendText(out, p.Name);
  out.push_back('}');
  return true;
}
bool AppendJSON(std::string& out, const std::vector<Token>& list) { return AppendList(out, list); }

// Person has no AppendMembers, so its list goes through AppendJSON for one person and not through
// AppendList.
bool AppendJSON(std::string& out, const std::vector<Person>& list) {
  return json::AppendArray(out, list, [](std::string& o, const Person& p) { return AppendJSON(o, p); });
}
bool AppendJSON(std::string& out, const Made<Account>& m) { return AppendMade(out, m); }

bool AppendJSON(std::string& out, const Made<Token>& m) {
  // A token's expiry is one of its members already.
  out.push_back('{');
  if (!AppendMembers(out, m.record)) return false;
  out.append(",\"token\":");
  json::AppendText(out, m.secret);
  out.push_back('}');
  return true;
}

// account and principal are tested separately, and every key is written even when its value is
// null. With neither set and accounts true the result is
// {"accounts":true,"account":null,"via":null,"scope":null}.
bool AppendJSON(std::string& out, const Session& s) {
  out.append("{\"accounts\":");
  AppendBool(out, s.accounts);
  out.append(",\"account\":");
  if (s.account) {
    if (!AppendObject(out, *s.account)) return false;
  } else {
    out.append("null");
  }
  out.append(",\"via\":");
  if (s.principal) {
    // These are fixed words that need no escaping, so they are appended with their quotes already
    // in place.
    out.append(s.principal->via == Principal::Via::kToken ? "\"token\"" : "\"session\"");
    out.append(",\"scope\":");
    out.append(s.principal->read_only ? "\"read\"" : "\"read-write\"");
  } else {
    out.append("null,\"scope\":null");
  }
  out.push_back('}');
  return true;
}

// The binding holds the addresses of dto's members, so dto must not be moved or destroyed while it
// is in use. The same goes for the other Bind overloads.
json::Binding Bind(SignInDTO& dto) {
  return {"SignInDTO", {{"email", &dto.Email}, {"password", &dto.Password}}};
}
json::Binding Bind(FirstAccountDTO& dto) {
  return {"FirstAccountDTO", {{"name", &dto.Name}, {"email", &dto.Email}, {"password", &dto.Password}}};
}
json::Binding Bind(InviteDTO& dto) {
  return {"InviteDTO", {{"name", &dto.Name}, {"email", &dto.Email}, {"role", &dto.Role}}};
}
json::Binding Bind(RoleDTO& dto) { return {"RoleDTO", {{"role", &dto.Role}}}; }
json::Binding Bind(PasswordDTO& dto) {
  return {"PasswordDTO", {{"current", &dto.Current}, {"password", &dto.Password}}};
}
json::Binding Bind(LinkDTO& dto) { return {"LinkDTO", {{"token", &dto.Token}, {"password", &dto.Password}}}; }
// ExpiresInDays is an optional number, where the other bound members are plain strings.
json::Binding Bind(TokenDTO& dto) {
  return {"TokenDTO", {{"name", &dto.Name}, {"scope", &dto.Scope}, {"expires_in_days", &dto.ExpiresInDays}}};
}

}  // namespace internal::account
