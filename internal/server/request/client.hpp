// What a request says of its client: the session cookie, a personal token,
// its address and whether it came over HTTPS.
//  - kSessionCookie is the name of the session's cookie.
//  - CookieValue is the value of the first cookie of that name in the
//    Cookie headers ("name=value" pairs separated by ';'), or "".
//  - PersonalToken is the token of "Authorization: Bearer ibt_..." (the
//    scheme in any letter case) or of a bare "Authorization: ibt_..." (as
//    the page sends the token it was given), or "" for anything else: the
//    shared server token, or no Authorization.
//  - Presented is the credential the request presents: its personal token
//    when it has one, else its session cookie; an empty text when neither.
//  - ClientAddress is the peer's address; behind a trusted proxy
//    (server.trust_proxy) the last address of X-Forwarded-For, the one the
//    proxy added, when there is one.
//  - ViaHttps: only behind a trusted proxy, when X-Forwarded-Proto is https
//    (the server itself speaks plain HTTP).
// Values are read, never written anywhere.
#pragma once

#include <string>
#include <string_view>

#include "internal/server/request/request.hpp"

namespace internal::server::request {

inline constexpr std::string_view kSessionCookie = "board_session";

std::string_view CookieValue(const Request& req, std::string_view name);
std::string_view PersonalToken(const Request& req);
struct Secret {
  account::Principal::Via via = account::Principal::Via::kSession;
  std::string_view text;
};
Secret Presented(const Request& req);
std::string ClientAddress(const Request& req, bool trust_proxy);
bool ViaHttps(const Request& req, bool trust_proxy);

}  // namespace internal::server::request
