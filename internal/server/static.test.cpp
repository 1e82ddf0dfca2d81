/*
 * Sends hand-built requests to a FileServer over a small in-memory tree and compares status,
 * headers and body with expected replies. The fixture builds the tree and the server afresh for
 * each test. Get runs one request through Serve and flattens the outcome into a Reply, whether the
 * server answered with a reply rendered at construction or filled in the writer. Most tests are
 * tables of cases run in a loop, so a new behaviour is usually one new row. The expected entity
 * tags and lengths depend on the exact bytes in the file table, so both must change together.
 */
#include "internal/server/static.hpp"

#include <gtest/gtest.h>

#include <map>

namespace internal::server {
namespace {

// The names and sizes here are chosen for edge cases: a space, an ampersand, a colon, an
// upper-case extension, a folder without index.html (assets) and one with it (docs), a 36-byte
// file for long range lists, and a file of zero bytes. The icon's length of 8 is given by hand
// because its text holds zero bytes, at which a plain literal conversion would stop.
const std::vector<web::File> kFiles = {
    {"dist/index.html", "<html>index</html>"},
    {"dist/favicon.ico", std::string_view("\0\0\1\0icon", 8)},
    {"dist/manifest.webmanifest", "{}"},
    {"dist/assets/app.js", "0123456789"},
    {"dist/assets/style.css", "body{}"},
    {"dist/assets/font.ttf", "t"},
    {"dist/assets/font.woff", "w"},
    {"dist/assets/font.woff2", "w2"},
    {"dist/assets/font.eot", "e"},
    {"dist/assets/logo.svg", "<svg/>"},
    {"dist/assets/a b&c.PNG", "png"},
    {"dist/assets/data.json", "{}"},
    {"dist/assets/weird:name", "?"},
    {"dist/assets/sub/x.txt", "x"},
    {"dist/docs/index.html", "<p>docs</p>"},
    {"dist/docs/long.txt", "abcdefghijklmnopqrstuvwxyz0123456789"},
    {"dist/empty.bin", ""},
};

// Stand-ins for the copies the build makes: only their presence and bytes
// matter here.
const std::vector<web::Coded> kCoded = {
    {"dist/index.html", "gzip", "GZ<html>"},
    {"dist/assets/app.js", "gzip", "GZ0123"},
    {"dist/assets/app.js", "br", "BR0123"},
    {"dist/favicon.ico", "br", "BRicon"},
    {"dist/assets/nothing.js", "br", "ignored"},
    {"dist/assets", "gzip", "ignored"},
};

// A tag is 32 hex digits inside quotes, and the quotes are part of the value. It is a hash of the
// file's bytes, so editing index.html in kFiles means replacing it.
constexpr std::string_view kIndexTag = "\"03177744232ae062e284caf9ef78e6b5\"";
constexpr std::string_view kAppTag = "\"84d89877f0d4041efb6bf91a16f0248f\"";
constexpr std::string_view kAppGzipTag = "\"84d89877f0d4041efb6bf91a16f0248f-gz\"";
constexpr std::string_view kAppBrotliTag = "\"84d89877f0d4041efb6bf91a16f0248f-br\"";
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

// One value is kept per header name, so a repeated header would show only its last value. Status,
// headers and body are copies that outlive the writer.
struct Reply {
  unsigned status;
  std::map<std::string, std::string> headers;  // from the writer or the prepared head
  std::string body;
  // Null when the reply was filled in the writer. Otherwise it points to a reply the server keeps,
  // so it may be used after Get returns but not after the server is gone.
  const response::Prepared* prepared;
};

// The arguments are taken by value, so the strings behind the request live until Serve has
// returned, even when a caller passes temporaries.
Reply Get(const FileServer& fs, std::string method, std::string path, std::string query = {},
          std::vector<request::Header> headers = {}) {
  request::Request req;
  req.method = method;
  req.path = path;
  req.raw_query = query;
  req.headers = std::move(headers);
  response::ResponseWriter w;
  fs.Serve(req, w);
  // The body is copied here because the writer ends with this function. The same call yields the
  // bytes of a prepared reply and of one filled in the writer.
  Reply r{w.status(), {}, std::string(w.body()), w.prepared()};
  if (const auto* p = w.prepared()) {
    std::string_view head = p->head;
    // A prepared head begins with the status text, as in " 200 OK", and not with a header, so
    // everything through the first CRLF is dropped before the header lines are split.
    head.remove_prefix(head.find("\r\n") + 2);
    // The loop relies on each line, the last included, ending in CRLF, and on there being no blank
    // line at the end, since a blank line has no ": " to split at.
    while (!head.empty()) {
      const auto eol = head.find("\r\n");
      const std::string_view line = head.substr(0, eol);
      // Splitting at the first ": " keeps any later one in the value. For "Content-Length: 10" the
      // colon is at 14, the name is the 14 characters before it and the value starts at 16.
      const auto colon = line.find(": ");
      r.headers[std::string(line.substr(0, colon))] = std::string(line.substr(colon + 2));
      head.remove_prefix(eol + 2);
    }
  } else {
    for (const auto& [k, v] : w.headers()) r.headers[k] = v;
  }
  return r;
}

class StaticTest : public ::testing::Test {
 protected:
  // Taking the "dist" folder as the root makes the request path "/assets/app.js" reach
  // "dist/assets/app.js". Two rows of kCoded name an absent file and a folder; they must neither
  // create an entry nor disturb the others. This member stays above fs_, which is initialized from
  // it.
  web::Tree tree_{web::Tree(kFiles, kCoded).Sub("dist")};
  FileServer fs_{tree_};
};

// Header maps are compared whole, so a header that is added by mistake fails a case just as a
// missing one does.
TEST_F(StaticTest, PathsRedirectsAndErrors) {
  struct Case {
    std::string method, path, query;
    unsigned status;
    std::map<std::string, std::string> headers;  // exactly these
    std::string body;
  };
  const std::map<std::string, std::string> not_found = {
      {"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  // This must equal the policy the server sends byte for byte, spaces after the semicolons
  // included.
  const std::string policy =
      "default-src 'self'; script-src 'self' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'; "
      "frame-ancestors 'none'";
  // Vary is expected here because index.html has a gzip copy. The docs page has no copy, so its
  // row below lacks that header. The length 18 counts the bytes of "<html>index</html>".
  const std::map<std::string, std::string> html = {{"Accept-Ranges", "bytes"},
                                                   {"Cache-Control", "no-cache"},
                                                   {"Content-Length", "18"},
                                                   {"Content-Security-Policy", policy},
                                                   {"Content-Type", "text/html; charset=utf-8"},
                                                   {"Etag", std::string(kIndexTag)},
                                                   {"Vary", "Accept-Encoding"}};
  // A path ending in "/index.html" redirects whether or not the file exists, as the rows for
  // /assets and /nothing show. Targets are relative: from "/favicon.ico/" a client resolves
  // "../favicon.ico" to "/favicon.ico". A query is appended after "?" only when there is one. The
  // method changes nothing in these rows.
  const std::vector<Case> cases = {
      {"GET", "/", "", 200, html, "<html>index</html>"},
      {"POST", "/", "", 200, html, "<html>index</html>"},
      {"DELETE", "/", "a=1", 200, html, "<html>index</html>"},
      {"GET", "/index.html", "", 301, {{"Location", "./"}}, ""},
      {"GET", "/index.html", "x=1&y=2", 301, {{"Location", "./?x=1&y=2"}}, ""},
      {"GET", "/assets/index.html", "", 301, {{"Location", "./"}}, ""},
      {"GET", "/nothing/index.html", "", 301, {{"Location", "./"}}, ""},
      {"GET", "/assets", "", 301, {{"Location", "assets/"}}, ""},
      {"PUT", "/assets", "q", 301, {{"Location", "assets/?q"}}, ""},
      {"GET", "/assets/sub", "", 301, {{"Location", "sub/"}}, ""},
      {"GET", "/favicon.ico/", "", 301, {{"Location", "../favicon.ico"}}, ""},
      {"GET", "/assets/app.js/", "v=2", 301, {{"Location", "../app.js?v=2"}}, ""},
      {"GET", "/docs/", "", 200,
       {{"Accept-Ranges", "bytes"}, {"Cache-Control", "no-cache"}, {"Content-Length", "11"},
        {"Content-Security-Policy", policy}, {"Content-Type", "text/html; charset=utf-8"},
        {"Etag", "\"a935c4ea6b71de87d63238d8dc587ef6\""}},
       "<p>docs</p>"},
      {"GET", "/no-such-page", "", 404, not_found, "404 page not found\n"},
      {"GET", "/api/unknown", "", 404, not_found, "404 page not found\n"},
      {"POST", "/api/issues/", "", 404, not_found, "404 page not found\n"},
      {"GET", "/assets/sub/missing", "", 404, not_found, "404 page not found\n"},
      {"GET", "/favicon.ico/x", "", 404, not_found, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + "?" + c.query);
    const Reply r = Get(fs_, c.method, c.path, c.query);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers, c.headers);
    EXPECT_EQ(r.body, c.body);
  }
}

// Entries come in byte order with folders among the files, and a folder's name ends in "/". The
// link and the visible text are escaped differently: the space becomes %20 in the link, while the
// ampersand becomes an entity only in the text. "weird:name" gets "./" in front because a client
// would otherwise take "weird:" for a URL scheme. The copy of the absent nothing.js must not
// appear.
TEST_F(StaticTest, ListsFoldersWithoutIndex) {
  const Reply r = Get(fs_, "GET", "/assets/");
  EXPECT_EQ(r.status, 200u);
  // A listing has a content type and nothing else: no entity tag and no caching rule.
  EXPECT_EQ(r.headers, (std::map<std::string, std::string>{{"Content-Type", "text/html; charset=utf-8"}}));
  EXPECT_EQ(r.body,
            "<!doctype html>\n"
            "<meta name=\"viewport\" content=\"width=device-width\">\n"
            "<pre>\n"
            "<a href=\"a%20b&c.PNG\">a b&amp;c.PNG</a>\n"
            "<a href=\"app.js\">app.js</a>\n"
            "<a href=\"data.json\">data.json</a>\n"
            "<a href=\"font.eot\">font.eot</a>\n"
            "<a href=\"font.ttf\">font.ttf</a>\n"
            "<a href=\"font.woff\">font.woff</a>\n"
            "<a href=\"font.woff2\">font.woff2</a>\n"
            "<a href=\"logo.svg\">logo.svg</a>\n"
            "<a href=\"style.css\">style.css</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "<a href=\"./weird:name\">weird:name</a>\n"
            "</pre>\n");
}

TEST_F(StaticTest, ContentTypesByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/app.js", "text/javascript; charset=utf-8"},
      {"/assets/style.css", "text/css; charset=utf-8"},
      {"/favicon.ico", "image/x-icon"},
      {"/assets/font.ttf", "font/ttf"},
      {"/assets/font.woff", "font/woff"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/font.eot", "application/vnd.ms-fontobject"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/a b&c.PNG", "image/png"},
      {"/assets/data.json", "application/json"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/assets/weird:name", "application/octet-stream"},
      {"/empty.bin", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    // /index.html itself redirects; its type shows on "/".
    Reply r = Get(fs_, "GET", path == "/index.html" ? "/" : path);
    EXPECT_EQ(r.status, 200u) << path;
    // Looking up an absent header with [] inserts an empty string, which is why the reply is not
    // const here. Later tests use the same effect to write "absent" as "" in their tables.
    EXPECT_EQ(r.headers["Content-Type"], type) << path;
  }
}

TEST_F(StaticTest, FullRepliesArePreparedOverTheEmbeddedBytes) {
  const Reply a = Get(fs_, "GET", "/assets/app.js");
  const Reply b = Get(fs_, "HEAD", "/assets/app.js");
  ASSERT_NE(a.prepared, nullptr);
  // The same address for GET and HEAD shows that one rendered reply serves both. The reply still
  // holds the body for HEAD, so leaving it off the wire is not done in Serve.
  EXPECT_EQ(a.prepared, b.prepared);
  // Addresses are compared, not contents: the reply must refer to the tree's own bytes. This holds
  // although the server was given its own Tree object.
  EXPECT_EQ(a.prepared->body.data(), tree_.Open("assets/app.js")->data.data());
  // The exact text also fixes the order, with Content-Length last, and the lack of a blank line at
  // the end.
  EXPECT_EQ(a.prepared->head,
            " 200 OK\r\nAccept-Ranges: bytes\r\nCache-Control: public, max-age=31536000, immutable\r\n"
            "Content-Type: text/javascript; charset=utf-8\r\nEtag: \"84d89877f0d4041efb6bf91a16f0248f\"\r\n"
            "Vary: Accept-Encoding\r\nContent-Length: 10\r\n");
  // The entity tag is the only validator sent; no file time is reported.
  EXPECT_EQ(a.headers.count("Last-Modified"), 0u);
  const Reply br = Get(fs_, "GET", "/assets/app.js", "", {{"Accept-Encoding", "br"}});
  ASSERT_NE(br.prepared, nullptr);
  EXPECT_EQ(br.prepared->body.data(), tree_.Open("assets/app.js")->br.data());
  EXPECT_EQ(br.prepared->head,
            " 200 OK\r\nCache-Control: public, max-age=31536000, immutable\r\nContent-Encoding: br\r\n"
            "Content-Type: text/javascript; charset=utf-8\r\nEtag: \"84d89877f0d4041efb6bf91a16f0248f-br\"\r\n"
            "Vary: Accept-Encoding\r\nContent-Length: 6\r\n");
}

// Each file's coding follows Accept-Encoding among the copies it has; a
// Range is answered from the identity bytes.
TEST_F(StaticTest, CodingsByAcceptEncoding) {
  struct Case {
    std::string path;
    std::vector<request::Header> headers;
    unsigned status;
    std::string encoding;  // Content-Encoding, "" when absent
    std::string body;
    std::string vary;
  };
  // A coding without a q value counts as 1, so "br;q=0.5, gzip" picks gzip, while "*" ties br and
  // gzip and br wins. Refusing both with q=0 still leaves identity. Two Accept-Encoding headers
  // act as one list. The icon has only a br copy, so a gzip client gets identity, yet Vary is
  // still sent because another client would get something else; style.css has no copy and no Vary.
  const std::vector<Case> cases = {
      {"/assets/app.js", {}, 200, "", "0123456789", "Accept-Encoding"},
      {"/assets/app.js", {{"Accept-Encoding", "gzip, deflate, br"}}, 200, "br", "BR0123", "Accept-Encoding"},
      {"/assets/app.js", {{"Accept-Encoding", "gzip"}}, 200, "gzip", "GZ0123", "Accept-Encoding"},
      {"/assets/app.js", {{"Accept-Encoding", "br;q=0.5, gzip"}}, 200, "gzip", "GZ0123", "Accept-Encoding"},
      {"/assets/app.js", {{"Accept-Encoding", "*"}}, 200, "br", "BR0123", "Accept-Encoding"},
      {"/assets/app.js", {{"Accept-Encoding", "br;q=0, gzip;q=0"}}, 200, "", "0123456789", "Accept-Encoding"},
      {"/assets/app.js", {{"Accept-Encoding", "identity"}}, 200, "", "0123456789", "Accept-Encoding"},
      {"/assets/app.js", {{"Accept-Encoding", "gzip"}, {"Accept-Encoding", "br"}}, 200, "br", "BR0123",
       "Accept-Encoding"},
      {"/assets/app.js", {{"Accept-Encoding", "br"}, {"Range", "bytes=0-1"}}, 206, "", "01", "Accept-Encoding"},
      {"/", {{"Accept-Encoding", "gzip, br"}}, 200, "gzip", "GZ<html>", "Accept-Encoding"},
      {"/favicon.ico", {{"Accept-Encoding", "gzip"}}, 200, "", std::string("\0\0\1\0icon", 8), "Accept-Encoding"},
      {"/assets/style.css", {{"Accept-Encoding", "gzip, br"}}, 200, "", "body{}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + (c.headers.empty() ? "" : std::string(c.headers[0].value)));
    Reply r = Get(fs_, "GET", c.path, "", c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers["Content-Encoding"], c.encoding);
    // The partial reply is expected to show no Content-Length among its headers here; only the
    // full replies carry it in their prepared head.
    EXPECT_EQ(r.headers["Content-Length"], c.status == 200 ? std::to_string(c.body.size()) : "");
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers["Vary"], c.vary);
    // Ranges are offered on the identity form alone, so a Content-Encoding and Accept-Ranges
    // exclude each other.
    EXPECT_EQ(r.headers.count("Accept-Ranges"), c.encoding.empty() ? 1u : 0u);
  }
}

// Files below assets/ may be kept for a year; the others are checked
// again, by their entity tag, before each use.
TEST_F(StaticTest, CacheControlByFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "no-cache"},
      {"/favicon.ico", "no-cache"},
      {"/docs/long.txt", "no-cache"},
      {"/assets/app.js", std::string(kImmutable)},
      {"/assets/sub/x.txt", std::string(kImmutable)},
  };
  for (const auto& [path, cache] : cases) {
    Reply r = Get(fs_, "GET", path);
    EXPECT_EQ(r.headers["Cache-Control"], cache) << path;
    // 34 is 32 hex digits plus the two quotes.
    EXPECT_EQ(r.headers["Etag"].size(), 34u) << path;
  }
  // The long lifetime belongs to files below assets/, not to the folder's own listing, whose
  // content can change under the same path.
  EXPECT_EQ(Get(fs_, "GET", "/assets/").headers.count("Cache-Control"), 0u);
  EXPECT_EQ(Get(fs_, "GET", "/missing").headers.count("Etag"), 0u);
}

// Conditional requests compare against the entity tag of the coding the
// request gets.
TEST_F(StaticTest, EntityTagPreconditions) {
  struct Case {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;  // owned: some are built here
    unsigned status;
    std::string etag;  // sent back, "" when absent
  };
  const std::string app(kAppTag), gz(kAppGzipTag), br(kAppBrotliTag);
  const std::string weak_app = "W/" + app;
  // If-None-Match accepts a weak form of the tag, whereas If-Match and If-Range do not. A
  // malformed member ends the list: in "bad, " plus the right tag, the tag is not reached and the
  // answer is 200. With Accept-Encoding br, the plain tag no longer matches. In the last row
  // If-Range is compared with the identity tag, so the br tag fails, Range is dropped and the
  // usual br reply follows.
  const std::vector<Case> cases = {
      {"GET", {{"If-None-Match", app}}, 304, app},
      {"HEAD", {{"If-None-Match", app}}, 304, app},
      {"GET", {{"If-None-Match", weak_app}}, 304, app},
      {"GET", {{"If-None-Match", "\"other\", " + app}}, 304, app},
      {"GET", {{"If-None-Match", "\"other\""}}, 200, app},
      {"GET", {{"If-None-Match", "bad, " + app}}, 200, app},
      {"GET", {{"If-None-Match", app}, {"Accept-Encoding", "br"}}, 200, br},
      {"GET", {{"If-None-Match", br}, {"Accept-Encoding", "br"}}, 304, br},
      {"GET", {{"If-None-Match", gz}, {"Accept-Encoding", "gzip"}}, 304, gz},
      {"GET", {{"If-None-Match", gz}, {"Accept-Encoding", "br"}}, 200, br},
      {"POST", {{"If-None-Match", app}}, 412, ""},
      {"PUT", {{"If-None-Match", "\"other\""}}, 200, app},
      {"GET", {{"If-Match", app}}, 200, app},
      {"GET", {{"If-Match", weak_app}}, 412, ""},
      {"GET", {{"If-Match", "\"x\", " + br}, {"Accept-Encoding", "br"}}, 200, br},
      {"GET", {{"If-Match", app}, {"Accept-Encoding", "br"}}, 412, ""},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", app}}, 206, app},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", weak_app}}, 200, app},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", br}, {"Accept-Encoding", "br"}}, 200, br},
  };
  for (const auto& c : cases) {
    std::string trace = c.method;
    std::vector<request::Header> headers;
    for (const auto& [name, value] : c.headers) {
      trace += " " + name + ": " + value;
      // These strings belong to the cases table, so they outlive the call to Get below.
      headers.push_back({name, value});
    }
    SCOPED_TRACE(trace);
    Reply r = Get(fs_, c.method, "/assets/app.js", "", headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers["Etag"], c.etag);
    // A 304 repeats what a cache needs to refresh its stored copy, but describes no body.
    if (c.status == 304) {
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.headers["Cache-Control"], kImmutable);
      EXPECT_EQ(r.headers["Vary"], "Accept-Encoding");
      EXPECT_EQ(r.headers.count("Content-Type"), 0u);
    }
  }
}

