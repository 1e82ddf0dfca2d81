/*
 * Checks the negotiation and gzip code from the inside out: first the weight given to one coding,
 * then the choice among several, then the compressed bytes, and last the effect on a whole reply.
 * The first two and the main reply test run through tables of cases, so a new rule usually means a
 * new row. Compressed output is judged by unpacking it, not by comparing bytes, which leaves the
 * compressor free to encode as it likes.
 */
#include "internal/server/compress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/coding.hpp"

namespace internal::server::compress {
namespace {

// Covers exact names, the "*" fallback, the defaults and unreadable items. In "br, *;q=0" identity
// gets 0, since the star overrides its default of 1000. "gzip;q=0.5555" has too many decimals, so
// the element is dropped and gzip falls back to 0, not to 555.
TEST(Compress, Weight) {
  struct Case {
    std::string accept, coding;
    int weight;
  };
  const std::vector<Case> cases = {
      {"", "gzip", 0},
      {"", "identity", 1000},
      {"gzip", "gzip", 1000},
      {"GZip", "gzip", 1000},
      {"x-gzip", "gzip", 1000},
      {"deflate, gzip;q=0.8, br", "gzip", 800},
      {"gzip ; q=0.5", "gzip", 500},
      {"gzip;Q=0.25", "gzip", 250},
      {"gzip;q=1.000", "gzip", 1000},
      {"gzip;q=0", "gzip", 0},
      {"gzip;q=0.000", "gzip", 0},
      {"gzip;q=0, *", "gzip", 0},
      {"*", "gzip", 1000},
      {"*;q=0.3", "br", 300},
      {"br, *;q=0", "gzip", 0},
      {"br, *;q=0", "identity", 0},
      {"identity;q=0", "identity", 0},
      {"br", "identity", 1000},
      {"gzip;level=9;q=0.7", "gzip", 700},
      // Unreadable elements are left out.
      {"gzip;q=2", "gzip", 0},
      {"gzip;q=1.5", "gzip", 0},
      {"gzip;q=0.5555", "gzip", 0},
      {"gzip;q=", "gzip", 0},
      {"gzip;q", "gzip", 0},
      {"gzip;q=abc, *;q=0.1", "gzip", 100},
      {",, gzip ,", "gzip", 1000},
      {"gzipx", "gzip", 0},
      {"gzip;q=0.5, gzip", "gzip", 500},
  };
  for (const auto& c : cases) {
    // The streamed text names the failing row, as all rows share this one assertion.
    EXPECT_EQ(Weight(c.accept, c.coding), c.weight) << c.accept << " / " << c.coding;
  }
}

// Shows that identity competes even when unnamed: "gzip;q=0.5" loses 500 to 1000, but adding
// "identity;q=0.1" lets gzip win 500 to 100. With "*" all three weigh 1000 and the tie goes to br.
TEST(Compress, Choose) {
  struct Case {
    std::string accept;
    bool br, gzip;
    Coding want;
  };
  const std::vector<Case> cases = {
      {"gzip, deflate, br", true, true, Coding::kBrotli},
      {"gzip, deflate, br", false, true, Coding::kGzip},
      {"gzip, deflate, br", false, false, Coding::kIdentity},
      {"br;q=0.5, gzip", true, true, Coding::kGzip},
      {"gzip;q=0.5", true, true, Coding::kIdentity},
      {"gzip;q=0.5, identity;q=0.1", true, true, Coding::kGzip},
      {"*", true, true, Coding::kBrotli},
      {"gzip;q=0, br;q=0", true, true, Coding::kIdentity},
      {"*;q=0", true, true, Coding::kIdentity},
      {"", true, true, Coding::kIdentity},
      {"identity", true, true, Coding::kIdentity},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Choose(c.accept, c.br, c.gzip), c.want) << c.accept << " br " << c.br << " gzip " << c.gzip;
  }
}

TEST(Compress, GzipRoundTrips) {
  std::string data;
  for (int i = 0; i < 5000; ++i) data += "{\"id\":" + std::to_string(i) + ",\"title\":\"card\"},";
  // Changing the level on the same thread makes Gzip replace its kept compressor, so the loop
  // tests that path as well as the levels.
  for (int level : {1, 6, 12}) {
    const std::string gz = Gzip(data, level);
    // The input is highly repetitive, so shrinking below a fifth is a modest demand even at level
    // 1.
    EXPECT_LT(gz.size(), data.size() / 5) << level;
    EXPECT_EQ(tests::support::Gunzip(gz), data) << level;
  }
  // Empty input still yields a gzip header and trailer, which keeps it distinct from the empty
  // string that reports a missing compressor.
  EXPECT_EQ(tests::support::Gunzip(Gzip("")), "");
}

TEST(Compress, MaybeCompressesLargeJSONAnswers) {
  const std::string big = "{\"data\":[" + std::string(2000, ' ') + "]}";
  // The 11 is the nine characters before the padding plus the two after it. The body is therefore
  // exactly kMinSize long, the largest size that must stay uncompressed.
  const std::string small = "{\"data\":[" + std::string(kMinSize - 11, ' ') + "]}";
  ASSERT_EQ(small.size(), kMinSize);
  struct Case {
    std::string name;
    std::vector<request::Header> headers;
    std::string type;
    unsigned status;
    std::string body;
    bool gzip;
    std::string vary;  // "" when absent
  };
  // An empty vary marks rows turned away before negotiation: no request header, small body, other
  // type, or a status without a body. Rows where gzip loses the negotiation keep a plain body but
  // still expect Vary. In "second field" gzip is found because both fields are joined before
  // parsing.
  const std::vector<Case> cases = {
      {"no Accept-Encoding", {}, "application/json", 200, big, false, ""},
      {"gzip", {{"Accept-Encoding", "gzip, deflate, br"}}, "application/json", 200, big, true, "Accept-Encoding"},
      {"lower-case name", {{"accept-encoding", "gzip"}}, "application/json", 201, big, true, "Accept-Encoding"},
      {"refused", {{"Accept-Encoding", "gzip;q=0"}}, "application/json", 200, big, false, "Accept-Encoding"},
      {"identity preferred", {{"Accept-Encoding", "gzip;q=0.2"}}, "application/json", 200, big, false,
       "Accept-Encoding"},
      {"star", {{"Accept-Encoding", "*"}}, "application/json", 200, big, true, "Accept-Encoding"},
      {"br only", {{"Accept-Encoding", "br"}}, "application/json", 200, big, false, "Accept-Encoding"},
      {"second field", {{"Accept-Encoding", "br"}, {"Accept-Encoding", "gzip"}}, "application/json", 200, big,
       true, "Accept-Encoding"},
      {"small", {{"Accept-Encoding", "gzip"}}, "application/json", 200, small, false, ""},
      {"error answer", {{"Accept-Encoding", "gzip"}}, "application/json", 400, big, true, "Accept-Encoding"},
      {"plain text", {{"Accept-Encoding", "gzip"}}, "text/plain; charset=utf-8", 200, big, false, ""},
      {"no body status", {{"Accept-Encoding", "gzip"}}, "application/json", 304, big, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    request::Request req;
    req.method = "GET";
    req.headers = c.headers;
    response::ResponseWriter w;
    w.SetHeader("Content-Type", c.type);
    w.WriteHeader(c.status);
    w.Write(c.body);
    Maybe(req, w);
    EXPECT_EQ(w.GetHeader("Content-Encoding"), c.gzip ? "gzip" : "");
    EXPECT_EQ(w.GetHeader("Vary"), c.vary);
    EXPECT_EQ(w.status(), c.status);
    if (c.gzip) {
      // A smaller body that unpacks to the original shows that the plain text was replaced, not
      // added to.
      EXPECT_LT(w.body().size(), c.body.size());
      EXPECT_EQ(tests::support::Gunzip(w.body()), c.body);
    } else {
      EXPECT_EQ(w.body(), c.body);
    }
  }
}

TEST(Compress, MaybeLeavesPreparedAndEncodedRepliesAlone) {
  request::Request req;
  req.headers = {{"Accept-Encoding", "gzip"}};
  // Well above kMinSize, so size cannot be the reason these replies are left alone.
  const std::string big(4000, 'x');
  response::ResponseWriter encoded;
  encoded.SetHeader("Content-Type", "application/json");
  encoded.SetHeader("Content-Encoding", "br");
  encoded.Write(big);
  Maybe(req, encoded);
  EXPECT_EQ(encoded.body(), big);
  // No Vary shows that the existing coding stopped the work before any header was touched.
  EXPECT_EQ(encoded.GetHeader("Vary"), "");

  // The writer keeps the address of this object, as the pointer comparison below shows, so it is
  // declared first and outlives the writer.
  const response::Prepared prepared{200, " 200 OK\r\nContent-Type: application/json\r\n", big};
  response::ResponseWriter w;
  w.SetHeader("Content-Type", "application/json");
  w.WritePrepared(&prepared);
  Maybe(req, w);
  EXPECT_EQ(w.prepared(), &prepared);
  EXPECT_EQ(w.GetHeader("Content-Encoding"), "");
}

}  // namespace
}  // namespace internal::server::compress
