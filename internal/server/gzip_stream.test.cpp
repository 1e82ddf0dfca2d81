/*
 * Compresses the same kind of text in pieces of several sizes and unpacks the result, which must
 * equal the input whatever the split.
 */
#include "internal/server/gzip_stream.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/coding.hpp"

namespace internal::server::compress {
namespace {

TEST(GzipStream, PiecesMakeOneMemberOfTheWhole) {
  // The fixed seed gives the same text on every run.
  std::mt19937 rng(7);
  std::string text;
  for (int i = 0; i < 200'000; ++i) text += "row " + std::to_string(rng() % 1000) + (i % 7 ? "," : "\n");
  const struct {
    const char* name;
    std::string data;
    std::size_t piece;
  } cases[] = {
      {"empty", "", 1},
      {"one piece", text, text.size()},
      {"many pieces", text, 4096},
      {"byte by byte", text.substr(0, 20'000), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GzipStream gz;
    std::string out;
    // The empty case skips this loop, so Finish alone must give a valid member.
    for (std::size_t at = 0; at < c.data.size(); at += c.piece) {
      ASSERT_TRUE(gz.Write(std::string_view(c.data).substr(at, c.piece), out));
    }
    ASSERT_TRUE(gz.Finish(out));
    EXPECT_FALSE(gz.Write("more", out)) << "nothing after the end";
    EXPECT_EQ(tests::support::Gunzip(out), c.data);
    // Small inputs are left out because the gzip header and trailer weigh too much there.
    if (c.data.size() > 100'000) {
      EXPECT_LT(out.size(), c.data.size() / 2);
    }
  }
}

}  // namespace
}  // namespace internal::server::compress
