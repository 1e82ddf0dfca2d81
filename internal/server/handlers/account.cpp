/*
 * Turns account requests into calls of the access service and its results into JSON answers. A
 * handler reads the id and body it needs, awaits one service call, and ends in Refuse on an error
 * or in Reply or ReplyEmpty on success. Input that cannot be read is answered before the service
 * is called. The three routes that open a session finish in SignedIn, which adds the cookie. All
 * the answering helpers mark the reply as not to be stored, so a new handler should answer through
 * them.
 */
#include "internal/server/handlers/account.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "internal/account/json.hpp"
#include "internal/json/decoder.hpp"
#include "internal/server/request/client.hpp"
#include "internal/server/request/param.hpp"
#include "internal/server/response/response.hpp"

namespace internal::server::handlers {

namespace {

using boost::asio::awaitable;
using access::Refusal;

constexpr std::string_view kCookieLife = "2592000";  // 30 days, the sessions' life without use

void NoStore(response::ResponseWriter& w) { w.SetHeader("Cache-Control", "no-store"); }

// A refusal with status 429 also tells the client how many seconds to wait. The timed_out flag
// travels on inside the error, so the response code can tell a timeout from other failures.
void Refuse(response::ResponseWriter& w, const Refusal& r) {
  NoStore(w);
  if (r.status == 429) w.SetHeader("Retry-After", std::to_string(r.retry_after));
  response::Error(w, error::Error{r.message, r.timed_out}, r.status);
}

void BadBody(response::ResponseWriter& w, const error::Error& e) {
  NoStore(w);
  response::Error(w, e, 400);
}

template <class T>
void Reply(response::ResponseWriter& w, const T& data) {
  NoStore(w);
  response::WriteJSON(w, std::nullopt, 200, data);
}

// Passes nullopt as the data, which the envelope shows as null.
void ReplyEmpty(response::ResponseWriter& w) {
  NoStore(w);
  response::WriteJSON(w, std::nullopt, 200, std::nullopt);
}

// The value goes into the header unescaped, so it must not contain a semicolon or a line break.
// Name and Path have to be the same when setting and clearing, or the browser would keep the old
// cookie beside the new one. Secure is added just for HTTPS, because a browser may drop such a
// cookie on a plain HTTP connection.
void SetCookie(response::ResponseWriter& w, const request::Request& r, bool trust_proxy, std::string_view value,
               std::string_view max_age) {
  w.SetHeader("Set-Cookie", fmt::format("{}={}; Path=/; Max-Age={}; HttpOnly; SameSite=Lax{}", request::kSessionCookie,
                                        value, max_age, request::ViaHttps(r, trust_proxy) ? "; Secure" : ""));
}

// SignedIn answers a new session: its cookie, and the session as GET
// /api/session would describe it.
void SignedIn(response::ResponseWriter& w, const request::Request& r, bool trust_proxy, access::SignedIn in) {
  SetCookie(w, r, trust_proxy, in.session, kCookieLife);
  // The id and role are copied out before the account is moved into the reply below; reading them
  // afterwards would use a moved-from object.
  account::Principal who;
  who.account = in.account.ID;
  who.role = in.account.role;
  Reply(w, account::Session{true, std::move(in.account), who});
}

// Id reads the {id} wildcard as an account or token id; ids beyond the
// range of the table's are none of them.
std::optional<std::uint32_t> Id(const request::Request& r, response::ResponseWriter& w, std::string_view missing) {
  // An empty result means that the answer is already in w, so the caller must return without
  // writing another. Text that is no id gives 400; a number above 4294967295 gives 404 with the
  // caller's text. Without that range check the cast would wrap, and 4294967297 would address
  // account 1.
  const auto id = request::Param(r, "id");
  if (!id) {
    BadBody(w, id.error());
    return std::nullopt;
  }
  if (*id > std::numeric_limits<std::uint32_t>::max()) {
    Refuse(w, Refusal{404, std::string(missing)});
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*id);
}

}  // namespace

awaitable<void> GetSession::operator()(request::Request& r, response::ResponseWriter& w) const {
  // The principal is handed over as it is, set or not, since being signed out is a normal answer
  // here. The handlers that write *r.principal need it set before they run.
  auto s = co_await service->Describe(r.principal);
  if (!s) co_return Refuse(w, s.error());
  Reply(w, *s);
}

awaitable<void> SignIn::operator()(request::Request& r, response::ResponseWriter& w) const {
  auto dto = json::DecodeBody<account::SignInDTO>(r.body);
  if (!dto) co_return BadBody(w, dto.error());
  // The address comes from ClientAddress, for which trust_proxy decides whether a proxy's word is
  // taken. Setting it wrongly would give the service the wrong client for a sign-in attempt.
  auto in = co_await service->SignIn(std::move(*dto), request::ClientAddress(r, trust_proxy));
  if (!in) co_return Refuse(w, in.error());
  SignedIn(w, r, trust_proxy, std::move(*in));
}

awaitable<void> SignOut::operator()(request::Request& r, response::ResponseWriter& w) const {
  // Only the exact value 1 ends all sessions; ?all=true ends just the current one.
  const bool all = request::QueryValue(r.raw_query, "all") == "1";
  auto done = co_await service->SignOut(*r.principal, all);
  if (!done) co_return Refuse(w, done.error());
  // Max-Age=0 makes the browser delete the cookie at once. This comes after the service has
  // agreed, so a refused sign-out leaves the cookie in place.
  SetCookie(w, r, trust_proxy, "", "0");
  ReplyEmpty(w);
}

awaitable<void> CreateFirstAccount::operator()(request::Request& r, response::ResponseWriter& w) const {
  auto dto = json::DecodeBody<account::FirstAccountDTO>(r.body);
  if (!dto) co_return BadBody(w, dto.error());
  // No principal is passed, because nobody can be signed in before the first account exists.
  auto in = co_await service->CreateFirst(std::move(*dto));
  if (!in) co_return Refuse(w, in.error());
  SignedIn(w, r, trust_proxy, std::move(*in));
}

awaitable<void> AcceptLink::operator()(request::Request& r, response::ResponseWriter& w) const {
  auto dto = json::DecodeBody<account::LinkDTO>(r.body);
  if (!dto) co_return BadBody(w, dto.error());
  auto in = co_await service->AcceptLink(std::move(*dto));
  if (!in) co_return Refuse(w, in.error());
  SignedIn(w, r, trust_proxy, std::move(*in));
}

awaitable<void> ChangePassword::operator()(request::Request& r, response::ResponseWriter& w) const {
  auto dto = json::DecodeBody<account::PasswordDTO>(r.body);
  if (!dto) co_return BadBody(w, dto.error());
  // On success no cookie is sent: the session that made the change goes on, and its cookie stays
  // valid.
  auto done = co_await service->ChangePassword(*r.principal, std::move(*dto), request::ClientAddress(r, trust_proxy));
  if (!done) co_return Refuse(w, done.error());
  ReplyEmpty(w);
}

awaitable<void> ListTokens::operator()(request::Request& r, response::ResponseWriter& w) const {
  auto list = co_await service->Tokens(*r.principal);
  if (!list) co_return Refuse(w, list.error());
  Reply(w, *list);
}

awaitable<void> CreateToken::operator()(request::Request& r, response::ResponseWriter& w) const {
  auto dto = json::DecodeBody<account::TokenDTO>(r.body);
  if (!dto) co_return BadBody(w, dto.error());
  auto made = co_await service->CreateToken(*r.principal, std::move(*dto));
  if (!made) co_return Refuse(w, made.error());
  Reply(w, *made);
}

awaitable<void> RevokeToken::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w, "token not found");
  // Id has already written the 400 or 404, so there is nothing left to answer.
  if (!id) co_return;
  auto done = co_await service->Revoke(*r.principal, *id);
  if (!done) co_return Refuse(w, done.error());
  ReplyEmpty(w);
}

