// Shared set-up of the account tests: credentials (a session cookie or a
// personal token) and requests made with them, the first account, invited
// accounts that accept their link, and a snapshot of every stored row.
// Requests name the client address in X-Forwarded-For (a label on the
// loopback range, sent to the server under test only): the boards of these
// tests trust it (TRUST_PROXY), so that each test keeps its own count of
// failed sign-ins.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/api_support.hpp"

namespace tests::accounts {

using api::Board;
using support::HttpReply;

// Credential is what a request presents: a session cookie, a personal
// token, or nothing.
struct Credential {
  std::string cookie;  // the session id
  std::string token;   // ibt_...
  std::map<std::string, std::string> Headers(const std::string& address) const {
    std::map<std::string, std::string> h{{"X-Forwarded-For", address}};
    if (!cookie.empty()) h["Cookie"] = "board_session=" + cookie;
    if (!token.empty()) h["Authorization"] = "Bearer " + token;
    return h;
  }
};

inline HttpReply Call(Board& b, const Credential& c, const std::string& method, const std::string& target,
                      const std::optional<std::string>& body = std::nullopt, const std::string& address = "127.0.0.9",
                      std::map<std::string, std::string> extra = {}) {
  auto headers = c.Headers(address);
  for (auto& [k, v] : extra) headers[k] = v;
  return support::Http(b.port(), method, target, body, headers);
}

// SessionOf reads the session id out of a reply's Set-Cookie ("" when none).
inline std::string SessionOf(const HttpReply& r) {
  static const std::regex id("^board_session=([^;]*);");
  std::smatch m;
  const std::string cookie = r.Header("set-cookie");
  return std::regex_search(cookie, m, id) ? std::string(m[1]) : std::string();
}

// Member finds a string member of a JSON body ("" when absent).
inline std::string Member(const std::string& body, const std::string& name) {
  const std::regex member("\"" + name + "\":\"([^\"]*)\"");
  std::smatch m;
  return std::regex_search(body, m, member) ? std::string(m[1]) : std::string();
}
// Number finds the first numeric member of that name.
inline std::string Number(const std::string& body, const std::string& name) {
  const std::regex member("\"" + name + "\":([0-9]+)");
  std::smatch m;
  return std::regex_search(body, m, member) ? std::string(m[1]) : std::string();
}

// First makes the first account (an admin) and gives its session.
inline Credential First(Board& b, const std::string& email = "ann@example.com",
                        const std::string& password = "ann's password") {
  const HttpReply r = Call(b, {}, "POST", "/api/accounts/first",
                           fmt::format(R"({{"name":"Ann","email":"{}","password":"{}"}})", email, password));
  EXPECT_EQ(r.status, 200) << r.body;
  return Credential{SessionOf(r), ""};
}

// SignIn signs in and gives the session (empty when refused).
inline Credential SignIn(Board& b, const std::string& email, const std::string& password,
                         const std::string& address = "127.0.0.9") {
  const HttpReply r =
      Call(b, {}, "POST", "/api/session", fmt::format(R"({{"email":"{}","password":"{}"}})", email, password), address);
  return Credential{SessionOf(r), ""};
}

// Invited has the admin invite an account with the role; it accepts the
// link with the password, and its session is given. id is the account's.
struct Invitee {
  std::string id;
  Credential session;
};
inline Invitee Invited(Board& b, const Credential& admin, const std::string& name, const std::string& email,
                       const std::string& role, const std::string& password) {
  const HttpReply invite = Call(b, admin, "POST", "/api/accounts",
                                fmt::format(R"({{"name":"{}","email":"{}","role":"{}"}})", name, email, role));
  EXPECT_EQ(invite.status, 200) << invite.body;
  const HttpReply accepted = Call(b, {}, "POST", "/api/account/link",
                                  fmt::format(R"({{"token":"{}","password":"{}"}})", Member(invite.body, "token"),
                                              password));
  EXPECT_EQ(accepted.status, 200) << accepted.body;
  return Invitee{Number(invite.body, "id"), Credential{SessionOf(accepted), ""}};
}

// TokenOf has a session make a personal token of the scope.
inline Credential TokenOf(Board& b, const Credential& session, const std::string& scope) {
  const HttpReply r =
      Call(b, session, "POST", "/api/account/tokens", fmt::format(R"({{"name":"t","scope":"{}"}})", scope));
  EXPECT_EQ(r.status, 200) << r.body;
  return Credential{"", Member(r.body, "token")};
}

// ReadSource is the text of a file of the project.
inline std::string ReadSource(const std::string& relative) {
  std::ifstream in(support::SourceDir() + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Route is one registration of internal/server/routes.cpp, with what it
// asks of its callers in lower case ("kRead" as "read"; "" when it says
// nothing).
struct Route {
  std::string method, pattern, access;
};
inline std::vector<Route> RegisteredRoutes() {
  const std::string routes = ReadSource("internal/server/routes.cpp");
  static const std::regex handle(R"re(mux\.Handle\("([A-Z]+) ([^"]+)"(?:,\s*Access::k([A-Za-z]+))?)re");
  std::vector<Route> out;
  for (auto it = std::sregex_iterator(routes.begin(), routes.end(), handle); it != std::sregex_iterator(); ++it) {
    std::string access = (*it)[3];
    for (char& c : access) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.push_back(Route{(*it)[1], (*it)[2], access});
  }
  return out;
}

// Snapshot is every stored row in a form that shows any change, the times
// of last use aside (a request may write them), a card's details included.
inline std::string Snapshot(Board& b) {
  return b.Sql(
      "select concat_ws(' | ',"
      " (select string_agg(p::text, ',' order by p.id) from projects p),"
      " (select string_agg(s::text, ',' order by s.id) from statuses s),"
      " (select string_agg(i::text, ',' order by i.id) from issues i),"
      " (select string_agg(a::text, ',' order by a.id) from attachments a),"
      " (select string_agg(c::text, ',' order by c.attachment_id, c.seq) from attachment_chunks c),"
      " (select string_agg(a::text, ',' order by a.id) from accounts a),"
      " (select string_agg((s.id, s.token_hash, s.account_id, s.created)::text, ',' order by s.id) from sessions s),"
      " (select string_agg((t.id, t.token_hash, t.account_id, t.name, t.scope, t.created, t.expires, t.revoked)::text,"
      "   ',' order by t.id) from api_tokens t),"
      " (select string_agg(l::text, ',' order by l.id) from account_links l),"
      " (select string_agg(f::text, ',' order by f.id) from sign_in_failures f),"
      " (select string_agg(m::text, ',' order by m.project_id, m.account_id) from project_members m),"
      " (select string_agg(l::text, ',' order by l.id) from labels l),"
      " (select string_agg(c::text, ',' order by c.issue_id, c.label_id) from card_labels c),"
      " (select string_agg(c::text, ',' order by c.issue_id, c.account_id) from card_assignees c),"
      " (select string_agg(c::text, ',' order by c.id) from comments c),"
      " (select string_agg(c::text, ',' order by c.id) from checklist_items c))");
}

}  // namespace tests::accounts
