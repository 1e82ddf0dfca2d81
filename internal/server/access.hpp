// Access: what a route asks of whoever calls it, written beside the route
// in its registration (routes.cpp), and the Gate that checks it. While the
// board has no accounts only kSelf and kAccounts are checked (and refused:
// there is nobody to sign in as); every other route answers as it always
// did (the Guard's shared token aside).
//
// With accounts, a request for /api or below passes the Gate only when:
//   kOpen      always (the sign-in routes); a session or token is still read
//   kRead      a session or a token of any account
//   kEdit      an editor or admin, by session or a read-write token
//   kAdmin     an admin, by session or a read-write token
//   kSelf      a session of any account (the account's own credentials:
//              sign-out, password, tokens), never a token
//   kAccounts  an admin, by session or a read-write token (the accounts
//              themselves)
//   kUnchecked a session or token of any account (a path that matches no
//              /api route, a redirect); outside /api: always
// Without a valid session or token: 401 "unauthorized"; with one the route
// does not allow: 403 "forbidden". Both in the envelope, before the handler
// runs, so that a refused request changes nothing.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "internal/server/request/request.hpp"
#include "internal/server/response/writer.hpp"

namespace internal::server {

enum class Access { kUnchecked, kOpen, kRead, kEdit, kAdmin, kSelf, kAccounts };

// SignedInOnly: the routes that need someone signed in even on a board
// without accounts.
constexpr bool SignedInOnly(Access a) { return a == Access::kSelf || a == Access::kAccounts; }

class Gate {
 public:
  virtual ~Gate() = default;
  // Open reports that the board has no accounts: the router then calls
  // Admit only for a route that is SignedInOnly.
  virtual bool Open() const = 0;
  // Admit checks req against need; true lets the handler run (with
  // req.principal set when a credential was valid), false leaves the refusal
  // in w.
  virtual boost::asio::awaitable<bool> Admit(request::Request& req, Access need, response::ResponseWriter& w) const = 0;
};

}  // namespace internal::server
