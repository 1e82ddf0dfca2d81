#include "internal/server/mux.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace internal::server {
namespace {

// The route table of the service, in registration order.
const std::vector<std::string_view> kRoutes = {
    "/",
    "GET /api/projects",
    "GET /api/projects/{id}",
    "POST /api/projects",
    "PUT /api/projects/{id}",
    "DELETE /api/projects/{id}",
    "GET /api/statuses/",
    "GET /api/statuses/{id}",
    "POST /api/statuses",
    "DELETE /api/statuses/{id}",
    "GET /api/issues/",
    "GET /api/issues/{id}",
    "POST /api/issues",
    "POST /api/issues/positions",
    "DELETE /api/issues/{id}",
};

// Echoes the pattern and each parameter, so the body alone shows which route ran and with what:
// "GET /api/issues/{id} id=7" for issue 7. The pattern is taken by value and lives in the
// coroutine's frame, but req and w are references and must outlive the run.
boost::asio::awaitable<void> Answer(std::string pattern, request::Request& req, response::ResponseWriter& w) {
  std::string body = pattern;
  for (const auto& [name, value] : req.params) body += " " + std::string(name) + "=" + value;
  w.Write(std::move(body));
  co_return;
}

// Binds each route's own pattern to its handler, so that a reply names the route it came from.
Mux TableMux() {
  Mux mux;
  for (auto p : kRoutes) mux.Handle(p, std::bind_front(&Answer, std::string(p)));
  return mux;
}

// Runs the coroutine to completion on a private io_context. An exception from it is rethrown in
// the completion handler and leaves through run(), so it fails the calling test instead of being
// lost.
void RunToEnd(boost::asio::awaitable<void> a) {
  boost::asio::io_context ioc;
  boost::asio::co_spawn(ioc, std::move(a), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  ioc.run();
}

TEST(Mux, RouteTable) {
  struct Case {
    std::string_view method, target;
    std::string_view want;  // the winning pattern, or "301 <Location>", or "400"
    // Left empty when no parameters are expected, which the loop below then checks as well.
    std::string_view id = {};
  };
  // Several rows differ only in where a slash is escaped. "/api/projects/%2F" has three elements,
  // the last being "/", so the wildcard takes it; "/api/projects%2F5" has two, the second being
  // "projects/5", and falls to "/". Likewise, "positions" is a literal only for POST, so GET and
  // DELETE read it as an id.
  const std::vector<Case> cases = {
      {"GET", "/", "/"},
      {"POST", "/", "/"},
      {"GET", "/index.html", "/"},
      {"GET", "/assets", "/"},
      {"GET", "/no-such-page", "/"},
      {"GET", "/api/unknown", "/"},
      {"GET", "/API/projects", "/"},
      // A pattern without a trailing slash matches only its own path.
      {"GET", "/api/projects", "GET /api/projects"},
      {"HEAD", "/api/projects", "GET /api/projects"},
      {"GET", "/api/projects/", "/"},
      {"POST", "/api/projects", "POST /api/projects"},
      {"POST", "/api/projects/", "/"},
      {"DELETE", "/api/projects", "/"},
      {"PATCH", "/api/projects/1", "/"},
      {"GET", "/api/projects/5", "GET /api/projects/{id}", "5"},
      {"HEAD", "/api/projects/5", "GET /api/projects/{id}", "5"},
      {"PUT", "/api/projects/1", "PUT /api/projects/{id}", "1"},
      {"DELETE", "/api/projects/abc", "DELETE /api/projects/{id}", "abc"},
      {"GET", "/api/projects/5/", "/"},
      {"GET", "/api/projects/5/x", "/"},
      {"GET", "/api/projects/a%20b", "GET /api/projects/{id}", "a b"},
      {"GET", "/api/projects/%2F", "GET /api/projects/{id}", "/"},
      {"GET", "/api/projects%2F5", "/"},
      {"GET", "/api/pro%6Aects", "GET /api/projects"},
      // Trailing-slash subtrees; a wildcard beats the subtree at its place.
      {"GET", "/api/statuses/", "GET /api/statuses/"},
      {"HEAD", "/api/statuses/", "GET /api/statuses/"},
      {"GET", "/api/statuses/5", "GET /api/statuses/{id}", "5"},
      {"GET", "/api/statuses/5/", "GET /api/statuses/"},
      {"GET", "/api/statuses/5/extra", "GET /api/statuses/"},
      {"PUT", "/api/statuses/1", "/"},
      {"POST", "/api/statuses", "POST /api/statuses"},
      {"POST", "/api/statuses/", "/"},
      {"DELETE", "/api/statuses/2", "DELETE /api/statuses/{id}", "2"},
      {"GET", "/api/issues/", "GET /api/issues/"},
      {"GET", "/api/issues/7/", "GET /api/issues/"},
      {"GET", "/api/issues/positions", "GET /api/issues/{id}", "positions"},
      {"DELETE", "/api/issues/positions", "DELETE /api/issues/{id}", "positions"},
      {"POST", "/api/issues/positions", "POST /api/issues/positions"},
      {"POST", "/api/issues/positions/", "/"},
      {"POST", "/api/issues/", "/"},
      {"POST", "/api/issues", "POST /api/issues"},
      // Redirects to the slash form, only when it matches exactly for the method.
      {"GET", "/api/statuses", "301 /api/statuses/"},
      {"HEAD", "/api/statuses", "301 /api/statuses/"},
      {"GET", "/api/statuses?x=1", "301 /api/statuses/?x=1"},
      {"GET", "/api/statuses?", "301 /api/statuses/"},
      {"GET", "/api/issues", "301 /api/issues/"},
      {"GET", "/api/issues?a=1&b=%20", "301 /api/issues/?a=1&b=%20"},
      {"DELETE", "/api/statuses", "/"},
      {"PUT", "/api/issues", "/"},
      {"GET", "/api", "/"},
      // Unclean paths redirect to the clean form.
      {"GET", "/api//projects", "301 /api/projects"},
      {"POST", "/api//projects?q", "301 /api/projects?q"},
      {"GET", "/api/./projects", "301 /api/projects"},
      {"GET", "/api/x/../projects/", "301 /api/projects/"},
      {"GET", "//", "301 /"},
      {"GET", "/..", "301 /"},
      {"GET", "/a/b/..", "301 /a"},
      {"GET", "/api//statuses", "301 /api/statuses/"},
      {"GET", "/api//statuses?x", "301 /api/statuses/?x"},
      // Absolute-form targets are routed by their path; the host is ignored.
      {"GET", "http://elsewhere:81/api/projects", "GET /api/projects"},
      {"GET", "*", "400"},
  };
  const Mux mux = TableMux();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    // Resolve takes a split target, so the query and the host of an absolute-form target are
    // separated here first.
    const auto target = SplitTarget(c.target);
    ASSERT_TRUE(target);
    const auto res = mux.Resolve(c.method, *target);
    std::string got;
    // The order follows Serve: the 400 is looked at first, then a redirect, and the route last.
    if (res.bad_request) got = "400";
    else if (!res.redirect.empty()) got = "301 " + res.redirect;
    else if (res.route != nullptr) got = res.route->pattern;
    EXPECT_EQ(got, c.want);
    if (!c.id.empty()) {
      ASSERT_EQ(res.params.size(), 1u);
      EXPECT_EQ(res.params[0].first, "id");
      EXPECT_EQ(res.params[0].second, c.id);
    } else if (res.route != nullptr) {
      // Covers the catch-all and subtree winners too: the part of the path below such a pattern is
      // not passed on as a parameter.
      EXPECT_TRUE(res.params.empty());
    }
  }
}

TEST(Mux, ServeWritesRedirectsAndCallsHandlers) {
  struct Case {
    std::string method, target;
    unsigned status;
    std::string location, content_type, body;
  };
  // The "caf" row shows the two escapings apart: the header has %C3%A9 for the accented letter,
  // while the link keeps its raw bytes. The POST and DELETE rows expect neither a content type nor
  // a body with their 301.
  const std::vector<Case> cases = {
      {"GET", "/api/statuses?x=1&y=<2>", 301, "/api/statuses/?x=1&y=<2>", "text/html; charset=utf-8",
       "<a href=\"/api/statuses/?x=1&amp;y=&lt;2&gt;\">Moved Permanently</a>.\n\n"},
      {"HEAD", "/api/issues", 301, "/api/issues/", "text/html; charset=utf-8",
       "<a href=\"/api/issues/\">Moved Permanently</a>.\n\n"},
      {"POST", "/api//issues", 301, "/api/issues", "", ""},
      {"DELETE", "/x/./y", 301, "/x/y", "", ""},
      {"GET", "/api/issues/%C3%A9t%C3%A9", 200, "", "", "GET /api/issues/{id} id=\xc3\xa9t\xc3\xa9"},
      {"GET", "/caf\xc3\xa9//", 301, "/caf%C3%A9/", "text/html; charset=utf-8",
       "<a href=\"/caf\xc3\xa9/\">Moved Permanently</a>.\n\n"},
      {"GET", "*", 400, "", "", ""},
  };
  const Mux mux = TableMux();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    request::Request req;
    req.method = c.method;
    req.target = c.target;
    const auto target = SplitTarget(c.target);
    ASSERT_TRUE(target);
    // Serve routes by raw_path and raw_query, not by target, so they have to be filled in here.
    req.raw_path = target->path;
    req.raw_query = target->query;
    response::ResponseWriter w;
    RunToEnd(mux.Serve(req, w));
    // Answer sets no status, so the 200 of a handled request is the writer's default.
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.GetHeader("Location"), c.location);
    EXPECT_EQ(w.GetHeader("Content-Type"), c.content_type);
    // The writer still holds the body for HEAD, so that row expects the same kind of link as GET;
    // leaving it out of the reply is up to the session.
    EXPECT_EQ(w.body(), c.body);
  }
}

TEST(MuxDeathTest, ConflictingPatternsAbort) {
  Mux mux;
  mux.Handle("GET /api/x/{id}", std::bind_front(&Answer, std::string("a")));
  // The two patterns differ only in the wildcard's name, which does not tell them apart. A death
  // test runs its statement in a child process, so the abort does not end the test run and this
  // mux keeps its single route.
  EXPECT_DEATH(mux.Handle("GET /api/x/{name}", std::bind_front(&Answer, std::string("b"))),
               "conflicts with");
  // Without a blank the whole text is the path, and it begins with "a" instead of a slash.
  EXPECT_DEATH(mux.Handle("api/x", std::bind_front(&Answer, std::string("c"))), "must start");
}

}  // namespace
}  // namespace internal::server