TEST_F(StaticTest, Ranges) {
  struct Case {
    std::string method;
    std::vector<request::Header> headers;
    unsigned status;
    std::string content_range;  // "" when absent
    std::string body;           // for multipart: the parts as "a-b" joined by ","
  };
  // Sharing a single byte counts as overlap in whichever order the parts come: "4-4,0-4" share
  // byte 4, and "-3,7-7" share byte 7. Adjacent parts such as "0-1,2-3" do not overlap and are not
  // merged. Parts are sent in the order asked, so "6-6,0-0,3-4" is not sorted.
  const std::vector<Case> cases = {
      {"GET", {{"Range", "bytes=0-3"}}, 206, "bytes 0-3/10", "0123"},
      {"GET", {{"range", "bytes=5-"}}, 206, "bytes 5-9/10", "56789"},
      {"GET", {{"Range", "bytes=-3"}}, 206, "bytes 7-9/10", "789"},
      {"GET", {{"Range", "bytes=-30"}}, 206, "bytes 0-9/10", "0123456789"},
      {"GET", {{"Range", "bytes=8-100"}}, 206, "bytes 8-9/10", "89"},
      {"GET", {{"Range", "bytes= 2-2 , 20-30"}}, 206, "bytes 2-2/10", "2"},
      {"POST", {{"Range", "bytes=1-1"}}, 206, "bytes 1-1/10", "1"},
      {"HEAD", {{"Range", "bytes=1-2"}}, 206, "bytes 1-2/10", "12"},
      {"GET", {{"Range", "bytes=20-"}}, 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"GET", {{"Range", "bytes=-0"}}, 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"GET", {{"Range", "bytes=3-1"}}, 416, "", "invalid range\n"},
      {"GET", {{"Range", "bytes=x-1"}}, 416, "", "invalid range\n"},
      {"GET", {{"Range", "bytes=5"}}, 416, "", "invalid range\n"},
      {"GET", {{"Range", "items=0-1"}}, 416, "", "invalid range\n"},
      // Overlapping parts are ignored; so is an empty list.
      {"GET", {{"Range", "bytes=0-9,0-9"}}, 200, "", "0123456789"},
      {"GET", {{"Range", "bytes=0-5,3-7"}}, 200, "", "0123456789"},
      {"GET", {{"Range", "bytes=-3,7-7"}}, 200, "", "0123456789"},
      {"GET", {{"Range", "bytes=4-4,0-4"}}, 200, "", "0123456789"},
      {"GET", {{"Range", "bytes=0-1,2-3"}}, 206, "", "0-1,2-3"},
      {"GET", {{"Range", "bytes="}}, 200, "", "0123456789"},
      // If-Range cannot match an entry without time or tag (GET and HEAD only).
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"abc\""}}, 200, "", "0123456789"},
      {"POST", {{"Range", "bytes=0-1"}, {"If-Range", "\"abc\""}}, 206, "bytes 0-1/10", "01"},
      {"GET", {{"Range", "bytes=0-1,-2"}}, 206, "", "0-1,8-9"},
      {"GET", {{"Range", "bytes=6-6,0-0,3-4"}}, 206, "", "6-6,0-0,3-4"},
      // Preconditions.
      {"GET", {{"If-Match", "\"x\""}}, 412, "", ""},
      {"GET", {{"If-Match", "\"x\", *"}}, 200, "", "0123456789"},
      {"GET", {{"If-None-Match", "*"}}, 304, "", ""},
      {"HEAD", {{"If-None-Match", "\"a\", *"}}, 304, "", ""},
      {"POST", {{"If-None-Match", "*"}}, 412, "", ""},
      {"GET", {{"If-None-Match", "\"x\""}}, 200, "", "0123456789"},
  };
  const std::string data = "0123456789";
  for (const auto& c : cases) {
    // The first header is read without a check, so a row needs at least one.
    SCOPED_TRACE(c.method + " " + std::string(c.headers[0].name) + ": " + std::string(c.headers[0].value));
    Reply r = Get(fs_, c.method, "/assets/app.js", "", c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers["Content-Range"], c.content_range);
    if (c.status == 416) {
      EXPECT_EQ(r.headers["Content-Type"], "text/plain; charset=utf-8");
      EXPECT_EQ(r.headers["X-Content-Type-Options"], "nosniff");
    }
    if (c.status == 206 || c.status == 200) {
      EXPECT_EQ(r.headers["Accept-Ranges"], "bytes");
    }
    // A 206 without Content-Range in its headers is the multipart form, where each part states its
    // own range inside the body. The boundary is read from the reply and then used to build the
    // expected body.
    if (c.status == 206 && c.content_range.empty()) {
      const std::string type = r.headers["Content-Type"];
      const std::string prefix = "multipart/byteranges; boundary=";
      ASSERT_EQ(type.substr(0, prefix.size()), prefix);
      const std::string boundary = type.substr(prefix.size());
      EXPECT_EQ(boundary.size(), 60u);
      std::string want;
      std::string_view parts = c.body;
      // For "0-1,8-9" the first pass takes "0-1" and the second "8-9". Only the first delimiter
      // lacks a leading CRLF, because that CRLF ends the data of the part before it.
      for (bool first = true; !parts.empty(); first = false) {
        const auto comma = parts.find(',');
        const std::string_view part = parts.substr(0, comma);
        const int from = std::stoi(std::string(part.substr(0, part.find('-'))));
        const int to = std::stoi(std::string(part.substr(part.find('-') + 1)));
        // Range ends are inclusive, hence the + 1: "8-9" takes 2 bytes from position 8, giving
        // "89".
        want += (first ? "--" : "\r\n--") + boundary + "\r\nContent-Range: bytes " + std::string(part) +
                "/10\r\nContent-Type: text/javascript; charset=utf-8\r\n\r\n" + data.substr(from, to - from + 1);
        // The last part has no comma after it, so the whole rest is removed and the loop ends.
        parts.remove_prefix(comma == std::string_view::npos ? parts.size() : comma + 1);
      }
      want += "\r\n--" + boundary + "--\r\n";
      EXPECT_EQ(r.body, want);
    } else {
      EXPECT_EQ(r.body, c.body);
    }
    if (c.status == 304 || c.status == 412) {
      EXPECT_EQ(r.headers.count("Content-Type"), 0u);
    }
  }
}

