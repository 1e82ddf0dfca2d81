/*
 * Runs tables of header lists through the client helpers and compares the cookie, token, address
 * and HTTPS results. Each row becomes a Request through With.
 */
#include "internal/server/request/client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace internal::server::request {
namespace {

// The fixed remote address lets a case tell the fallback to the peer from an address taken out of
// a header.
Request With(std::vector<Header> headers) {
  Request r;
  r.headers = std::move(headers);
  r.remote = "127.0.0.1";
  return r;
}

TEST(Client, CookieValue) {
  struct Case {
    std::vector<Header> headers;
    std::string want;
  };
  // The rows cover a header name in lower case, blanks around the name and the quoted value, a
  // longer name that merely ends in the wanted one, a second Cookie header, and a pair without
  // "=".
  const std::vector<Case> cases = {
      {{}, ""},
      {{{"Cookie", "board_session=abc"}}, "abc"},
      {{{"cookie", "a=1; board_session=abc; b=2"}}, "abc"},
      {{{"Cookie", "a=1;board_session = \"abc\" "}}, "abc"},
      {{{"Cookie", "xboard_session=abc"}}, ""},
      {{{"Cookie", "a=1"}, {"Cookie", "board_session=second"}}, "second"},
      {{{"Cookie", "board_session"}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CookieValue(With(c.headers), kSessionCookie), c.want);
}

TEST(Client, PersonalTokenIsABearerWithThePrefix) {
  struct Case {
    std::string authorization, want;
  };
  // "Basic ibt_abc" gives nothing because only the Bearer scheme is cut off, so the text still
  // starts with "Basic" and not with the prefix.
  const std::vector<Case> cases = {
      {"Bearer ibt_abc", "ibt_abc"},
      {"bearer  ibt_abc ", "ibt_abc"},
      {"Bearer shared-secret", ""},
      {"ibt_abc", "ibt_abc"},
      {"Bearer", ""},
      {"Basic ibt_abc", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PersonalToken(With({{"Authorization", c.authorization}})), c.want);
}

TEST(Client, AddressAndHttpsBehindATrustedProxyOnly) {
  struct Case {
    std::vector<Header> headers;
    bool trust;
    std::string address;
    bool https;
  };
  // The second and third rows carry the same headers and differ only in trust. The last has no
  // X-Forwarded-For, so the address falls back to the peer even with trust on.
  const std::vector<Case> cases = {
      {{}, false, "127.0.0.1", false},
      {{{"X-Forwarded-For", "203.0.113.9"}, {"X-Forwarded-Proto", "https"}}, false, "127.0.0.1", false},
      {{{"X-Forwarded-For", "203.0.113.9"}, {"X-Forwarded-Proto", "https"}}, true, "203.0.113.9", true},
      {{{"X-Forwarded-For", "198.51.100.1, 203.0.113.9"}}, true, "203.0.113.9", false},
      {{{"X-Forwarded-Proto", "http"}}, true, "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    const Request r = With(c.headers);
    EXPECT_EQ(ClientAddress(r, c.trust), c.address);
    EXPECT_EQ(ViaHttps(r, c.trust), c.https);
  }
}

}  // namespace
}  // namespace internal::server::request
