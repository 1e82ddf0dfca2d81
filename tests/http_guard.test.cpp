// The checks before the router, against the running server: cross-site
// writes, Host names on a loopback and on a network address, and the token.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/api_support.hpp"

namespace tests::api {
namespace {

// Raw is a request sent as written, each header line given whole (so that
// Host can be anything or absent), and the reply's status and body.
struct RawReply {
  // Stays 0 when no usable status line came back, so a dropped connection can be told apart from a
  // refusal.
  int status = 0;
  std::string body;
};

// Adds no Host header of its own, so a case without one really sends none. Connection: close asks
// the server to end the connection after its reply, so the exchange need not run into its time
// limit.
RawReply Raw(int port, const std::string& method, const std::string& target, const std::vector<std::string>& headers,
             const std::string& version = "HTTP/1.1", const std::optional<std::string>& body = std::nullopt) {
  std::string req = fmt::format("{} {} {}\r\nConnection: close\r\n", method, target, version);
  for (const std::string& h : headers) req += h + "\r\n";
  // An empty string still counts as a body and sends Content-Length: 0, as the DELETE writes below
  // do; nullopt sends no length at all.
  if (body) req += fmt::format("Content-Length: {}\r\n", body->size());
  req += "\r\n" + body.value_or("");
  const std::string got = support::RawExchange(port, req, 5000);
  RawReply r;
  // "HTTP/1.1 200" is 12 characters: the code starts at offset 9 and takes three. Anything shorter
  // leaves status 0 and an empty body.
  if (got.size() < 12) return r;
  r.status = std::atoi(got.substr(9, 3).c_str());
  const auto end = got.find("\r\n\r\n");
  // Steps over the four characters of the blank line. A head that never ended leaves the body
  // empty but keeps the status.
  if (end != std::string::npos) r.body = got.substr(end + 4);
  return r;
}

// One server with default settings, made on the first call and shared by the tests of this suite,
// so its rows and its output carry over from one test to the next.
Board& loopback() {
  static Board b;
  return b;
}

// Snapshot is every stored row in a form that shows any change.
std::string Snapshot(Board& b) {
  // Projects are listed by id, name and description, statuses and issues by count: a project 1
  // named Website with description d gives 1:Website:d before the first bar. string_agg over no
  // rows is null, and null joined to text is null, so without coalesce an empty projects table
  // would wipe out the two counts as well.
  return b.Sql(
      "select (select coalesce(string_agg(id || ':' || name || ':' || description, ',' order by id), '') from "
      "projects) || '|' || (select count(*) from statuses) || '|' || (select count(*) from issues)");
}

// Runs 6 writes against 12 header variants, 72 rounds, each on freshly reset data so that a write
// accepted in one round cannot affect the next.
TEST(Guard, CrossSiteWritesAreRefusedAndChangeNothing) {
  struct Write {
    std::string method, target, body;
  };
  // The last write goes to a target outside /api, to show that the check does not depend on the
  // route.
  const std::vector<Write> writes = {
      {"POST", "/api/projects", R"({"name":"x"})"},
      {"PUT", "/api/projects/1", R"({"name":"changed"})"},
      {"DELETE", "/api/projects/1", ""},
      {"POST", "/api/statuses", R"({"name":"s"})"},
      {"POST", "/api/issues/positions", R"({"status_id":1,"positions":[]})"},
      {"POST", "/", ""},
  };
  const int port = loopback().port();
  const std::string host = fmt::format("Host: localhost:{}", port);
  struct Variant {
    std::string name;
    std::vector<std::string> headers;
    bool refused;
  };
  // Sec-Fetch-Site outranks Origin: same-origin passes even with a foreign Origin, and same-site
  // is refused even with a matching one. Without it, Origin must match Host by name and port,
  // ignoring letter case and scheme. A request with neither header passes, since it does not look
  // like one sent by a browser page.
  const std::vector<Variant> variants = {
      {"no Origin (curl, scripts)", {host}, false},
      {"same origin", {host, fmt::format("Origin: http://localhost:{}", port)}, false},
      {"same origin, other letter case", {host, fmt::format("Origin: http://LOCALHOST:{}", port)}, false},
      {"Sec-Fetch-Site same-origin", {host, "Sec-Fetch-Site: same-origin", "Origin: http://evil.example"}, false},
      {"Sec-Fetch-Site none", {host, "Sec-Fetch-Site: none"}, false},
      {"other site", {host, "Origin: http://evil.example"}, true},
      {"other port", {host, "Origin: http://localhost:1"}, true},
      {"other address of the same machine", {host, fmt::format("Origin: http://127.0.0.1:{}", port)}, true},
      // What a proxy that ends TLS passes on: host and port match.
      {"https on the same host and port", {host, fmt::format("Origin: https://localhost:{}", port)}, false},
      {"form from a sandbox", {host, "Origin: null"}, true},
      {"Sec-Fetch-Site cross-site", {host, "Sec-Fetch-Site: cross-site"}, true},
      {"Sec-Fetch-Site same-site", {host, "Sec-Fetch-Site: same-site", fmt::format("Origin: http://localhost:{}", port)},
       true},
  };
  for (const Write& w : writes) {
    for (const Variant& v : variants) {
      SCOPED_TRACE(w.method + " " + w.target + ", " + v.name);
      loopback().Reset();
      // Gives the PUT and DELETE targets a row to hit, so that an unchanged snapshot proves the
      // refusal came before the write.
      ASSERT_EQ(loopback().Call("POST", "/api/projects", R"({"name":"Website","description":"d"})").status, 201);
      const std::string before = Snapshot(loopback());
      // Taken after the setup, so the search below cannot be satisfied by the record of an earlier
      // round with the same method and target.
      const auto mark = loopback().Now();
      const RawReply r = Raw(port, w.method, w.target, v.headers, "HTTP/1.1", w.body);
      if (v.refused) {
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, Fail(R"("cross-origin request refused")"));
        EXPECT_EQ(Snapshot(loopback()), before);
        // A refused request must still be logged. The closing quote pins the end of the target:
        // "handle POST /" followed by a quote does not match the record for /api/projects.
        EXPECT_NE(loopback().OutSince(mark).find("handle " + w.method + " " + w.target + "\""), std::string::npos);
      } else {
        // An accepted variant need not succeed, as some of these writes fail for other reasons. It
        // must get some answer, and not a 403.
        EXPECT_NE(r.status, 403) << r.body;
        EXPECT_NE(r.status, 0);
      }
    }
  }
}

TEST(Guard, HostNamesOnALoopbackAddress) {
  const int port = loopback().port();
  struct Case {
    std::vector<std::string> headers;
    std::string version;
    int status;
    std::string message;  // for refusals
  };
  const std::vector<Case> cases = {
      {{"Host: localhost"}, "HTTP/1.1", 200, ""},
      {{fmt::format("Host: localhost:{}", port)}, "HTTP/1.1", 200, ""},
      {{"Host: LOCALHOST:1"}, "HTTP/1.1", 200, ""},
      {{"Host: 127.0.0.1"}, "HTTP/1.1", 200, ""},
      {{fmt::format("Host: [::1]:{}", port)}, "HTTP/1.1", 200, ""},
      {{}, "HTTP/1.0", 200, ""},
      {{"Host: evil.example"}, "HTTP/1.1", 403, "host not allowed"},
      {{fmt::format("Host: evil.example:{}", port)}, "HTTP/1.0", 403, "host not allowed"},
      {{"Host: localhost.evil.example"}, "HTTP/1.1", 403, "host not allowed"},
      {{"Host: 127.0.0.2"}, "HTTP/1.1", 403, "host not allowed"},
      {{"Host: a, b"}, "HTTP/1.1", 400, "invalid Host header"},
      {{"Host: a/b"}, "HTTP/1.1", 400, "invalid Host header"},
      {{"Host: u@evil"}, "HTTP/1.1", 400, "invalid Host header"},
      {{"Host: localhost:"}, "HTTP/1.1", 400, "invalid Host header"},
      {{"Host: localhost:65536"}, "HTTP/1.1", 400, "invalid Host header"},
      {{"Host: [::1"}, "HTTP/1.1", 400, "invalid Host header"},
      {{"Host: ::1"}, "HTTP/1.1", 400, "invalid Host header"},
  };
  // An API route and the page must answer alike, since the Host check runs ahead of routing.
  for (const std::string target : {"/api/projects", "/"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(target + " " + c.version + " " + (c.headers.empty() ? "(no Host)" : c.headers[0]));
      const RawReply r = Raw(port, "GET", target, c.headers, c.version);
      EXPECT_EQ(r.status, c.status);
      if (c.status != 200) {
        EXPECT_EQ(r.body, Fail("\"" + c.message + "\""));
      }
    }
  }
  // Without a token the API needs no Authorization.
  EXPECT_EQ(loopback().Call("GET", "/api/projects").status, 200);
}

TEST(Guard, TokenAndHostsOnANetworkAddress) {
  const std::string token = "correct horse battery staple";
  // Needs a server of its own, as the shared one has neither a token nor a list of hosts.
  Board b({{"HOST", "0.0.0.0"}, {"BOARD_TOKEN", token}, {"ALLOWED_HOSTS", "board.example, other.example"}});
  struct Case {
    std::string method, target, host;
    std::vector<std::string> headers;
    int status;
    std::string message;
  };
  // The cases also fix the order of the checks: a foreign Host or Origin gets 403 even with the
  // right token. The token is accepted bare or after Bearer in either letter case, but not after
  // Basic. The page and the icon need no token, and localhost is served without being in the list.
  const std::vector<Case> cases = {
      {"GET", "/api/projects", "board.example", {}, 401, "unauthorized"},
      {"GET", "/api/projects", "board.example", {"Authorization: " + token}, 200, ""},
      {"GET", "/api/projects", "Board.Example:8443", {"Authorization: Bearer " + token}, 200, ""},
      {"GET", "/api/projects", "other.example", {"Authorization: bearer " + token}, 200, ""},
      {"GET", "/api/projects", "board.example", {"Authorization: wrong"}, 401, "unauthorized"},
      {"GET", "/api/projects", "board.example", {"Authorization: Bearer " + token + "x"}, 401, "unauthorized"},
      {"GET", "/api/projects", "board.example", {"Authorization: Basic " + token}, 401, "unauthorized"},
      {"GET", "/api/statuses", "board.example", {}, 401, "unauthorized"},
      {"POST", "/api/projects", "board.example", {}, 401, "unauthorized"},
      {"GET", "/", "board.example", {}, 200, ""},
      {"GET", "/favicon.ico", "localhost", {}, 200, ""},
      {"GET", "/api/projects", "localhost", {"Authorization: " + token}, 200, ""},
      {"GET", "/", "evil.example", {}, 403, "host not allowed"},
      {"GET", "/api/projects", "evil.example", {"Authorization: " + token}, 403, "host not allowed"},
      {"POST", "/api/projects", "board.example", {"Authorization: " + token, "Origin: http://evil.example"}, 403,
       "cross-origin request refused"},
  };
  const std::string before = Snapshot(b);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " Host: " + c.host + (c.headers.empty() ? "" : " " + c.headers[0]));
    std::vector<std::string> headers = {"Host: " + c.host};
    headers.insert(headers.end(), c.headers.begin(), c.headers.end());
    const RawReply r = Raw(b.port(), c.method, c.target, headers, "HTTP/1.1",
                           c.method == "POST" ? std::optional<std::string>(R"({"name":"x"})") : std::nullopt);
    EXPECT_EQ(r.status, c.status);
    if (!c.message.empty()) {
      EXPECT_EQ(r.body, Fail("\"" + c.message + "\""));
    }
  }
  // Each POST above is refused, so one comparison after the loop covers them all.
  EXPECT_EQ(Snapshot(b), before);
  const std::string out = b.OutSince({0, 0});
  // The token was sent in several forms, right and wrong, and must not show up in the output for
  // any of them.
  EXPECT_EQ(out.find(token), std::string::npos);
  EXPECT_EQ(b.server().Stderr().find(token), std::string::npos);
  EXPECT_EQ(out.find("\"level\":\"WARN\""), std::string::npos) << out;
}

