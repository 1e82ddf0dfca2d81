// Content codings and caching of the running server: JSON answers and the
// embedded web files decode to the same bytes in every coding, entity tags
// answer 304, and the hashed assets may be kept.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/api_support.hpp"
#include "tests/support/coding.hpp"

namespace tests::api {
namespace {

using support::Gunzip;
using support::Unbrotli;

// One board serves both list and file tests: it is built on the first call and kept until the
// process ends. Rows therefore outlive the test that made them, and a test that depends on the
// data has to reset it first, as SeedBoard does.
Board& board() {
  static Board b;
  return b;
}

// The request goes out without a body, and the reply's body comes back still coded; Decoded undoes
// the coding.
HttpReply Get(const std::string& target, const std::map<std::string, std::string>& headers = {},
              const std::string& method = "GET") {
  return support::Http(board().port(), method, target, std::nullopt, headers);
}

// Decoded is the body of r in identity form, or "(undecodable)".
std::string Decoded(const HttpReply& r) {
  const std::string coding = r.Header("content-encoding");
  // Starting from the raw body lets a reply without a coding pass through unchanged. A failed
  // decode empties the optional, and the marker text then makes the caller's comparison fail
  // instead of throwing.
  std::optional<std::string> out = r.body;
  if (coding == "gzip") out = Gunzip(r.body);
  if (coding == "br") out = Unbrotli(r.body);
  return out.value_or("(undecodable)");
}

// SeedBoard makes one project, five statuses and count issues spread over
// them.
void SeedBoard(int count) {
  // The issue rows name project 1 and statuses 1 to 5 outright, so the inserts need ids that start
  // at 1 after the reset, and must run in this order. Integer division spreads the positions: card
  // 7 goes to status 3 at position 1, card 12 to status 3 at position 2.
  board().Reset();
  const std::vector<std::string> statements = {
      "insert into projects (name, description, key) values ('Website', 'w', 'WEB')",
      "insert into statuses (name, description) select 'S' || i, '' from generate_series(1, 5) i",
      fmt::format("insert into issues (name, description, position, project_id, status_id) "
                  "select 'Card number ' || i, 'Description of card ' || i, i / 5, 1, 1 + i % 5 "
                  "from generate_series(1, {}) i",
                  count),
  };
  // A failed ASSERT only leaves this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  for (const auto& sql : statements) ASSERT_EQ(board().db().Psql(sql), 0) << sql;
}

TEST(HttpEncoding, JSONListInEveryCoding) {
  ASSERT_NO_FATAL_FAILURE(SeedBoard(10'000));
  const HttpReply plain = Get("/api/issues/");
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(plain.Header("content-encoding"), "");
  // Vary is expected only once the request names codings; below it is there even when the answer
  // stays in identity form.
  EXPECT_EQ(plain.Header("vary"), "");
  EXPECT_EQ(plain.Header("content-length"), std::to_string(plain.body.size()));
  struct Case {
    std::string accept, encoding;
  };
  // The list is offered in gzip only: "br" alone falls back to identity, "*" picks gzip, and a
  // weight of 0 refuses it.
  const std::vector<Case> cases = {
      {"gzip, deflate, br", "gzip"}, {"gzip;q=0.5, identity;q=0.1", "gzip"}, {"*", "gzip"},
      {"br", ""},                    {"gzip;q=0", ""},                       {"identity", ""},
  };
  for (const auto& c : cases) {
    for (const std::string method : {"GET", "HEAD"}) {
      SCOPED_TRACE(method + " " + c.accept);
      const HttpReply r = Get("/api/issues/", {{"Accept-Encoding", c.accept}}, method);
      ASSERT_EQ(r.status, 200);
      EXPECT_EQ(r.Header("content-encoding"), c.encoding);
      EXPECT_EQ(r.Header("vary"), "Accept-Encoding");
      EXPECT_EQ(r.Header("content-type"), "application/json");
      if (method == "HEAD") continue;
      EXPECT_EQ(r.Header("content-length"), std::to_string(r.body.size()));
      // Comparing inside EXPECT_TRUE keeps a failure from printing both large bodies.
      EXPECT_TRUE(Decoded(r) == plain.body);
    }
  }
  const HttpReply gz = Get("/api/issues/", {{"Accept-Encoding", "gzip"}});
  std::printf("issue list of 10000: %zu bytes, %zu in gzip (%.1f%%)\n", plain.body.size(), gz.body.size(),
              100.0 * static_cast<double>(gz.body.size()) / static_cast<double>(plain.body.size()));
  // Gzip may take at most 15% of the plain size, in whole numbers: a plain list of 1,000,000 bytes
  // allows 150,000.
  EXPECT_LE(gz.body.size() * 100, plain.body.size() * 15);
  // A small answer is sent as it is.
  const HttpReply one = Get("/api/issues/1", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.Header("content-encoding"), "");
}

// AssetPaths are the /assets/ paths the page names.
std::vector<std::string> AssetPaths(const std::string& page) {
  // The pattern itself contains a parenthesis followed by a quote, which would end a plain raw
  // string, hence the "re" delimiter. Group 1 leaves out the quotes.
  static const std::regex asset(R"re("(/assets/[^"]+)")re");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), asset); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

TEST(HttpEncoding, WebFilesInEveryCoding) {
  const HttpReply page = Get("/");
  ASSERT_EQ(page.status, 200);
  std::vector<std::string> paths = AssetPaths(page.body);
  // Without this check, a page naming no assets would pass with only "/" tested.
  ASSERT_FALSE(paths.empty()) << page.body;
  paths.insert(paths.begin(), "/");
  struct Case {
    std::string accept, encoding;
  };
  // Unlike the list, files also come in brotli, which wins at equal weight; in the fourth case
  // gzip's default weight of 1 beats 0.1.
  const std::vector<Case> cases = {
      {"", ""}, {"gzip, deflate, br", "br"}, {"gzip", "gzip"}, {"br;q=0.1, gzip", "gzip"}, {"identity", ""},
  };
  for (const auto& path : paths) {
    const HttpReply plain = Get(path);
    ASSERT_EQ(plain.status, 200) << path;
    const bool asset = path.starts_with("/assets/");
    EXPECT_EQ(plain.Header("cache-control"), asset ? "public, max-age=31536000, immutable" : "no-cache");
    std::vector<std::string> tags;
    for (const auto& c : cases) {
      SCOPED_TRACE(path + " " + c.accept);
      std::map<std::string, std::string> headers;
      // An empty accept means the header is left out, not sent empty.
      if (!c.accept.empty()) headers["Accept-Encoding"] = c.accept;
      const HttpReply r = Get(path, headers);
      ASSERT_EQ(r.status, 200);
      EXPECT_EQ(r.Header("content-encoding"), c.encoding);
      EXPECT_EQ(r.Header("vary"), "Accept-Encoding");
      EXPECT_EQ(r.Header("content-length"), std::to_string(r.body.size()));
      EXPECT_EQ(r.Header("cache-control"), plain.Header("cache-control"));
      EXPECT_TRUE(Decoded(r) == plain.body);
      if (!c.encoding.empty()) {
        EXPECT_LT(r.body.size(), plain.body.size());
      }
      const HttpReply head = Get(path, headers, "HEAD");
      EXPECT_EQ(head.Header("content-length"), r.Header("content-length"));
      EXPECT_EQ(head.Header("etag"), r.Header("etag"));
      // The representation's own tag answers 304, with the same validators.
      const std::string etag = r.Header("etag");
      ASSERT_FALSE(etag.empty());
      // Accept-Encoding stays in the map, so the tag is compared with that of the same coding.
      headers["If-None-Match"] = etag;
      const HttpReply again = Get(path, headers);
      EXPECT_EQ(again.status, 304);
      EXPECT_EQ(again.body, "");
      EXPECT_EQ(again.Header("etag"), etag);
      EXPECT_EQ(again.Header("cache-control"), plain.Header("cache-control"));
      EXPECT_EQ(again.Header("vary"), "Accept-Encoding");
      headers["If-None-Match"] = "\"other\"";
      EXPECT_EQ(Get(path, headers).status, 200);
      tags.push_back(etag);
    }
    // identity, br and gzip have three distinct tags.
    std::sort(tags.begin(), tags.end());
    // std::unique drops only neighbours, hence the sort. The five cases give identity twice, gzip
    // twice and brotli once, so three tags remain only if repeated requests for a coding return
    // the same tag.
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    EXPECT_EQ(tags.size(), 3u) << path;
    const HttpReply br = Get(path, {{"Accept-Encoding", "br"}});
    const HttpReply gz = Get(path, {{"Accept-Encoding", "gzip"}});
    std::printf("%s: %zu bytes, %zu in gzip, %zu in brotli\n", path.c_str(), plain.body.size(), gz.body.size(),
                br.body.size());
  }
}

TEST(HttpEncoding, RangesAreServedFromTheIdentityBytes) {
  const HttpReply plain = Get("/");
  // Both ends of a byte range count, so 0-9 is ten bytes. The range wins over the accepted
  // codings, and the tag must be the identity one.
  const HttpReply r = Get("/", {{"Accept-Encoding", "br, gzip"}, {"Range", "bytes=0-9"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.Header("content-encoding"), "");
  EXPECT_EQ(r.body, plain.body.substr(0, 10));
  EXPECT_EQ(r.Header("etag"), plain.Header("etag"));
  // If-Range with the current tag yields the part; with another tag the range is ignored and the
  // whole file is sent.
  const HttpReply matching = Get("/", {{"Range", "bytes=0-9"}, {"If-Range", plain.Header("etag")}});
  EXPECT_EQ(matching.status, 206);
  const HttpReply stale = Get("/", {{"Range", "bytes=0-9"}, {"If-Range", "\"other\""}});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, plain.body);
}

}  // namespace
}  // namespace tests::api
