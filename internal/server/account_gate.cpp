/*
 * Decides whether a request may reach its handler, by path, account mode, credential, role and
 * project sight in that order. The principal goes onto the request before the role check and the
 * sight after it, so an open route may know its caller but is given no sight here. When the answer
 * is false, the refusal has already been written to the response.
 */
#include "internal/server/account_gate.hpp"

#include "internal/server/guard.hpp"
#include "internal/server/request/client.hpp"
#include "internal/server/response/response.hpp"

namespace internal::server {

namespace {

using account::Principal;
using account::Role;

void Refuse(response::ResponseWriter& w, unsigned code, std::string_view message) {
  response::WriteJSON(w, message, code, std::nullopt);
}

}  // namespace

// The editor test compares by rank, so Role must keep admin above editor. A read-only token fails
// the writing needs whatever its role, while kSelf looks at the kind of credential alone.
bool Allows(Access need, const Principal& who) {
  const bool writes = !who.read_only;
  switch (need) {
    case Access::kOpen:
    case Access::kUnchecked:
    case Access::kRead: return true;
    case Access::kEdit: return writes && who.role >= Role::kEditor;
    case Access::kAdmin:
    case Access::kAccounts: return writes && who.role == Role::kAdmin;
    case Access::kSelf: return who.via == Principal::Via::kSession;
  }
  return false;
}

boost::asio::awaitable<bool> AccountGate::Admit(request::Request& req, Access need,
                                                response::ResponseWriter& w) const {
  if (!IsApiRequest(req)) co_return true;
  auth::Mode::State mode = service_->mode()->Get();
  if (mode == auth::Mode::kUnknown) mode = co_await service_->Learn();
  if (mode != auth::Mode::kAccounts && !SignedInOnly(need)) co_return true;
  access::Secret secret;
  if (const std::string_view token = request::PersonalToken(req); !token.empty()) {
    secret = {Principal::Via::kToken, std::string(token)};
  } else if (const std::string_view id = request::CookieValue(req, request::kSessionCookie); !id.empty()) {
    secret = {Principal::Via::kSession, std::string(id)};
  }
  if (!secret.text.empty()) {
    auto who = co_await service_->Identify(std::move(secret));
    if (!who) {
      // 503 and not 401, because the check itself failed and says nothing about the credential.
      response::Error(w, error::Error{who.error().message, who.error().timed_out}, 503);
      co_return false;
    }
    req.principal = *who;
  }
  // Must stand before the principal test, or nobody could reach the sign-in routes without being
  // signed in.
  if (need == Access::kOpen) co_return true;
  if (!req.principal) {
    Refuse(w, 401, "unauthorized");
    co_return false;
  }
  if (!Allows(need, *req.principal)) {
    Refuse(w, 403, "forbidden");
    co_return false;
  }
  if (auto known = service_->KnownSight(*req.principal)) {
    req.sight = std::move(*known);
    co_return true;
  }
  auto sight = co_await service_->SightOf(*req.principal);
  if (!sight) {
    response::Error(w, error::Error{sight.error().message, sight.error().timed_out}, 503);
    co_return false;
  }
  req.sight = std::move(*sight);
  co_return true;
}

}  // namespace internal::server