// RangeList is "bytes=" and n parts "from-from" of one byte each, every
// step bytes, joined by commas.
std::string RangeList(int n, int step) {
  std::string s = "bytes=";
  // RangeList(3, 2) gives "bytes=0-0,2-2,4-4"; a step of 0 repeats "0-0", which makes overlapping
  // parts.
  for (int i = 0; i < n; ++i) s += (i == 0 ? "" : ",") + std::to_string(i * step) + "-" + std::to_string(i * step);
  return s;
}

// With step 2 the 16th part is "30-30" and the 17th "32-32", both inside the 36 bytes and apart
// from the others, so only the count decides between 206 and 200. The row with ",x" shows that the
// limit takes effect before the bad part is judged, since a malformed list would otherwise get
// 416.
TEST_F(StaticTest, RangeCountIsBounded) {
  const std::string whole = "abcdefghijklmnopqrstuvwxyz0123456789";
  struct Case {
    std::string name, range;
    unsigned status;
    std::string content_range, body;  // body only checked when not multipart
  };
  const std::vector<Case> cases = {
      {"16 parts", RangeList(16, 2), 206, "", ""},
      {"17 parts", RangeList(17, 2), 200, "", whole},
      {"200000 repeats of one byte", RangeList(200'000, 0), 200, "", whole},
      {"17 parts then garbage", RangeList(17, 2) + ",x", 200, "", whole},
      {"end past the file", "bytes=30-1000", 206, "bytes 30-35/36", "456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Get(fs_, "GET", "/docs/long.txt", "", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers["Content-Range"], c.content_range);
    // An empty expected body marks the multipart row, where only the start of the content type is
    // checked.
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    } else {
      EXPECT_EQ(r.headers["Content-Type"].rfind("multipart/byteranges; boundary=", 0), 0u);
    }
  }
}

// On a file of no bytes "bytes=5-" could not be satisfied, but Range is ignored there and the full
// empty reply is sent instead of a 416.
TEST_F(StaticTest, EmptyFileIgnoresRanges) {
  Reply r = Get(fs_, "GET", "/empty.bin", "", {{"Range", "bytes=5-"}});
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.headers["Content-Length"], "0");
}

// A default-made tree has nothing at its root, so construction must cope with no files and "/"
// counts as a missing entry, not as a folder with an empty listing.
TEST(Static, EmptyTreeAnswersNotFound) {
  const FileServer fs{web::Tree()};
  const Reply r = Get(fs, "GET", "/");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.body, "404 page not found\n");
}

}  // namespace
}  // namespace internal::server
