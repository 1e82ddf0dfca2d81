// Handlers of the account routes, each an aggregate of the access service
// and whether a proxy is trusted (see request/client.hpp); each parses the
// request, calls one service function and answers with the JSON envelope.
// A refusal of the service answers its status and message (429 with
// Retry-After). The routes that sign in (POST /api/session, POST
// /api/accounts/first, POST /api/account/link) set the session cookie:
//   board_session=ID; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax
// with "; Secure" when the request came over HTTPS (ViaHttps); signing out
// clears it (Max-Age=0). Every answer that carries a secret, and every
// answer of these routes, has Cache-Control: no-store.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "internal/access/service.hpp"
#include "internal/server/request/request.hpp"
#include "internal/server/response/writer.hpp"

namespace internal::server::handlers {

#define BOARD_ACCOUNT_HANDLER(Name)                                                                        \
  struct Name {                                                                                            \
    std::shared_ptr<access::Service> service;                                                             \
    bool trust_proxy = false;                                                                              \
    boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;     \
  }

// GET /api/session: 200 {"accounts","account","via","scope"} (account null
// when nobody is signed in, or the board has no accounts).
BOARD_ACCOUNT_HANDLER(GetSession);
// POST /api/session {email, password}: 200 with what GET answers, a new
// session; 401 "wrong email or password"; 429 "too many sign-in attempts".
BOARD_ACCOUNT_HANDLER(SignIn);
// DELETE /api/session: ends this session; ?all=1 every session of the
// account. 200 with null data.
BOARD_ACCOUNT_HANDLER(SignOut);
// POST /api/accounts/first {name, email, password}: the first account, an
// admin, signed in; 409 "an account exists already".
BOARD_ACCOUNT_HANDLER(CreateFirstAccount);
// POST /api/account/link {token, password}: accepts an invitation or reset,
// sets the password, ends the account's other sessions and signs in.
BOARD_ACCOUNT_HANDLER(AcceptLink);
// PUT /api/account/password {current, password}: ends every other session.
BOARD_ACCOUNT_HANDLER(ChangePassword);
// GET, POST /api/account/tokens and DELETE /api/account/tokens/{id}: the
// signed-in account's personal tokens (the secret shown once, on POST).
BOARD_ACCOUNT_HANDLER(ListTokens);
BOARD_ACCOUNT_HANDLER(CreateToken);
BOARD_ACCOUNT_HANDLER(RevokeToken);
// The admins' routes: GET /api/accounts, POST /api/accounts (invite: the
// account and its link's token), PUT /api/accounts/{id}/role,
// POST /api/accounts/{id}/deactivate, .../activate, .../reset.
BOARD_ACCOUNT_HANDLER(ListAccounts);
BOARD_ACCOUNT_HANDLER(InviteAccount);
BOARD_ACCOUNT_HANDLER(SetAccountRole);
BOARD_ACCOUNT_HANDLER(DeactivateAccount);
BOARD_ACCOUNT_HANDLER(ActivateAccount);
BOARD_ACCOUNT_HANDLER(ResetPassword);
// GET /api/issues/{id}/creator: {"id","name"} of the account that made the
// card, null for one made before accounts; 404 "issue not found".
BOARD_ACCOUNT_HANDLER(IssueCreator);
// GET /api/projects/{id}/members: {"restricted","members":[{"account_id",
// "name","email","role"}]} by name; PUT the same with {"restricted",
// "members":[{"account_id","role"}]}, the whole set replaced at once, and
// answers as GET. 400 "no rows in result set" for a missing project (as the
// project routes answer), 400 for a bad body or an unknown account.
BOARD_ACCOUNT_HANDLER(ProjectMembers);
BOARD_ACCOUNT_HANDLER(SetProjectMembers);

#undef BOARD_ACCOUNT_HANDLER

}  // namespace internal::server::handlers
