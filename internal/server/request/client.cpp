/*
 * Reads a client's credential, address and scheme out of the request headers. Presented tries
 * PersonalToken first and falls back to the session cookie through CookieValue; these hand out
 * views, not copies. The forwarded headers count only when the caller passes trust_proxy as true.
 */
#include "internal/server/request/client.hpp"

#include "internal/auth/secret.hpp"
#include "internal/text/ascii.hpp"

namespace internal::server::request {

std::string_view CookieValue(const Request& req, std::string_view name) {
  for (const Header& h : req.headers) {
    if (!text::EqualFold(h.name, "Cookie")) continue;
    std::string_view rest = h.value;
    while (!rest.empty()) {
      const auto semi = rest.find(';');
      const std::string_view pair = text::TrimBlanks(rest.substr(0, semi));
      // The test for npos matters: npos + 1 wraps to 0, and a last pair that does not match would
      // be read again without end.
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      const auto eq = pair.find('=');
      if (eq == std::string_view::npos || text::TrimBlanks(pair.substr(0, eq)) != name) continue;
      std::string_view value = text::TrimBlanks(pair.substr(eq + 1));
      // The size check keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return {};
}

std::string_view PersonalToken(const Request& req) {
  std::string_view token = text::TrimBlanks(req.GetHeader("Authorization"));
  // The 7 characters are the scheme and its blank. A bare "Bearer" is too short to be cut, and
  // then fails the prefix check below.
  if (token.size() > 7 && text::EqualFold(token.substr(0, 7), "Bearer ")) token = text::TrimBlanks(token.substr(7));
  return token.starts_with(auth::kTokenPrefix) ? token : std::string_view();
}

Secret Presented(const Request& req) {
  if (const std::string_view token = PersonalToken(req); !token.empty()) {
    return {account::Principal::Via::kToken, token};
  }
  return {account::Principal::Via::kSession, CookieValue(req, kSessionCookie)};
}

std::string ClientAddress(const Request& req, bool trust_proxy) {
  if (trust_proxy) {
    const std::string_view forwarded = req.GetHeader("X-Forwarded-For");
    const auto comma = forwarded.rfind(',');
    const std::string_view last =
        text::TrimBlanks(comma == std::string_view::npos ? forwarded : forwarded.substr(comma + 1));
    // An empty last item, or one longer than 64 characters, is passed over for the peer's own
    // address.
    if (!last.empty() && last.size() <= 64) return std::string(last);
  }
  return std::string(req.remote);
}

bool ViaHttps(const Request& req, bool trust_proxy) {
  return trust_proxy && text::EqualFold(text::TrimBlanks(req.GetHeader("X-Forwarded-Proto")), "https");
}

}  // namespace internal::server::request