TEST(Guard, NetworkAddressWithoutTokenOrListWarnsAndServesEveryName) {
  Board b({{"HOST", "0.0.0.0"}, {"BOARD_TOKEN", std::nullopt}, {"ALLOWED_HOSTS", std::nullopt}});
  const std::string out = b.OutSince({0, 0});
  // The text runs through the closing brace and newline, so the record must end right after its
  // message.
  EXPECT_NE(out.find("\"level\":\"WARN\",\"msg\":\"no token set: anyone who can reach this address can read and "
                     "change every project, status and issue\"}\n"),
            std::string::npos)
      << out;
  // If the warning were missing, find would give npos and this would hold by itself; the check
  // above rules that out.
  EXPECT_LT(out.find("\"msg\":\"start server\""), out.find("\"level\":\"WARN\""));
  for (const std::string host : {"Host: any.example", "Host: 10.1.2.3:80", "Host: localhost"}) {
    EXPECT_EQ(Raw(b.port(), "GET", "/api/projects", {host}).status, 200) << host;
  }
  // Serving any name does not extend to malformed ones, which still get 400.
  EXPECT_EQ(Raw(b.port(), "GET", "/api/projects", {"Host: a/b"}).status, 400);
  // A loopback address writes no such record.
  EXPECT_EQ(loopback().OutSince({0, 0}).find("\"level\":\"WARN\""), std::string::npos);
}

}  // namespace
}  // namespace tests::api