awaitable<void> ListAccounts::operator()(request::Request&, response::ResponseWriter& w) const {
  auto list = co_await service->List();
  if (!list) co_return Refuse(w, list.error());
  Reply(w, *list);
}

awaitable<void> InviteAccount::operator()(request::Request& r, response::ResponseWriter& w) const {
  auto dto = json::DecodeBody<account::InviteDTO>(r.body);
  if (!dto) co_return BadBody(w, dto.error());
  auto made = co_await service->Invite(*r.principal, std::move(*dto));
  if (!made) co_return Refuse(w, made.error());
  Reply(w, *made);
}

awaitable<void> SetAccountRole::operator()(request::Request& r, response::ResponseWriter& w) const {
  // The id is read before the body, so a request with both wrong is answered for its id.
  const auto id = Id(r, w, "account not found");
  if (!id) co_return;
  auto dto = json::DecodeBody<account::RoleDTO>(r.body);
  if (!dto) co_return BadBody(w, dto.error());
  auto account = co_await service->SetRole(*r.principal, *id, std::move(*dto));
  if (!account) co_return Refuse(w, account.error());
  Reply(w, *account);
}

awaitable<void> DeactivateAccount::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w, "account not found");
  if (!id) co_return;
  // Deactivating and activating share one service call and differ in the last argument; both
  // answer with the account as it then stands.
  auto account = co_await service->SetActive(*r.principal, *id, false);
  if (!account) co_return Refuse(w, account.error());
  Reply(w, *account);
}

awaitable<void> ActivateAccount::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w, "account not found");
  if (!id) co_return;
  auto account = co_await service->SetActive(*r.principal, *id, true);
  if (!account) co_return Refuse(w, account.error());
  Reply(w, *account);
}

awaitable<void> ResetPassword::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w, "account not found");
  if (!id) co_return;
  auto made = co_await service->Reset(*r.principal, *id);
  if (!made) co_return Refuse(w, made.error());
  Reply(w, *made);
}

awaitable<void> IssueCreator::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w, "issue not found");
  if (!id) co_return;
  // The result has two layers: the outer one carries a refusal, the inner one is empty when no
  // creator is recorded. An empty inner layer is a success with null data, not a 404. The
  // request's sight goes along so that the service can take it into account.
  auto who = co_await service->Creator(*id, r.sight);
  if (!who) co_return Refuse(w, who.error());
  if (!*who) co_return ReplyEmpty(w);
  Reply(w, **who);
}

awaitable<void> ProjectMembers::operator()(request::Request& r, response::ResponseWriter& w) const {
  // Project ids are read with Param directly, so the 32-bit limit of Id does not apply, and a
  // large number reaches the service, which decides the answer.
  const auto id = request::Param(r, "id");
  if (!id) co_return BadBody(w, id.error());
  auto members = co_await service->Members(*id);
  if (!members) co_return Refuse(w, members.error());
  Reply(w, *members);
}

awaitable<void> SetProjectMembers::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = request::Param(r, "id");
  if (!id) co_return BadBody(w, id.error());
  // The member list has a decoder of its own instead of DecodeBody; its errors still answer 400
  // like those of other bodies.
  auto dto = visibility::DecodeMembers(r.body);
  if (!dto) co_return BadBody(w, dto.error());
  auto members = co_await service->SetMembers(*r.principal, *id, std::move(*dto));
  if (!members) co_return Refuse(w, members.error());
  Reply(w, *members);
}

}  // namespace internal::server::handlers
