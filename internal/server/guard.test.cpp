/*
 * Checks host parsing, loopback detection and the guard's decisions with tables of cases, each
 * named in the failure output. The two free functions are tried on their own first; Guard is then
 * tried through Allow with a hand-filled request and a fresh writer, so no socket or router takes
 * part. A table case sets the kind of listener before it calls Allow, the order the guard needs.
 * For a refusal the status, headers and exact body are compared, so a changed text or envelope
 * fails here.
 */
#include "internal/server/guard.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

namespace internal::server {
namespace {

// Accepted values come back exactly as written: Board.Example keeps its capitals and [::1] its
// brackets, so folding case is left to the code that compares names. The ports mark the limits: 0
// and 65535 pass, 65536 is too large and 123456 has six digits. A bare ::1 is refused because its
// colons cannot be told from the one before a port, and 300 letters are longer than a DNS name may
// be.
TEST(Guard, ParsesHostPort) {
  struct Case {
    std::string value;
    bool ok;
    std::string host, port;
  };
  const std::vector<Case> cases = {
      {"localhost", true, "localhost", ""},
      {"localhost:3000", true, "localhost", "3000"},
      {"Board.Example:65535", true, "Board.Example", "65535"},
      {"127.0.0.1:0", true, "127.0.0.1", "0"},
      {"[::1]", true, "[::1]", ""},
      {"[::1]:3000", true, "[::1]", "3000"},
      {"my_host-1.lan", true, "my_host-1.lan", ""},
      {"", false, "", ""},
      {"a, b", false, "", ""},
      {"a,b", false, "", ""},
      {"a/b", false, "", ""},
      {"u@evil", false, "", ""},
      {"a b", false, "", ""},
      {"a:", false, "", ""},
      {":80", false, "", ""},
      {"a:65536", false, "", ""},
      {"a:123456", false, "", ""},
      {"a:8x", false, "", ""},
      {"a:1:2", false, "", ""},
      {"[::1", false, "", ""},
      {"::1", false, "", ""},
      {"[::1]x", false, "", ""},
      {"[::1]:", false, "", ""},
      {"[zz::1]", false, "", ""},
      {"[]", false, "", ""},
      {"[fe80::1%25eth0]", false, "", ""},
      {std::string(300, 'a'), false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The two members are views, not copies; they stay readable because c.value lives as long as
    // the table.
    HostPort hp;
    // ASSERT_EQ leaves the whole test at the first wrong verdict, so later rows are not tried; a
    // failed EXPECT_EQ below lets the loop go on.
    ASSERT_EQ(ParseHostPort(c.value, &hp), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(hp.host, c.host);
    EXPECT_EQ(hp.port, c.port);
  }
}

TEST(Guard, LoopbackAddresses) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true}, {"127.1.2.3", true}, {"::1", true},       {"::ffff:127.0.0.1", true},
      {"0.0.0.0", false},  {"::", false},       {"10.0.0.1", false}, {"192.168.1.5", false},
  };
  for (const auto& [text, want] : cases) {
    // make_address throws on text that is no address, so a mistyped row fails the test instead of
    // comparing a default address.
    EXPECT_EQ(IsLoopback(boost::asio::ip::make_address(text)), want) << text;
  }
}

// Each row is one request against one configuration. Two rows break two rules at once to pin the
// order of the checks: a malformed Host with a null Origin answers 400, not 403, and a null Origin
// without the token answers 403, not 401. Swapping steps in Allow would change those answers.
TEST(Guard, ChecksHostOriginAndToken) {
  struct Case {
    std::string name;
    // Passed to SetLoopback. It matters when allowed_hosts is empty: any.example passes with
    // false, while evil.example is refused with true.
    bool loopback;
    GuardOptions opts;
    std::string method, path;
    // Names are given as a client might send them; the rows with lower-case "host" and
    // "authorization" need a lookup that ignores case.
    std::vector<request::Header> headers;
    unsigned status;  // 0: the request passes
    std::string message;
  };
  const GuardOptions none;
  // The second entry has capitals and a port, and a request for plain other.example must still
  // match it. The mode is left null here and below, meaning no accounts, so the token step stays
  // in force.
  const GuardOptions named{{"board.example", "Other.Example:9000"}, ""};
  const GuardOptions token{{}, "s3cret"};
  const std::vector<Case> cases = {
      // Host names.
      {"localhost", true, none, "GET", "/api/projects", {{"Host", "localhost:3000"}}, 0, ""},
      {"loopback v4 without port", true, none, "GET", "/", {{"Host", "127.0.0.1"}}, 0, ""},
      {"loopback v6", true, none, "GET", "/", {{"host", "[::1]:3000"}}, 0, ""},
      {"name in any case", true, none, "GET", "/", {{"Host", "LocalHost:1"}}, 0, ""},
      {"no Host", true, none, "GET", "/", {}, 0, ""},
      {"rebinding name", true, none, "GET", "/api/projects", {{"Host", "evil.example:3000"}}, 403, "host not allowed"},
      {"static files too", true, none, "GET", "/", {{"Host", "evil.example"}}, 403, "host not allowed"},
      {"trailing dot", true, none, "GET", "/", {{"Host", "localhost."}}, 403, "host not allowed"},
      {"other loopback address", true, none, "GET", "/", {{"Host", "127.0.0.2"}}, 403, "host not allowed"},
      {"allowed name", true, named, "GET", "/", {{"Host", "BOARD.example:8080"}}, 0, ""},
      {"allowed name with port in the list", true, named, "GET", "/", {{"Host", "other.example"}}, 0, ""},
      {"loopback names stay allowed", false, named, "GET", "/", {{"Host", "localhost"}}, 0, ""},
      {"network bind with a list", false, named, "GET", "/", {{"Host", "evil.example"}}, 403, "host not allowed"},
      {"network bind without a list", false, none, "GET", "/", {{"Host", "any.example"}}, 0, ""},
      {"invalid list", true, none, "GET", "/", {{"Host", "a, b"}}, 400, "invalid Host header"},
      {"invalid slash", false, none, "GET", "/", {{"Host", "a/b"}}, 400, "invalid Host header"},
      {"invalid user", true, none, "GET", "/", {{"Host", "u@evil"}}, 400, "invalid Host header"},
      {"empty Host", true, none, "GET", "/", {{"Host", ""}}, 400, "invalid Host header"},
      {"bad Host before Origin", true, none, "POST", "/", {{"Host", "a:"}, {"Origin", "null"}}, 400,
       "invalid Host header"},
      // Cross-origin writes.
      {"same origin", true, none, "POST", "/api/projects",
       {{"Host", "localhost:3000"}, {"Origin", "http://localhost:3000"}}, 0, ""},
      {"default port", true, none, "PUT", "/api/projects/1", {{"Host", "localhost"}, {"Origin", "http://localhost"}},
       0, ""},
      {"explicit default port", true, none, "PUT", "/", {{"Host", "localhost:80"}, {"Origin", "http://localhost"}}, 0,
       ""},
      {"tls proxy", false, none, "DELETE", "/", {{"Host", "board.example"}, {"Origin", "https://Board.Example"}}, 0,
       ""},
      {"no Origin", true, none, "POST", "/api/projects", {{"Host", "localhost:3000"}}, 0, ""},
      {"other port", true, none, "POST", "/api/projects",
       {{"Host", "localhost:3000"}, {"Origin", "http://localhost:8080"}}, 403, "cross-origin request refused"},
      {"other site", true, none, "POST", "/api/projects",
       {{"Host", "localhost:3000"}, {"Origin", "http://evil.example"}}, 403, "cross-origin request refused"},
      {"null origin", true, none, "POST", "/api/projects", {{"Host", "localhost:3000"}, {"Origin", "null"}}, 403,
       "cross-origin request refused"},
      {"other scheme", true, none, "POST", "/", {{"Host", "localhost:3000"}, {"Origin", "ftp://localhost:3000"}},
       403, "cross-origin request refused"},
      {"origin with a path", true, none, "POST", "/",
       {{"Host", "localhost:3000"}, {"Origin", "http://localhost:3000/"}}, 403, "cross-origin request refused"},
      {"origin without Host", true, none, "POST", "/", {{"Origin", "http://localhost"}}, 403,
       "cross-origin request refused"},
      {"same-origin fetch", true, none, "POST", "/", {{"Host", "localhost:3000"}, {"Sec-Fetch-Site", "same-origin"}},
       0, ""},
      {"typed address", true, none, "DELETE", "/", {{"Host", "localhost:3000"}, {"Sec-Fetch-Site", "none"}}, 0, ""},
      {"cross-site fetch", true, none, "POST", "/",
       {{"Host", "localhost:3000"}, {"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://localhost:3000"}}, 403,
       "cross-origin request refused"},
      {"same-site fetch", true, none, "POST", "/", {{"Host", "localhost:3000"}, {"Sec-Fetch-Site", "same-site"}}, 403,
       "cross-origin request refused"},
      {"empty Sec-Fetch-Site", true, none, "POST", "/", {{"Host", "localhost:3000"}, {"Sec-Fetch-Site", ""}}, 403,
       "cross-origin request refused"},
      {"reads pass", true, none, "GET", "/api/projects", {{"Host", "localhost"}, {"Origin", "null"}}, 0, ""},
      {"HEAD passes", true, none, "HEAD", "/", {{"Host", "localhost"}, {"Sec-Fetch-Site", "cross-site"}}, 0, ""},
      {"OPTIONS passes", true, none, "OPTIONS", "/", {{"Host", "localhost"}, {"Origin", "http://evil"}}, 0, ""},
      {"lower-case method is another method", true, none, "get", "/", {{"Host", "localhost"}, {"Origin", "null"}},
       403, "cross-origin request refused"},
      // The token.
      {"no token set", true, none, "GET", "/api/projects", {{"Host", "localhost"}}, 0, ""},
      {"token missing", true, token, "GET", "/api/projects", {{"Host", "localhost"}}, 401, "unauthorized"},
      {"token bare", true, token, "GET", "/api/projects", {{"Host", "localhost"}, {"Authorization", "s3cret"}}, 0, ""},
      {"token bearer", true, token, "POST", "/api/projects",
       {{"Host", "localhost"}, {"authorization", "bearer  s3cret"}}, 0, ""},
      {"token wrong", true, token, "GET", "/api/projects", {{"Host", "localhost"}, {"Authorization", "s3cre"}}, 401,
       "unauthorized"},
      {"token longer", true, token, "GET", "/api/projects", {{"Host", "localhost"}, {"Authorization", "s3crets"}},
       401, "unauthorized"},
      {"other scheme for the token", true, token, "GET", "/api/projects",
       {{"Host", "localhost"}, {"Authorization", "Basic s3cret"}}, 401, "unauthorized"},
      {"api root", true, token, "GET", "/api", {{"Host", "localhost"}}, 401, "unauthorized"},
      {"unclean api path", true, token, "GET", "//x/../api/projects", {{"Host", "localhost"}}, 401, "unauthorized"},
      {"page without token", true, token, "GET", "/", {{"Host", "localhost"}}, 0, ""},
      {"asset without token", true, token, "GET", "/assets/app.js", {}, 0, ""},
      {"apis is not api", true, token, "GET", "/apis", {}, 0, ""},
      {"cross-origin before token", true, token, "POST", "/api/projects",
       {{"Host", "localhost"}, {"Origin", "null"}}, 403, "cross-origin request refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The options are fixed at construction, so each row needs its own Guard; nothing carries over
    // from the row before.
    Guard g(c.opts);
    // Must come before Allow: a new Guard assumes a loopback listener, and the network rows would
    // otherwise be judged by the stricter rule.
    g.SetLoopback(c.loopback);
    request::Request req;
    req.method = c.method;
    req.path = c.path;
    // IsApiRequest looks at the path both decoded and as sent, so both fields are filled, here
    // with the same text.
    req.raw_path = c.path;
    req.headers = c.headers;
    response::ResponseWriter w;
    const bool allowed = g.Allow(req, w);
    EXPECT_EQ(allowed, c.status == 0);
    // For a request that passes, the writer is left to the router, so its contents are not
    // examined.
    if (c.status == 0) continue;
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.GetHeader("Content-Type"), "application/json");
    // The body is compared byte for byte, including key order and the final newline. The message
    // is pasted in without JSON escaping, so a new row's text must not hold quotes or backslashes.
    EXPECT_EQ(std::string(w.body()), "{\"status\":\"Error\",\"message\":\"" + c.message + "\",\"data\":null}\n");
    // Only the token refusal names an authentication scheme; for 400 and 403 the header must read
    // as empty.
    EXPECT_EQ(w.GetHeader("WWW-Authenticate"), c.status == 401 ? "Bearer" : "");
  }
}

// Neither options nor SetLoopback are given, which leaves the strict defaults: a loopback
// listener, no extra hosts and no token. The port 3000 in the Host plays no part in the match.
TEST(Guard, DefaultLetsLoopbackNamesThrough) {
  const Guard g;
  request::Request req;
  req.method = "GET";
  req.path = req.raw_path = "/";
  req.headers = {{"Host", "localhost:3000"}};
  response::ResponseWriter w;
  EXPECT_TRUE(g.Allow(req, w));
}

}  // namespace
}  // namespace internal::server
