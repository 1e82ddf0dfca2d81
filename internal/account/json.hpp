// JSON forms of accounts and tokens: written into replies, read from request
// bodies.
//  Account: {"id","name","email","role","active","pending","created"}
//  Token:   {"id","name","scope","created","expires","last_used"} (null
//           when there is none)
// Each AppendJSON is false when a time lies outside the years 0..9999.
#pragma once

#include <string>
#include <vector>

#include "internal/account/account.hpp"
#include "internal/json/decoder.hpp"

namespace internal::account {

bool AppendJSON(std::string& out, const Account& a);
bool AppendJSON(std::string& out, const std::vector<Account>& list);
bool AppendJSON(std::string& out, const Token& t);
bool AppendJSON(std::string& out, const Person& p);  // {"id","name"}
bool AppendJSON(std::string& out, const std::vector<Person>& list);
bool AppendJSON(std::string& out, const std::vector<Token>& list);

// Made is what the routes that make a secret answer: the record, and the
// secret shown this once ("token"), with its expiry when it has one
// ("expires"). Secret's JSON: the record's members, then "token" and
// "expires".
template <class Record>
struct Made {
  Record record;
  std::string secret;
  std::optional<clock::Time> expires;
};
bool AppendJSON(std::string& out, const Made<Account>& m);
bool AppendJSON(std::string& out, const Made<Token>& m);

// Session is what GET /api/session answers: {"accounts":bool,
// "account":Account|null,"via":"session"|"token"|null,"scope":"read"|
// "read-write"|null}.
struct Session {
  bool accounts = false;
  std::optional<Account> account;
  std::optional<Principal> principal;
};
bool AppendJSON(std::string& out, const Session& s);

// The body keys of each request body; the DTO must outlive the decoder.
json::Binding Bind(SignInDTO& dto);        // email, password
json::Binding Bind(FirstAccountDTO& dto);  // name, email, password
json::Binding Bind(InviteDTO& dto);        // name, email, role
json::Binding Bind(RoleDTO& dto);          // role
json::Binding Bind(PasswordDTO& dto);      // current, password
json::Binding Bind(LinkDTO& dto);          // token, password
json::Binding Bind(TokenDTO& dto);         // name, scope, expires_in_days

}  // namespace internal::account
